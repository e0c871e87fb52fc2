/*
 * Formats the report on stderr and flushes it before abort(), which need not flush streams.
 */
#include "fatalassert.h"

#include <cstdio>
#include <cstdlib>

void platform_fatal_assert(const char* expression, const char* file, unsigned line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}
