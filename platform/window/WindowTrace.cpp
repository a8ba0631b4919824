// The window system's trace events: one JSON line per window created or destroyed and command
// sent (the trace file itself is core's).
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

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

namespace {
std::atomic<bool> g_firstFrameDrawn{false};
std::atomic<bool> g_firstFrameTraced{false};

std::int64_t ClockNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// When the process was started, on the boot-time clock: field 22 of /proc/self/stat, in clock
// ticks (so to 10 ms at most); -1 when it cannot be read.
std::int64_t ProcessStartBootNs() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name in parentheses may hold spaces; the fields count from after it.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return std::int64_t(std::stoll(field)) * (1000000000 / sysconf(_SC_CLK_TCK));
    return -1;
}
}  // namespace

void TraceFirstFrameShown() {
    g_firstFrameDrawn.store(true);
}

// UI thread, after each presentation.
void TraceFirstFrameIfPresented() {
    if (!g_firstFrameDrawn.load() || g_firstFrameTraced.exchange(true)) return;
    if (S().display) S().display->FirstFrameShown();
    if (!TraceEnabled()) return;
    const std::int64_t now = ClockNs(CLOCK_BOOTTIME);
    const std::int64_t start = ProcessStartBootNs();
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"event\":\"firstframe\",\"sinceStartMs\":%.1f,\"bootTimeNs\":%lld}",
                  start < 0 ? -1.0 : double(now - start) / 1e6, static_cast<long long>(now));
    TraceLine(buf);
}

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
