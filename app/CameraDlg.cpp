// The main dialog: binds the preview area, sets the icon, builds the menu bar, brings the
// capture graph up, keeps the preview sized to the dialog and shuts the graph down.
#include "app/CameraDlg.h"

#include <cstring>

#include "platform/shell/MenuBar.h"

static_assert(ID_APP_EXIT == 57665, "the Exit command is the framework's application-exit command");

CCameraDlg::CCameraDlg(CWnd* pParent) : CDialog(CCameraDlg::IDD, pParent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CCameraDlg::~CCameraDlg() {}

void CCameraDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PREVIEW, m_preview);
}

// clang-format off
BEGIN_MESSAGE_MAP(CCameraDlg, CDialog)
    ON_WM_SIZE()
    ON_WM_DESTROY()
    ON_COMMAND(ID_CAPTURE, OnCapture)
END_MESSAGE_MAP()
// clang-format on

BOOL CCameraDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    SHMENUBARINFO mbi;
    memset(static_cast<void*>(&mbi), 0, sizeof(mbi));
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = m_hWnd;
    mbi.dwFlags = SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON;
    mbi.nToolBarId = IDR_MENUBAR;
    mbi.hInstRes = AfxGetInstanceHandle();
    mbi.nBmpId = 0;
    mbi.cBmpImages = 0;
    SHCreateMenuBar(&mbi);

    HRESULT hr = m_graph.Init(m_preview.m_hWnd);
    if (SUCCEEDED(hr)) hr = m_graph.BuildGraph(m_preview.m_hWnd);
    if (FAILED(hr)) AfxMessageBox(_T("Failed to initialize DirectShow."), MB_OK, 0);

    return TRUE;
}

void CCameraDlg::OnSize(UINT nType, int cx, int cy) {
    // The plain window default, not the dialog's.
    CWnd::OnSize(nType, cx, cy);
    if (m_preview.m_hWnd) m_preview.SetWindowPos(NULL, 0, 0, cx, cy, SWP_NOZORDER);
}

void CCameraDlg::OnDestroy() {
    // The graph stops while the preview window and the video window inside it still exist.
    m_graph.Shutdown();
    CDialog::OnDestroy();
}
