// Listens on an X server's root window for start-up notification messages, as a launcher does,
// and prints each whole message as a line: the test's view of a program saying it is up.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

int main() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "startup_listener: no X server\n");
        return 1;
    }
    const Atom begin = XInternAtom(x, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(x, "_NET_STARTUP_INFO", False);
    // A message comes in pieces of 20 bytes sent to the root window with this mask, the first
    // of type "begin"; it ends at its NUL. Senders are told apart by the window they name.
    XSelectInput(x, DefaultRootWindow(x), PropertyChangeMask);
    XSync(x, False);
    std::printf("ready\n");
    std::fflush(stdout);
    std::map<Window, std::string> partial;
    for (;;) {
        XEvent ev;
        XNextEvent(x, &ev);
        if (ev.type != ClientMessage || ev.xclient.format != 8) continue;
        const Atom type = ev.xclient.message_type;
        if (type != begin && type != more) continue;
        std::string& text = partial[ev.xclient.window];
        if (type == begin) text.clear();
        const char* bytes = ev.xclient.data.b;
        const std::size_t n = strnlen(bytes, 20);
        text.append(bytes, n);
        if (n < 20) {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            partial.erase(ev.xclient.window);
        }
    }
}
