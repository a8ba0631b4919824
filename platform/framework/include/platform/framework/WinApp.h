// The application object, the framework's message box and its start-up.
#pragma once

#include <string>

#include "platform/framework/Wnd.h"

// The framework's standard command ids.
#ifndef ID_APP_EXIT
#define ID_APP_EXIT 57665
#endif
// The module string that would name the application.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
    // There is one application object per process. Without a name, start-up takes it from the
    // module's application-title string or else from the executable's file name.
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // TRUE runs the message loop (Run); FALSE ends the program through ExitInstance.
    virtual BOOL InitInstance();
    // The process's exit code: the WM_QUIT code of the last loop, 0 when none ran.
    virtual int ExitInstance();
    // The main message loop; returns ExitInstance's result after WM_QUIT.
    virtual int Run();
    // Shows a message box owned by the main window (AfxMessageBox comes here).
    virtual int DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT nIDPrompt);

    // The icon group from the application's resources at the system icon size.
    HICON LoadIcon(UINT nIDResource) const;
    HICON LoadIcon(LPCTSTR lpszResourceName) const;

    // Names the registry key of the profile settings: the current user's "Software" key, then
    // lpszRegistryKey, then the application's name. Only the names are recorded; the key is
    // made by the first profile write.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    UINT GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue);

    CWnd* m_pMainWnd;
    HINSTANCE m_hInstance;
    LPCTSTR m_pszAppName;
    LPCTSTR m_pszExeName;
    LPCTSTR m_pszRegistryKey;
    LPCTSTR m_pszProfileName;
    MSG m_msgCur;

    // Fills the handle and the names from the module (the framework's start-up does this).
    void SetCurrentHandles(HINSTANCE hInstance, const std::u16string& exePath);

protected:
    afx_msg void OnAppExit();

    DECLARE_MESSAGE_MAP()

private:
    std::u16string m_strAppName;
    std::u16string m_strExeName;
    std::u16string m_strRegistryKey;
    std::u16string m_strProfileName;
    LPCTSTR m_pszGivenName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// Shows lpszText in the application's message box: the caption is the application name; an
// exclamation icon is added when nType names none, and MB_SETFOREGROUND always; the box is
// owned by the main window and runs a nested modal loop. Returns the button pressed.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// Sets up the application object for the module: handle and names.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
// The framework's start: opens the display (a failure prints one line on stderr and returns
// 1), initialises the application, then InitInstance and either Run or ExitInstance.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
