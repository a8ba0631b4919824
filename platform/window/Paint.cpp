// Painting: regions and clipping, invalidation, device contexts, brushes, icons and images, the
// desktop, and presentation of what changed to the display. Text is drawn in Font.cpp, caption
// bars in Caption.cpp, and BeginPaint/EndPaint, which send messages, are in Message.cpp.
#include <cstring>
#include <map>

#include "platform/core/Core.h"
#include "platform/window/Internal.h"

namespace platform::window {

// ---- Regions ---------------------------------------------------------------------------------
// Storage of regions that went away, kept for the next ones: a frame's paint builds a clip region
// and a device context and drops both, and would otherwise allocate each time.
static std::vector<std::vector<RECT>>& SpareRects() {
    thread_local std::vector<std::vector<RECT>> spare;
    return spare;
}

// The returned vector is empty but may bring capacity from an earlier region. The pool is per
// thread, so it needs no lock.
static std::vector<RECT> TakeRects() {
    std::vector<std::vector<RECT>>& spare = SpareRects();
    if (spare.empty()) return {};
    std::vector<RECT> rects = std::move(spare.back());
    spare.pop_back();
    rects.clear();
    return rects;
}

// Takes over the storage only while fewer than 8 are held and there is capacity worth keeping;
// otherwise the caller's vector is left as it was.
static void GiveRects(std::vector<RECT>&& rects) {
    std::vector<std::vector<RECT>>& spare = SpareRects();
    if (rects.capacity() > 0 && spare.size() < 8) spare.push_back(std::move(rects));
}

// Each rectangle that meets the cut is replaced by up to four pieces: full-width bands above and
// below, then left and right pieces limited to the cut's height, so the pieces stay disjoint as
// Covers needs. Cutting {2,2,5,5} from {0,0,10,10} leaves {0,0,10,2}, {0,5,10,10}, {0,2,2,5} and
// {5,2,10,5}, with areas 20 + 50 + 6 + 15 = 91 = 100 - 9.
void Region::Subtract(const RECT& cut) {
    if (IsEmpty(cut)) return;
    // Built in a buffer kept from the last call, which then takes this region's old storage.
    thread_local std::vector<RECT> out;
    out.clear();
    out.reserve(rects.size() + 4);
    for (const RECT& r : rects) {
        RECT i = Intersect(r, cut);
        if (IsEmpty(i)) {
            out.push_back(r);
            continue;
        }
        if (r.top < i.top) out.push_back(RECT{r.left, r.top, r.right, i.top});
        if (i.bottom < r.bottom) out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
        if (r.left < i.left) out.push_back(RECT{r.left, i.top, i.left, i.bottom});
        if (i.right < r.right) out.push_back(RECT{i.right, i.top, r.right, i.bottom});
    }
    rects.swap(out);
}

void Region::IntersectWith(const RECT& clip) {
    // In place: painting clips a region several times per frame.
    std::size_t kept = 0;
    for (const RECT& r : rects) {
        RECT i = Intersect(r, clip);
        // The write index never passes the rectangle being read, so nothing is overwritten before
        // it has been clipped.
        if (!IsEmpty(i)) rects[kept++] = i;
    }
    rects.resize(kept);
}

// An overlap between the region's rectangles would be counted twice and could hide a gap, so they
// must stay disjoint. An empty r is never covered. The areas are multiplied and summed as long
// long to avoid int overflow.
bool Region::Covers(const RECT& r) const {
    // The rectangles are disjoint: their parts inside r fill it when their areas add up to its.
    long long area = 0;
    for (const RECT& c : rects) {
        const RECT i = Intersect(c, r);
        if (!IsEmpty(i)) area += (long long)(i.right - i.left) * (i.bottom - i.top);
    }
    return !IsEmpty(r) && area == (long long)(r.right - r.left) * (r.bottom - r.top);
}

RECT Region::Bounds() const {
    RECT b{};
    for (const RECT& r : rects) b = Union(b, r);
    return b;
}

static RECT ScreenRect() {
    return RECT{0, 0, S().width, S().height};
}

// Gives the part of a window that can be seen, in screen coordinates: its client area, or with
// client false the frame around it. Starting from the part on the screen is what keeps later pixel
// writes inside the buffer, since the drawing functions check only against the clip. A window's
// own WS_VISIBLE bit is not tested here; GetDC asks IsVisibleDeep first.
Region VisibleRegion(const Window* w, bool client) {
    State& s = S();
    RECT base = client ? ClientRectScreen(w) : WindowRectScreen(w);
    Region r;
    r.rects = TakeRects();
    if (RECT all = Intersect(base, ScreenRect()); !IsEmpty(all)) r.rects.push_back(all);
    for (HWND k : w->children)
        if (Window* c = Find(k); c && (c->style & WS_VISIBLE)) r.Subtract(WindowRectScreen(c));
    const Window* cur = w;
    // Climbs to the top-level window. At each level the region is clipped to the parent's client
    // area and loses the visible siblings that lie in front.
    while (cur && (cur->style & WS_CHILD)) {
        Window* p = Find(cur->parent);
        if (!p) return Region();
        r.IntersectWith(ClientRectScreen(p));
        for (HWND k : p->children) {
            // Siblings are listed front to back, so those from this window onwards are behind it
            // and take nothing away. The top-level list below is read the same way.
            if (k == cur->hwnd) break;
            if (Window* c = Find(k); c && (c->style & WS_VISIBLE)) r.Subtract(WindowRectScreen(c));
        }
        cur = p;
    }
    if (!cur) return Region();
    for (HWND t : s.topLevel) {
        if (t == cur->hwnd) break;
        if (Window* o = Find(t); o && (o->style & WS_VISIBLE)) r.Subtract(WindowRectScreen(o));
    }
    // Done last: what is left of the whole window without its client area is the non-client part.
    if (!client) r.Subtract(ClientRectScreen(w));
    return r;
}

// ---- Invalidation ------------------------------------------------------------------------------
void InvalidateClient(Window* w, const RECT* clientRect, bool erase) {
    RECT full = ClientRectScreen(w);
    RECT c{0, 0, full.right - full.left, full.bottom - full.top};
    RECT r = clientRect ? Intersect(*clientRect, c) : c;
    if (IsEmpty(r)) return;
    w->update = Union(w->update, r);
    w->erase = w->erase || erase;
}

void InvalidateScreen(const RECT& area) {
    State& s = S();
    RECT a = Intersect(area, ScreenRect());
    if (IsEmpty(a)) return;
    // The desktop gets the whole area, windows included; PaintDesktop takes the visible windows
    // out when it paints.
    s.desktopDirty.rects.push_back(a);
    std::vector<Window*> all;
    {
        // The lock covers only the gathering of the list; measuring and marking the windows
        // happens after it is released.
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto& [v, w] : s.windows) all.push_back(w.get());
    }
    for (Window* w : all) {
        if (!IsVisibleDeep(w)) continue;
        RECT win = WindowRectScreen(w);
        RECT inter = Intersect(a, win);
        if (IsEmpty(inter)) continue;
        RECT client = ClientRectScreen(w);
        RECT ci = Intersect(a, client);
        if (!IsEmpty(ci)) {
            // Screen to client coordinates: with the client area at (100,50), a damaged part
            // {120,60,200,90} becomes {20,10,100,40}.
            RECT local = Offset(ci, -client.left, -client.top);
            InvalidateClient(w, &local, true);
        }
        // The caption is redrawn only when the damage reaches above the client area.
        if (HasCaption(w) && inter.top < client.top) w->ncDirty = true;
    }
}

// Every function that writes screen pixels reports the area here, or Present would not show it.
// The area is cut to the screen first.
void AddDirty(const RECT& screenRect) {
    State& s = S();
    RECT r = Intersect(screenRect, ScreenRect());
    if (IsEmpty(r)) return;
    // Merge with what overlaps, so presentation copies each pixel once.
    bool merged = true;
    // A merge makes r larger, so it may now reach rectangles already passed over; the search
    // starts again until none is near. The erase also invalidates the iterator, which is why the
    // inner loop stops at once.
    while (merged) {
        merged = false;
        for (auto it = s.dirty.begin(); it != s.dirty.end(); ++it) {
            // Grown by one pixel so that rectangles that merely touch are joined too: {0,0,10,10}
            // and {10,0,20,10} share no pixel, but the grown one ends at 11 and meets the second.
            RECT grown{it->left - 1, it->top - 1, it->right + 1, it->bottom + 1};
            if (!IsEmpty(Intersect(grown, r))) {
                r = Union(r, *it);
                s.dirty.erase(it);
                merged = true;
                break;
            }
        }
    }
    s.dirty.push_back(r);
    // Beyond 32 rectangles the list becomes one bounding box, which presents more pixels but keeps
    // the search above short.
    if (s.dirty.size() > 32) {
        RECT b{};
        for (const RECT& d : s.dirty) b = Union(b, d);
        s.dirty.assign(1, b);
    }
}

// To be called before screen pixels are read or written. An image shown from its own memory leaves
// the pixels beneath it stale, and this has the display bring them up to date first.
void SettleScreen(const RECT& area) {
    State& s = S();
    if (s.display) s.display->Settle(area);
}

void Present() {
    State& s = S();
    // An image put straight on the display adds no dirty rectangle, so imagePut alone must also
    // let a presentation through, with an empty list.
    if (!s.display || (s.dirty.empty() && !s.imagePut)) return;
    s.imagePut = false;
    // The list keeps its capacity from one presentation to the next.
    thread_local std::vector<RECT> d;
    d.clear();
    // After the swap s.dirty is empty and owns the storage of the previous presentation's list.
    d.swap(s.dirty);
    // Merged rectangles may take in pixels that an image put over the screen left stale.
    for (const RECT& r : d) s.display->Settle(r);
    s.display->Present(d);
    s.screen = s.display->Screen();  // the driver may have moved it, keeping what it shows
    TraceFirstFrameIfPresented();
}

// ---- Colours and brushes -----------------------------------------------------------------------
std::uint32_t ToPixel(COLORREF c) {
    return (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// A brush is only a number: below 0x100 it is a system colour index plus one, otherwise its low 24
// bits are the colour.
COLORREF BrushColor(HBRUSH hbr) {
    if (hbr.value < 0x100) return GetSysColor(int(hbr.value) - 1);
    return hbr.value & 0xFFFFFF;
}

// The same colour as GetSysColor gives for COLOR_BACKGROUND; the two have to be changed together.
static constexpr COLORREF kDesktop = RGB(28, 52, 78);

// ---- Pixels ------------------------------------------------------------------------------------
void FillScreen(const Region& clip, const RECT& r, std::uint32_t pixel) {
    State& s = S();
    if (!s.screen.pixels) return;
    for (const RECT& c : clip.rects) {
        RECT i = Intersect(c, r);
        if (IsEmpty(i)) continue;
        SettleScreen(i);
        for (int y = i.top; y < i.bottom; ++y) {
            std::uint32_t* row = s.screen.pixels + std::size_t(y) * s.screen.stride;
            std::fill(row + i.left, row + i.right, pixel);
        }
        AddDirty(i);
    }
}

void FillEllipseScreen(const Region& clip, const RECT& r, std::uint32_t pixel) {
    State& s = S();
    if (!s.screen.pixels) return;
    double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
    for (const RECT& c : clip.rects) {
        RECT i = Intersect(c, r);
        if (IsEmpty(i)) continue;
        SettleScreen(i);
        for (int y = i.top; y < i.bottom; ++y)
            for (int x = i.left; x < i.right; ++x) {
                // Tests the pixel's centre, scaled so that the ellipse is a unit circle. In
                // {0,0,4,4}, pixel (0,0) gives 0.5625 + 0.5625 = 1.125 and stays unpainted, while
                // (1,0) gives 0.0625 + 0.5625 = 0.625 and is filled. The radii cannot be zero
                // here, since an empty r meets no clip rectangle.
                double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0)
                    s.screen.pixels[std::size_t(y) * s.screen.stride + x] = pixel;
            }
        AddDirty(i);
    }
}

void DrawIconScreen(const Region& clip, HICON icon, const RECT& dst) {
    State& s = S();
    // The image is chosen for the longer side, then stretched to both sides separately.
    int size = std::max(dst.right - dst.left, dst.bottom - dst.top);
    const IconImage* img = PickIconImage(icon, size);
    if (!img || !s.screen.pixels || IsEmpty(dst)) return;
    int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    for (const RECT& c : clip.rects) {
        RECT i = Intersect(c, dst);
        if (IsEmpty(i)) continue;
        SettleScreen(i);
        for (int y = i.top; y < i.bottom; ++y) {
            // Nearest source row, rounded down: a 16-row image drawn 32 high takes row 2 for
            // destination row 5. Measuring from dst, not from the clipped part, keeps the picture
            // in place when part of it is hidden.
            int sy = (y - dst.top) * img->height / dh;
            for (int x = i.left; x < i.right; ++x) {
                int sx = (x - dst.left) * img->width / dw;
                std::uint32_t p = img->argb[std::size_t(sy) * img->width + sx];
                // There is no blending: a pixel with alpha 0 is skipped, and one with any other
                // alpha is written as fully opaque.
                if (p >> 24) s.screen.pixels[std::size_t(y) * s.screen.stride + x] = p & 0xFFFFFF;
            }
        }
        AddDirty(i);
    }
}

// ---- The desktop and the caption bar -----------------------------------------------------------
void PaintDesktop() {
    State& s = S();
    if (s.desktopDirty.Empty()) return;
    std::vector<RECT> areas;
    // Takes the whole list before painting, so an area added from here on waits for the next call.
    areas.swap(s.desktopDirty.rects);
    for (const RECT& a : areas) {
        Region r(a);
        for (HWND t : s.topLevel)
            if (Window* w = Find(t); w && (w->style & WS_VISIBLE)) r.Subtract(WindowRectScreen(w));
        FillScreen(r, a, ToPixel(kDesktop));
    }
}

// ---- Device contexts ---------------------------------------------------------------------------
using DcMap = std::map<std::uint32_t, DeviceContext>;
// A map's nodes do not move, so a pointer from FindDc stays good while other contexts are made or
// released, until its own is freed.
static DcMap& Dcs() {
    static DcMap dcs;
    return dcs;
}

// The map's nodes of contexts released, reused by the next ones (a frame's paint takes one).
static std::vector<DcMap::node_type>& SpareDcs() {
    static std::vector<DcMap::node_type> spare;
    return spare;
}

// The origin is the screen position of the context's (0,0). Handle numbers go up with each context
// even when a node is reused, so a released handle does not find the context that took over its
// node.
HDC CreateDc(HWND hwnd, POINT origin, Region clip) {
    static std::uint32_t next = 1;
    HDC h{next++};
    DeviceContext dc;
    dc.hwnd = hwnd;
    dc.origin = origin;
    dc.clip = std::move(clip);
    std::vector<DcMap::node_type>& spare = SpareDcs();
    if (spare.empty()) {
        Dcs()[h.value] = std::move(dc);
        return h;
    }
    DcMap::node_type node = std::move(spare.back());
    spare.pop_back();
    // A node's key can be changed only while it is outside the map. Assigning the new context
    // replaces everything left by the last user, colours and background mode included.
    node.key() = h.value;
    node.mapped() = std::move(dc);
    Dcs().insert(std::move(node));
    return h;
}

DeviceContext* FindDc(HDC hdc) {
    auto it = Dcs().find(hdc.value);
    return it == Dcs().end() ? nullptr : &it->second;
}

void FreeDc(HDC hdc) {
    auto it = Dcs().find(hdc.value);
    if (it == Dcs().end()) return;
    DcMap::node_type node = Dcs().extract(it);
    GiveRects(std::move(node.mapped().clip.rects));
    // GiveRects may have declined the storage, so the clip is emptied here in either case; a spare
    // node must not keep old rectangles.
    node.mapped().clip.rects = {};
    std::vector<DcMap::node_type>& spare = SpareDcs();
    if (spare.size() < 8) spare.push_back(std::move(node));
}

RECT ToScreen(const DeviceContext* dc, const RECT& r) {
    return Offset(r, dc->origin.x, dc->origin.y);
}

// Brings the host window's title and icon in line with the foreground window. The title is sent
// only when it differs from the last one, and is empty when there is no foreground window.
void UpdateHost() {
    State& s = S();
    if (!s.display) return;
    Window* f = Find(s.foreground);
    std::u16string title = f ? f->text : std::u16string();
    if (title != s.hostTitle) {
        s.hostTitle = title;
        s.display->SetTitle(title);
    }
    // The small icon is preferred. A window with neither leaves the host's present icon as it is.
    HICON icon = f ? (f->iconSmall ? f->iconSmall : f->iconBig) : HICON{};
    if (icon && icon != s.hostIcon) {
        s.hostIcon = icon;
        // Each size once, in its deepest image.
        std::vector<display::Display::IconPicture> pictures;
        if (const std::vector<IconImage>* all = IconImages(icon)) {
            for (const IconImage& candidate : *all) {
                // An image is kept only if it is the one picked for its own width, which drops the
                // others of that width. The pictures point into the icon's own pixels, so those
                // must stay alive through SetIcon.
                const IconImage* best = PickIconImage(icon, candidate.width);
                if (best != &candidate) continue;
                pictures.push_back({best->argb.data(), best->width, best->height});
            }
        }
        if (!pictures.empty()) s.display->SetIcon(pictures);
    }
}

}  // namespace platform::window

using namespace platform::window;

// ---- Invalidation and painting
// --------------------------------------------------------------------
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
    State& s = S();
    if (!hwnd) {
        // The screen's size and its thread are read under the table's lock. The windows' update
        // areas belong to the display thread, so another thread hands the whole screen over.
        RECT screen;
        DWORD displayThread;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            screen = RECT{0, 0, s.width, s.height};
            displayThread = s.display ? s.displayThread : 0;
        }
        // Without a display the thread reads as 0 and the invalidation is done right here.
        if (displayThread && displayThread != GetCurrentThreadId())
            return PostThreadMessage(displayThread, kInvalidateMessage, erase ? 1 : 0, 0);
        InvalidateScreen(screen);
        return TRUE;
    }
    // Any thread: the owner is read under the table's lock, since the window may go meanwhile.
    DWORD owner;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.windows.find(hwnd.value);
        if (it == s.windows.end()) return FALSE;
        owner = it->second->threadId;
    }
    if (owner != GetCurrentThreadId()) {
        // Off the window's thread: the owner invalidates when it takes the message.
        std::uint64_t packed = ~std::uint64_t(0);
        // Four 16-bit fields, left in the lowest: {10,20,110,70} packs to 0x0046006E0014000A.
        // DispatchMessage reads them back as SHORT, so negative coordinates survive, within -32768
        // to 32767.
        if (r)
            packed = std::uint64_t(WORD(r->left)) | (std::uint64_t(WORD(r->top)) << 16) |
                     (std::uint64_t(WORD(r->right)) << 32) | (std::uint64_t(WORD(r->bottom)) << 48);
        return PostMessage(hwnd, kInvalidateMessage, erase ? 1 : 0, LPARAM(packed));
    }
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    InvalidateClient(w, r, erase != 0);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* r) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // The pending area is one rectangle and cannot have a hole, so it is dropped only when r
    // contains all of it. With {0,0,100,100} pending, validating {0,0,100,50} changes nothing, yet
    // still returns TRUE.
    if (!r || (r->left <= w->update.left && r->top <= w->update.top &&
               r->right >= w->update.right && r->bottom >= w->update.bottom))
        w->update = RECT{};
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT r, BOOL) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (r) *r = w->update;
    return IsEmpty(w->update) ? FALSE : TRUE;
}

HDC GetDC(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    RECT client = ClientRectScreen(w);
    // The clip is worked out once, here, and does not follow later moves of windows. A hidden
    // window still gets a context, with an empty clip, so drawing into it has no effect. Each
    // context has to go back through ReleaseDC.
    return CreateDc(hwnd, POINT{client.left, client.top},
                    IsVisibleDeep(w) ? VisibleRegion(w, true) : Region());
}

// An unknown handle, such as one already released, gives 0. The window is not looked at.
int ReleaseDC(HWND, HDC hdc) {
    if (!FindDc(hdc)) return 0;
    FreeDc(hdc);
    return 1;
}

// ---- Brushes and drawing
// ---------------------------------------------------------------------------
HBRUSH CreateSolidBrush(COLORREF color) {
    // The bit above the colour keeps dark colours apart from system brushes: black becomes
    // 0x01000000 rather than 0, and BrushColor masks the bit off again. No object stands behind
    // the number, so DeleteObject has nothing to release.
    return HBRUSH{0x01000000u | (color & 0xFFFFFF)};
}
HBRUSH GetSysColorBrush(int index) {
    return HBRUSH{std::uint32_t(index + 1)};
}
BOOL DeleteObject(HBRUSH) {
    return TRUE;
}

COLORREF GetSysColor(int index) {
    switch (index) {
        case COLOR_BACKGROUND:
            return RGB(28, 52, 78);
        case COLOR_ACTIVECAPTION:
            return RGB(0, 82, 156);
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_CAPTIONTEXT:
            return RGB(255, 255, 255);
        case COLOR_BTNFACE:
            return RGB(236, 236, 236);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
            return RGB(0, 0, 0);
    }
    return RGB(192, 192, 192);
}

int FillRect(HDC hdc, const RECT* r, HBRUSH hbr) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !r) return 0;
    FillScreen(dc->clip, ToScreen(dc, *r), ToPixel(BrushColor(hbr)));
    return 1;
}

// Returns the colour it replaces, so the caller can restore it. 0xFFFFFFFF reports an unknown
// context and cannot be mistaken for an RGB colour, whose top byte is 0.
COLORREF SetTextColor(HDC hdc, COLORREF c) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0xFFFFFFFF;
    return std::exchange(dc->textColor, c);
}

COLORREF SetBkColor(HDC hdc, COLORREF c) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0xFFFFFFFF;
    return std::exchange(dc->bkColor, c);
}

int SetBkMode(HDC hdc, int mode) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0;
    return std::exchange(dc->bkMode, mode);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DeviceContext* dc = FindDc(hdc);
    State& s = S();
    if (!dc || !s.screen.pixels) return 0xFFFFFFFF;
    int sx = x + dc->origin.x, sy = y + dc->origin.y;
    // Checked against the screen, not the clip: the result is the pixel shown there, even if
    // another window covers this one.
    if (sx < 0 || sy < 0 || sx >= s.screen.width || sy >= s.screen.height) return 0xFFFFFFFF;
    SettleScreen(RECT{sx, sy, sx + 1, sy + 1});
    std::uint32_t p = s.screen.pixels[std::size_t(sy) * s.screen.stride + sx];
    return RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p));
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !IconImages(icon)) return FALSE;
    // A size of 0 means the standard icon size, scaled for the screen.
    if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
    DrawIconScreen(dc->clip, icon, ToScreen(dc, RECT{x, y, x + cx, y + cy}));
    return TRUE;
}

// Takes 32-bit pixels with the stride in bytes, unlike the screen's, which is in pixels. Alpha is
// ignored, and a destination of another size is filled with the nearest source pixels.
void platform::window::DrawImage(HDC hdc, const RECT& dst, const void* bgra, int width, int height,
                                 int stride) {
    DeviceContext* dc = FindDc(hdc);
    State& s = S();
    if (!dc || !bgra || width <= 0 || height <= 0 || !s.screen.pixels) return;
    RECT d = ToScreen(dc, dst);
    int dw = d.right - d.left, dh = d.bottom - d.top;
    if (dw <= 0 || dh <= 0) return;
    const auto* base = static_cast<const std::uint8_t*>(bgra);
    if (dw == width && dh == height) {
        // Already at its size (the video renderer scales ahead): one pass of plain row copies,
        // dropping the alpha byte the screen does not keep.
        for (const RECT& c : dc->clip.rects) {
            RECT i = Intersect(c, d);
            if (IsEmpty(i)) continue;
            SettleScreen(i);
            const int n = i.right - i.left;
            for (int y = i.top; y < i.bottom; ++y) {
                // The byte stride finds the row, then the pointer moves on in pixels to the
                // visible part: with d.left at 100 and i.left at 120, copying begins 20 pixels
                // into the row.
                const auto* src = reinterpret_cast<const std::uint32_t*>(
                                      base + std::size_t(y - d.top) * std::size_t(stride)) +
                                  (i.left - d.left);
                std::uint32_t* out = s.screen.pixels + std::size_t(y) * s.screen.stride + i.left;
                for (int x = 0; x < n; ++x) out[x] = src[x] & 0x00FFFFFFu;
            }
            AddDirty(i);
        }
        return;
    }
    // Source column for each destination column, computed once per call.
    thread_local std::vector<int> columns;
    columns.resize(std::size_t(dw));
    // From 320 columns to 640, destination column 5 takes source column 2. Rounding down keeps the
    // result below width, and the 64-bit product avoids overflow.
    for (int x = 0; x < dw; ++x) columns[std::size_t(x)] = int(std::int64_t(x) * width / dw);
    for (const RECT& c : dc->clip.rects) {
        RECT i = Intersect(c, d);
        if (IsEmpty(i)) continue;
        SettleScreen(i);
        const int* col = columns.data() + (i.left - d.left);
        int n = i.right - i.left;
        for (int y = i.top; y < i.bottom; ++y) {
            int sy = int(std::int64_t(y - d.top) * height / dh);
            const auto* src = reinterpret_cast<const std::uint32_t*>(
                base + std::size_t(sy) * std::size_t(stride));
            std::uint32_t* out = s.screen.pixels + std::size_t(y) * s.screen.stride + i.left;
            for (int x = 0; x < n; ++x) out[x] = src[col[x]] & 0x00FFFFFFu;
        }
        AddDirty(i);
    }
}

// The caller gets null only for a size that is not positive. When there is no display, or it makes
// no image, ordinary memory is used instead.
std::shared_ptr<Image> platform::window::CreateImage(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    State& s = S();
    {
        // The display stays open while it makes one.
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.display)
            if (std::shared_ptr<Image> image = s.display->CreateImage(width, height)) return image;
    }
    return std::make_shared<Image>(width, height);
}

void platform::window::DrawImage(HDC hdc, const RECT& dst,
                                 const std::shared_ptr<const Image>& image) {
    DeviceContext* dc = FindDc(hdc);
    State& s = S();
    if (!dc || !image || !s.display) return;
    const RECT d = ToScreen(dc, dst);
    // The image can be shown directly only at its own size and with no part hidden, since it goes
    // up whole. PutImage comes last because it acts on the display, and its refusal leads to the
    // copy below.
    if (d.right - d.left == image->Width() && d.bottom - d.top == image->Height() &&
        dc->clip.Covers(d) && s.display->PutImage(image, d)) {
        // Shown from the image's own memory at the next presentation, not copied.
        s.imagePut = true;
        return;
    }
    // Copied into the screen. An image put earlier goes into the screen first, wherever it is:
    // its owner may write it once another is drawn in its place.
    s.display->Settle(ScreenRect());
    // The image's stride counts pixels, the other overload wants bytes: hence the 4.
    DrawImage(hdc, dst, image->Pixels(), image->Width(), image->Height(), image->Stride() * 4);
}

int platform::window::ScreenWidth() {
    return S().width;
}
int platform::window::ScreenHeight() {
    return S().height;
}
int platform::window::ScreenDpi() {
    return S().dpi;
}

// An index not listed here gives 0. Icon sizes are scaled for the screen, while the screen's width
// and height are returned as they are.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return S().width;
        case SM_CYSCREEN:
            return S().height;
        case SM_CYCAPTION:
            return CaptionHeight();
        case SM_CXICON:
        case SM_CYICON:
            return Scale(32);
        case SM_CXSMICON:
        case SM_CYSMICON:
            return Scale(16);
    }
    return 0;
}
