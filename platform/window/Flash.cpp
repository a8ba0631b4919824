// A flash over a window: each paint of it while the flash lasts is lightened as the paint ends,
// so the flash goes over whatever the window draws, and a paint when it ends takes it away.
#include <algorithm>

#include "platform/window/Internal.h"
#include "platform/window/Platform.h"

namespace platform::window {

namespace {

using Clock = std::chrono::steady_clock;

bool Flashing(HWND hwnd) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto now = Clock::now();
    return std::any_of(s.flashes.begin(), s.flashes.end(),
                       [&](const auto& f) { return f.first == hwnd && now < f.second; });
}

// Three quarters white over what is there: the picture stays faintly seen through it.
void Lighten(const RECT& r) {
    const display::Framebuffer& fb = S().screen;
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint32_t* row = fb.pixels + std::size_t(y) * fb.stride;
        for (int x = r.left; x < r.right; ++x) {
            const std::uint32_t p = row[x];
            row[x] = ((p >> 2) & 0x3F3F3F) + 0xBFBFBF;
        }
    }
}

}  // namespace

void DrawFlash(HWND hwnd, HDC hdc) {
    if (!Flashing(hwnd)) return;
    const DeviceContext* dc = FindDc(hdc);
    if (!dc || !S().screen.pixels) return;
    for (const RECT& r : dc->clip.rects) {
        // An image shown from its own memory there is put into the screen first, to be drawn on.
        SettleScreen(r);
        Lighten(r);
        AddDirty(r);
    }
}

int FlashesDue() {
    State& s = S();
    std::vector<HWND> ended;
    int next = -1;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.flashes.empty()) return -1;
        const auto now = Clock::now();
        for (auto it = s.flashes.begin(); it != s.flashes.end();) {
            if (now >= it->second) {
                ended.push_back(it->first);
                it = s.flashes.erase(it);
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(it->second - now).count();
            next = next < 0 ? int(left) + 1 : std::min(next, int(left) + 1);
            ++it;
        }
    }
    for (HWND h : ended) InvalidateRect(h, nullptr, FALSE);
    return ended.empty() ? next : 0;
}

}  // namespace platform::window

// Any thread.
void platform::window::Flash(HWND hwnd, int durationMs) {
    State& s = S();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const auto until = Clock::now() + std::chrono::milliseconds(durationMs);
        auto it = std::find_if(s.flashes.begin(), s.flashes.end(),
                               [&](const auto& f) { return f.first == hwnd; });
        if (it != s.flashes.end())
            it->second = until;
        else
            s.flashes.emplace_back(hwnd, until);
    }
    // The whole window is painted with the flash over it; posted to its thread, which then also
    // looks at when the flash ends.
    InvalidateRect(hwnd, nullptr, FALSE);
}
