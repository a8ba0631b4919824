// Shared insides of the window system: the window record, queues, regions, device contexts and
// the process-wide state that the source files of the window library share.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/Platform.h"
#include "platform/window/Window.h"
#include "platform/window/display/Display.h"

namespace platform::window {

// ---- Rectangles and regions ------------------------------------------------------------------
inline bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
inline RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return IsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}
inline RECT Union(const RECT& a, const RECT& b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}
inline RECT Offset(RECT r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
inline bool Contains(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A set of disjoint rectangles.
struct Region {
    std::vector<RECT> rects;
    Region() = default;
    explicit Region(const RECT& r) {
        if (!IsEmpty(r)) rects.push_back(r);
    }
    bool Empty() const { return rects.empty(); }
    void Subtract(const RECT& cut);
    void IntersectWith(const RECT& r);
    RECT Bounds() const;
    // Whether every pixel of r is in the region.
    bool Covers(const RECT& r) const;
};

// ---- Windows -------------------------------------------------------------------------------
struct Queue;

struct WindowClassRecord {
    std::u16string name;
    WNDCLASS wc{};
};

struct Window {
    HWND hwnd;
    DWORD threadId = 0;
    std::shared_ptr<Queue> queue;
    std::u16string className;
    WNDPROC proc = nullptr;
    HBRUSH background{};
    HINSTANCE instance{};
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;  // control id of a child window
    LONG_PTR userData = 0;
    HWND parent{};               // for child windows
    HWND owner{};                // for owned top-level windows
    std::vector<HWND> children;  // Z order, top first (creation order)
    RECT rect{};  // window rectangle in the parent's client coordinates (screen for top-level)
    std::u16string text;
    HICON iconBig{};
    HICON iconSmall{};
    bool destroying = false;
    // Painting.
    RECT update{};  // client coordinates; empty when valid
    bool erase = false;
    bool ncDirty = false;
    bool okPressed = false;  // the caption's OK button is held down
    // Dialog.
    bool isDialog = false;
    DLGPROC dlgProc = nullptr;
    LONG_PTR msgResult = 0;
    LONG_PTR dlgUser = 0;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    int baseX = 0;  // dialog base units in pixels
    int baseY = 0;
    // Static control: a button press began over it.
    bool pressed = false;
};

struct HookRecord {
    HHOOK handle;
    HOOKPROC proc;
};

// The message queue of one thread.
struct Queue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    bool wake = false;
    std::vector<HookRecord> hooks;  // newest first; touched by the owner thread only
};

// Process-wide state. `lock` guards the window table and the queue table, which other threads
// read to post; everything else belongs to the display (UI) thread.
struct HotKey {
    HWND hwnd;
    int id;
    UINT modifiers;
    UINT vk;
};

struct State {
    std::mutex lock;
    std::map<std::uint32_t, std::unique_ptr<Window>> windows;
    std::map<DWORD, std::weak_ptr<Queue>> queues;
    std::uint32_t nextHandle = 0x100;
    std::vector<WindowClassRecord> classes;
    std::vector<HWND> topLevel;  // Z order, top first
    HWND foreground{};
    HWND focus{};
    HWND capture{};               // the window that got the last tap down
    HWND okTarget{};              // the window whose caption OK button is held
    std::vector<HotKey> hotKeys;  // UI thread
    std::unique_ptr<display::Display> display;
    DWORD displayThread = 0;
    int width = 480, height = 640, dpi = 192;
    std::vector<std::uint32_t> fallbackScreen;  // used until a display is open
    display::Framebuffer screen;
    std::vector<RECT> dirty;  // screen rectangles drawn since the last present
    bool imagePut = false;    // an image was put since the last present
    Region desktopDirty;
    std::u16string hostTitle;
    HICON hostIcon{};
    // Windows flashing now, each until its time (Flash); under `lock`.
    std::vector<std::pair<HWND, std::chrono::steady_clock::time_point>> flashes;
    // A close request from another thread (a signal), taken by the display thread with the input.
    std::atomic<bool> closeRequested{false};
    // Display thread: a signal's request ends the program, not only the window in front: the
    // window it was last sent to, whose end passes it on to the next one to come up.
    bool ending = false;
    HWND endingTarget{};
};
State& S();

std::shared_ptr<Queue> CurrentQueue();
std::shared_ptr<Queue> QueueOf(DWORD threadId);
void WakeQueue(Queue& q);
Window* Find(HWND hwnd);  // owner thread's view; null for a dead handle
WindowClassRecord* FindClass(LPCTSTR name);
// Takes a window out of its parent's children or the top-level list, then frees its record.
void UnlinkWindow(Window* w);
void FreeWindow(HWND hwnd);

bool EnsureDisplay(std::string* error);
int Scale(int px96);  // pixels at 96 dpi to screen pixels
int CaptionHeight();
RECT WindowRectScreen(const Window* w);
RECT ClientRectScreen(const Window* w);
RECT CaptionOkButton(const Window* w);  // screen coordinates
bool HasCaption(const Window* w);
bool IsVisibleDeep(const Window* w);
Region VisibleRegion(const Window* w, bool client);

void InvalidateScreen(const RECT& screenRect);
void InvalidateClient(Window* w, const RECT* clientRect, bool erase);
void AddDirty(const RECT& screenRect);
// The screen's pixels in `screenRect` are about to be read or drawn over: an image the display
// shows there straight from its memory is copied into the screen first.
void SettleScreen(const RECT& screenRect);
void PaintDesktop();
void PaintNonClient(Window* w);
void Present();
void TraceFirstFrameIfPresented();  // after a presentation: the first frame's trace event
void PreloadFont();                 // starts opening the system font on a thread of its own
void UpdateHost();
void ProcessInput(const display::InputEvent& e);
// The display gave the screen a new size: the window system takes it, repaints everything and
// tells the top-level windows (WM_DISPLAYCHANGE).
void ScreenResized();
// The flash over a window being painted, drawn as its paint ends.
void DrawFlash(HWND hwnd, HDC hdc);
// Ends the flashes whose time is up (their windows are painted again); the milliseconds until
// the next one ends, or -1 when none is on.
int FlashesDue();
// The screen's size and density in the trace, when they are set or change.
void TraceScreen();
void ActivateWindow(HWND hwnd);

// ---- Device contexts -----------------------------------------------------------------------
struct DeviceContext {
    HWND hwnd;
    POINT origin;  // screen position of client 0,0
    Region clip;   // screen coordinates
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
};
HDC CreateDc(HWND hwnd, POINT origin, Region clip);
DeviceContext* FindDc(HDC hdc);
void FreeDc(HDC hdc);
std::uint32_t ToPixel(COLORREF c);
COLORREF BrushColor(HBRUSH hbr);
// A rectangle in a device context's client coordinates, on the screen.
RECT ToScreen(const DeviceContext* dc, const RECT& r);

// Drawing in screen coordinates through a clip.
void FillScreen(const Region& clip, const RECT& r, std::uint32_t pixel);
void FillEllipseScreen(const Region& clip, const RECT& r, std::uint32_t pixel);
void DrawIconScreen(const Region& clip, HICON icon, const RECT& dst);

// ---- Text ----------------------------------------------------------------------------------
// The system font at the screen's dpi: 8 points.
struct TextLine {
    std::u16string text;
    int width;
};
int FontLineHeight();
int FontAscent();
int TextWidth(std::u16string_view s);
std::vector<TextLine> LayoutText(std::u16string_view s, int maxWidth, bool wrap);
void DrawTextScreen(const Region& clip, int x, int baselineY, std::u16string_view s,
                    std::uint32_t pixel);

// ---- Icons ---------------------------------------------------------------------------------
struct IconImage {
    int width;
    int height;
    int bpp;
    std::vector<std::uint32_t> argb;  // 0xAARRGGBB, alpha 0 or 255 from the mask
};
const std::vector<IconImage>* IconImages(HICON icon);
const IconImage* PickIconImage(HICON icon, int size);

// ---- Trace ---------------------------------------------------------------------------------
void TraceWindow(const char* event, const Window* w);
void TraceCommand(const char* source, int id, HWND target);

// ---- Dialogs -------------------------------------------------------------------------------
extern const char16_t kDialogClass[];
extern const char16_t kMessageBoxClass[];
void RegisterSystemClasses();
LRESULT StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT MessageBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// The top-level window above h, which owns a dialog or message box made for h.
HWND OwnerRoot(HWND h);
// Runs a modal loop until `done` says so or the window is gone; false when WM_QUIT arrived (it
// is posted again for the outer loop). With dialogMessages, IsDialogMessage gets each message.
bool RunModalLoop(HWND hwnd, const std::function<bool()>& done, bool dialogMessages);

// Posted by InvalidateRect off the UI thread: to the window, or to the display thread (no window)
// for the whole screen.
inline constexpr UINT kInvalidateMessage = 0x03F0;

}  // namespace platform::window
