// <windows.h> as the platform layer includes it: without its rarely used
// parts, and without the min and max macros, which break the standard
// library's names.  Included only where _WIN32 is defined.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
