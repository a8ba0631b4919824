// Modal dialogs from a template, and the data exchange that binds controls to window objects.
#pragma once

#include "platform/framework/Wnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;

    // The control's window, or null when the dialog has no control with that id.
    HWND PrepareCtrl(int nIDC);
};

// Binds the control nIDC to rControl on the first exchange (subclassing it); later exchanges
// find rControl bound and change nothing.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    explicit CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the dialog window from its template through the dialog manager, runs the modal
    // loop, destroys the window and returns EndDialog's result; -1 when the window cannot be
    // created.
    virtual INT_PTR DoModal();
    // Performs the first data exchange (UpdateData(FALSE)); TRUE lets the dialog manager set
    // the focus.
    virtual BOOL OnInitDialog();
    // Runs DoDataExchange in the given direction.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void EndDialog(int nResult);

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // IDOK: one more exchange (controls to members), then the end of the modal run with IDOK.
    virtual void OnOK();
    // IDCANCEL: the end of the modal run with IDCANCEL.
    virtual void OnCancel();

    LPCTSTR m_lpszTemplateName;  // a name, or an integer id through MAKEINTRESOURCE
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    friend INT_PTR AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
};

// The dialog procedure of framework dialogs: it turns WM_INITDIALOG into OnInitDialog.
INT_PTR AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
