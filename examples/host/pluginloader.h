// Loads the plugin library the way the host does: dlopen (LoadLibrary on
// Windows), then the six entry points by name.
#pragma once

#include <string>
#include <type_traits>

#include "velorprotocolhandlerinterface.h"

struct PluginEntryPoints {
    unsigned int (*queryPluginKey)(unsigned int*);
    unsigned int (*queryPluginName)(char16_t*, unsigned int);
    unsigned int (*queryVersion)(unsigned int*);
    unsigned int (*queryProtocols)(char16_t*, unsigned int);
    unsigned int (*queryInterface)(const char16_t*, VELORProtocolHandlerInterface**);
    unsigned int (*releaseInterface)(VELORProtocolHandlerInterface*);
};

// Fills `entry` through `lookup`, the platform's lookup of an exported name
// (a void* or function pointer for a name); false, with `error` naming the
// first entry point missing.
template <typename Lookup>
bool resolveEntryPoints(Lookup lookup, PluginEntryPoints& entry, std::string& error)
{
    auto one = [&](const char* name, auto& out) {
        auto found = lookup(name);
        if (found == nullptr) {
            error = std::string("missing entry point ") + name;
            return false;
        }
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(reinterpret_cast<void*>(found));
        return true;
    };
    return one("ulkplugin_QueryPluginKey", entry.queryPluginKey) &&
           one("ulkplugin_QueryPluginName", entry.queryPluginName) &&
           one("ulkplugin_QueryVersion", entry.queryVersion) &&
           one("ulkplugin_QueryProtocols", entry.queryProtocols) &&
           one("ulkplugin_QueryInterface", entry.queryInterface) &&
           one("ulkplugin_ReleaseInterface", entry.releaseInterface);
}

class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    const PluginEntryPoints& entry() const { return m_entry; }

private:
    void* m_handle = nullptr;
    std::string m_error;
    PluginEntryPoints m_entry{};
};
