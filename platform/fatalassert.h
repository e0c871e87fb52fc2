// Fatal assertion for broken internal invariants: reports the expression,
// the source file and the line on standard error, then aborts.  Active in
// every build type, independent of NDEBUG.
#pragma once

[[noreturn]] void platform_fatal_assert(const char* expression, const char* file, unsigned line);

#define ZUNT_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : platform_fatal_assert(#expr, __FILE__, __LINE__))
