// Modal dialogs: creation from the template through the dialog manager with the object attached
// before the first message, the modal run, OK/Cancel, and the data exchange with its controls.
#include "platform/framework/Dialog.h"

#include "platform/com/Debug.h"
#include "platform/com/Exception.h"
#include "platform/framework/WinApp.h"

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    ASSERT(h);
    return h;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd) return;  // bound on an earlier exchange
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h) return;
    BOOL ok = rControl.SubclassWindow(h);
    ASSERT(ok);
    (void)ok;
}

IMPLEMENT_DYNAMIC(CDialog, CWnd)

// clang-format off
BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()
// clang-format on

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCE(nIDTemplate)),
      m_nIDHelp(nIDTemplate),
      m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_nIDHelp(0), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : HWND();
    AfxHookWindowCreate(this);
    // The dialog manager creates the window (the hook attaches it), sends WM_INITDIALOG, runs
    // the modal loop and destroys the window before it returns.
    INT_PTR result =
        ::DialogBoxParam(AfxGetResourceHandle(), m_lpszTemplateName, hParent, &AfxDlgProc, 0);
    AfxUnhookWindowCreate();
    // A window that outlived the loop (it cannot when the dialog manager kept its word) must not
    // keep a pointer to this object.
    if (m_hWnd) {
        if (::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
        if (m_hWnd) {
            UnsubclassWindow();
        }
    }
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    ::EndDialog(m_hWnd, nResult);
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    // Commands the dialog does not handle go on to the application object.
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) : FALSE;
}

INT_PTR AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    auto* pDlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    if (!pDlg) return TRUE;
    try {
        return pDlg->OnInitDialog();
    } catch (CException* e) {
        // Handled like any message handler's exception; the dialog opens anyway.
        return AfxProcessWndProcException(e, message) != 0;
    }
}
