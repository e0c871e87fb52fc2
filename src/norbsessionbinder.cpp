#include "norbsessionbinder.h"

#include <atomic>

namespace {
// The library's device session is not part of the link engine; until it is
// bound here, a handler builds no sessions.
class NorbDeviceBinder : public NorbSessionBinder {
public:
    VELORBaseDevice* createSession(NorbProtocolHandler*, const char16_t*, const char16_t*,
                                   DeviceSessionOpenFlags) override
    {
        return nullptr;
    }
    unsigned short slaveAddress(VELORBaseDevice*) override { return 0; }
    void processRecievedTransactions(VELORBaseDevice*) override {}
};

NorbSessionBinder* deviceBinder()
{
    // Never destroyed: at process exit the library's statics are torn down
    // before the unload notification stops the workers that still use it.
    static NorbSessionBinder* const binder = new NorbDeviceBinder;
    return binder;
}

// Null: the library's own.
std::atomic<NorbSessionBinder*> g_binder{nullptr};
}  // namespace

NorbSessionBinder& norbSessionBinder()
{
    NorbSessionBinder* binder = g_binder.load();
    return binder != nullptr ? *binder : *deviceBinder();
}

NorbSessionBinder* replaceSessionBinder(NorbSessionBinder* binder)
{
    NorbSessionBinder* previous = g_binder.exchange(binder);
    return previous != nullptr ? previous : deviceBinder();
}
