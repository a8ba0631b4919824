// The system font: a face chosen by fontconfig, rendered by FreeType at 8 points for the screen's
// dpi, with a glyph cache, line layout, blending into the screen and DrawText.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/core/Core.h"
#include "platform/core/Trace.h"
#include "platform/window/Internal.h"
#include "platform/window/Testing.h"

namespace platform::window {
namespace {

// Turns UTF-16 text into pixels on the shared screen. One Font is built per process, on a
// background thread or by the first caller that needs it, and TheFont hands it to the measuring
// and drawing functions. DrawText goes through them in turn: LayoutText splits and wraps by
// TextWidth, then DrawTextScreen blends cached glyph coverage into the screen and reports the
// changed rectangles. Ready must run before Get, because it sets the size and drops glyphs of an
// earlier dpi. g_fontLock guards only the hand-over of the font, not its cache.
constexpr const char* kFallbackFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Pixel offsets from the pen position: the first bitmap row lies at baseline - top, the first
// column at pen + left. The coverage has width * height bytes without row padding, from 0
// (untouched) to 255 (solid).
struct Glyph {
    int left = 0;
    int top = 0;
    int advance = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

// Stays usable without a face: Ready then returns false, so text measures 0 wide and nothing is
// drawn, while Height still gives callers a line to lay out with.
class Font {
public:
    Font() {
        if (FT_Init_FreeType(&m_library) != 0) return;
        std::string path = FindFace();
        // The fallback path is opened only if the matched file fails, since && stops at the first
        // success.
        if (FT_New_Face(m_library, path.c_str(), 0, &m_face) != 0 &&
            FT_New_Face(m_library, kFallbackFont, 0, &m_face) != 0) {
            trace::Say("font", "no font could be loaded; text is not drawn");
            m_face = nullptr;
        }
    }

    // The face follows the dpi, which is known once the display is open.
    bool Ready() {
        if (!m_face) return false;
        int dpi = S().dpi;
        // m_dpi starts at 0, so the first call with a real dpi sets the size. Cached bitmaps
        // belong to the old size and must go with it.
        if (dpi != m_dpi) {
            m_dpi = dpi;
            m_glyphs.clear();
            // The size is in 1/64 points and the 0 width means "same as the height". At 192 dpi
            // the em is 8 * 192 / 72, about 21.3 pixels.
            FT_Set_Char_Size(m_face, 0, 8 * 64, FT_UInt(dpi), FT_UInt(dpi));
            m_ascent = int(m_face->size->metrics.ascender >> 6);
            m_height = int(m_face->size->metrics.height >> 6);
        }
        return true;
    }

    const Glyph& Get(char32_t c) {
        auto it = m_glyphs.find(c);
        if (it != m_glyphs.end()) return it->second;
        // A character that fails to load is cached as this empty glyph with advance 0, so it takes
        // no room and is not tried again.
        Glyph g;
        if (FT_Load_Char(m_face, c, FT_LOAD_RENDER) == 0) {
            FT_GlyphSlot slot = m_face->glyph;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.advance = int(slot->advance.x >> 6);
            g.width = int(slot->bitmap.width);
            g.height = int(slot->bitmap.rows);
            // FreeType's rows are pitch bytes apart, which can exceed the width; the copy packs
            // them so that drawing can index by width alone.
            g.coverage.resize(std::size_t(g.width) * g.height);
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    g.coverage[std::size_t(y) * g.width + x] =
                        slot->bitmap.buffer[y * slot->bitmap.pitch + x];
        }
        // The map keeps references valid when it grows, so a returned glyph lasts until Ready
        // clears the cache for a new dpi.
        return m_glyphs.emplace(c, std::move(g)).first->second;
    }

    int Ascent() { return Ready() ? m_ascent : 0; }
    int Height() { return Ready() ? m_height : 16; }

private:
    static std::string FindFace() {
        std::string result = kFallbackFont;
        if (!FcInit()) return result;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult res;
        FcPattern* match = FcFontMatch(nullptr, pattern, &res);
        FcChar8* file = nullptr;
        // The file string belongs to the match, so it is copied into result before the pattern is
        // destroyed.
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            result = reinterpret_cast<const char*>(file);
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
        // Only the file name is needed; fontconfig's caches are not kept for the whole run.
        FcFini();
        return result;
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    int m_dpi = 0;
    int m_ascent = 0;
    int m_height = 0;
    std::unordered_map<char32_t, Glyph> m_glyphs;
};

// Finding and opening the face takes fontconfig a good part of start-up, so the display starts it
// on a thread of its own while the host window opens; whoever needs the font first waits for it.
std::mutex g_fontLock;
// Under g_fontLock. Never destroyed, like the font it leads to: FreeType state is not torn down
// at exit, and the font stays reachable to the end.
std::shared_future<Font*>& g_font = *new std::shared_future<Font*>();

void StartFont(std::launch how) {
    std::lock_guard<std::mutex> guard(g_fontLock);
    // The first start wins, whichever way it was asked for; later calls change nothing.
    if (g_font.valid()) return;
    if (how == std::launch::deferred) {
        // Deferred work runs inside the first get(), so without a preload the caller of TheFont
        // opens the font itself.
        g_font = std::async(std::launch::deferred, [] { return new Font(); }).share();
        return;
    }
    // A thread of its own, not std::async's: nothing would ever join that one.
    auto promise = std::make_shared<std::promise<Font*>>();
    g_font = promise->get_future().share();
    std::thread([promise] { promise->set_value(new Font()); }).detach();
}

Font& TheFont() {
    // The static runs this once and keeps the pointer, so later calls take neither the lock nor
    // the future.
    static Font* font = [] {
        StartFont(std::launch::deferred);
        std::shared_future<Font*> f;
        {
            std::lock_guard<std::mutex> guard(g_fontLock);
            // Copied under the lock but waited on outside it, so a slow font load does not hold
            // g_fontLock.
            f = g_font;
        }
        return f.get();
    }();
    return *font;
}

}  // namespace

void PreloadFont() {
    StartFont(std::launch::async);
}

void WaitForFontForTesting() {
    TheFont();
}

int FontLineHeight() {
    return TheFont().Height();
}
int FontAscent() {
    return TheFont().Ascent();
}

int TextWidth(std::u16string_view s) {
    Font& f = TheFont();
    if (!f.Ready()) return 0;
    int w = 0;
    for (char16_t c : s) w += f.Get(c).advance;
    return w;
}

std::vector<TextLine> LayoutText(std::u16string_view s, int maxWidth, bool wrap) {
    std::vector<TextLine> lines;
    std::size_t start = 0;
    // With <=, an empty text still gives one empty line, and "a\n" gives two: "a" and an empty
    // one.
    while (start <= s.size()) {
        std::size_t nl = s.find(u'\n', start);
        std::u16string_view para =
            s.substr(start, nl == std::u16string_view::npos ? s.size() - start : nl - start);
        if (!para.empty() && para.back() == u'\r') para.remove_suffix(1);
        if (!wrap || TextWidth(para) <= maxWidth) {
            lines.push_back(TextLine{std::u16string(para), TextWidth(para)});
        } else {
            // Greedy word wrap; a word wider than the line is cut where it must be.
            std::u16string line;
            std::size_t i = 0;
            while (i < para.size()) {
                std::size_t j = para.find(u' ', i);
                if (j == std::u16string_view::npos) j = para.size();
                std::u16string word(para.substr(i, j - i));
                // With maxWidth 100, a space of 5 and words of 60, 50 and 30: 60 + 5 + 50 is too
                // wide, so the first line is closed; 50 + 5 + 30 = 85 stays together on the
                // second.
                std::u16string candidate = line.empty() ? word : line + u" " + word;
                if (TextWidth(candidate) <= maxWidth || line.empty()) {
                    if (line.empty() && TextWidth(word) > maxWidth) {
                        std::u16string part;
                        for (char16_t c : word) {
                            // A part takes at least one character before it can be closed, so the
                            // cut moves on even when a single glyph is wider than maxWidth.
                            if (!part.empty() && TextWidth(part + c) > maxWidth) {
                                lines.push_back(TextLine{part, TextWidth(part)});
                                part.clear();
                            }
                            part += c;
                        }
                        line = part;
                    } else {
                        line = candidate;
                    }
                } else {
                    lines.push_back(TextLine{line, TextWidth(line)});
                    line = word;
                }
                i = j + 1;
            }
            lines.push_back(TextLine{line, TextWidth(line)});
        }
        if (nl == std::u16string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

void DrawTextScreen(const Region& clip, int x, int baseline, std::u16string_view s,
                    std::uint32_t pixel) {
    State& st = S();
    Font& f = TheFont();
    if (!st.screen.pixels || !f.Ready() || clip.Empty()) return;
    std::uint32_t cr = (pixel >> 16) & 0xFF, cg = (pixel >> 8) & 0xFF, cb = pixel & 0xFF;
    for (char16_t c : s) {
        const Glyph& g = f.Get(c);
        // With baseline 100, top 15 and height 19 the box spans rows 85 to 104, four of them from
        // the baseline down.
        RECT box{x + g.left, baseline - g.top, x + g.left + g.width, baseline - g.top + g.height};
        // The clip's rectangles are disjoint, so no pixel of a glyph is blended twice.
        for (const RECT& cl : clip.rects) {
            RECT i = Intersect(cl, box);
            if (IsEmpty(i)) continue;
            // Blending reads the pixels below, so they must be in the screen buffer before the
            // loop.
            SettleScreen(i);
            for (int y = i.top; y < i.bottom; ++y) {
                std::uint32_t* row = st.screen.pixels + std::size_t(y) * st.screen.stride;
                // Counted from the whole glyph's top, not the clipped one: a clip that hides three
                // rows starts at coverage row 3.
                const std::uint8_t* cov = g.coverage.data() + std::size_t(y - box.top) * g.width;
                for (int px = i.left; px < i.right; ++px) {
                    std::uint32_t a = cov[px - box.left];
                    if (!a) continue;
                    std::uint32_t d = row[px];
                    // Weighted mean of text and background: black at coverage 128 over 255 gives
                    // 255 * 127 / 255 = 127.
                    std::uint32_t r = (cr * a + ((d >> 16) & 0xFF) * (255 - a)) / 255;
                    std::uint32_t gg = (cg * a + ((d >> 8) & 0xFF) * (255 - a)) / 255;
                    std::uint32_t b = (cb * a + (d & 0xFF) * (255 - a)) / 255;
                    row[px] = (r << 16) | (gg << 8) | b;
                }
            }
            AddDirty(i);
        }
        // The pen moves on even when the glyph was clipped away, so the rest keeps its place.
        x += g.advance;
    }
}

}  // namespace platform::window

using namespace platform::window;

int DrawText(HDC hdc, LPCTSTR text, int n, LPRECT r, UINT format) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || !text || !r) return 0;
    std::u16string_view s(text, n < 0 ? wcslen(text) : std::size_t(n));
    RECT box = ToScreen(dc, *r);
    bool single = format & DT_SINGLELINE;
    auto lines = LayoutText(s, box.right - box.left, (format & DT_WORDBREAK) && !single);
    // LayoutText splits at line breaks even without wrapping; a single line joins the pieces with
    // nothing between, so "a\nb" is drawn as "ab".
    if (single && lines.size() > 1) {
        std::u16string joined;
        for (auto& l : lines) joined += l.text;
        lines.assign(1, TextLine{joined, TextWidth(joined)});
    }
    int lh = FontLineHeight();
    int total = int(lines.size()) * lh;
    int y = box.top;
    if (single && (format & DT_VCENTER))
        y = box.top + (box.bottom - box.top - lh) / 2;
    else if (single && (format & DT_BOTTOM))
        y = box.bottom - lh;
    // A copy, so that the limit to the box does not stay in the device context. Text that
    // overflows the box is cut, yet still counts in the returned height.
    Region clip = dc->clip;
    clip.IntersectWith(box);
    for (const TextLine& line : lines) {
        int x = box.left;
        if (format & DT_CENTER)
            x = box.left + (box.right - box.left - line.width) / 2;
        else if (format & DT_RIGHT)
            x = box.right - line.width;
        // The background goes down first, because the glyph edges blend with what is already
        // there.
        if (dc->bkMode == OPAQUE)
            FillScreen(clip, RECT{x, y, x + line.width, y + lh}, ToPixel(dc->bkColor));
        DrawTextScreen(clip, x, y + FontAscent(), line.text, ToPixel(dc->textColor));
        y += lh;
    }
    return total;
}
