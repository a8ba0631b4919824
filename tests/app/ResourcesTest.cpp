// The program's compiled resources, byte for byte: the main dialog template, the menu, the icon
// group and its images, the high-resolution marker and the version resource.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <span>
#include <string>

#include "app/resource.h"
#include "platform/window/ResourceModules.h"
#include "platform/window/Resources.h"
#include "res/EmbeddedResources.h"

namespace {

// Checks the resources at two levels: that each lookup by type, name and language succeeds or
// fails as expected, and that the raw bytes decode to exact values. Load turns a lookup into a
// byte span, and Cursor walks that span as little-endian 16-bit words. Since reading moves the
// cursor, the order of the expectations in a test is itself the layout being checked, and dropping
// one shifts all that follow. Version data is nested, so ParseVersion first builds a tree, which
// Child and Text then query.
constexpr WORD kEnglishUs = 0x0409;

// Returns a view of the resource's own bytes, not a copy. A failed lookup gives an empty span,
// which the tests use as their sign for "not present".
std::span<const std::uint8_t> Load(LPCTSTR type, LPCTSTR name, WORD lang = kEnglishUs) {
    HMODULE m = GetModuleHandle(nullptr);
    HRSRC r = FindResourceEx(m, type, name, lang);
    if (!r) return {};
    auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(m, r)));
    return {p, SizeofResource(m, r)};
}

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> d) : m_d(d) {}
    // Reading past the end records a test failure, returns 0 and leaves the position alone, so a
    // truncated resource fails the test instead of reading outside the span.
    WORD Word() {
        EXPECT_LE(m_pos + 2, m_d.size());
        if (m_pos + 2 > m_d.size()) return 0;
        WORD v = WORD(m_d[m_pos] | (m_d[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    DWORD Dword() {
        // The low word is read in its own statement because the operands of | have no fixed
        // evaluation order, and both reads move the position.
        DWORD lo = Word();
        return lo | (DWORD(Word()) << 16);
    }
    // Consumes the terminating zero word too, leaving the cursor on the next field. At the end of
    // the data Word gives 0, so an unterminated string still ends the loop.
    std::u16string String() {
        std::u16string s;
        while (WORD c = Word()) s.push_back(char16_t(c));
        return s;
    }
    // Rounds up to a multiple of four counted from the start of the span, not from the memory
    // address: 82 becomes 84, and 84 stays.
    void Align() { m_pos = (m_pos + 3) & ~std::size_t(3); }
    std::size_t Pos() const { return m_pos; }
    void Seek(std::size_t p) { m_pos = p; }
    std::size_t Size() const { return m_d.size(); }

private:
    std::span<const std::uint8_t> m_d;
    std::size_t m_pos = 0;
};

}  // namespace

TEST(Resources, EmbeddedResourcesAreTheProgramModule) {
    EXPECT_GT(camglimpse::EmbeddedResources().size(), 1000u);
    EXPECT_TRUE(GetModuleHandle(nullptr));
    // Every resource of the program is US English.
    using Named = std::pair<LPCTSTR, LPCTSTR>;
    // Integer ids and string names both travel as LPCTSTR, so one table can hold both kinds.
    for (auto [type, name] :
         {Named{RT_DIALOG, MAKEINTRESOURCE(IDD_CAMERA_DIALOG)},
          Named{RT_MENU, MAKEINTRESOURCE(IDR_MENUBAR)},
          Named{RT_GROUP_ICON, MAKEINTRESOURCE(IDR_MAINFRAME)},
          Named{RT_VERSION, MAKEINTRESOURCE(1)}, Named{u"CEUX", u"HI_RES_AWARE"}}) {
        EXPECT_FALSE(Load(type, name).empty());
        EXPECT_TRUE(Load(type, name, 0x0407).empty());  // no German copy
    }
    for (int id = 1; id <= 9; ++id) EXPECT_FALSE(Load(RT_ICON, MAKEINTRESOURCE(id)).empty()) << id;
    EXPECT_TRUE(Load(RT_ICON, MAKEINTRESOURCE(10)).empty());
    // This lookup names no language, unlike Load.
    EXPECT_FALSE(FindResource(GetModuleHandle(nullptr), MAKEINTRESOURCE(103), RT_DIALOG));
}

TEST(Resources, DialogTemplateOfTheMainDialog) {
    auto d = Load(RT_DIALOG, MAKEINTRESOURCE(IDD_CAMERA_DIALOG));
    ASSERT_FALSE(d.empty());
    Cursor c(d);
    EXPECT_EQ(c.Dword(), 0x90C00040u);  // style
    EXPECT_EQ(c.Dword(), 0x80040000u);  // extended style
    EXPECT_EQ(c.Word(), 1);             // one control
    EXPECT_EQ(short(c.Word()), 0);
    EXPECT_EQ(short(c.Word()), 0);
    EXPECT_EQ(short(c.Word()), 156);
    EXPECT_EQ(short(c.Word()), 129);
    EXPECT_EQ(c.Word(), 0);  // no menu
    EXPECT_EQ(c.Word(), 0);  // no class
    EXPECT_EQ(c.String(), u"Camera Preview");
    EXPECT_EQ(c.Word(), 8);  // point size
    EXPECT_EQ(c.String(), u"MS Sans Serif");
    // Control entries start on a 4-byte boundary. The fixed fields take 22 bytes, the title 30,
    // the point size 2 and the font name 28, so the cursor goes from 82 to 84.
    c.Align();
    EXPECT_EQ(c.Dword(), 0x50020100u);
    EXPECT_EQ(c.Dword(), 0u);
    EXPECT_EQ(short(c.Word()), 7);
    EXPECT_EQ(short(c.Word()), 7);
    EXPECT_EQ(short(c.Word()), 142);
    EXPECT_EQ(short(c.Word()), 115);
    EXPECT_EQ(c.Word(), IDC_PREVIEW);
    // The predefined static class, by name or by its ordinal.
    std::size_t at = c.Pos();
    // A first word of 0xFFFF announces an ordinal; any other value is already the first character
    // of a class name, so the other branch seeks back before reading the string.
    if (c.Word() == 0xFFFF) {
        EXPECT_EQ(c.Word(), 0x0082);
    } else {
        c.Seek(at);
        std::u16string cls = c.String();
        EXPECT_TRUE(cls == u"Static" || cls == u"STATIC") << std::string(cls.begin(), cls.end());
    }
    EXPECT_EQ(c.String(), u"Static");
    EXPECT_EQ(c.Word(), 0);  // no creation data
    EXPECT_LE(c.Pos(), c.Size());
}

TEST(Resources, MenuHasExitThenCapture) {
    auto d = Load(RT_MENU, MAKEINTRESOURCE(IDR_MENUBAR));
    ASSERT_FALSE(d.empty());
    Cursor c(d);
    EXPECT_EQ(c.Word(), 0);  // version
    EXPECT_EQ(c.Word(), 0);  // header size
    EXPECT_EQ(c.Word(), 0);  // plain item: enabled, unchecked, not a pop-up
    EXPECT_EQ(c.Word(), ID_APP_EXIT);
    EXPECT_EQ(c.String(), u"Exit");
    // The flag sits on the final item itself; there is no separate end record, so the text after
    // it must finish exactly at the end of the data.
    EXPECT_EQ(c.Word(), MF_END);  // the last item
    EXPECT_EQ(c.Word(), ID_CAPTURE);
    EXPECT_EQ(c.String(), u"Capture");
    EXPECT_EQ(c.Pos(), c.Size());

    std::vector<platform::window::MenuItem> items;
    ASSERT_TRUE(platform::window::LoadMenuItems(GetModuleHandle(nullptr),
                                                MAKEINTRESOURCE(IDR_MENUBAR), items));
    ASSERT_EQ(items.size(), 2u);
    // Literal numbers here pin the ids themselves, whereas the raw check above only compares with
    // the header's constants.
    EXPECT_EQ(items[0].id, 57665);
    EXPECT_EQ(items[0].text, u"Exit");
    EXPECT_EQ(items[1].id, 32773);
    EXPECT_EQ(items[1].text, u"Capture");
    EXPECT_FALSE(
        platform::window::LoadMenuItems(GetModuleHandle(nullptr), MAKEINTRESOURCE(130), items));
}

TEST(Resources, IconGroupHasNineImagesInTheirOrder) {
    auto g = Load(RT_GROUP_ICON, MAKEINTRESOURCE(IDR_MAINFRAME));
    // A 6-byte header plus nine 14-byte entries, 132 bytes in total.
    ASSERT_EQ(g.size(), 6u + 9 * 14);
    Cursor c(g);
    EXPECT_EQ(c.Word(), 0);
    EXPECT_EQ(c.Word(), 1);  // icons
    EXPECT_EQ(c.Word(), 9);
    struct Expected {
        int size, bpp;
    };
    const Expected order[] = {{48, 4}, {32, 4},  {16, 4},  {48, 8}, {32, 8},
                              {16, 8}, {48, 24}, {32, 24}, {16, 24}};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i + 1);
        // Width and height are one byte each, read together: a 48-pixel image gives 0x3030.
        WORD wh = c.Word();
        EXPECT_EQ(wh & 0xFF, order[i].size);
        EXPECT_EQ(wh >> 8, order[i].size);
        WORD colours = c.Word();
        // The count is a single byte, so 256 colours or more are stored as 0.
        EXPECT_EQ(colours & 0xFF, order[i].bpp == 4 ? 16 : 0);
        EXPECT_EQ(c.Word(), 1);  // planes
        EXPECT_EQ(c.Word(), order[i].bpp);
        DWORD bytes = c.Dword();
        EXPECT_EQ(c.Word(), i + 1);  // icon id

        // The image itself: a bitmap with its colour table, colour bits and mask.
        auto img = Load(RT_ICON, MAKEINTRESOURCE(i + 1));
        ASSERT_EQ(img.size(), bytes);
        Cursor h(img);
        EXPECT_EQ(h.Dword(), 40u);
        EXPECT_EQ(int(h.Dword()), order[i].size);
        // The bitmap header counts the colour rows and the mask rows together, hence twice the
        // height.
        EXPECT_EQ(int(h.Dword()), order[i].size * 2);
        EXPECT_EQ(h.Word(), 1);
        EXPECT_EQ(h.Word(), order[i].bpp);
        int n = order[i].size, bpp = order[i].bpp;
        std::size_t palette = bpp == 4 ? 16 : bpp == 8 ? 256 : 0;
        // Rows are padded to 32 bits. For 16 pixels at 4 bits, row is 8 and mask is 4, so the size
        // is 40 + 64 + 128 + 64 = 296 bytes.
        std::size_t row = std::size_t((n * bpp + 31) / 32) * 4;
        std::size_t mask = std::size_t((n + 31) / 32) * 4;
        EXPECT_EQ(img.size(), 40 + palette * 4 + row * n + mask * n);
        // Real palettes: as many distinct colours as entries.
        std::set<std::uint32_t> colours2;
        for (std::size_t k = 0; k < palette; ++k) {
            std::uint32_t v;
            std::memcpy(&v, img.data() + 40 + k * 4, 4);
            // The fourth byte of a palette entry is not part of the colour, so it is masked off
            // before comparing.
            colours2.insert(v & 0xFFFFFF);
        }
        EXPECT_EQ(colours2.size(), palette);
        // A picture, not a blank: several colours among the pixels.
        std::set<std::uint32_t> used;
        // At 4 and 8 bits the set collects palette indices, which stand for different colours
        // because the palette entries were just checked to be distinct. At 4 bits the left pixel
        // of each pair is in the high half of the byte.
        const std::uint8_t* bits = img.data() + 40 + palette * 4;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint8_t* r = bits + row * y;
                if (bpp == 24)
                    used.insert(r[x * 3] | (r[x * 3 + 1] << 8) | (r[x * 3 + 2] << 16));
                else if (bpp == 8)
                    used.insert(r[x]);
                else
                    used.insert((r[x / 2] >> (x % 2 ? 0 : 4)) & 0xF);
            }
        EXPECT_GE(used.size(), 4u);
    }
}

TEST(Resources, HighResolutionMarkerIsTheWordOne) {
    auto d = Load(u"CEUX", u"HI_RES_AWARE");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], 0x01);
    EXPECT_EQ(d[1], 0x00);
    // Names and types by string compare without regard to case.
    EXPECT_FALSE(Load(u"ceux", u"hi_res_aware").empty());
}

namespace {
// One node of a version resource: length, value length, type, key, value, children.
struct VersionNode {
    std::u16string key;
    // Points into the loaded resource, so the node must not outlive those bytes.
    std::span<const std::uint8_t> value;
    WORD type;
    std::vector<VersionNode> children;
};

// Parses one node and recurses into its children. Each child gets a span starting at its own first
// byte, a 4-byte boundary of the parent, so Align gives the same padding at every depth. A
// "Translation" node has 6 header bytes and 24 of key, pads 30 to 32, and ends at 36 after its
// 4-byte value.
VersionNode ParseVersion(std::span<const std::uint8_t> d) {
    Cursor c(d);
    VersionNode n;
    WORD length = c.Word();
    WORD valueLength = c.Word();
    n.type = c.Word();
    n.key = c.String();
    c.Align();
    // Text nodes (type 1) give the value length in 16-bit characters, binary nodes in bytes.
    std::size_t bytes = n.type == 1 ? std::size_t(valueLength) * 2 : valueLength;
    n.value = d.subspan(c.Pos(), std::min(bytes, d.size() - c.Pos()));
    c.Seek(c.Pos() + bytes);
    c.Align();
    // A child needs at least its three header words, so shorter leftovers are ignored.
    while (c.Pos() + 6 <= std::min<std::size_t>(length, d.size())) {
        Cursor peek(d.subspan(c.Pos()));
        WORD childLength = peek.Word();
        // A zero length would never move the cursor forward, so it ends the list.
        if (childLength == 0) break;
        n.children.push_back(ParseVersion(d.subspan(c.Pos(), childLength)));
        c.Seek(c.Pos() + childLength);
        c.Align();
    }
    return n;
}

// Matches case-sensitively among direct children only and returns null if none fits. The pointer
// is into n, which must stay alive.
const VersionNode* Child(const VersionNode& n, const std::u16string& key) {
    for (const auto& c : n.children)
        if (c.key == key) return &c;
    return nullptr;
}

std::u16string Text(const VersionNode& n) {
    std::u16string s;
    // Stops at the first zero character, and the i + 1 bound skips an odd trailing byte.
    for (std::size_t i = 0; i + 1 < n.value.size(); i += 2) {
        char16_t ch = char16_t(n.value[i] | (n.value[i + 1] << 8));
        if (!ch) break;
        s.push_back(ch);
    }
    return s;
}
}  // namespace

TEST(Resources, VersionResource) {
    auto d = Load(RT_VERSION, MAKEINTRESOURCE(1));
    ASSERT_FALSE(d.empty());
    VersionNode root = ParseVersion(d);
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    ASSERT_EQ(root.value.size(), 52u);
    Cursor f(root.value);
    EXPECT_EQ(f.Dword(), 0xFEEF04BDu);  // signature
    f.Dword();                          // structure version
    // The high word is the major number and the low word the minor.
    EXPECT_EQ(f.Dword(), 0x00010000u);  // file version 1.0
    EXPECT_EQ(f.Dword(), 0x00000001u);  // .0.1
    EXPECT_EQ(f.Dword(), 0x00010000u);  // product version
    EXPECT_EQ(f.Dword(), 0x00000001u);
    DWORD mask = f.Dword();
    DWORD flags = f.Dword();
    // Only flag bits that the mask marks as valid count.
    EXPECT_EQ(flags & mask, 0x1u);      // VS_FF_DEBUG
    EXPECT_EQ(f.Dword(), 0x00000004u);  // VOS__WINDOWS32
    EXPECT_EQ(f.Dword(), 0x1u);         // VFT_APP
    EXPECT_EQ(f.Dword(), 0x0u);         // no subtype

    const VersionNode* sfi = Child(root, u"StringFileInfo");
    ASSERT_NE(sfi, nullptr);
    ASSERT_EQ(sfi->children.size(), 1u);
    const VersionNode& table = sfi->children[0];
    // The key is the language 0409 followed by code page 04E4 in hex, the same pair that the
    // Translation value must hold below.
    EXPECT_EQ(table.key, u"040904E4");
    for (const char16_t* key : {u"InternalName", u"OriginalFilename"}) {
        const VersionNode* v = Child(table, key);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Text(*v), u"Camglimpse.exe");
    }
    for (const char16_t* key :
         {u"CompanyName", u"FileDescription", u"ProductName", u"LegalCopyright"}) {
        const VersionNode* v = Child(table, key);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(Text(*v).empty());
    }
    const VersionNode* vfi = Child(root, u"VarFileInfo");
    ASSERT_NE(vfi, nullptr);
    const VersionNode* tr = Child(*vfi, u"Translation");
    ASSERT_NE(tr, nullptr);
    ASSERT_EQ(tr->value.size(), 4u);
    EXPECT_EQ(tr->value[0] | (tr->value[1] << 8), 0x0409);
    EXPECT_EQ(tr->value[2] | (tr->value[3] << 8), 0x04E4);
}
