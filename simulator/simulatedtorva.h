// The built-in simulated controller: a libmodbus RTU slave on a
// pseudo-terminal (a real Modbus implementation, not this project's), loaded
// with the plausible register image.  install() lends the host's link
// functions for it to a protocol handler, as a host does with its serial
// line.
#pragma once

#include "ptymodbusslave.h"

class SimulatedTorva : public PtyModbusSlave {
public:
    explicit SimulatedTorva(unsigned char slaveId = 1, HostEnd hostEnd = HostEnd::ThisProcess);

    // Puts the plausible image back (after a test changed registers).
    void loadImage();
};
