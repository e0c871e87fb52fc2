// Debugger output.  On this platform the text goes to standard error, one
// write per message so that messages of concurrent threads stay whole; a
// line feed is added where the text has none, since a debugger shows each
// message on its own line.
#pragma once

void OutputDebugStringA(const char* text);

// Test seam: while a hook is installed the text goes to it instead of
// standard error.  Pass null to restore the default.
typedef void (*DebugOutputHook)(const char* text);
void platform_setDebugOutputHook(DebugOutputHook hook);
