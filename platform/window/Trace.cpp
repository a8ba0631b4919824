// The window system's trace events: one JSON line per window created or destroyed and command
// sent (the trace file itself is core's).
#include <cstdio>

#include "platform/core/Core.h"
#include "platform/window/Internal.h"

namespace platform::window {
namespace {

std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

void TraceWindow(const char* event, const Window* w) {
    if (!TraceEnabled()) return;
    RECT r = WindowRectScreen(w);
    TraceLine(
        std::string("{\"event\":\"") + event + "\",\"hwnd\":" + std::to_string(w->hwnd.value) +
        ",\"class\":" + JsonString(w->className) + ",\"id\":" + std::to_string(w->id) +
        ",\"text\":" + JsonString(w->text) + ",\"rect\":[" + std::to_string(r.left) + "," +
        std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) +
        "],\"style\":\"" + Hex(w->style) + "\",\"exstyle\":\"" + Hex(w->exStyle) + "\"}");
}

void TraceCommand(const char* source, int id, HWND target) {
    if (!TraceEnabled()) return;
    TraceLine(std::string("{\"event\":\"command\",\"source\":\"") + source + "\",\"id\":" +
              std::to_string(id) + ",\"target\":" + std::to_string(target.value) + "}");
}

}  // namespace platform::window
