// The framework string: UTF-16 text on the heap with printf-style formatting. Running out of
// memory throws the framework's out-of-memory exception (a CMemoryException*).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/com/Types.h"

class CString {
public:
    CString() noexcept;
    CString(const CString& other);
    CString(CString&& other) noexcept;
    CString(LPCTSTR psz);  // a null pointer makes an empty string
    CString(LPCTSTR pch, int nLength);
    CString(TCHAR ch, int nRepeat = 1);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(LPCTSTR psz);
    CString& operator=(TCHAR ch);

    CString& operator+=(const CString& other);
    CString& operator+=(LPCTSTR psz);
    CString& operator+=(TCHAR ch);

    // Always terminated; an empty string gives "" (never null).
    operator LPCTSTR() const noexcept { return m_pch; }
    int GetLength() const noexcept { return m_nLength; }
    bool IsEmpty() const noexcept { return m_nLength == 0; }
    void Empty() noexcept;
    // A character, or 0 outside the string.
    TCHAR operator[](int nIndex) const noexcept {
        return (nIndex >= 0 && nIndex < m_nLength) ? m_pch[nIndex] : TCHAR(0);
    }

    int Compare(LPCTSTR psz) const noexcept;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    int Find(TCHAR ch, int nStart = 0) const noexcept;

    // Replaces the contents with the formatted text. Conversions: d i u x X o c s S p e f g and
    // %%, with the flags - 0 + space #, a width and a precision (each also as *), and the size
    // prefixes h, l, ll and I64. %s and %ls take UTF-16 strings, %hs and %S narrow (UTF-8) ones;
    // %c takes a UTF-16 character, %hc a narrow one. A null string prints as "(null)".
    void Format(LPCTSTR pszFormat, ...);
    void FormatV(LPCTSTR pszFormat, va_list args);

    // A buffer of at least nMinBufLength characters plus the terminator; ReleaseBuffer fixes the
    // length (-1: up to the terminator).
    LPTSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);

private:
    void Reserve(int nChars);  // keeps the contents
    void Assign(LPCTSTR pch, int nLength);
    void Append(LPCTSTR pch, int nLength);

    TCHAR* m_pch;
    int m_nLength;
    int m_nCapacity;  // 0 while m_pch points at the shared empty text
};

bool operator==(const CString& a, const CString& b) noexcept;
bool operator==(const CString& a, LPCTSTR b) noexcept;
bool operator<(const CString& a, const CString& b) noexcept;
bool operator<=(const CString& a, const CString& b) noexcept;
bool operator>(const CString& a, const CString& b) noexcept;
bool operator>=(const CString& a, const CString& b) noexcept;
CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCTSTR b);
CString operator+(LPCTSTR a, const CString& b);
CString operator+(const CString& a, TCHAR b);
