// Formats a diagnostic text (at most 2000 characters) and sends it to the
// debugger output.  The level is accepted for the callers' sake and unused.
#pragma once

void DebugPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
