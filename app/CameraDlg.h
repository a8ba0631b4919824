// The main dialog: preview area, menu bar and the capture graph that shows the camera.
#pragma once

#include "app/PreviewWnd.h"
#include "app/resource.h"
#include "capture/CaptureGraph.h"
#include "platform/framework/Framework.h"

class CCameraDlg : public CDialog {
public:
    explicit CCameraDlg(CWnd* pParent = NULL);
    ~CCameraDlg() override;

    enum { IDD = IDD_CAMERA_DIALOG };

    DECLARE_MESSAGE_MAP()

protected:
    void DoDataExchange(CDataExchange* pDX) override;

public:
    BOOL OnInitDialog() override;

protected:
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnDestroy();
    afx_msg void OnCapture();

    // TRUE when the file-attribute query for path succeeds.
    BOOL FileExists(LPCTSTR path);

    CCaptureGraph m_graph;
    CPreviewWnd m_preview;
    HICON m_hIcon;
};
