// The binder of the library's own device sessions: what a protocol handler
// needs of a NorbDevice, behind the link layer's binder interface.  The
// plugin object installs it as the binder of the handlers it makes.
#pragma once

#include "norbsessionbinder.h"

NorbSessionBinder& norbDeviceBinder();
