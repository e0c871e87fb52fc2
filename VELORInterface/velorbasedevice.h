// The host's interface of a device session.  The slot order of the virtual
// operations is part of the binary contract with the host: nothing virtual
// may be added before or between them.
#pragma once

#include "velorflags.h"
#include "velorvariant.h"

class VELORProtocolHandlerInterface;

class VELORBaseDevice {
public:
    virtual const char16_t* getDeviceName() = 0;                                   // 0
    virtual void setDeviceName(const char16_t* name, unsigned int length) = 0;     // 1
    virtual const char16_t* getProtoOptions() = 0;                                 // 2
    virtual DeviceSessionOpenFlags getCreationFlags() = 0;                         // 3
    virtual unsigned int clearPropertyCache(unsigned int property) = 0;            // 4
    virtual unsigned int getNumProperties(unsigned int* count) = 0;                // 5
    virtual unsigned int getPropertyList(unsigned int* ids, unsigned int max) = 0; // 6
    virtual unsigned int getNumAspects(unsigned int property, unsigned int* count) = 0;  // 7
    virtual unsigned int getAspectList(unsigned int property, unsigned int* aspects,
                                       unsigned int max) = 0;                      // 8
    virtual unsigned int getPropertyAspect(unsigned int property, unsigned int aspect,
                                           VelorVariant* value,
                                           GetSetDevicePropertyFlags flags) = 0;   // 9
    virtual unsigned int setPropertyAspect(unsigned int property, unsigned int aspect,
                                           VelorVariant* value,
                                           GetSetDevicePropertyFlags flags) = 0;   // 10
    virtual VELORProtocolHandlerInterface* getParentProtocol() = 0;                // 11
    virtual unsigned int pollUpdatedProperties(unsigned int* ids, unsigned int* results,
                                               unsigned int max) = 0;              // 12
    virtual ~VELORBaseDevice() {}                                                  // 13, 14
};
