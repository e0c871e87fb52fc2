// Writing as a host does it: one setting of the simulated controller changed
// and read back, and one write-only action triggered, each shown with the
// controller's registers that changed.
#pragma once

#include "simulatedtorva.h"
#include "velorbasedevice.h"

// False when a write was refused or its outcome did not show within
// `timeoutMs`.
bool demonstrateWriting(VELORBaseDevice* device, SimulatedTorva& controller, unsigned timeoutMs);
