// A small program on the window system: a dialog from its own embedded resources with a menu
// bar, a video-like child window painted with DrawImage, and a log of the commands it receives.
#include <cstdio>
#include <vector>

#include "DemoResources.h"
#include "platform/shell/MenuBar.h"
#include "platform/window/Platform.h"

namespace {

// Colour bars, as a renderer would draw a camera frame into its child window.
std::vector<std::uint32_t> g_frame;
constexpr int kFrameW = 320, kFrameH = 240;

// Reads g_frame, which main fills before any window exists; a line is kFrameW * 4 = 1280 bytes.
void DrawFrame(HDC hdc, const RECT& rc) {
    platform::window::DrawImage(hdc, rc, g_frame.data(), kFrameW, kFrameH, kFrameW * 4);
}

INT_PTR DemoDialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            HINSTANCE inst = GetModuleHandle(nullptr);
            HICON icon = LoadIcon(inst, MAKEINTRESOURCE(IDI_DEMO));
            SendMessage(hDlg, WM_SETICON, ICON_BIG, LPARAM(icon.value));
            SendMessage(hDlg, WM_SETICON, ICON_SMALL, LPARAM(icon.value));
            SHMENUBARINFO mbi{};
            mbi.cbSize = sizeof mbi;
            mbi.hwndParent = hDlg;
            mbi.dwFlags = SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON;
            mbi.nToolBarId = IDR_DEMO_MENUBAR;
            mbi.hInstRes = inst;
            if (!SHCreateMenuBar(&mbi)) std::printf("menu bar not created\n");
            // The placeholder control from the dialog resource becomes the parent of the video
            // window.
            HWND preview = GetDlgItem(hDlg, IDC_DEMO_VIDEO);
            RECT rc{};
            GetClientRect(preview, &rc);
            // An eighth is left free on each side: a 240 wide client area gives left 30 and width
            // 180.
            CreateWindowEx(0, u"DemoVideo", u"", WS_CHILD | WS_VISIBLE, rc.right / 8, rc.bottom / 8,
                           rc.right * 3 / 4, rc.bottom * 3 / 4, preview, nullptr, inst, nullptr);
            return TRUE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            std::printf("command %d\n", id);
            // Flushed at once, so a log read through a pipe or file keeps up with the commands.
            std::fflush(stdout);
            // WM_CLOSE has no case here, so it falls to the dialog's default handling, while IDOK
            // and IDCANCEL end the dialog directly with their id as the result.
            if (id == ID_DEMO_EXIT)
                SendMessage(hDlg, WM_CLOSE, 0, 0);
            else if (id == IDOK || id == IDCANCEL)
                EndDialog(hDlg, id);
            return TRUE;
        }
    }
    // FALSE marks the message as not handled.
    return FALSE;
}

}  // namespace

int main() {
    std::string why;
    if (FAILED(platform::window::OpenDisplay(&why))) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    for (int y = 0; y < kFrameH; ++y)
        for (int x = 0; x < kFrameW; ++x) {
            static const std::uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
            // Eight bars of 40 pixels: x = 39 gives 312 / 320 = 0, x = 40 gives 1, and x = 319
            // gives 7, the last entry. The OR sets the top byte of each pixel.
            g_frame.push_back(0xFF000000u | bars[x * 8 / kFrameW]);
        }
    WNDCLASS wc{};
    wc.lpfnWndProc = platform::window::PaintingWindowProc<DrawFrame>;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = u"DemoVideo";
    // The class must be registered before the dialog opens, because WM_INITDIALOG creates a
    // DemoVideo window.
    RegisterClass(&wc);
    INT_PTR result = DialogBoxParam(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDD_DEMO), nullptr,
                                    DemoDialogProc, 0);
    std::printf("dialog ended with %d\n", int(result));
    return 0;
}
