// A session deleted by the host from inside its own link function, on the
// worker thread: it leaves its handler at once, and nothing of it is touched
// or sent again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "hostpolling.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "scriptedlink.h"
#include "sessionrig.h"
#include "velorresultcodes.h"
#include "wiredsessions.h"

namespace {

constexpr unsigned LIVE_A = 0x71;  // 0x1001
constexpr unsigned LIVE_B = 0x72;  // 0x1021, another block
constexpr unsigned NIBBLE = 0x73;  // 0x2058 and 0x3026, bits 4 to 7: a merging write
constexpr unsigned WHOLE = 0x74;   // 0x2043, the whole register: a write of its own

void linkRows(PropertyTable& t)
{
    addTestRow(t, LIVE_A, RO)->addAddress(t.segment(SEG_1000, 0), 0x1001, 0xFFFF);
    addTestRow(t, LIVE_B, RO)->addAddress(t.segment(SEG_1020, 0), 0x1021, 0xFFFF).setPriority(5);
    addTestRow(t, NIBBLE, RW)->addAddress(t.segment(SEG_2000, 0), 0x2058, 0xF0).addAddress(t.segment(SEG_3000, 0), 0x3026, 0xF0);
    addTestRow(t, WHOLE, RW)->addAddress(t.segment(SEG_2000, 0), 0x2043, 0xFFFF);
}

// Slave 1 answers every read with 0x0012 in each register and every write;
// the other slaves are silent.
Exchange answerSlaveOne(const Bytes& request)
{
    return answerAsSlave(request, 1, 0x0012);
}

// The host's transmit function in front of a scripted link: at the first
// request that `deletesAt` picks, it runs `beforeDelete` (if any), deletes
// the session (through its virtual destructor, as a host does) and answers
// `result` instead of passing the request on.  Until it is armed it keeps
// the worker on the first request of slave 2 (WiredSessions::holdWorker),
// and then fails slave 2's requests at once.
class DeletingTransmit {
public:
    DeletingTransmit(ScriptedLink& link, VELORProtocolHandlerInterface* handler) : m_link(link)
    {
        handler->setTxHandler(&DeletingTransmit::transmit, static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    }
    void arm(NorbDevice* victim, std::function<bool(const Bytes&)> deletesAt, unsigned result,
             std::function<void()> beforeDelete = std::function<void()>())
    {
        m_deletesAt = std::move(deletesAt);
        m_beforeDelete = std::move(beforeDelete);
        m_result = result;
        m_victim = victim;
        m_armed = true;
    }
    bool deleted() const { return m_victim.load() == nullptr; }
    // The requests of slave 1 from the one that deleted on.
    std::vector<Bytes> fromTheDelete() const
    {
        std::vector<Bytes> out;
        const std::vector<Bytes> all = m_link.requests();
        for (size_t i = m_deletedAt; i < all.size(); ++i)
            if (all[i][0] == 1)
                out.push_back(all[i]);
        return out;
    }

private:
    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length)
    {
        return reinterpret_cast<DeletingTransmit*>(static_cast<uintptr_t>(context))->onTransmit(data, length);
    }
    unsigned onTransmit(const unsigned char* data, unsigned length)
    {
        if (data[0] == 2) {
            while (!m_armed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return VELOR_E_FAIL;
        }
        const unsigned passed = ScriptedLink::transmit(static_cast<unsigned>(reinterpret_cast<uintptr_t>(&m_link)),
                                                       data, length);
        NorbDevice* victim = m_victim.load();
        if (victim == nullptr || !m_deletesAt(Bytes(data, data + length)))
            return passed;
        m_deletedAt = m_link.requests().size() - 1;
        if (m_beforeDelete)
            m_beforeDelete();
        m_victim = nullptr;
        delete victim;
        return m_result == kPassOn ? passed : m_result;
    }

public:
    static constexpr unsigned kPassOn = 0;

private:
    ScriptedLink& m_link;
    std::function<bool(const Bytes&)> m_deletesAt;
    std::function<void()> m_beforeDelete;
    unsigned m_result = kPassOn;
    std::atomic<NorbDevice*> m_victim{nullptr};
    std::atomic<bool> m_armed{false};
    size_t m_deletedAt = 0;
};

// The session of slave 1 in the test's hands, on a scripted slave 1 that
// answers everything (answerSlaveOne) behind wired sessions.
struct DoomedSession {
    DoomedSession() : wired(linkRows, link), doomed(wired.takeDevice())
    {
        link.setResponder(answerSlaveOne);
        handler = static_cast<NorbProtocolHandler*>(doomed->getParentProtocol());
    }
    ScriptedLink link;
    WiredSessions wired;
    NorbDevice* doomed;
    NorbProtocolHandler* handler = nullptr;
};

// The worker and the link go on serving a session of slave 1 once the
// doomed one is gone: `successor` when another replaced it, else a new one.
void expectSlaveOneServedAgain(NorbProtocolHandler* handler, VELORBaseDevice* successor)
{
    VELORBaseDevice* next = successor != nullptr ? successor : handler->buildDevice(u"Torva", u"1", 0);
    ASSERT_NE(next, nullptr);
    VelorVariant v = {};
    EXPECT_LT(getWhenReady(next, LIVE_A, v), 0x80000000u);
    EXPECT_EQ(kzw_low_word(&v), 0x0012u);
    EXPECT_EQ(handler->destroyDevice(next), 0u);
}

bool firstOfSlaveOne(const Bytes& request)
{
    return request[0] == 1;
}
bool writeOfSlaveOne(const Bytes& request)
{
    return request[0] == 1 && request[1] == 0x10;
}

TEST(DeviceSessionDeletedInItsLinkFunction, NothingOfItIsTouchedAndItsRequestIsNotSentAgain)
{
    // Whatever the transmit function answers after the delete, the request
    // in flight ends there: a second attempt would build a merging write's
    // data from the freed session, and the processing of a reply would run
    // on it.  The session's other pending work goes with it; a session that
    // another has replaced under its slave address takes only its writes
    // along, its reads being the replacement's.  (A session replaced before
    // its set merges nothing: the reads queued for its write go to its
    // replacement, so it never has a word read since.  The replacement comes
    // in the link function here, once the reads have been processed.)
    const struct {
        const char* name;
        bool write;  // a set of NIBBLE, else gets of LIVE_A and LIVE_B
        bool replaced;
        std::function<bool(const Bytes&)> deletesAt;
        unsigned result;
    } cases[] = {
        {"read, passed on", false, false, firstOfSlaveOne, DeletingTransmit::kPassOn},
        {"read, transmit fails", false, false, firstOfSlaveOne, VELOR_E_FAIL},
        {"merging write, passed on", true, false, writeOfSlaveOne, DeletingTransmit::kPassOn},
        {"merging write, transmit fails", true, false, writeOfSlaveOne, VELOR_E_FAIL},
        {"replaced session's merging write, transmit fails", true, true, writeOfSlaveOne, VELOR_E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoomedSession s;
        ScriptedLink& link = s.link;
        WiredSessions& wired = s.wired;
        NorbDevice* doomed = s.doomed;
        NorbProtocolHandler* handler = s.handler;
        VelorVariant v = {};
        VELORBaseDevice* successor = nullptr;
        DeletingTransmit transmit(link, handler);
        wired.holdWorker();
        std::function<void()> replace;
        if (c.replaced)
            replace = [&] { successor = handler->buildDevice(u"Torva", u"1", 0); };
        transmit.arm(doomed, c.deletesAt, c.result, replace);
        if (c.write) {
            kzw_set_uint8(&v, 5);
            ASSERT_EQ(doomed->setPropertyAspect(NIBBLE, 1, &v, 0), VELOR_S_OK);
        } else {
            ASSERT_EQ(doomed->getPropertyAspect(LIVE_A, 1, &v, 0), VELOR_E_PENDING);
            ASSERT_EQ(doomed->getPropertyAspect(LIVE_B, 1, &v, 0), VELOR_E_PENDING);
        }
        ASSERT_TRUE(wired.settle());
        ASSERT_TRUE(transmit.deleted());
        EXPECT_EQ(handler->getDeviceBySlaveAddress(1), successor);
        ASSERT_EQ(successor != nullptr, c.replaced);
        const std::vector<Bytes> sent = transmit.fromTheDelete();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(std::count(sent.begin(), sent.end(), sent.front()), 1) << "the request in flight is not sent again";
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_TRUE(c.replaced && sent[i][1] == 0x04) << "request " << i << " after the delete";
        if (successor != nullptr) {
            // The dropped write is nobody's to report: the successor never
            // asked for it.
            unsigned ids[64], codes[64];
            const unsigned n = successor->pollUpdatedProperties(ids, codes, 64);
            EXPECT_EQ(std::count(codes, codes + n, VELOR_E_NO_SOURCE), 0);
        }
        expectSlaveOneServedAgain(handler, successor);
    }
}

// The host's link functions in front of a scripted link, for a delete
// inside the drain before a transmit: the transmit function fails the first
// `failures` requests of slave 1; at the count query after them (the drain
// before the next attempt's transmit) the receive function deletes the
// session, through its virtual destructor as a host does, and answers that
// nothing is waiting.  That count query first waits until the host thread
// is out of the session (hostIsDone).
class DeletingCountQuery {
public:
    DeletingCountQuery(ScriptedLink& link, VELORProtocolHandlerInterface* handler, NorbDevice* victim,
                       unsigned failures)
        : m_link(link), m_victim(victim), m_failures(failures)
    {
        const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
        handler->setTxHandler(&DeletingCountQuery::transmit, context);
        handler->setRxHandler(&DeletingCountQuery::receive, context);
    }
    void hostIsDone() { m_hostDone = true; }
    bool deleted() const { return m_victim.load() == nullptr; }
    // Every transmit of slave 1's requests, the failed ones included.
    unsigned transmitsOfSlaveOne() const { return m_transmits.load(); }

private:
    static DeletingCountQuery* of(unsigned context)
    {
        return reinterpret_cast<DeletingCountQuery*>(static_cast<uintptr_t>(context));
    }
    unsigned linkContext() const { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(&m_link)); }
    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length)
    {
        DeletingCountQuery* self = of(context);
        if (data[0] == 1 && self->m_transmits++ < self->m_failures)
            return VELOR_E_FAIL;
        return ScriptedLink::transmit(self->linkContext(), data, length);
    }
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length)
    {
        DeletingCountQuery* self = of(context);
        NorbDevice* victim = self->m_victim.load();
        if (buffer == nullptr && victim != nullptr && self->m_transmits.load() == self->m_failures) {
            while (!self->m_hostDone)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            self->m_victim = nullptr;
            delete victim;
            return 0;
        }
        return ScriptedLink::receive(self->linkContext(), buffer, length);
    }

    ScriptedLink& m_link;
    std::atomic<NorbDevice*> m_victim;
    const unsigned m_failures;
    std::atomic<unsigned> m_transmits{0};
    std::atomic<bool> m_hostDone{false};
};

TEST(DeviceSessionDeletedInItsLinkFunction, DeletedDuringTheDrainBeforeATransmitItsRequestIsNotSent)
{
    // The line is drained right before each transmit; a host that deletes
    // the session from inside that drain's count query must not see the
    // session's write go out afterwards, in the first attempt or in the
    // second one after a failed transmit.
    const struct {
        const char* name;
        unsigned failures;  // failed transmits before the drain that deletes
    } cases[] = {
        {"first attempt", 0},
        {"second attempt, after the first transmit failed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoomedSession s;
        DeletingCountQuery line(s.link, s.handler, s.doomed, c.failures);
        VelorVariant v = {};
        kzw_set_uint16(&v, 0x0107);
        ASSERT_EQ(s.doomed->setPropertyAspect(WHOLE, 1, &v, 0), VELOR_S_OK);
        line.hostIsDone();
        ASSERT_TRUE(s.wired.settle());
        ASSERT_TRUE(line.deleted());
        EXPECT_EQ(line.transmitsOfSlaveOne(), c.failures) << "the write went out after its session was deleted";
        EXPECT_EQ(s.handler->getDeviceBySlaveAddress(1), nullptr);
        expectSlaveOneServedAgain(s.handler, nullptr);
    }
}

}  // namespace
