/*
 * Loads the library and resolves its entry points into m_entry. The handle is stored only when
 * both steps succeed, so the destructor frees just what the constructor kept.
 */
#include "pluginloader.h"

#include <windows.h>

PluginLibrary::PluginLibrary(const std::string& path)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // The error code is read before another Windows call can replace it.
        m_error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return;
    }
    const bool ok =
        resolveEntryPoints([module](const char* name) { return GetProcAddress(module, name); }, m_entry, m_error);
    if (!ok) {
        FreeLibrary(module);
        return;
    }
    m_handle = module;
}

PluginLibrary::~PluginLibrary()
{
    if (m_handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(m_handle));
}
