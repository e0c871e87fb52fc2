#include "debugprint.h"

#include <cstdarg>

#include "debugoutput.h"
#include "formatting.h"

void DebugPrint(int /*level*/, const char* format, ...)
{
    char buffer[2000 + 1];
    buffer[0] = 0;
    va_list args;
    va_start(args, format);
    platform_vsnprintf(buffer, 2000, format, args);
    va_end(args);
    // The formatter leaves a cut text unterminated.
    buffer[2000] = 0;
    platform_debugOutput(buffer);
}
