/*
 * Wires a protocol handler to the simulated controller, a scripted link or a line of the test's
 * own, and then builds two sessions on it through Binder. Requests go from a session into the
 * handler's pending queue, from there to the worker and over the link; the controller's record of
 * them is read back through mark and requestsSince. The worker runs on its own thread, so tests
 * wait by polling the queue and the worker's state. Teardown runs in a fixed order, sessions
 * first, then handler, then line.
 */
#include "wiredsessions.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "norbdevicebinder.h"
#include "norbprotocolqueueprocessor.h"

namespace {

// The condition is tested before the deadline, so it is tried at least once even with a timeout of
// 0.
bool waitFor(const std::function<bool()>& condition, unsigned timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

WireRequest decodeRequest(const std::vector<unsigned char>& frame)
{
    WireRequest r;
    // A frame too short for start and count keeps function 0, which neither isRead nor isWrite
    // matches.
    if (frame.size() < 6)
        return r;
    r.function = frame[1];
    r.start = static_cast<unsigned short>(frame[2] << 8 | frame[3]);
    r.count = static_cast<unsigned short>(frame[4] << 8 | frame[5]);
    // The byte count is in frame[6] and the words begin at index 7. Both bounds are needed: one
    // stops at the end of a cut frame, the other before the CRC. With a count of 4, words are
    // taken at 7 and 9, and index 11 is left out.
    if (r.function == 0x10 && frame.size() >= 7)
        for (size_t i = 7; i + 1 < frame.size() && i + 1 < 7u + frame[6]; i += 2)
            r.data.push_back(static_cast<unsigned short>(frame[i] << 8 | frame[i + 1]));
    return r;
}

// The library's sessions, over the test's table when it has one; all else
// as the library's own binder does it.
class WiredSessions::Binder : public NorbSessionBinder {
public:
    explicit Binder(const NorbDevice::TableRows& rows) : m_rows(rows), m_library(norbDeviceBinder()) {}
    VELORBaseDevice* createSession(NorbProtocolHandler* handler, const char16_t* name, const char16_t* options,
                                   DeviceSessionOpenFlags flags) override
    {
        if (m_rows)
            return new NorbDevice(handler, name, options, flags, m_rows);
        return m_library.createSession(handler, name, options, flags);
    }
    unsigned short slaveAddress(VELORBaseDevice* session) override { return m_library.slaveAddress(session); }
    void processRecievedTransactions(VELORBaseDevice* session) override
    {
        m_library.processRecievedTransactions(session);
    }
    void detachSession(VELORBaseDevice* session) override { m_library.detachSession(session); }

private:
    NorbDevice::TableRows m_rows;
    NorbSessionBinder& m_library;
};

class WiredSessions::Handler : public NorbProtocolHandler {
public:
    explicit Handler(NorbSessionBinder* binder) : NorbProtocolHandler(u"TORVA", binder) {}
    bool busyWith(unsigned short slave)
    {
        // The queue is asked before the worker because requests move from the one to the other;
        // asked the other way round, a request changing over in between could be missed. There may
        // be no queue processor yet.
        return pendingQueue().isSlaveInQueue(slave) || (queueProcessor() && queueProcessor()->isServing(slave));
    }
    bool queued(unsigned short slave) { return pendingQueue().isSlaveInQueue(slave); }
};

WiredSessions::WiredSessions(const NorbDevice::TableRows& rows)
    : m_binder(new Binder(rows)), m_handler(new Handler(m_binder.get()))
{
    EXPECT_TRUE(m_controller.running()) << m_controller.error();
    m_controller.install(m_handler.get());
    buildSessions();
}

WiredSessions::WiredSessions(const NorbDevice::TableRows& rows, ScriptedLink& link)
    : m_binder(new Binder(rows)), m_handler(new Handler(m_binder.get()))
{
    // The controller member exists here too but is not connected, so mark and requestsSince do not
    // see this link's requests.
    link.install(m_handler.get());
    buildSessions();
}

WiredSessions::WiredSessions(const NorbDevice::TableRows& rows, WiredLine& line)
    : m_binder(new Binder(rows)), m_handler(new Handler(m_binder.get())), m_line(&line)
{
    EXPECT_TRUE(m_controller.running()) << m_controller.error();
    line.connect(m_controller, m_handler.get());
    buildSessions();
}

// Runs after the link is in place. The option string gives the slave address, and the literal 1 in
// settle and 2 in holdWorker must match it.
void WiredSessions::buildSessions()
{
    m_device = static_cast<NorbDevice*>(m_handler->buildDevice(u"Torva", u"1", 0));
    m_absent = static_cast<NorbDevice*>(m_handler->buildDevice(u"Absent", u"2", 0));
}

NorbDevice* WiredSessions::takeDevice()
{
    NorbDevice* device = m_device;
    // With the pointer cleared, the destructor leaves the session to the caller; a second call
    // returns null.
    m_device = nullptr;
    return device;
}

WiredSessions::~WiredSessions()
{
    m_handler->destroyDevice(m_absent);
    if (m_device != nullptr)
        m_handler->destroyDevice(m_device);
    // Reset by hand because members die in reverse order of declaration: the controller would
    // otherwise go before the handler that still talks to it. The binder, declared first, outlives
    // both.
    m_handler.reset();
    if (m_line != nullptr)
        m_line->disconnect();
}

void WiredSessions::holdWorker()
{
    unsigned first = 0;
    // Any property will do, so the first one listed is taken.
    ASSERT_EQ(m_absent->getPropertyList(&first, 1), 1u);
    VelorVariant v = {};
    // A raw refresh queues one read of its own, whatever the table holds.
    ASSERT_EQ(m_absent->getPropertyAspect(first, ASP_RawRegister | 0x1000, &v, GSDP_REFRESH), 0u);
    // Having left the queue, the read is with the worker. A failed ASSERT only returns from this
    // function, so the calling test runs on.
    ASSERT_TRUE(waitFor([&] { return !m_handler->queued(2); }, 15000)) << "the worker never took the read";
}

bool WiredSessions::settle(unsigned timeoutMs)
{
    // Twice, a moment apart: a processing may queue what the worker takes
    // next between the two questions.
    auto idle = [&] { return !m_handler->busyWith(1); };
    // The comma expression sleeps and yields true, so the second wait runs only if the first
    // succeeded.
    return waitFor(idle, timeoutMs) && (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true) &&
           waitFor(idle, timeoutMs);
}

size_t WiredSessions::mark() const
{
    return m_controller.requests().size();
}

std::vector<WireRequest> WiredSessions::requestsSince(size_t mark) const
{
    std::vector<WireRequest> out;
    // One copy is taken up front, so the loop's bound stays put while more requests arrive. A mark
    // at the end gives an empty list.
    const std::vector<std::vector<unsigned char>> all = m_controller.requests();
    for (size_t i = mark; i < all.size(); ++i)
        out.push_back(decodeRequest(all[i]));
    return out;
}
