// The framework string and its printf-style formatter.
#include "platform/framework/String.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/com/Alloc.h"
#include "platform/com/Exception.h"
#include "platform/core/Core.h"
#include "platform/core/Text.h"

namespace {

// Holds UTF-16 text in a block the string owns, and formats printf-style arguments into it.
// Capacity 0 means the string points at this shared terminator, which must be neither written nor
// freed; a nonzero capacity means a malloc block with one extra place for the terminator. Assign
// and Append do the copying for the constructors and operators, while Reserve makes room for
// callers that write into the block themselves. Formatting parses each conversion into a Spec,
// collects the output in a separate Text, and assigns it to the string at the end.
TCHAR g_empty[1] = {0};

// Every block of the string passes here, so a test's failure schedule reaches it and a refused
// block becomes the framework's exception rather than a null pointer.
TCHAR* AllocChars(int nChars) {
    if (platform::AllocationShouldFail()) AfxThrowMemoryException();
    void* p = std::malloc((static_cast<std::size_t>(nChars) + 1) * sizeof(TCHAR));
    if (!p) AfxThrowMemoryException();
    return static_cast<TCHAR*>(p);
}

int Length(LPCTSTR psz) {
    if (!psz) return 0;
    std::size_t n = wcslen(psz);
    // Half of INT_MAX is the limit, so the sum of two accepted lengths still fits an int.
    if (n > static_cast<std::size_t>(INT_MAX / 2)) AfxThrowMemoryException();
    return static_cast<int>(n);
}

}  // namespace

CString::CString() noexcept : m_pch(g_empty), m_nLength(0), m_nCapacity(0) {}

// The empty state is set up first because Assign reads the current block and capacity before
// replacing them.
CString::CString(const CString& other) : CString() {
    Assign(other.m_pch, other.m_nLength);
}

CString::CString(CString&& other) noexcept
    : m_pch(other.m_pch), m_nLength(other.m_nLength), m_nCapacity(other.m_nCapacity) {
    // The source goes back to the shared terminator, so its destructor frees nothing and it
    // remains a usable empty string.
    other.m_pch = g_empty;
    other.m_nLength = 0;
    other.m_nCapacity = 0;
}

CString::CString(LPCTSTR psz) : CString() {
    Assign(psz, Length(psz));
}

CString::CString(LPCTSTR pch, int nLength) : CString() {
    // Takes nLength characters without looking for a terminator, so the caller must have that many
    // readable. A null pointer or a negative length gives an empty string.
    Assign(pch, pch ? std::max(nLength, 0) : 0);
}

CString::CString(TCHAR ch, int nRepeat) : CString() {
    if (nRepeat <= 0) return;
    Reserve(nRepeat);
    std::fill(m_pch, m_pch + nRepeat, ch);
    m_nLength = nRepeat;
    m_pch[m_nLength] = 0;
}

CString::~CString() {
    if (m_nCapacity) std::free(m_pch);
}

CString& CString::operator=(const CString& other) {
    if (this != &other) Assign(other.m_pch, other.m_nLength);
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    if (this != &other) {
        if (m_nCapacity) std::free(m_pch);
        m_pch = other.m_pch;
        m_nLength = other.m_nLength;
        m_nCapacity = other.m_nCapacity;
        other.m_pch = g_empty;
        other.m_nLength = 0;
        other.m_nCapacity = 0;
    }
    return *this;
}

CString& CString::operator=(LPCTSTR psz) {
    Assign(psz, Length(psz));
    return *this;
}

CString& CString::operator=(TCHAR ch) {
    Assign(&ch, 1);
    return *this;
}

CString& CString::operator+=(const CString& other) {
    Append(other.m_pch, other.m_nLength);
    return *this;
}

CString& CString::operator+=(LPCTSTR psz) {
    Append(psz, Length(psz));
    return *this;
}

CString& CString::operator+=(TCHAR ch) {
    Append(&ch, 1);
    return *this;
}

void CString::Empty() noexcept {
    // The block is kept for reuse. Without one the string is already empty, and the shared
    // terminator must not be written.
    if (m_nCapacity) {
        m_nLength = 0;
        m_pch[0] = 0;
    }
}

int CString::Compare(LPCTSTR psz) const noexcept {
    return wcscmp(m_pch, psz ? psz : g_empty);
}

CString CString::Left(int nCount) const {
    // Clamping makes odd counts harmless: Left(5) of "abc" gives "abc", and Left(-1) gives an
    // empty string.
    return CString(m_pch, std::clamp(nCount, 0, m_nLength));
}

CString CString::Right(int nCount) const {
    nCount = std::clamp(nCount, 0, m_nLength);
    return CString(m_pch + m_nLength - nCount, nCount);
}

int CString::Find(TCHAR ch, int nStart) const noexcept {
    // A negative start searches from the beginning; a start at or past the end finds nothing and
    // gives -1.
    for (int i = std::max(nStart, 0); i < m_nLength; ++i)
        if (m_pch[i] == ch) return i;
    return -1;
}

LPTSTR CString::GetBuffer(int nMinBufLength) {
    // Asks for at least the current length, so the existing text survives. Even GetBuffer(0) on an
    // empty string yields an owned, writable block. After writing, call ReleaseBuffer, as the
    // stored length is stale until then.
    Reserve(std::max(nMinBufLength, m_nLength));
    return m_pch;
}

void CString::ReleaseBuffer(int nNewLength) {
    if (!m_nCapacity) return;
    // A negative length means measuring the text up to its terminator; the scan stops at the
    // capacity in case the caller wrote none.
    if (nNewLength < 0) {
        nNewLength = 0;
        while (nNewLength < m_nCapacity && m_pch[nNewLength]) ++nNewLength;
    }
    // A length beyond the capacity is cut to it. The terminator still fits, since blocks have one
    // place more than their capacity.
    m_nLength = std::min(nNewLength, m_nCapacity);
    m_pch[m_nLength] = 0;
}

void CString::Reserve(int nChars) {
    // The second test makes a string without a block get one even when no characters are asked
    // for.
    if (nChars <= m_nCapacity && m_nCapacity) return;
    // Grow geometrically so that repeated appends stay linear.
    int cap = std::max(nChars, m_nCapacity < INT_MAX / 4 ? m_nCapacity * 2 : nChars);
    // With a capacity of 15, a request for 16 gives 30; a first request for 3 gives 15.
    cap = std::max(cap, 15);
    TCHAR* p = AllocChars(cap);
    // One more than the length takes the terminator along, which also works when copying from the
    // shared empty text.
    std::memcpy(p, m_pch, (static_cast<std::size_t>(m_nLength) + 1) * sizeof(TCHAR));
    if (m_nCapacity) std::free(m_pch);
    m_pch = p;
    m_nCapacity = cap;
}

void CString::Assign(LPCTSTR pch, int nLength) {
    if (nLength <= 0) {
        Empty();
        return;
    }
    // The source may lie inside this string: copy into a fresh block first.
    if (nLength > m_nCapacity || (pch >= m_pch && pch < m_pch + m_nCapacity)) {
        // Allocated before the old block is freed, so if this throws the string keeps its old
        // text.
        TCHAR* p = AllocChars(std::max(nLength, 15));
        std::memcpy(p, pch, static_cast<std::size_t>(nLength) * sizeof(TCHAR));
        if (m_nCapacity) std::free(m_pch);
        m_pch = p;
        m_nCapacity = std::max(nLength, 15);
    } else {
        std::memcpy(m_pch, pch, static_cast<std::size_t>(nLength) * sizeof(TCHAR));
    }
    m_nLength = nLength;
    m_pch[m_nLength] = 0;
}

void CString::Append(LPCTSTR pch, int nLength) {
    if (nLength <= 0) return;
    // Written as a subtraction so that the check itself cannot overflow.
    if (nLength > INT_MAX / 2 - m_nLength) AfxThrowMemoryException();
    if (m_nLength + nLength > m_nCapacity) {
        // The old block stays alive until both parts are copied, because pch may point into it, as
        // in s += s. With 10 characters that makes 20, which does not fit a capacity of 15, so the
        // text is joined in a new block and then moved in.
        CString joined;
        joined.Reserve(m_nLength + nLength);
        std::memcpy(joined.m_pch, m_pch, static_cast<std::size_t>(m_nLength) * sizeof(TCHAR));
        std::memcpy(joined.m_pch + m_nLength, pch,
                    static_cast<std::size_t>(nLength) * sizeof(TCHAR));
        joined.m_nLength = m_nLength + nLength;
        joined.m_pch[joined.m_nLength] = 0;
        *this = std::move(joined);
        return;
    }
    // Here the source may also lie within this string, and memmove allows the ranges to overlap.
    std::memmove(m_pch + m_nLength, pch, static_cast<std::size_t>(nLength) * sizeof(TCHAR));
    m_nLength += nLength;
    m_pch[m_nLength] = 0;
}

// ---- Formatting ------------------------------------------------------------------------------

namespace {

// One parsed conversion, such as %-8.3d. Precision -1 means none was given, which differs from 0:
// a precision of 0 prints no digits for the value zero and no characters of a string.
struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    int width = 0;
    int precision = -1;
    enum class Size { Default, Short, Long, LongLong } size = Size::Default;
};

// The text being formatted: in the formatter's own stack buffer while it fits (a file name with
// its number does), so that formatting a short string allocates nothing; on the heap past that.
class Text {
public:
    Text() = default;
    ~Text() {
        if (m_p != m_local) std::free(m_p);
    }
    // Not copyable, because m_p may point into the object's own m_local; a member-wise copy would
    // point into the other object.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    Text& operator+=(char16_t c) {
        Reserve(1);
        m_p[m_size++] = c;
        return *this;
    }
    Text& operator+=(std::u16string_view s) {
        Reserve(s.size());
        // The source must not lie in this same Text, since Reserve may just have freed the block
        // it pointed into.
        std::copy(s.begin(), s.end(), m_p + m_size);
        m_size += s.size();
        return *this;
    }
    void append(std::size_t n, char16_t c) {
        Reserve(n);
        std::fill(m_p + m_size, m_p + m_size + n, c);
        m_size += n;
    }
    // Not terminated; use it together with size().
    const char16_t* data() const { return m_p; }
    std::size_t size() const { return m_size; }

private:
    // Room for `more` characters; std::bad_alloc when there is none.
    void Reserve(std::size_t more) {
        // m_size never exceeds m_capacity, so the subtraction cannot wrap, whereas adding a huge
        // count to m_size could.
        if (more <= m_capacity - m_size) return;
        if (more > kLimit - m_size) throw std::bad_alloc();
        // Doubles, or takes exactly what is needed if that is more: one character past a full 128
        // gives 256. Doubling stops at kLimit.
        const std::size_t capacity = std::max(m_size + more, std::min(m_capacity * 2, kLimit));
        auto* p = static_cast<char16_t*>(std::malloc(capacity * sizeof(char16_t)));
        if (!p) throw std::bad_alloc();
        std::copy(m_p, m_p + m_size, p);
        if (m_p != m_local) std::free(m_p);
        m_p = p;
        m_capacity = capacity;
    }

    // Keeps the size within what an int length can hold when the result is assigned to the string.
    static constexpr std::size_t kLimit = INT_MAX / 2;
    char16_t m_local[128];
    char16_t* m_p = m_local;
    std::size_t m_size = 0;
    std::size_t m_capacity = sizeof m_local / sizeof m_local[0];
};

void EmitInteger(Text& out, const Spec& spec, bool isSigned, long long sv, unsigned long long uv,
                 unsigned base, bool upper) {
    bool negative = isSigned && sv < 0;
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive value
    // has no signed form.
    unsigned long long magnitude = isSigned ? (negative ? 0ull - static_cast<unsigned long long>(sv)
                                                        : static_cast<unsigned long long>(sv))
                                            : uv;
    // The digits, written from the end of the buffer towards its start.
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Ample for 64 bits: the longest case, octal, takes 22 digits.
    char16_t digits[72];
    char16_t* const end = digits + sizeof digits / sizeof digits[0];
    char16_t* first = end;
    if (base == 10) {
        // Decimal, the common case, divides by a constant, which is a multiplication.
        do {
            *--first = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
    } else {
        do {
            *--first = static_cast<char16_t>(set[magnitude % base]);
            magnitude /= base;
        } while (magnitude);
    }
    const bool zero = first == end - 1 && *first == u'0';
    std::size_t leadingZeros = 0;
    if (spec.precision >= 0) {
        // As in C, the value zero with precision 0 has no digits at all.
        if (spec.precision == 0 && zero) first = end;
        // The precision is a minimum number of digits: %.5d of 42 adds three zeros and gives
        // 00042.
        if (end - first < spec.precision)
            leadingZeros = std::size_t(spec.precision - (end - first));
    }
    char16_t prefix[3];
    std::size_t prefixLength = 0;
    if (negative)
        prefix[prefixLength++] = u'-';
    else if (isSigned && spec.plus)
        prefix[prefixLength++] = u'+';
    else if (isSigned && spec.space)
        prefix[prefixLength++] = u' ';
    // Zero gets no prefix, so %#x of 0 gives "0". Octal gets a leading 0 only if none is there
    // yet: 8 becomes 010.
    if (spec.alt && !zero) {
        if (base == 16) prefix[prefixLength++] = u'0', prefix[prefixLength++] = upper ? u'X' : u'x';
        if (base == 8 && leadingZeros == 0 && (first == end || *first != u'0')) leadingZeros = 1;
    }
    // The zeros a precision asks for are the body's start; padding goes around the whole.
    Spec s = spec;
    if (spec.precision >= 0) s.zero = false;  // as in C: a precision turns off zero padding
    const std::u16string_view body(first, std::size_t(end - first));
    const int len = static_cast<int>(prefixLength + leadingZeros + body.size());
    const std::size_t pad = s.width > len ? std::size_t(s.width - len) : 0;
    const std::u16string_view pre(prefix, prefixLength);
    if (s.left) {
        out += pre;
        out.append(leadingZeros, u'0');
        out += body;
        out.append(pad, u' ');
    } else if (s.zero) {
        out += pre;
        out.append(pad + leadingZeros, u'0');
        out += body;
    } else {
        // Space padding goes before the sign: %6.4d of 42 has two leading zeros and two spaces,
        // giving "  0042".
        out.append(pad, u' ');
        out += pre;
        out.append(leadingZeros, u'0');
        out += body;
    }
}

void EmitText(Text& out, const Spec& spec, std::u16string_view text) {
    // For text the precision is a maximum: %5.2s of "abc" keeps "ab" and pads it with three
    // spaces. Padding is spaces even when the zero flag is set.
    if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < text.size())
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
    const std::size_t pad =
        spec.width > static_cast<int>(text.size()) ? std::size_t(spec.width) - text.size() : 0;
    if (!spec.left) out.append(pad, u' ');
    out += text;
    if (spec.left) out.append(pad, u' ');
}

void EmitFloat(Text& out, const Spec& spec, char conv, double v) {
    // Rebuilds the conversion as a narrow format and leaves rounding and layout to snprintf. Size
    // modifiers are left out, since the argument has been read as a double.
    std::string f = "%";
    if (spec.left) f += '-';
    if (spec.zero) f += '0';
    if (spec.plus) f += '+';
    if (spec.space) f += ' ';
    if (spec.alt) f += '#';
    if (spec.width) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    f += conv;
    // The first call only measures; the second writes into a buffer with room for the terminator,
    // which the resize then drops.
    int n = std::snprintf(nullptr, 0, f.c_str(), v);
    if (n <= 0) return;
    std::string buf(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), f.c_str(), v);
    buf.resize(static_cast<std::size_t>(n));
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
    for (char c : buf) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

}  // namespace

void CString::Format(LPCTSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(LPCTSTR pszFormat, va_list argsIn) {
    va_list args;
    // Works on a copy, so the caller's list is not advanced and the caller still ends its own.
    va_copy(args, argsIn);
    Text out;
    const TCHAR* p = pszFormat ? pszFormat : g_empty;
    // The text is built in a standard string, whose allocation failure is the framework's too.
    try {
        while (*p) {
            if (*p != u'%') {
                out += *p++;
                continue;
            }
            ++p;
            if (*p == u'%') {
                out += u'%';
                ++p;
                continue;
            }
            Spec spec;
            // Flags may come in any order and be repeated; the first other character ends them.
            for (;; ++p) {
                if (*p == u'-')
                    spec.left = true;
                else if (*p == u'0')
                    spec.zero = true;
                else if (*p == u'+')
                    spec.plus = true;
                else if (*p == u' ')
                    spec.space = true;
                else if (*p == u'#')
                    spec.alt = true;
                else
                    break;
            }
            if (*p == u'*') {
                int w = va_arg(args, int);
                // As in C, a negative width argument means left alignment with its absolute value.
                // INT_MIN has no positive counterpart and becomes INT_MAX.
                if (w < 0) {
                    spec.left = true;
                    w = w == INT_MIN ? INT_MAX : -w;
                }
                spec.width = w;
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    // Capped at 1048576 on each digit, so a long run of digits cannot overflow the
                    // int.
                    spec.width = std::min(spec.width * 10 + (*p - u'0'), 1 << 20);
                    ++p;
                }
            }
            if (*p == u'.') {
                ++p;
                // A dot without digits means precision 0, while a negative precision argument
                // counts as none given.
                spec.precision = 0;
                if (*p == u'*') {
                    int prec = va_arg(args, int);
                    spec.precision = prec < 0 ? -1 : prec;
                    ++p;
                } else {
                    while (*p >= u'0' && *p <= u'9') {
                        spec.precision = std::min(spec.precision * 10 + (*p - u'0'), 1 << 20);
                        ++p;
                    }
                }
            }
            if (*p == u'h') {
                spec.size = Spec::Size::Short;
                ++p;
            } else if (*p == u'l') {
                ++p;
                // A single l still reads an int for integers, so a 64-bit argument needs ll or
                // I64. For text it selects wide characters.
                spec.size = Spec::Size::Long;
                if (*p == u'l') {
                    spec.size = Spec::Size::LongLong;
                    ++p;
                }
            } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
                spec.size = Spec::Size::LongLong;
                p += 3;
            } else if (*p == u'w') {
                spec.size = Spec::Size::Long;  // wide, for %wc and %ws
                ++p;
            }
            TCHAR conv = *p;
            // The format ended inside a conversion: the unfinished part is dropped and the text so
            // far is kept.
            if (!conv) break;
            ++p;
            bool ll = spec.size == Spec::Size::LongLong;
            switch (conv) {
                case u'd':
                case u'i': {
                    long long v = ll ? va_arg(args, long long) : va_arg(args, int);
                    // Variadic calls promote short to int, so %hd cuts the value back: 70000
                    // prints as 4464.
                    if (spec.size == Spec::Size::Short) v = static_cast<short>(v);
                    EmitInteger(out, spec, true, v, 0, 10, false);
                    break;
                }
                case u'u':
                case u'x':
                case u'X':
                case u'o': {
                    unsigned long long v =
                        ll ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
                    if (spec.size == Spec::Size::Short) v = static_cast<unsigned short>(v);
                    unsigned base = conv == u'u' ? 10 : conv == u'o' ? 8 : 16;
                    EmitInteger(out, spec, false, 0, v, base, conv == u'X');
                    break;
                }
                case u'p': {
                    auto v = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
                    Spec s = spec;
                    s.alt = false;
                    // Pads with zeros to the pointer's full width, 16 digits for 8-byte pointers,
                    // in upper case and without 0x.
                    if (s.precision < 0) s.precision = 2 * static_cast<int>(sizeof(void*));
                    EmitInteger(out, s, false, 0, v, 16, true);
                    break;
                }
                case u'c':
                case u'C': {
                    int v = va_arg(args, int);
                    // Lower-case c and s are wide unless h is given; upper-case C and S are narrow
                    // unless l or w is given.
                    bool narrow = spec.size == Spec::Size::Short ||
                                  (conv == u'C' && spec.size != Spec::Size::Long);
                    char16_t ch = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                         : static_cast<char16_t>(v);
                    Spec s = spec;
                    s.precision = -1;
                    EmitText(out, s, std::u16string_view(&ch, 1));
                    break;
                }
                case u's':
                case u'S': {
                    bool narrow = spec.size == Spec::Size::Short ||
                                  (conv == u'S' && spec.size != Spec::Size::Long);
                    if (narrow) {
                        const char* s = va_arg(args, const char*);
                        if (!s) s = "(null)";
                        // Converted before the precision applies, so that counts UTF-16 units and
                        // not source bytes.
                        EmitText(out, spec, platform::Utf8ToUtf16(s));
                    } else {
                        const char16_t* s = va_arg(args, const char16_t*);
                        if (!s) s = u"(null)";
                        // The view is measured up to the terminator, so the text must be
                        // terminated even when a precision limits what is printed.
                        EmitText(out, spec, std::u16string_view(s));
                    }
                    break;
                }
                case u'e':
                case u'E':
                case u'f':
                case u'F':
                case u'g':
                case u'G':
                    EmitFloat(out, spec, static_cast<char>(conv), va_arg(args, double));
                    break;
                default:
                    // An unknown conversion is copied as it stands.
                    out += u'%';
                    out += conv;
                    break;
            }
        }
    } catch (const std::bad_alloc&) {
        va_end(args);
        AfxThrowMemoryException();
    } catch (const std::length_error&) {
        va_end(args);
        AfxThrowMemoryException();
    }
    va_end(args);
    if (out.size() > static_cast<std::size_t>(INT_MAX / 2)) AfxThrowMemoryException();
    // Assigned only now, so an argument may point at this string's own characters, and a failure
    // before this leaves the old text in place.
    Assign(out.data(), static_cast<int>(out.size()));
}

bool operator==(const CString& a, const CString& b) noexcept {
    // Comparing lengths first settles most unequal pairs cheaply, and also separates strings that
    // differ only after an embedded null, where Compare stops.
    return a.GetLength() == b.GetLength() && a.Compare(b) == 0;
}
bool operator==(const CString& a, LPCTSTR b) noexcept {
    return a.Compare(b) == 0;
}
bool operator<(const CString& a, const CString& b) noexcept {
    return a.Compare(b) < 0;
}
bool operator<=(const CString& a, const CString& b) noexcept {
    return a.Compare(b) <= 0;
}
bool operator>(const CString& a, const CString& b) noexcept {
    return a.Compare(b) > 0;
}
bool operator>=(const CString& a, const CString& b) noexcept {
    return a.Compare(b) >= 0;
}

CString operator+(const CString& a, const CString& b) {
    // Works on a copy, so neither operand changes.
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, LPCTSTR b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(LPCTSTR a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, TCHAR b) {
    CString r(a);
    r += b;
    return r;
}
