// Loads the plugin library the way the host does: dlopen, then the six
// entry points by name.
#pragma once

#include <string>

#include "velorprotocolhandlerinterface.h"

struct PluginEntryPoints {
    unsigned int (*queryPluginKey)(unsigned int*);
    unsigned int (*queryPluginName)(char16_t*, unsigned int);
    unsigned int (*queryVersion)(unsigned int*);
    unsigned int (*queryProtocols)(char16_t*, unsigned int);
    unsigned int (*queryInterface)(const char16_t*, VELORProtocolHandlerInterface**);
    unsigned int (*releaseInterface)(VELORProtocolHandlerInterface*);
};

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

std::string toUtf8(const char16_t* text);
