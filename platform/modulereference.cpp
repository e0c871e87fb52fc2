#include "modulereference.h"

#if defined(_WIN32)
#include "windowsapi.h"

namespace {
// Any address inside the module names it.
const char g_insideTheModule = 0;
}  // namespace

bool ModuleReference::acquire()
{
    if (m_module != nullptr)
        return true;
    // The module that holds this code: the DLL, or the program when the
    // sources are linked into one.  Without the UNCHANGED_REFCOUNT
    // flag the call raises the load count, as LoadLibrary would.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&g_insideTheModule), &module))
        return false;
    m_module = module;
    return true;
}

void ModuleReference::release()
{
    if (m_module == nullptr)
        return;
    FreeLibrary(static_cast<HMODULE>(m_module));
    m_module = nullptr;
}

#else

bool ModuleReference::acquire()
{
    return true;
}

void ModuleReference::release() {}

#endif
