#include "pluginnorb.h"

#include <cstring>
#include <new>

#include "protocollogger.h"
#include "velorresultcodes.h"

#ifndef PLUGINZUNT_KEY_CHALLENGE
#error "PLUGINZUNT_KEY_CHALLENGE must be set by the build"
#endif
#ifndef PLUGINZUNT_KEY_ANSWER
#error "PLUGINZUNT_KEY_ANSWER must be set by the build"
#endif

namespace {
const int g_ProtocolDebugLevel = 10;

const unsigned int kKeyChallenge = PLUGINZUNT_KEY_CHALLENGE;
const unsigned int kKeyAnswer = PLUGINZUNT_KEY_ANSWER;
const unsigned int kPluginVersion = 16;

// The protocol list: one string with one terminator.
const char16_t gs_Protocols[6] = u"TORVA";

// Copies a terminated text into a host buffer of `length` characters.
unsigned int copyTextToHost(const char16_t* text, unsigned int textLength, char16_t* buffer,
                            unsigned int length)
{
    if (buffer == nullptr || length == 0)
        return VELOR_E_INVALID_ARGUMENT;
    if (length < textLength + 1) {
        buffer[0] = 0;
        return VELOR_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text, (textLength + 1) * sizeof(char16_t));
    return 0;
}

// Compares a host string with a terminated text of ours, stopping at the
// first difference so that an unterminated host string is never overread.
bool equalsText(const char16_t* host, const char16_t* ours)
{
    for (size_t i = 0;; ++i) {
        if (host[i] != ours[i])
            return false;
        if (ours[i] == 0)
            return true;
    }
}

// Every host entry answers with a result code, never an exception.
template <typename F>
unsigned int guarded(F body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VELOR_E_OUT_OF_MEMORY;
    } catch (...) {
        return VELOR_E_UNEXPECTED;
    }
}
}  // namespace

const char16_t g_PluginName[6] = u"TORVA";
PluginZUNT* g_pPluginZUNT = nullptr;

PluginZUNT::PluginZUNT() {}

PluginZUNT::~PluginZUNT()
{
    releaseAllInterfaces();
}

VELORProtocolHandlerInterface* PluginZUNT::createInterface(const char16_t* protocol)
{
    if (protocol == nullptr || !equalsText(protocol, g_PluginName))
        return nullptr;
    // The protocol handler for "TORVA" is built with the link engine; until
    // then no handler can be handed out.
    return nullptr;
}

void PluginZUNT::releaseInterface(VELORProtocolHandlerInterface* handler)
{
    for (auto it = m_interfaces.begin(); it != m_interfaces.end(); ++it) {
        if (*it == handler && handler != nullptr) {
            m_interfaces.erase(it);
            ProtocolLogger::inst()->message(5, "PluginZUNT releasing interface.\n");
            delete handler;
            return;
        }
    }
    ProtocolLogger::inst()->message(5, "PluginZUNT trying to release unknown protocol interface.\n");
}

void PluginZUNT::releaseAllInterfaces()
{
    ProtocolLogger::inst()->message(5, "PluginZUNT releasing all interfaces.\n");
    for (auto& handler : m_interfaces) {
        delete handler;
        handler = nullptr;
    }
    m_interfaces.clear();
}

BOOL DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        ProtocolLogger::inst()->message(5, "PROCESS_ATTACH.\n");
        if (g_pPluginZUNT == nullptr) {
            try {
                g_pPluginZUNT = new PluginZUNT();
            } catch (...) {
                // The exports answer VELOR_E_NOT_INITIALIZED without it.
            }
        }
        break;
    case DLL_PROCESS_DETACH:
        ProtocolLogger::inst()->message(5, "DLL_PROCESS_DETACH.\n");
        if (g_pPluginZUNT != nullptr) {
            delete g_pPluginZUNT;
            g_pPluginZUNT = nullptr;
        }
        break;
    case DLL_THREAD_DETACH:
        ProtocolLogger::inst()->message(5, "DLL_THREAD_DETACH.\n");
        break;
    default:
        break;
    }
    return TRUE;
}

PLUGIN_EXPORT unsigned int ulkplugin_QueryPluginKey(unsigned int* key)
{
    if (key == nullptr)
        return VELOR_E_INVALID_ARGUMENT;
    unsigned int word;
    std::memcpy(&word, key, sizeof word);
    if (word == kKeyChallenge) {
        word = kKeyAnswer;
        std::memcpy(key, &word, sizeof word);
    }
    return 0;
}

PLUGIN_EXPORT unsigned int ulkplugin_QueryPluginName(char16_t* buffer, unsigned int length)
{
    return copyTextToHost(g_PluginName, 5, buffer, length);
}

PLUGIN_EXPORT unsigned int ulkplugin_QueryVersion(unsigned int* version)
{
    if (version == nullptr)
        return VELOR_E_INVALID_ARGUMENT;
    std::memcpy(version, &kPluginVersion, sizeof kPluginVersion);
    return 0;
}

PLUGIN_EXPORT unsigned int ulkplugin_QueryProtocols(char16_t* buffer, unsigned int length)
{
    return copyTextToHost(gs_Protocols, 5, buffer, length);
}

PLUGIN_EXPORT unsigned int ulkplugin_QueryInterface(const char16_t* protocol,
                                                    VELORProtocolHandlerInterface** out)
{
    if (out == nullptr)
        return VELOR_E_INVALID_ARGUMENT;
    *out = nullptr;
    if (g_pPluginZUNT == nullptr)
        return VELOR_E_NOT_INITIALIZED;
    if (protocol == nullptr)
        return VELOR_E_INVALID_ARGUMENT;
    return guarded([&] {
        *out = g_pPluginZUNT->createInterface(protocol);
        return 0u;
    });
}

PLUGIN_EXPORT unsigned int ulkplugin_ReleaseInterface(VELORProtocolHandlerInterface* handler)
{
    return guarded([&] {
        ProtocolLogger::inst()->message(5, "ulkplugin_ReleaseInterface.\n");
        if (g_pPluginZUNT == nullptr)
            return VELOR_E_NOT_INITIALIZED;
        g_pPluginZUNT->releaseInterface(handler);
        return 0u;
    });
}
