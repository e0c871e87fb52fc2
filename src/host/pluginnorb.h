// The plugin object and the library's entry points.
#pragma once

#include <list>

#include "platform.h"
#include "velorprotocolhandlerinterface.h"

class PluginZUNT {
public:
    PluginZUNT();
    virtual ~PluginZUNT();

    // A new handler for "TORVA" (exact, case-sensitive), or null.
    VELORProtocolHandlerInterface* createInterface(const char16_t* protocol);
    // Deletes the handler if it is listed; otherwise only logs.
    void releaseInterface(VELORProtocolHandlerInterface* handler);
    void releaseAllInterfaces();

private:
    PluginZUNT(const PluginZUNT&) = delete;
    PluginZUNT& operator=(const PluginZUNT&) = delete;

    std::list<VELORProtocolHandlerInterface*> m_interfaces;
};

// The one plugin object: created at process attach, deleted at detach.
extern PluginZUNT* g_pPluginZUNT;

// The library entry point: called by the loader on Windows, by the
// library's load and unload hooks elsewhere.
PLUGIN_ENTRY_POINT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Plugin name, also the one protocol it speaks.
extern const char16_t g_PluginName[6];

PLUGIN_EXPORT unsigned int ulkplugin_QueryPluginKey(unsigned int* key);
PLUGIN_EXPORT unsigned int ulkplugin_QueryPluginName(char16_t* buffer, unsigned int length);
PLUGIN_EXPORT unsigned int ulkplugin_QueryVersion(unsigned int* version);
PLUGIN_EXPORT unsigned int ulkplugin_QueryProtocols(char16_t* buffer, unsigned int length);
PLUGIN_EXPORT unsigned int ulkplugin_QueryInterface(const char16_t* protocol,
                                                    VELORProtocolHandlerInterface** out);
PLUGIN_EXPORT unsigned int ulkplugin_ReleaseInterface(VELORProtocolHandlerInterface* handler);
