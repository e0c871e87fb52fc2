#include "pluginloader.h"

#include <dlfcn.h>

PluginLibrary::PluginLibrary(const std::string& path)
{
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return;
    }
    const bool ok =
        resolveEntryPoints([this](const char* name) { return dlsym(m_handle, name); }, m_entry, m_error);
    if (!ok) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

PluginLibrary::~PluginLibrary()
{
    if (m_handle != nullptr)
        dlclose(m_handle);
}
