#include "pluginnorb.h"

#include <cstring>

#include "hostentryguard.h"
#include "norbdevicebinder.h"
#include "norbprotocolhandler.h"
#include "protocollogger.h"
#include "velorresultcodes.h"

#ifndef PLUGINZUNT_KEY_CHALLENGE
#error "PLUGINZUNT_KEY_CHALLENGE must be set by the build"
#endif
#ifndef PLUGINZUNT_KEY_ANSWER
#error "PLUGINZUNT_KEY_ANSWER must be set by the build"
#endif

namespace {
[[maybe_unused]] const int g_ProtocolDebugLevel = 10;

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

// How long process detach waits, in all, for the workers of the handlers the
// host did not release.  An idle worker notices its stop flag within about
// a second; one stuck in a host call may never return.
const boost::chrono::seconds kDetachJoinBound(3);

NorbProtocolHandler* asNorbHandler(VELORProtocolHandlerInterface* handler)
{
    // Every listed handler was made by createInterface.
    return static_cast<NorbProtocolHandler*>(handler);
}
}  // namespace

const char16_t g_PluginName[6] = u"TORVA";
PluginZUNT* g_pPluginZUNT = nullptr;

PluginZUNT::PluginZUNT()
{
    // The handlers made here build the library's own device sessions.
    installSessionBinder(&norbDeviceBinder());
}

PluginZUNT::~PluginZUNT()
{
    releaseAllInterfaces();
}

VELORProtocolHandlerInterface* PluginZUNT::createInterface(const char16_t* protocol)
{
    if (protocol == nullptr || !equalsText(protocol, g_PluginName))
        return nullptr;
    NorbProtocolHandler* handler = new NorbProtocolHandler(g_PluginName);
    try {
        m_interfaces.push_back(handler);
    } catch (...) {
        delete handler;
        throw;
    }
    return handler;
}

void PluginZUNT::releaseInterface(VELORProtocolHandlerInterface* handler)
{
    for (auto it = m_interfaces.begin(); it != m_interfaces.end(); ++it) {
        if (*it == handler && handler != nullptr) {
            // From inside the handler's own link function or session
            // processing the handler cannot be deleted: its worker would
            // have to join itself.  It stays listed, as if unknown here.
            if (asNorbHandler(handler)->isWorkerThread())
                break;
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
    // The host did not release these: at process exit its own objects, its
    // link functions among them, may be gone already.  So every worker first
    // stops calling the host, all at once, and then each gets a bounded
    // join; a worker that does not end is left running with its handler.
    for (auto handler : m_interfaces)
        asNorbHandler(handler)->beginDetach();
    const LinkClock::TimePoint deadline = boost::chrono::steady_clock::now() + kDetachJoinBound;
    for (auto& handler : m_interfaces) {
        if (asNorbHandler(handler)->finishDetach(deadline))
            delete handler;
        handler = nullptr;
    }
    m_interfaces.clear();
}

PLUGIN_ENTRY_POINT BOOL DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved)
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
        // At process termination (reserved non-null) the other threads are
        // gone already, and whatever locks they held stay held: nothing is
        // freed or joined.  An unload by FreeLibrary arrives here only when no
        // worker runs, since each keeps the module loaded while it does.
        if (reserved != nullptr)
            break;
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
    return guardedHostCall([&] {
        *out = g_pPluginZUNT->createInterface(protocol);
        return 0u;
    });
}

PLUGIN_EXPORT unsigned int ulkplugin_ReleaseInterface(VELORProtocolHandlerInterface* handler)
{
    return guardedHostCall([&] {
        ProtocolLogger::inst()->message(5, "ulkplugin_ReleaseInterface.\n");
        if (g_pPluginZUNT == nullptr)
            return VELOR_E_NOT_INITIALIZED;
        g_pPluginZUNT->releaseInterface(handler);
        return 0u;
    });
}
