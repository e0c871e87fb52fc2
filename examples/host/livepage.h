// A page of live values as a host shows them: each property read from a
// device session (get, poll the updated properties, get again), printed with
// its units and, for enumerated values, the text the plugin gives for it.
#pragma once

#include "velorbasedevice.h"

struct PageLine {
    unsigned int property;
    const char* label;
};

// Reads every property of the page and prints it; false when some value
// could not be read within `timeoutMs`.
bool showLivePage(VELORBaseDevice* device, const PageLine* lines, unsigned count, unsigned timeoutMs);
