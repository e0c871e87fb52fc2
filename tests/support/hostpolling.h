// What a host does to read values: get, poll the updated properties until
// the reports of what it asked for have come, get again.
#pragma once

#include <map>
#include <vector>

#include "velorbasedevice.h"

// Polls until each property has been reported or `timeoutMs` passed; the
// reports taken, by property (the last status of each).
std::map<unsigned, unsigned> pollUntilReported(VELORBaseDevice* device, const std::vector<unsigned>& properties,
                                               unsigned timeoutMs = 10000);

// A value got the way a host does; the last get's result.
unsigned getWhenReady(VELORBaseDevice* device, unsigned property, VelorVariant& value,
                      unsigned timeoutMs = 10000);
