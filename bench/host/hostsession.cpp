/*
 * Loads the plugin library once per process and runs one device session on it against a simulated
 * controller. The handler's transmit and receive callbacks lead back to the HostSession through
 * the context number and on to the controller's pty functions. Reads are asynchronous: a get
 * answers VELOR_E_PENDING, and polling the device for updated property ids tells when to ask
 * again. A failure during setup prints a message and ends the process.
 */
#include "hostsession.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "pluginloader.h"
#include "velorresultcodes.h"

namespace {

// The library this build made, or the one ZUNT_PLUGIN_LIBRARY names, so that
// one benchmark program can measure other builds of the plugin side by side.
const char* pluginPath()
{
    const char* other = std::getenv("ZUNT_PLUGIN_LIBRARY");
    // A variable that is set but empty counts as unset.
    return other != nullptr && *other != '\0' ? other : ZUNT_PLUGIN_PATH;
}

const PluginEntryPoints& plugin()
{
    // Loaded on the first call and kept until exit, so the environment variable has no effect
    // after that.
    static PluginLibrary library(pluginPath());
    if (!library.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", pluginPath(), library.error().c_str());
        std::exit(1);
    }
    return library.entry();
}

// Takes the waiting reports; true when `id` was among them.
bool takeReports(VELORBaseDevice* device, std::set<unsigned>& waiting)
{
    // Ids are struck off whatever their result, so a read that failed ends the wait too. A set
    // that is empty on entry gives true at once.
    unsigned ids[512], results[512];
    const unsigned n = device->pollUpdatedProperties(ids, results, 512);
    for (unsigned i = 0; i < n; ++i) {
        waiting.erase(ids[i]);
    }
    return waiting.empty();
}

}  // namespace

void loadPlugin()
{
    plugin();
}

LoadedHandler::LoadedHandler()
{
    if (plugin().queryInterface(u"TORVA", &m_handler) != VELOR_S_OK || m_handler == nullptr) {
        std::fprintf(stderr, "the library gave no protocol handler\n");
        std::exit(1);
    }
}

LoadedHandler::~LoadedHandler()
{
    plugin().releaseInterface(m_handler);
}

HostSession::HostSession()
{
    if (!m_controller.running()) {
        std::fprintf(stderr, "simulated controller: %s\n", m_controller.error().c_str());
        std::exit(1);
    }
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    // Both callbacks are in place before buildDevice, so traffic from the new session finds them.
    m_handler->setTxHandler(&HostSession::transmit, context);
    m_handler->setRxHandler(&HostSession::receive, context);
    m_device = m_handler->buildDevice(u"Torva", u"1", 0);
    if (m_device == nullptr) {
        std::fprintf(stderr, "buildDevice gave no session\n");
        std::exit(1);
    }
}

HostSession::~HostSession()
{
    // Members are destroyed after this body, so the handler is still there to take its device
    // back.
    m_handler->destroyDevice(m_device);
}

unsigned VELOR_STDCALL HostSession::transmit(unsigned context, const unsigned char* data, unsigned length)
{
    HostSession* self = reinterpret_cast<HostSession*>(static_cast<uintptr_t>(context));
    self->m_lastTransmit = std::chrono::steady_clock::now();
    return PtyModbusSlave::transmit(static_cast<unsigned>(reinterpret_cast<uintptr_t>(&self->m_controller)),
                                    data, length);
}

unsigned VELOR_STDCALL HostSession::receive(unsigned context, unsigned char* buffer, unsigned length)
{
    HostSession* self = reinterpret_cast<HostSession*>(static_cast<uintptr_t>(context));
    // Only the call without a buffer is held back; one with a buffer is passed on at any time.
    if (buffer == nullptr && std::chrono::steady_clock::now() - self->m_lastTransmit < kLineDelay)
        return 0;
    return PtyModbusSlave::receive(static_cast<unsigned>(reinterpret_cast<uintptr_t>(&self->m_controller)),
                                   buffer, length);
}

std::vector<unsigned> HostSession::propertyList() const
{
    std::vector<unsigned> ids(4000);
    ids.resize(m_device->getPropertyList(ids.data(), static_cast<unsigned>(ids.size())));
    return ids;
}

void HostSession::readAll(const std::vector<unsigned>& ids)
{
    // Each round asks for all ids again and stops early once none is pending. With 30 s per round,
    // the waiting ends after about 120 s, and the caller is not told what is still pending.
    for (int round = 0; round < 4; ++round) {
        std::set<unsigned> waiting;
        for (unsigned id : ids) {
            VelorVariant v = {};
            if (m_device->getPropertyAspect(id, kAspectValue, &v, 0) == VELOR_E_PENDING)
                waiting.insert(id);
        }
        if (waiting.empty())
            return;
        pollUntil([&] { return takeReports(m_device, waiting); }, std::chrono::seconds(30));
    }
}

bool HostSession::cached(unsigned id) const
{
    VelorVariant age = {};
    return m_device->getPropertyAspect(id, kAspectAge, &age, 0) == VELOR_S_OK && age.value.u32 != kNoAge;
}

PollOutcome HostSession::refresh(unsigned id)
{
    // A report left from the previous exchange (a read reports every
    // property of its block, and the host may have polled halfway through)
    // must not count as this one's.
    std::set<unsigned> none;
    takeReports(m_device, none);
    VelorVariant v = {};
    // Without a pending read there is nothing to wait for; the default outcome has done false,
    // which callers count as a failure.
    if (m_device->getPropertyAspect(id, kAspectValue, &v, GSDP_REFRESH) != VELOR_E_PENDING)
        return PollOutcome{};
    std::set<unsigned> waiting{id};
    PollOutcome out = pollUntil([&] { return takeReports(m_device, waiting); });
    // A report alone is not enough: the value must also read back successfully. After a timeout
    // this get is skipped.
    out.done = out.done && VELOR_SUCCEEDED(m_device->getPropertyAspect(id, kAspectValue, &v, 0));
    return out;
}
