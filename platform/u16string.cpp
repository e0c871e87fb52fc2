/*
 * Works on zero-terminated 16-bit strings with plain loops, independent of the C library's
 * wide-character functions and of the locale. Except in the forms that take a bound, a missing
 * terminator lets the loop run past the buffer.
 */
#include "u16string.h"

#include <climits>

size_t u16len(const char16_t* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

size_t u16nlen(const char16_t* s, size_t maxLen)
{
    size_t n = 0;
    while (n < maxLen && s[n] != 0)
        ++n;
    return n;
}

int u16cmp(const char16_t* a, const char16_t* b)
{
    // Testing *a alone is enough: if b ends first, its 0 differs from *a.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    return *a < *b ? -1 : 1;
}

// `dst` needs room for u16len(src) + 1 units.
char16_t* u16cpy(char16_t* dst, const char16_t* src)
{
    char16_t* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

char16_t* u16ncpy(char16_t* dst, const char16_t* src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    // With n = 5 and "ab", units 2 to 4 become 0; with n = 2 nothing is left to fill and no
    // terminator is stored.
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

namespace {
bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}
}

long u16tol(const char16_t* s, const char16_t** end)
{
    const char16_t* p = s;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = (*p == u'-');
        ++p;
    }
    if (*p < u'0' || *p > u'9') {
        if (end)
            *end = s;
        return 0;
    }
    // Accumulate as a negative number so LONG_MIN is reachable.
    long long acc = 0;
    bool saturated = false;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        // Once saturated, acc is frozen so that it cannot overflow, while the loop still consumes
        // digits to put `end` after the whole number.
        if (!saturated) {
            acc = acc * 10 - (*p - u'0');
            if (acc < static_cast<long long>(LONG_MIN))
                saturated = true;
        }
    }
    if (end)
        *end = p;
    if (negative)
        return saturated ? LONG_MIN : static_cast<long>(acc);
    // "2147483648" leaves acc equal to LONG_MIN, so it is not marked saturated, yet it is one
    // above LONG_MAX; after a minus sign the same digits are exact.
    if (saturated || -acc > static_cast<long long>(LONG_MAX))
        return LONG_MAX;
    return static_cast<long>(-acc);
}
