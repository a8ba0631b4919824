// The window system's own classes: the dialog, the static control and the message box.
#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/window/Internal.h"

namespace platform::window {

void RegisterSystemClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = DefDlgProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kDialogClass;
    RegisterClass(&wc);
    wc.lpfnWndProc = StaticProc;
    wc.lpszClassName = u"STATIC";
    RegisterClass(&wc);
    wc.lpfnWndProc = MessageBoxProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = kMessageBoxClass;
    RegisterClass(&wc);
}

}  // namespace platform::window
