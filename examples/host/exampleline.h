// The line between the example host and its controller: the host's transmit
// and receive functions, lent to a protocol handler, and a view of the
// controller's registers with which the example shows what a write changed
// (a real host has no such view).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VELORProtocolHandlerInterface;

class ExampleLine {
public:
    virtual ~ExampleLine() = default;
    // False with a reason when the line cannot be used.
    virtual bool ready(std::string& error) const = 0;
    virtual void lendTo(VELORProtocolHandlerInterface* handler) = 0;
    virtual std::vector<uint16_t> controllerRegisters(uint16_t start, unsigned count) = 0;
};
