// Drives the library entry point from the ELF load and unload hooks, the
// counterparts of the process attach and detach notifications.  Thread
// notifications have no counterpart here; the plugin does nothing of its
// own on them.  Linked into the shared library only, so test programs that
// link the sources directly decide themselves when to attach.
#include "platform.h"

PLUGIN_ENTRY_POINT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {
__attribute__((constructor)) void libraryLoaded()
{
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void libraryUnloaded()
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
}  // namespace
