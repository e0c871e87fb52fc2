#include "norbsessionbinder.h"

#include <atomic>

namespace {
// What the plugin object installed: the library's own sessions.
std::atomic<NorbSessionBinder*> g_installed{nullptr};
// A replacement for tests and tools; null: the installed one.
std::atomic<NorbSessionBinder*> g_replacement{nullptr};
}  // namespace

void installSessionBinder(NorbSessionBinder* binder)
{
    g_installed.store(binder);
}

NorbSessionBinder* norbSessionBinder()
{
    NorbSessionBinder* binder = g_replacement.load();
    return binder != nullptr ? binder : g_installed.load();
}

NorbSessionBinder* replaceSessionBinder(NorbSessionBinder* binder)
{
    return g_replacement.exchange(binder);
}
