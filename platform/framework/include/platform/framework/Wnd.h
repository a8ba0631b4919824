// Window objects: a C++ object attached to a window handle, whose messages pass through the
// object's message map before the window's original procedure.
#pragma once

#include "platform/framework/MessageMap.h"
#include "platform/framework/String.h"

class CException;

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd();
    // A window still attached is given back its original procedure and left alive.
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd;

    operator HWND() const { return m_hWnd; }

    // The object attached to hWnd by the framework, or null.
    static CWnd* FromHandlePermanent(HWND hWnd);
    // Binds this object to a window without touching its procedure.
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    // Binds this object to an existing window and routes its messages through this object's
    // map; what the map does not handle goes to the window's original procedure. FALSE when
    // hWnd is not a window or already has an object.
    BOOL SubclassWindow(HWND hWnd);
    // Restores the original procedure and detaches; returns the handle.
    HWND UnsubclassWindow();

    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void GetClientRect(LPRECT lpRect) const;
    void GetWindowRect(LPRECT lpRect) const;
    // Sends WM_SETICON; returns the icon it had.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL DestroyWindow();
    int GetDlgCtrlID() const;
    void SetWindowText(LPCTSTR lpszString);
    void GetWindowText(CString& rString) const;

    // Runs one message through the map, then the default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Finds and calls the handler; FALSE when the map has none.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // The window's original procedure (the class procedure when it was subclassed).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Routes WM_COMMAND through OnCmdMsg; TRUE when a handler took it.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Called after the window is gone and this object is detached.
    virtual void PostNcDestroy();
    // The default processing of the message being handled now.
    LRESULT Default();

    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnDestroy();
    afx_msg void OnClose();
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);

    WNDPROC m_pfnSuper;  // the procedure that ran before the framework's

    DECLARE_MESSAGE_MAP()

private:
    friend LRESULT AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    friend LRESULT AfxCbtFilterHook(int code, WPARAM wParam, LPARAM lParam);
    friend class CDialog;
    void AttachForCreation(HWND hWnd);  // attaches and subclasses, from the creation hook
    void FinishNcDestroy();             // after WM_NCDESTROY has run
};

// The framework's window procedure: every attached window's messages come here first.
LRESULT AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
// The next window this thread creates is attached to pWnd (and subclassed) before its first
// message. AfxUnhookWindowCreate ends the wait; it returns FALSE when no window was attached.
void AfxHookWindowCreate(CWnd* pWnd);
BOOL AfxUnhookWindowCreate();
// The framework's standard handling of an exception thrown out of a message handler: it tells
// the user that memory ran out, deletes the exception and returns the message's default result.
LRESULT AfxProcessWndProcException(CException* e, UINT message);
// The creation hook behind AfxHookWindowCreate.
LRESULT AfxCbtFilterHook(int code, WPARAM wParam, LPARAM lParam);
