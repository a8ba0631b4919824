// The preview area's window object.
#include "app/PreviewWnd.h"

IMPLEMENT_DYNAMIC(CPreviewWnd, CWnd)

// clang-format off
BEGIN_MESSAGE_MAP(CPreviewWnd, CWnd)
    ON_WM_LBUTTONUP()
END_MESSAGE_MAP()
// clang-format on

CPreviewWnd::CPreviewWnd() {}

CPreviewWnd::~CPreviewWnd() {}

void CPreviewWnd::OnLButtonUp(UINT nFlags, CPoint point) {
    // Swallowed: the static control would turn the release into a click notification.
    (void)nFlags;
    (void)point;
}
