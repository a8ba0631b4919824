// The preview area: the dialog's static control, taken over so that taps on it do nothing.
#pragma once

#include "platform/framework/Framework.h"

class CPreviewWnd : public CWnd {
    DECLARE_DYNAMIC(CPreviewWnd)
public:
    CPreviewWnd();
    ~CPreviewWnd() override;

protected:
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);

    DECLARE_MESSAGE_MAP()
};
