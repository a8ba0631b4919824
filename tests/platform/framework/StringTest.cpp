// The framework string: formatting, comparison, concatenation and its out-of-memory exception.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/com/Alloc.h"
#include "platform/com/Exception.h"
#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/framework/String.h"

namespace {

// Checks CString by comparing its text, converted to UTF-8, with plain literals. The formatting
// tests mostly go through one helper, which formats into a fresh string and also checks the stored
// length against the terminator. Later tests cover value semantics, growth and self-formatting,
// then make an allocation fail inside each operation that needs memory. That last test reuses one
// string throughout, so damage left by one case would show in the next.
std::string Narrow(const CString& s) {
    return platform::Utf16ToUtf8(static_cast<LPCTSTR>(s));
}

template <class... Args>
std::string Fmt(LPCTSTR format, Args... args) {
    CString s;
    s.Format(format, args...);
    // Counts up to the terminator independently of the stored length. The check doesn't end the
    // helper, so the text is still returned and compared.
    EXPECT_EQ(static_cast<std::size_t>(s.GetLength()), wcslen(s)) << "length agrees with the text";
    return Narrow(s);
}

TEST(CStringFormat, Integers) {
    EXPECT_EQ(Fmt(u"%d", 0), "0");
    EXPECT_EQ(Fmt(u"%d", -42), "-42");
    EXPECT_EQ(Fmt(u"%d", INT_MAX), "2147483647");
    EXPECT_EQ(Fmt(u"%d", INT_MIN), "-2147483648");
    EXPECT_EQ(Fmt(u"%i|%u", 7, 4294967295u), "7|4294967295");
    EXPECT_EQ(Fmt(u"%x %X %#x %o", 0xbeefu, 0xbeefu, 255u, 8u), "beef BEEF 0xff 10");
    EXPECT_EQ(Fmt(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 42, 42),
              "[   42][42   ][-0042][+42][ 42]");
    // The star takes its width from the arguments: 4 is the width and 7 the value, giving three
    // spaces and the digit.
    EXPECT_EQ(Fmt(u"[%08x][%*d][%.3d]", 0x1234u, 4, 7, 5), "[00001234][   7][005]");
    EXPECT_EQ(Fmt(u"%lld %I64u", -5000000000LL, 18446744073709551615ULL),
              "-5000000000 18446744073709551615");
    // The h modifier keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Fmt(u"%hd", 70000), "4464");
    // Zero with precision 0 prints no digits, and an explicit precision cancels the 0 flag, so 42
    // under %08.3d becomes 042 padded with five spaces.
    EXPECT_EQ(Fmt(u"[%.0d][%#o][%#.3o][%#x][%-+6d][%+.3d][%08.3d]", 0, 8u, 8u, 0u, 5, -7, 42),
              "[][010][010][0][+5    ][-007][     042]");
    // Longer than the formatter keeps on its stack.
    EXPECT_EQ(Fmt(u"%300d|%-200s|", 1, u"x"),
              std::string(299, ' ') + "1|x" + std::string(199, ' ') + "|");
}

TEST(CStringFormat, TextAndCharacters) {
    EXPECT_EQ(Fmt(u"%s/%ls", u"wide", u"also wide"), "wide/also wide");
    // Both forms take char text inside a wide format, whereas plain %s takes wide text.
    EXPECT_EQ(Fmt(u"%hs|%S", "narrow", "too"), "narrow|too");
    EXPECT_EQ(Fmt(u"[%6s][%-6s][%.2s]", u"ab", u"ab", u"abcdef"), "[    ab][ab    ][ab]");
    EXPECT_EQ(Fmt(u"%c%c%c", u'a', u'\u00e9', u'z'), "a\xc3\xa9z");
    // The cast gives the null a text pointer type; it prints as a placeholder instead of being
    // read.
    EXPECT_EQ(Fmt(u"100%% %s", static_cast<const char16_t*>(nullptr)), "100% (null)");
    EXPECT_EQ(Fmt(u"no conversions"), "no conversions");
    // 2.25 is exact in binary, so this is a true tie and rounds to the even digit, 2.2 rather than
    // 2.3.
    EXPECT_EQ(Fmt(u"%.1f", 2.25), "2.2");
}

// The still-file pattern with its leading backslash and the numbers the search produces.
TEST(CStringFormat, StillFilePattern) {
    const struct {
        int n;
        const char* expected;
    } cases[] = {{0, "\\Camglimpse0.jpg"},
                 {9, "\\Camglimpse9.jpg"},
                 {10, "\\Camglimpse10.jpg"},
                 {12, "\\Camglimpse12.jpg"},
                 {INT_MAX, "\\Camglimpse2147483647.jpg"}};
    CString pattern(u"\\Camglimpse%d.jpg");
    for (const auto& c : cases) {
        CString name;
        name.Format(pattern, c.n);
        EXPECT_EQ(Narrow(name), c.expected);
    }
}

TEST(CString, ComparesConcatenatesAndCopies) {
    CString a(u"abc");
    CString b = a;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == u"abc");
    EXPECT_TRUE(u"abc" == a);
    EXPECT_FALSE(a != u"abc");
    EXPECT_TRUE(a < CString(u"abd"));
    EXPECT_TRUE(CString(u"ab") < a);
    b += u"def";
    EXPECT_EQ(Narrow(a), "abc") << "a copy is independent";
    EXPECT_EQ(Narrow(b), "abcdef");
    EXPECT_EQ(Narrow(a + u"-" + b + u'!'), "abc-abcdef!");
    EXPECT_EQ(b.GetLength(), 6);

    CString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetLength(), 0);
    ASSERT_NE(static_cast<LPCTSTR>(empty), nullptr) << "an empty string is still a terminated text";
    EXPECT_EQ(static_cast<LPCTSTR>(empty)[0], u'\0');

    // Growing many times keeps the contents.
    CString grown;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        // Appends one character at a time; 500 steps make 19 alphabets (494 characters) and then a
        // to f.
        grown += static_cast<TCHAR>(u'a' + i % 26);
        expected += static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(Narrow(grown), expected);

    // Formatting a string into itself uses the old text.
    CString self(u"x");
    // Both arguments point into the string being replaced, so its old text must stay readable
    // until the result is complete.
    self.Format(u"%s%s", static_cast<LPCTSTR>(self), static_cast<LPCTSTR>(self));
    EXPECT_EQ(Narrow(self), "xx");
}

// Every way the string can need memory reports a refusal as the framework's exception, and the
// string it was working on stays usable.
TEST(CString, AllocationFailureThrowsTheFrameworkException) {
    CString target(u"kept");
    const struct {
        const char* what;
        void (*run)(CString&);
    } cases[] = {
        {"copy", [](CString& s) { CString c(s); }},
        {"append", [](CString& s) { s += u" and a much longer tail that needs a new block"; }},
        {"format", [](CString& s) { s.Format(u"%s number %d and a longer text", u"still", 5); }},
        {"construct", [](CString&) { CString c(u"fresh"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool caught = false;
        {
            // The refusal is limited to this block, so the checks after it can allocate again.
            platform::ScopedAllocFailure fail(0, 1);
            try {
                c.run(target);
            } catch (CException* e) {
                // The type has to be tested before Delete, which ends the use of the exception
                // object.
                caught = dynamic_cast<CMemoryException*>(e) != nullptr;
                e->Delete();
            }
            // Shows that the operation really reached an allocation, so a case that needed no
            // memory can't pass unnoticed.
            EXPECT_EQ(fail.Refused(), 1);
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(Narrow(target), "kept");
    }
}

}  // namespace
