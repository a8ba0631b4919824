// The application object: COM for the user-interface thread around one modal run of the dialog.
#include "app/CameraApp.h"

#include "app/CameraDlg.h"
#include "platform/com/ComLibrary.h"

CCameraApp theApp;

// clang-format off
BEGIN_MESSAGE_MAP(CCameraApp, CWinApp)
END_MESSAGE_MAP()
// clang-format on

CCameraApp::CCameraApp() {}

CCameraApp::~CCameraApp() {}

BOOL CCameraApp::InitInstance() {
    // Names the profile key only; no setting is read or written, so the key is never made.
    SetRegistryKey(_T("Camglimpse"));
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    {
        CCameraDlg dlg(NULL);
        m_pMainWnd = &dlg;
        dlg.DoModal();
    }  // the dialog and its graph manager go before COM does
    return FALSE;
}

int CCameraApp::ExitInstance() {
    CoUninitialize();
    return CWinApp::ExitInstance();
}
