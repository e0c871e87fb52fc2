// What a fuzz target of the link engine drives for its whole run: one
// protocol handler on a manual clock with one session double on slave 1.
// Its worker idles between inputs; a target keeps its engine for good, since
// the worker runs until the process ends.
#pragma once

#include "devicedouble.h"
#include "manuallinkclock.h"
#include "norbprotocolhandler.h"

struct FuzzEngine {
    FuzzEngine() : handler(u"TORVA", &binder, &clock)
    {
        device = static_cast<DeviceDouble*>(handler.buildDevice(u"fuzz", u"1", 0));
    }
    ManualLinkClock clock;
    DeviceDoubleBinder binder;
    NorbProtocolHandler handler;
    DeviceDouble* device;
};
