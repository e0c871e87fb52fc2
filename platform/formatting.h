// Bounded formatting in the manner of _vsnprintf: at most `count` characters
// are stored; when the text does not fit, the buffer is NOT terminated and
// the result is -1.  Callers terminate the buffer themselves.
#pragma once

#include <cstdarg>
#include <cstddef>

int platform_vsnprintf(char* buffer, size_t count, const char* format, va_list args);
