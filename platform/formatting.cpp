#include "formatting.h"

#include <cstdio>
#include <cstring>
#include <vector>

int platform_vsnprintf(char* buffer, size_t count, const char* format, va_list args)
{
    if (buffer == nullptr || format == nullptr)
        return -1;
    va_list copy;
    va_copy(copy, args);
    // vsnprintf always terminates, so format into one extra byte and then
    // keep only the `count` characters that are ours to store.
    std::vector<char> scratch(count + 1);
    int needed = std::vsnprintf(scratch.data(), scratch.size(), format, copy);
    va_end(copy);
    if (needed < 0)
        return -1;
    size_t len = static_cast<size_t>(needed);
    if (len < count) {
        std::memcpy(buffer, scratch.data(), len + 1);
        return needed;
    }
    std::memcpy(buffer, scratch.data(), count);
    return len == count ? needed : -1;
}
