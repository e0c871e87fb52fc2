// String functions for the host's 16-bit wide characters (UTF-16 units).
// glibc's wchar_t is 32 bits, so its wcs* functions cannot read them.
// Host strings are outside input: the bounded forms never look further than
// the bound they are given.
#pragma once

#include <cstddef>

// Length up to the terminator.
size_t u16len(const char16_t* s);
// Length up to the terminator, but at most `maxLen`: never reads s[maxLen].
size_t u16nlen(const char16_t* s, size_t maxLen);
// Lexicographic comparison of two terminated strings by code unit; stops at
// the first difference.
int u16cmp(const char16_t* a, const char16_t* b);
// Copies the terminated source, terminator included.
char16_t* u16cpy(char16_t* dst, const char16_t* src);
// wcsncpy: copies at most `n` units, stops after the source's terminator
// and zero-fills the rest of the `n` units.  The result is terminated only
// when the source is shorter than `n`.
char16_t* u16ncpy(char16_t* dst, const char16_t* src, size_t n);
// wcstol with base 10 and a 32-bit long: leading white space, an optional
// sign, decimal digits up to the first non-digit; saturates at
// LONG_MAX/LONG_MIN; no digits give 0.  `end` (may be null) receives the
// first unused character, or `s` when nothing was converted.
long u16tol(const char16_t* s, const char16_t** end);
