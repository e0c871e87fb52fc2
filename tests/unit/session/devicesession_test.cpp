// The session object: names and options, the slave address, the property
// and aspect lists, and what the device interface does with bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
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

void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    for (unsigned id = 0x70; id < 0x70 + 12; ++id)
        addTestRow(t, id, RO)->addAddress(live, static_cast<unsigned short>(0x1000 + id - 0x70), 0xFFFF);
    addTestRow(t, 0x90, WO);
}

std::u16string text(const char16_t* s)
{
    return s != nullptr ? std::u16string(s) : std::u16string(u"<null>");
}

TEST(DeviceSession, SlaveAddressIsTheLeadingDecimalNumber)
{
    struct Case {
        const char16_t* options;
        unsigned short slave;
    } cases[] = {
        {u"17", 17}, {u" 17abc", 17}, {u"abc", 0}, {u"", 0}, {u"70000", 70000 & 0xFFFF}, {u"-1", 0xFFFF}, {nullptr, 0},
    };
    for (const Case& c : cases) {
        PendingQueueProbe handler;
        NorbDevice d(&handler, u"n", c.options, 0, rows);
        EXPECT_EQ(d.getSlaveAddress(), c.slave) << std::string(text(c.options).begin(), text(c.options).end());
    }
}

TEST(DeviceSession, NamesAreCutToThirtyCharacters)
{
    PendingQueueProbe handler;
    const std::u16string forty(40, u'n');
    NorbDevice d(&handler, forty.c_str(), nullptr, 0x5A5A, rows);
    EXPECT_EQ(text(d.getDeviceName()), std::u16string(30, u'n'));
    EXPECT_EQ(text(d.getProtoOptions()), u"");
    EXPECT_EQ(d.getCreationFlags(), 0x5A5Au) << "kept as given, no bit interpreted";
    EXPECT_EQ(d.getParentProtocol(), &handler);

    d.setDeviceName(u"controller", 5);
    EXPECT_EQ(text(d.getDeviceName()), u"contr");
    d.setDeviceName(nullptr, 5);
    EXPECT_EQ(text(d.getDeviceName()), u"contr");
    // A name without terminator is read no further than the length given.
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    d.setDeviceName(unterminated, 3);
    EXPECT_EQ(text(d.getDeviceName()), u"abc");
}

TEST(DeviceSession, PropertyAndAspectLists)
{
    SessionRig rig(rows);
    NorbDevice& d = rig.device();
    unsigned count = 0;
    EXPECT_EQ(d.getNumProperties(&count), 0u);
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(d.getNumProperties(nullptr), VELOR_E_INVALID_ARGUMENT);

    std::vector<unsigned> ids(20, 0xEE);
    EXPECT_EQ(d.getPropertyList(ids.data(), 10), 10u);
    EXPECT_EQ(ids[0], 0x70u);
    EXPECT_EQ(ids[9], 0x79u);
    EXPECT_EQ(ids[10], 0xEEu);
    EXPECT_EQ(d.getPropertyList(ids.data(), 20), 13u);
    EXPECT_EQ(ids[13], 0xEEu);
    EXPECT_EQ(d.getPropertyList(nullptr, 10), 0u);

    std::vector<unsigned> aspects(8, 0xEE);
    EXPECT_EQ(d.getAspectList(0x70, aspects.data(), 3), 3u);
    EXPECT_EQ(aspects, (std::vector<unsigned>{1, 2, 23, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(d.getAspectList(0x70, aspects.data(), 8), 7u);
    EXPECT_EQ(aspects.back(), 0xEEu);
    EXPECT_EQ(d.getAspectList(0x999, aspects.data(), 8), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(d.getAspectList(0x70, nullptr, 8), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(d.getAspectList(0x70, nullptr, 0), 0u);

    count = 99;
    EXPECT_EQ(d.getNumAspects(0x999, &count), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(d.getNumAspects(0x70, &count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(d.getNumAspects(0x70, nullptr), VELOR_E_INVALID_ARGUMENT);
}

// Whatever ids, aspects, flags and value forms a host passes, the device
// writes only into the value it was given and into buffers within their
// stated capacity (AddressSanitizer watches the rest).
TEST(DeviceSession, NothingOutsideTheCallersArraysIsTouched)
{
    SessionRig rig(rows);
    NorbDevice& d = rig.device();
    const unsigned ids[] = {0, 0x70, 0x7B, 0x90, 0x999, 0xFFFFFFFF};
    const unsigned aspects[] = {0, 1, 2, 17, 18, 19, 22, 23, 25, 26, 0x10000000, 0x10001000, 0xFFFFFFFF};
    const GetSetDevicePropertyFlags flags[] = {0, 1, 2, 3, 4, 0x10, 0xFFFFFFFF};
    struct Guarded {
        unsigned char before[16];
        VelorVariant value;
        unsigned char after[16];
    };
    for (unsigned id : ids)
        for (unsigned aspect : aspects)
            for (GetSetDevicePropertyFlags f : flags)
                for (unsigned capacity : {0u, 1u, 3u, 64u}) {
                    Guarded g;
                    std::memset(&g, 0xA5, sizeof(g));
                    std::vector<unsigned char> buffer(capacity + 8, 0xA5);
                    kzw_set_words(&g.value, VVT_BUFFER, capacity, 0);
                    void* p = buffer.data();
                    std::memcpy(&g.value.value.bytes[4], &p, 4);
                    d.getPropertyAspect(id, aspect, &g.value, f);
                    d.setPropertyAspect(id, aspect, &g.value, f);
                    for (unsigned char c : g.before)
                        ASSERT_EQ(c, 0xA5);
                    for (unsigned char c : g.after)
                        ASSERT_EQ(c, 0xA5);
                    for (size_t i = capacity; i < buffer.size(); ++i)
                        ASSERT_EQ(buffer[i], 0xA5) << "id " << id << " aspect " << aspect << " capacity " << capacity;
                    // A buffer value whose pointer is null.
                    kzw_set_words(&g.value, VVT_BUFFER, capacity, 0);
                    d.getPropertyAspect(id, aspect, &g.value, f);
                }
    // The list functions with capacities of 0 and null arrays.
    unsigned one = 0xEE;
    for (unsigned id : ids) {
        EXPECT_EQ(d.getAspectList(id, &one, 0), (id == 0x70 || id == 0x7B || id == 0x90) ? 0u : VELOR_E_UNKNOWN_PROPERTY)
            << id;
        d.getNumAspects(id, nullptr);
        d.clearPropertyCache(id);
    }
    EXPECT_EQ(one, 0xEEu);
    EXPECT_EQ(d.getPropertyList(&one, 0), 0u);
    EXPECT_EQ(one, 0xEEu);
    EXPECT_EQ(d.getPropertyAspect(0x70, 1, nullptr, 0), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(d.setPropertyAspect(0x70, 1, nullptr, 0), VELOR_E_INVALID_ARGUMENT);
}

// ---- a session deleted by the host from inside its own link function ----

constexpr unsigned LIVE_A = 0x71;  // 0x1001
constexpr unsigned LIVE_B = 0x72;  // 0x1021, another block
constexpr unsigned NIBBLE = 0x73;  // 0x2058 and 0x3026, bits 4 to 7: a merging write

void linkRows(PropertyTable& t)
{
    addTestRow(t, LIVE_A, RO)->addAddress(t.segment(SEG_1000, 0), 0x1001, 0xFFFF);
    addTestRow(t, LIVE_B, RO)->addAddress(t.segment(SEG_1020, 0), 0x1021, 0xFFFF).setPriority(5);
    addTestRow(t, NIBBLE, RW)->addAddress(t.segment(SEG_2000, 0), 0x2058, 0xF0).addAddress(t.segment(SEG_3000, 0), 0x3026, 0xF0);
}

// Slave 1 answers every read with 0x0012 in each register and every write;
// the other slaves are silent.
Exchange answerSlaveOne(const Bytes& request)
{
    if (request[0] != 1)
        return Exchange::silence();
    const uint16_t start = static_cast<uint16_t>(request[2] << 8 | request[3]);
    const uint16_t count = static_cast<uint16_t>(request[4] << 8 | request[5]);
    if (request[1] == 0x10)
        return Exchange::reply(writeReply(1, start, count));
    return Exchange::reply(readReply(1, std::vector<uint16_t>(count, 0x0012)));
}

// The host's transmit function in front of a scripted link: at the first
// request that `deletesAt` picks, it deletes the session (through its
// virtual destructor, as a host does) and answers `result` instead of
// passing the request on.  Until it is armed it keeps the worker on the
// first request of slave 2 (WiredSessions::holdWorker), and then fails
// slave 2's requests at once.
class DeletingTransmit {
public:
    DeletingTransmit(ScriptedLink& link, VELORProtocolHandlerInterface* handler) : m_link(link)
    {
        handler->setTxHandler(&DeletingTransmit::transmit, static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    }
    void arm(NorbDevice* victim, std::function<bool(const Bytes&)> deletesAt, unsigned result)
    {
        m_deletesAt = std::move(deletesAt);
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
        m_victim = nullptr;
        delete victim;
        return m_result == kPassOn ? passed : m_result;
    }

public:
    static constexpr unsigned kPassOn = 0;

private:
    ScriptedLink& m_link;
    std::function<bool(const Bytes&)> m_deletesAt;
    unsigned m_result = kPassOn;
    std::atomic<NorbDevice*> m_victim{nullptr};
    std::atomic<bool> m_armed{false};
    size_t m_deletedAt = 0;
};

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
    // along, its reads being the replacement's.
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
        ScriptedLink link;
        link.setResponder(answerSlaveOne);
        WiredSessions wired(linkRows, link);
        NorbDevice* doomed = wired.takeDevice();
        NorbProtocolHandler* handler = static_cast<NorbProtocolHandler*>(doomed->getParentProtocol());
        VelorVariant v = {};
        if (c.replaced) {
            // What it merges into is read while it is still registered.
            for (unsigned short reg : {0x3026, 0x2058})
                ASSERT_EQ(doomed->getPropertyAspect(NIBBLE, ASP_RawRegister | reg, &v, GSDP_REFRESH), VELOR_S_OK);
            ASSERT_TRUE(wired.settle());
        }
        VELORBaseDevice* successor = c.replaced ? handler->buildDevice(u"Torva", u"1", 0) : nullptr;
        DeletingTransmit transmit(link, handler);
        wired.holdWorker();
        transmit.arm(doomed, c.deletesAt, c.result);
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

        // The worker and the link go on serving a session of the slave.
        VELORBaseDevice* next = successor != nullptr ? successor : handler->buildDevice(u"Torva", u"1", 0);
        ASSERT_NE(next, nullptr);
        EXPECT_LT(getWhenReady(next, LIVE_A, v), 0x80000000u);
        EXPECT_EQ(kzw_low_word(&v), 0x0012u);
        EXPECT_EQ(handler->destroyDevice(next), 0u);
    }
}

}  // namespace
