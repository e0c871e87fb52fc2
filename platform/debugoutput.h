// Debugger output.  On Windows the text goes to OutputDebugStringA of
// kernel32; elsewhere to standard error, one write per message so that
// messages of concurrent threads stay whole, with a line feed added where the
// text has none, since a debugger shows each message on its own line.
#pragma once

void platform_debugOutput(const char* text);

// Test seam: while a hook is installed the text goes to it instead.  Pass
// null to restore the default.
typedef void (*DebugOutputHook)(const char* text);
void platform_setDebugOutputHook(DebugOutputHook hook);
