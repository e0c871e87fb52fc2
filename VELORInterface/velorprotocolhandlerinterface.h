// The host's interface of a protocol handler.  The slot order of the virtual
// operations is part of the binary contract with the host.
#pragma once

#include "velorbasedevice.h"
#include "velorflags.h"
#include "velorlinkprocs.h"

class VELORProtocolHandlerInterface {
public:
    virtual const char16_t* getProtocolString() = 0;                                  // 0
    virtual unsigned int setTxHandler(TxHandlerProc proc, unsigned int context) = 0;  // 1
    virtual unsigned int setRxHandler(RxHandlerProc proc, unsigned int context) = 0;  // 2
    virtual VELORBaseDevice* buildDevice(const char16_t* name, const char16_t* options,
                                         DeviceSessionOpenFlags flags) = 0;           // 3
    virtual unsigned int destroyDevice(VELORBaseDevice* device) = 0;                  // 4
    virtual ~VELORProtocolHandlerInterface() {}                                       // 5, 6
};
