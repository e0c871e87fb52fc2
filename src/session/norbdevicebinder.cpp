#include "norbdevicebinder.h"

#include "neverdestroyed.h"
#include "norbdevice.h"

namespace {
class NorbDeviceBinder : public NorbSessionBinder {
public:
    VELORBaseDevice* createSession(NorbProtocolHandler* handler, const char16_t* name,
                                   const char16_t* options, DeviceSessionOpenFlags flags) override
    {
        return new NorbDevice(handler, name, options, flags);
    }
    unsigned short slaveAddress(VELORBaseDevice* session) override
    {
        return static_cast<NorbDevice*>(session)->getSlaveAddress();
    }
    void processRecievedTransactions(VELORBaseDevice* session) override
    {
        static_cast<NorbDevice*>(session)->processRecievedTransactions();
    }
    void detachSession(VELORBaseDevice* session) override
    {
        static_cast<NorbDevice*>(session)->detachFromProtocol();
    }
};
}  // namespace

NorbSessionBinder& norbDeviceBinder()
{
    // Never destroyed: at process exit the library's statics are torn down
    // before the unload notification stops the workers that still use it.
    static NeverDestroyed<NorbDeviceBinder> binder;
    return binder.get();
}
