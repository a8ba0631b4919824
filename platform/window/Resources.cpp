// The resource loader over compiled resource files (.res), menu reading, and icons: loading an
// icon group and decoding its device-independent bitmaps.
#include <cstring>
#include <mutex>

#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/window/Internal.h"
#include "platform/window/ResourceModules.h"

namespace platform::window {
namespace {

// Parses .res bytes into a list of entries per module, then finds, hands out and decodes resources
// from those lists. Entries are spans into the caller's bytes, so no resource data is copied. A
// lookup yields a handle made of module and entry positions; LoadResource checks it and passes the
// same number on, and LockResource turns it into a pointer. Menus and icons are read through the
// same lookup, and decoded icons are kept in a table of their own.
constexpr std::uint32_t kProgramModule = 0x00400000;

// A type or name is either a 16-bit integer or a string; isString says which of the two fields
// counts.
struct ResId {
    bool isString = false;
    WORD id = 0;
    std::u16string name;
};

struct Entry {
    ResId type;
    ResId name;
    WORD language;
    std::span<const std::uint8_t> data;
};

struct Module {
    std::span<const std::uint8_t> bytes;
    std::vector<Entry> entries;
};

struct Modules {
    std::mutex lock;
    Module program;
    // The position fixes the handle: others[0] is 0x00410000, others[1] is 0x00420000. Removing or
    // reordering modules would make existing handles name the wrong one.
    std::vector<Module> others;
};

Modules& M() {
    static Modules* m = new Modules();  // filled by static initialisers, so created on first use
    return *m;
}

// Little-endian. A read past the end gives 0, so the parsers may read a field first and check the
// position afterwards.
WORD Read16(std::span<const std::uint8_t> d, std::size_t pos) {
    return pos + 2 <= d.size() ? WORD(d[pos] | (d[pos + 1] << 8)) : 0;
}
DWORD Read32(std::span<const std::uint8_t> d, std::size_t pos) {
    return pos + 4 <= d.size() ? DWORD(Read16(d, pos) | (DWORD(Read16(d, pos + 2)) << 16)) : 0;
}

// The word 0xFFFF announces an integer id in the next word; anything else starts a zero-terminated
// UTF-16 string. On success pos stands just behind the id.
bool ReadId(std::span<const std::uint8_t> d, std::size_t& pos, ResId& out) {
    if (Read16(d, pos) == 0xFFFF) {
        out.isString = false;
        out.id = Read16(d, pos + 2);
        pos += 4;
        return pos <= d.size();
    }
    out.isString = true;
    out.name.clear();
    for (;;) {
        if (pos + 2 > d.size()) return false;
        WORD c = Read16(d, pos);
        pos += 2;
        if (!c) return true;
        out.name.push_back(char16_t(c));
    }
}

Module Parse(std::span<const std::uint8_t> bytes) {
    Module m;
    m.bytes = bytes;
    std::size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        DWORD size = Read32(bytes, pos);
        DWORD header = Read32(bytes, pos + 4);
        std::size_t p = pos + 8;
        Entry e;
        // A malformed header ends the parse, but the entries read before it are kept.
        if (header < 16 || !ReadId(bytes, p, e.type) || !ReadId(bytes, p, e.name)) break;
        // The two ids vary in length, so the fixed fields after them start at the next multiple of
        // four, with the language six bytes in.
        p = (p + 3) & ~std::size_t(3);
        e.language = Read16(bytes, p + 6);
        std::size_t start = pos + header;
        if (start + size > bytes.size()) break;
        e.data = bytes.subspan(start, size);
        // A 32-bit .res file opens with an empty entry of type 0, which is only a marker.
        bool empty = size == 0 && !e.type.isString && e.type.id == 0;
        if (!empty) m.entries.push_back(std::move(e));
        // Headers are aligned to four bytes: data at 32 with size 5 ends at 37, so the next header
        // is at 40.
        pos = (start + size + 3) & ~std::size_t(3);
    }
    return m;
}

// A name may be an integer id carried in the pointer itself, a "#123" string, or text compared
// without regard to case.
bool Matches(const ResId& id, LPCTSTR want) {
    if (IS_INTRESOURCE(want))
        return !id.isString && id.id == WORD(reinterpret_cast<std::uintptr_t>(want));
    if (want[0] == u'#') {
        // "#123" names the integer id 123.
        WORD n = 0;
        for (const char16_t* p = want + 1; *p >= u'0' && *p <= u'9'; ++p)
            n = WORD(n * 10 + (*p - u'0'));
        return !id.isString && id.id == n;
    }
    return id.isString && _wcsicmp(id.name.c_str(), want) == 0;
}

Module* ModuleOf(HMODULE h, std::size_t& index) {
    Modules& m = M();
    if (h.value == kProgramModule || !h) {
        index = 0;
        return &m.program;
    }
    // For 0x00420000 this gives 2, hence others[1]. Nonzero low bits or a number beyond the list
    // give null.
    std::size_t i = (h.value - kProgramModule) >> 16;
    if ((h.value & 0xFFFF) || i == 0 || i > m.others.size()) return nullptr;
    index = i;
    return &m.others[i - 1];
}

}  // namespace

void SetProgramResources(std::span<const std::uint8_t> res) {
    std::lock_guard<std::mutex> guard(M().lock);
    // Resource handles are positions, so those obtained earlier must be looked up again after a
    // replacement.
    M().program = Parse(res);
}

HMODULE AddResourceModule(std::span<const std::uint8_t> res) {
    Modules& m = M();
    std::lock_guard<std::mutex> guard(m.lock);
    m.others.push_back(Parse(res));
    return HMODULE{kProgramModule + std::uint32_t(m.others.size() << 16)};
}

static const Entry* EntryOf(HMODULE h, HRSRC r) {
    std::size_t index;
    Module* m = ModuleOf(h, index);
    if (!m || !r) return nullptr;
    // The upper half must name the module passed in, so a handle from another module is refused. A
    // lower half of 0 wraps to a huge index and fails the size check below.
    if ((r.value >> 16) != index + 1) return nullptr;
    std::size_t e = (r.value & 0xFFFF) - 1;
    return e < m->entries.size() ? &m->entries[e] : nullptr;
}

bool LoadMenuItems(HMODULE module, LPCTSTR name, std::vector<MenuItem>& items) {
    items.clear();
    HRSRC r = FindResource(module, name, RT_MENU);
    const Entry* e = EntryOf(module ? module : GetModuleHandle(nullptr), r);
    if (!e) return false;
    auto d = e->data;
    // Only menu templates of version 0 are read. The second word is the number of extra header
    // bytes to skip before the first item.
    if (d.size() < 4 || Read16(d, 0) != 0) return false;
    std::size_t pos = 4 + Read16(d, 2);
    // Reads one level; pop-ups are read through and their items dropped.
    std::function<bool(bool)> level = [&](bool top) -> bool {
        for (;;) {
            if (pos + 2 > d.size()) return false;
            WORD flags = Read16(d, pos);
            pos += 2;
            WORD id = 0;
            // A pop-up has no id in the data, so its id stays 0.
            if (!(flags & MF_POPUP)) {
                id = Read16(d, pos);
                pos += 2;
            }
            std::u16string text;
            for (;;) {
                if (pos + 2 > d.size()) return false;
                WORD c = Read16(d, pos);
                pos += 2;
                if (!c) break;
                text.push_back(char16_t(c));
            }
            if (top) items.push_back(MenuItem{WORD(flags & ~MF_END), id, text});
            // A pop-up's children follow it directly, so they must be read to reach the next item
            // of this level.
            if ((flags & MF_POPUP) && !level(false)) return false;
            if (flags & MF_END) return true;
        }
    };
    return level(true);
}

// ---- Icons -------------------------------------------------------------------------------------
namespace {

struct Icons {
    std::vector<std::vector<IconImage>> images;  // by handle value - 1
    std::map<std::pair<std::uint32_t, std::u16string>, HICON> loaded;
};

Icons& I() {
    static Icons icons;
    return icons;
}

// Turns one icon bitmap into top-down ARGB pixels. The data is a header, a palette, the colour
// rows and a one-bit mask, with rows stored bottom first. The total size is checked before the
// pixel loop, which then indexes d directly.
bool DecodeDib(std::span<const std::uint8_t> d, IconImage& out) {
    if (d.size() < 40 || Read32(d, 0) < 40) return false;
    int w = int(Read32(d, 4));
    // The stored height counts colour and mask rows together: 64 for an icon 32 pixels high.
    int h = int(Read32(d, 8)) / 2;
    int bpp = Read16(d, 14);
    if (w <= 0 || h <= 0 || w > 512 || h > 512) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    std::size_t colours = Read32(d, 32);
    // A count of 0 means a full palette, so 16 colours at 4 bits per pixel.
    if (bpp <= 8 && colours == 0) colours = std::size_t(1) << bpp;
    if (bpp > 8) colours = 0;
    std::size_t pal = Read32(d, 0);
    std::size_t bits = pal + colours * 4;
    // Rows are padded to four bytes: 17 pixels at 4 bits are 68 bits, which take 12 bytes.
    std::size_t rowBytes = std::size_t((w * bpp + 31) / 32) * 4;
    std::size_t maskRow = std::size_t((w + 31) / 32) * 4;
    std::size_t mask = bits + rowBytes * h;
    if (mask + maskRow * h > d.size()) return false;
    out.width = w;
    out.height = h;
    out.bpp = bpp;
    out.argb.assign(std::size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        std::size_t row = bits + rowBytes * std::size_t(h - 1 - y);
        std::size_t mrow = mask + maskRow * std::size_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            std::uint32_t rgb = 0, a = 255;
            if (bpp <= 8) {
                std::size_t bit = std::size_t(x) * bpp;
                // Pixels are packed from the high bit down: at 4 bits, x = 2 is the upper half of
                // byte 1 (shift 4) and x = 3 the lower (shift 0).
                int shift = 8 - bpp - int(bit % 8);
                std::size_t idx = std::size_t((d[row + bit / 8] >> shift) & ((1 << bpp) - 1));
                std::size_t p = pal + idx * 4;
                if (idx < colours)
                    rgb = (std::uint32_t(d[p + 2]) << 16) | (std::uint32_t(d[p + 1]) << 8) | d[p];
            } else {
                std::size_t p = row + std::size_t(x) * (bpp / 8);
                rgb = (std::uint32_t(d[p + 2]) << 16) | (std::uint32_t(d[p + 1]) << 8) | d[p];
                if (bpp == 32) a = d[p + 3];
            }
            // Alpha ends as 0 or 255. In a 32-bit image 128 and above becomes opaque, 1 to 127
            // becomes clear whatever the mask says, and 0 follows the mask.
            bool transparent = (d[mrow + x / 8] >> (7 - x % 8)) & 1;
            // The mask decides, except where a 32-bit image's own alpha says opaque.
            if (bpp == 32)
                a = (a >= 128 || (a == 0 && !transparent)) ? 255 : 0;
            else
                a = transparent ? 0 : 255;
            out.argb[std::size_t(y) * w + x] = (a << 24) | rgb;
        }
    }
    return true;
}

// The stock application icon: a window with a title bar.
std::vector<IconImage> StockIcon() {
    std::vector<IconImage> v;
    for (int n : {16, 32, 48}) {
        IconImage img{n, n, 32, std::vector<std::uint32_t>(std::size_t(n) * n, 0)};
        // For n = 32 the window covers rows 4 to 27 and columns 2 to 29, with the title down to
        // row 9. Pixels outside stay 0, which is transparent.
        for (int y = n / 8; y < n - n / 8; ++y)
            for (int x = n / 16; x < n - n / 16; ++x) {
                bool border =
                    y == n / 8 || y == n - n / 8 - 1 || x == n / 16 || x == n - n / 16 - 1;
                bool title = y < n / 8 + n / 5;
                img.argb[std::size_t(y) * n + x] = 0xFF000000u | (border  ? 0x202020
                                                                  : title ? 0x00529C
                                                                          : 0xFFFFFF);
            }
        v.push_back(std::move(img));
    }
    return v;
}

}  // namespace

// The pointer leads into a vector that LoadIcon appends to, so it must not be kept across a load.
const std::vector<IconImage>* IconImages(HICON icon) {
    if (!icon || icon.value > I().images.size()) return nullptr;
    return &I().images[icon.value - 1];
}

// The nearest width wins, then the larger, then the deeper image: for size 24, widths 16 and 32
// are equally near and 32 is taken.
const IconImage* PickIconImage(HICON icon, int size) {
    const auto* all = IconImages(icon);
    if (!all || all->empty()) return nullptr;
    const IconImage* best = nullptr;
    for (const IconImage& img : *all) {
        if (!best) {
            best = &img;
            continue;
        }
        int d = std::abs(img.width - size), bd = std::abs(best->width - size);
        if (d < bd || (d == bd && img.width > best->width) ||
            (d == bd && img.width == best->width && img.bpp > best->bpp))
            best = &img;
    }
    return best;
}

}  // namespace platform::window

using namespace platform::window;

HMODULE GetModuleHandle(LPCTSTR name) {
    return name ? HMODULE{} : HMODULE{0x00400000u};
}

// lang < 0 takes the first entry of any language.
static HRSRC Lookup(HMODULE h, LPCTSTR type, LPCTSTR name, int lang) {
    std::size_t index;
    Module* m = ModuleOf(h, index);
    if (!m || !type || !name) return nullptr;
    // Both halves of the handle count from 1, so a found entry is not null: the program's third
    // entry is 0x00010003.
    for (std::size_t i = 0; i < m->entries.size(); ++i) {
        const Entry& e = m->entries[i];
        if (Matches(e.type, type) && Matches(e.name, name) && (lang < 0 || e.language == lang))
            return HRSRC{std::uint32_t(((index + 1) << 16) | (i + 1))};
    }
    return nullptr;
}

HRSRC FindResourceEx(HMODULE h, LPCTSTR type, LPCTSTR name, WORD language) {
    HRSRC r = Lookup(h, type, name, language);
    // Only a neutral request falls back to other languages; a specific one must match exactly.
    if (!r && language == LANG_NEUTRAL) r = Lookup(h, type, name, -1);
    if (!r) SetLastError(1814);  // resource name not found
    return r;
}

HRSRC FindResource(HMODULE h, LPCTSTR name, LPCTSTR type) {
    HRSRC r = Lookup(h, type, name, LANG_NEUTRAL);
    if (!r) r = Lookup(h, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!r) r = Lookup(h, type, name, -1);
    if (!r) SetLastError(1814);
    return r;
}

HGLOBAL LoadResource(HMODULE h, HRSRC r) {
    // The handle names the entry and its module, like the resource handle.
    if (!EntryOf(h ? h : GetModuleHandle(nullptr), r)) return nullptr;
    return HGLOBAL{r.value};
}

LPVOID LockResource(HGLOBAL g) {
    if (!g) return nullptr;
    Modules& m = M();
    std::size_t mod = (g.value >> 16) - 1;
    Module* module =
        mod == 0 ? &m.program : (mod <= m.others.size() ? &m.others[mod - 1] : nullptr);
    if (!module) return nullptr;
    std::size_t e = (g.value & 0xFFFF) - 1;
    if (e >= module->entries.size()) return nullptr;
    // This points into the registered .res bytes themselves, so callers must not write through it
    // or free it.
    return const_cast<std::uint8_t*>(module->entries[e].data.data());
}

DWORD SizeofResource(HMODULE h, HRSRC r) {
    const Entry* e = EntryOf(h ? h : GetModuleHandle(nullptr), r);
    return e ? DWORD(e->data.size()) : 0;
}

HICON LoadIcon(HINSTANCE h, LPCTSTR name) {
    Icons& icons = I();
    if (!name) return nullptr;
    // Integer ids are keyed in their "#123" form.
    std::u16string key;
    if (IS_INTRESOURCE(name)) {
        key.push_back(u'#');
        key.append(platform::Utf8ToUtf16(std::to_string(reinterpret_cast<std::uintptr_t>(name))));
    } else {
        key = name;
    }
    auto k = std::make_pair(h.value, key);
    // Repeated loads share one handle. Failures are not remembered, so they are tried again.
    if (auto it = icons.loaded.find(k); it != icons.loaded.end()) return it->second;
    std::vector<IconImage> images;
    if (!h && IS_INTRESOURCE(name) && reinterpret_cast<std::uintptr_t>(name) == 32512) {
        images = StockIcon();
    } else {
        HRSRC group = FindResource(h, name, RT_GROUP_ICON);
        const Entry* g = EntryOf(h ? h : GetModuleHandle(nullptr), group);
        if (!g) {
            SetLastError(1813);  // resource type not found
            return nullptr;
        }
        auto d = g->data;
        WORD count = Read16(d, 4);
        for (WORD i = 0; i < count; ++i) {
            // Records of 14 bytes follow a 6-byte header, each with its image's resource id at
            // offset 12.
            std::size_t p = 6 + std::size_t(i) * 14;
            if (p + 14 > d.size()) break;
            WORD id = Read16(d, p + 12);
            HRSRC r = FindResource(h, MAKEINTRESOURCE(id), RT_ICON);
            const Entry* e = EntryOf(h ? h : GetModuleHandle(nullptr), r);
            IconImage img;
            // An image that is missing or cannot be decoded is skipped; the load fails only when
            // none is left.
            if (e && DecodeDib(e->data, img)) images.push_back(std::move(img));
        }
        if (images.empty()) return nullptr;
    }
    icons.images.push_back(std::move(images));
    HICON icon{std::uint32_t(icons.images.size())};
    icons.loaded[k] = icon;
    return icon;
}

BOOL DestroyIcon(HICON icon) {
    // Nothing is freed, because LoadIcon gives the same handle to later callers; the result only
    // says whether the handle is known.
    return IconImages(icon) ? TRUE : FALSE;
}
