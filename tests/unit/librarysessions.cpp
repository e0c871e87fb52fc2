// Handlers that the tests make without a binder of their own build the
// library's device sessions, as the handlers of the plugin object do.
#include "norbdevicebinder.h"

namespace {
const bool g_librarySessions = (installSessionBinder(&norbDeviceBinder()), true);
}  // namespace
