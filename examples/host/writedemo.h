// Writing as a host does it: one setting of the simulated controller changed
// and read back, and one write-only action triggered, each shown with the
// controller's registers that changed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "velorbasedevice.h"

// The controller's register words from `start` on, as the controller holds
// them.
typedef std::function<std::vector<uint16_t>(uint16_t start, unsigned count)> ControllerRegisters;

// False when a write was refused or its outcome did not show within
// `timeoutMs`.
bool demonstrateWriting(VELORBaseDevice* device, const ControllerRegisters& controller, unsigned timeoutMs);
