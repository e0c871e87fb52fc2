#include "pluginloader.h"

#include <dlfcn.h>

namespace {
template <typename T>
bool resolve(void* handle, const char* name, T& out, std::string& error)
{
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
        error = std::string("missing entry point ") + name;
        return false;
    }
    out = reinterpret_cast<T>(sym);
    return true;
}
}  // namespace

PluginLibrary::PluginLibrary(const std::string& path)
{
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return;
    }
    bool ok = resolve(m_handle, "ulkplugin_QueryPluginKey", m_entry.queryPluginKey, m_error) &&
              resolve(m_handle, "ulkplugin_QueryPluginName", m_entry.queryPluginName, m_error) &&
              resolve(m_handle, "ulkplugin_QueryVersion", m_entry.queryVersion, m_error) &&
              resolve(m_handle, "ulkplugin_QueryProtocols", m_entry.queryProtocols, m_error) &&
              resolve(m_handle, "ulkplugin_QueryInterface", m_entry.queryInterface, m_error) &&
              resolve(m_handle, "ulkplugin_ReleaseInterface", m_entry.releaseInterface, m_error);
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

std::string toUtf8(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        char32_t c = *text;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
