// Writing property values through a session over a small table, with the
// handler's pending queue inspected: what is queued, in which order and at
// which priority, which values are refused, what is invalidated, and how the
// write actions reach their registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbwritefilters.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

typedef std::vector<unsigned char> Bytes;
typedef std::vector<std::pair<unsigned, unsigned>> Reports;

constexpr unsigned WHOLE = 0x61;      // 0x2043 and 0x3011, whole registers
constexpr unsigned NIBBLE = 0x62;     // 0x2058 and 0x3026, bits 4 to 7
constexpr unsigned LOWNIB = 0x63;     // the same registers, bits 0 to 3
constexpr unsigned LIVE = 0x64;       // read only, 0x1004
constexpr unsigned LIVE_RW = 0x65;    // writable, but only a pool in 0x1000
constexpr unsigned DEPENDENT = 0x67;  // 0x1026, depends on WHOLE and VSCALED
constexpr unsigned SCALED = 0x68;     // 0x2044 and 0x3012, tenths
constexpr unsigned VSCALED = 0x69;    // 0x2045 and 0x3013, by the system voltage
constexpr unsigned VOLT = 0x20029;    // 0x1000 bits 0 to 3
constexpr unsigned URGENT = 100000;

int descriptionStub(unsigned int, char16_t*, unsigned int)
{
    return 0;
}

void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    const DataSegment* first = t.segment(SEG_2000, 0);
    const DataSegment* second = t.segment(SEG_3000, 0);
    addTestRow(t, WHOLE, RW)->addAddress(first, 0x2043, 0xFFFF).addAddress(second, 0x3011, 0xFFFF);
    addTestRow(t, NIBBLE, RW)->addAddress(first, 0x2058, 0xF0).addAddress(second, 0x3026, 0xF0);
    addTestRow(t, LOWNIB, RW)->addAddress(first, 0x2058, 0x0F).addAddress(second, 0x3026, 0x0F);
    addTestRow(t, LIVE, RO)->addAddress(live, 0x1004, 0xFFFF);
    addTestRow(t, LIVE_RW, RW)->addAddress(live, 0x1005, 0xFFFF);
    addTestRow(t, DEPENDENT, RO)
        ->addAddress(t.segment(SEG_1020, 0), 0x1026, 0xFFFF)
        .addDependsOnProperty(WHOLE)
        .addDependsOnProperty(VSCALED);
    PropertyEntry* scaled = addTestRow(t, SCALED, RW, VVT_FLOAT32);
    scaled->addAddress(first, 0x2044, 0xFFFF).addAddress(second, 0x3012, 0xFFFF);
    scaled->scaling().addUniqueFactor(new ScalingDivider(10));
    PropertyEntry* vscaled = addTestRow(t, VSCALED, RW, VVT_FLOAT32);
    vscaled->addAddress(first, 0x2045, 0xFFFF).addAddress(second, 0x3013, 0xFFFF);
    vscaled->scaling().addUniqueFactor(new ScalingVoltDependent(ScalingVoltDependent::NoPrescale));
    addTestRow(t, VOLT, RO)->addAddress(live, 0x1000, 0x0F);
    // The action registers and the action properties without registers.
    addTestRow(t, PROP_ActionCode, RW, VVT_UINT8, 6000)
        ->addAddress(first, 0x2066, 0xFFFF)
        .addAddress(t.segment(SEG_1F30, 0), 0x1F32, 0xFFFF);
    addTestRow(t, PROP_Command, WO)->addAddress(t.segment(SEG_1F23, 0), 0x1F23, 0xFFFF).setPriority(40);
    for (unsigned action = 0x204; action <= 0x20B; ++action)
        addTestRow(t, action, WO, VVT_UINT8);
    addTestRow(t, PROP_RegModeState, RO, VVT_ENUM32)->addAddress(live, 0x100D, 0xC0);
    addTestRow(t, PROP_CapacitySetting, RW)->addAddress(first, 0x205E, 0xFF).addAddress(second, 0x302C, 0xFF);
    addTestRow(t, PROP_SOCCapacity, RW)->addAddress(first, 0x2071, 0xFF, 0x20CF, 0xFF);
    addTestRow(t, PROP_SOCCounter, RW, VVT_UINT8)->addAddress(first, 0x207A, 0xFF);
}

// What the worker would see of a transaction.
struct Seen {
    bool read;
    unsigned short start;
    unsigned short count;
    unsigned priority;
    Bytes data;

    bool operator==(const Seen& o) const
    {
        return read == o.read && start == o.start && count == o.count && priority == o.priority && data == o.data;
    }
};

std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    os << (s.read ? "R " : "W ") << std::hex << s.start << "/" << std::dec << s.count << " @" << s.priority
       << " [";
    for (unsigned char b : s.data)
        os << std::hex << int(b) << " ";
    return os << "]";
}

Seen R(unsigned short start, unsigned short count, unsigned priority)
{
    return Seen{true, start, count, priority, {}};
}
Seen W(unsigned short start, unsigned priority, Bytes data = {})
{
    return Seen{false, start, 1, priority, data};
}

class DeviceWrite : public ::testing::Test {
protected:
    DeviceWrite() : rig(rows) {}

    unsigned set(unsigned id, VelorVariant value, GetSetDevicePropertyFlags flags = 0, unsigned aspect = 1)
    {
        return rig.device().setPropertyAspect(id, aspect, &value, flags);
    }
    // The pending transactions of the session in the order the worker takes
    // them (the queue keeps the next one at its back).
    std::vector<Seen> served()
    {
        TakenTransactions fresh = rig.takePending();
        std::swap(taken, fresh);  // the earlier ones go with `fresh`
        std::vector<Seen> out;
        for (auto it = taken.list().rbegin(); it != taken.list().rend(); ++it)
            out.push_back(Seen{(*it)->isRead(), (*it)->address(), (*it)->sizeRequested(), (*it)->priority(),
                               (*it)->payloadData()});
        return out;
    }
    DeviceTransaction* takenInServedOrder(size_t i) { return taken.list()[taken.size() - 1 - i]; }
    void readAndServe(unsigned id)
    {
        VelorVariant v = {};
        rig.get(id, v, GSDP_REFRESH);
        rig.serveAll();
        rig.poll();
    }
    bool cached(unsigned id) { return rig.device().determineAge(id, 0) != 0xFFFFFFFFu; }
    // The command write queued for an action: urgent, its action code's write
    // as its child, so that it goes out only once the code is written; both
    // report the ids of both registers.  Then the code's read-back.
    void expectActionTree(const std::vector<Seen>& seen, unsigned char code)
    {
        EXPECT_EQ(seen, (std::vector<Seen>{W(0x1F23, URGENT, {0x00, 0x67}), R(0x2060, 16, 10)}));
        if (seen.size() != 2)
            return;
        DeviceTransaction* command = takenInServedOrder(0);
        ASSERT_EQ(command->childCount(), 1u);
        const DeviceTransaction* codeWrite = command->child(0);
        EXPECT_FALSE(codeWrite->isRead());
        EXPECT_EQ(codeWrite->address(), 0x2066);
        EXPECT_EQ(codeWrite->payloadData(), (Bytes{0x00, code}));
        EXPECT_EQ(codeWrite->getProperties(), std::vector<unsigned>{PROP_ActionCode});
        EXPECT_EQ(command->getProperties(), (std::vector<unsigned>{PROP_Command, PROP_ActionCode}));
    }

    SessionRig rig;
    TakenTransactions taken;
};

TEST_F(DeviceWrite, WholeRegistersAreWrittenSecondCopyFirstThenReadBack)
{
    EXPECT_EQ(set(WHOLE, varU16(0x0107)), VELOR_S_OK);
    EXPECT_EQ(served(), (std::vector<Seen>{W(0x3011, 10, {0x01, 0x07}), W(0x2043, 10, {0x01, 0x07}),
                                           R(0x2040, 16, 10)}));

    // Urgent writes, never an urgent read-back: it still comes after them.
    EXPECT_EQ(set(WHOLE, varU16(0x0107), GSDP_URGENT), VELOR_S_OK);
    EXPECT_EQ(served(), (std::vector<Seen>{W(0x3011, URGENT, {0x01, 0x07}), W(0x2043, URGENT, {0x01, 0x07}),
                                           R(0x2040, 16, 10)}));
}

TEST_F(DeviceWrite, SharedRegisterIsReadBeforeItsWriteAndMergedWhenSent)
{
    EXPECT_EQ(set(NIBBLE, varU8(5)), VELOR_S_OK);
    // Each read one step above its write: both reads go first.
    EXPECT_EQ(served(), (std::vector<Seen>{R(0x3020, 16, 11), R(0x2050, 16, 11), W(0x3026, 10), W(0x2058, 10),
                                           R(0x2050, 16, 10)}));
    // Each write names its read, which a later write of the register that
    // raises it takes along.
    EXPECT_EQ(takenInServedOrder(2)->precedingRead(), takenInServedOrder(0)->getTransactionID());
    EXPECT_EQ(takenInServedOrder(3)->precedingRead(), takenInServedOrder(1)->getTransactionID());
    // The writes carry no data of their own: it is merged when they are
    // sent, into the words their reads brought.
    rig.setRegisters(0x3026, {0x1234});
    rig.setRegisters(0x2058, {0xABCD});
    TakenTransactions reads;
    reads.list() = {takenInServedOrder(0), takenInServedOrder(1)};
    for (DeviceTransaction* t : reads.list())
        rig.answer(t);
    taken.list().erase(taken.list().end() - 2, taken.list().end());  // handed on to `reads`
    rig.finish(reads);
    DeviceTransaction* w3 = takenInServedOrder(0);
    ASSERT_EQ(w3->buildPacketData(), 0u);
    EXPECT_EQ(Bytes(w3->packetData().begin() + 7, w3->packetData().end() - 2), (Bytes{0x12, 0x54}));
    DeviceTransaction* w2 = takenInServedOrder(1);
    ASSERT_EQ(w2->buildPacketData(), 0u);
    EXPECT_EQ(Bytes(w2->packetData().begin() + 7, w2->packetData().end() - 2), (Bytes{0xAB, 0x5D}));

    // Urgent: every pair at the urgent priority, each read straight before
    // its write; the read-back after them.
    EXPECT_EQ(set(NIBBLE, varU8(5), GSDP_URGENT), VELOR_S_OK);
    EXPECT_EQ(served(), (std::vector<Seen>{R(0x3020, 16, URGENT), W(0x3026, URGENT), R(0x2050, 16, URGENT),
                                           W(0x2058, URGENT), R(0x2050, 16, 10)}));
}

TEST_F(DeviceWrite, MergeTakesOnlyAWordReadOrWrittenSinceTheSet)
{
    // The session knows both copies of the shared register: GSET (NIBBLE) 1,
    // LSET (LOWNIB) 2.  Then LSET is changed to 7 at the controller's panel.
    rig.setRegisters(0x2058, {0x0012});
    rig.setRegisters(0x3026, {0x0012});
    readAndServe(NIBBLE);
    VelorVariant raw = {};
    rig.device().getPropertyAspect(NIBBLE, ASP_RawRegister | 0x3026, &raw, GSDP_REFRESH);
    rig.serveAll();
    rig.poll();
    rig.setRegisters(0x2058, {0x0017});
    rig.setRegisters(0x3026, {0x0017});

    // GSET is set to 5; the reads before its writes time out, the read-back
    // comes through.
    EXPECT_EQ(set(NIBBLE, varU8(5)), VELOR_S_OK);
    unsigned reads = 0;
    const std::vector<SessionRig::Sent> sent = rig.serveInTurn([&](const DeviceTransaction& t) {
        return t.isRead() && ++reads <= 2 ? VELOR_E_TIMEOUT : 0u;
    });
    for (const SessionRig::Sent& s : sent)
        EXPECT_TRUE(s.read) << "a write to 0x" << std::hex << s.start << " went out";
    EXPECT_EQ(sent.size(), 3u);
    // The writes fail without being sent; the host sees it for both values
    // of the register.
    const Reports reports = rig.poll();
    for (unsigned id : {NIBBLE, LOWNIB})
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(id, VELOR_E_NO_SOURCE)), reports.end())
            << "property 0x" << std::hex << id;
}

// ---- on the controller's whole map ----

constexpr unsigned GSET = 0x2002B;  // 0x2058 and 0x3026, bits 4 to 7
constexpr unsigned LSET = 0x2002C;  // the same registers, bits 0 to 3

TEST(DeviceWriteOnTheMap, MergeTakesNoWordOfAReadThatWasOnTheLineBeforeTheSet)
{
    SessionRig rig{NorbDevice::TableRows()};
    rig.setRegisters(0x2058, {0x0012});
    rig.setRegisters(0x3026, {0x0012});
    VelorVariant v = {};
    ASSERT_EQ(rig.get(LSET, v, GSDP_REFRESH), VELOR_E_PENDING);
    rig.serveInTurn([](const DeviceTransaction&) { return 0u; });
    ASSERT_GE(static_cast<int>(rig.get(0x20028, v)), 0) << "the preset LSET depends on, cached";
    rig.poll(4096);

    // The host refreshes LSET again.  The worker sends that read, and the
    // controller answers it with what it holds (GSET 1, LSET 2).
    ASSERT_EQ(rig.get(LSET, v, GSDP_REFRESH), VELOR_E_PENDING);
    TakenTransactions onTheLine = rig.takePending();
    ASSERT_EQ(onTheLine.size(), 1u);
    rig.answer(onTheLine[0]);
    // Meanwhile LSET is changed to 7 at the panel, and the host sets GSET to
    // 5; only then is that reply processed.
    rig.setRegisters(0x2058, {0x0017});
    rig.setRegisters(0x3026, {0x0017});
    VelorVariant five = varU8(5);
    ASSERT_EQ(rig.device().setPropertyAspect(GSET, 1, &five, 0), VELOR_S_OK);
    rig.finish(onTheLine);

    // The set's own reads time out; everything else is answered.
    const std::vector<SessionRig::Sent> sent = rig.serveInTurn([](const DeviceTransaction& t) {
        return t.isRead() && t.priority() == 11 ? VELOR_E_TIMEOUT : 0u;
    });
    for (const SessionRig::Sent& s : sent) {
        if (s.read || s.words.size() != 1)
            continue;
        EXPECT_EQ(s.words[0] & 0x0F, 7u) << "the write to 0x" << std::hex << s.start << " sent 0x" << s.words[0]
                                         << ": LSET as it was before the set, not as the controller holds it";
    }
}

TEST_F(DeviceWrite, WritesReportTheirRegistersPropertiesAndDropTheCachedValue)
{
    rig.setRegisters(0x2040, {0, 0, 0, 3});
    readAndServe(WHOLE);
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(rig.get(WHOLE, v)), 0);
    ASSERT_TRUE(cached(WHOLE));
    EXPECT_EQ(set(WHOLE, varU16(4)), VELOR_S_OK);
    EXPECT_FALSE(cached(WHOLE)) << "the written value is read back, not kept";
    served();
    DeviceTransaction* w2 = takenInServedOrder(1);
    EXPECT_EQ(w2->getProperties(), std::vector<unsigned>{WHOLE});
    DeviceTransaction* w3 = takenInServedOrder(0);
    EXPECT_EQ(w3->getAllProperties(), std::vector<unsigned>{WHOLE});
}

TEST_F(DeviceWrite, DependentsWithACachedValueAreInvalidatedAndReported)
{
    readAndServe(DEPENDENT);
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(rig.get(DEPENDENT, v)), 0);
    ASSERT_TRUE(cached(DEPENDENT));
    EXPECT_EQ(set(WHOLE, varU16(4)), VELOR_S_OK);
    EXPECT_FALSE(cached(DEPENDENT));
    EXPECT_EQ(rig.poll(), (Reports{{DEPENDENT, VELOR_E_INVALIDATED}}));
}

TEST_F(DeviceWrite, UnscaledValuesBecomeTheirIntegerCutToTheField)
{
    struct Case {
        VelorVariant value;
        Bytes word;
    };
    const Case cases[] = {
        {varF32(12.7f), {0x00, 0x0C}},
        {varF32(-1.0f), {0xFF, 0xFF}},
        {varF64(3.9), {0x00, 0x03}},
        {varI8(-2), {0xFF, 0xFE}},
        {varU32(0x12345678), {0x56, 0x78}},
        {varEnum(4, descriptionStub), {0x00, 0x04}},
        {varClock(0x10002), {0x00, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.value.type);
        EXPECT_EQ(set(WHOLE, c.value), VELOR_S_OK);
        const std::vector<Seen> seen = served();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].data, c.word);
    }
}

TEST_F(DeviceWrite, ValuesWithoutANumberAreRefusedAndNothingIsQueuedOrInvalidated)
{
    readAndServe(DEPENDENT);
    VelorVariant v = {};
    rig.get(DEPENDENT, v);
    ASSERT_TRUE(cached(DEPENDENT));
    VelorVariant wide = makeVariant(VVT_WSTRING | 2, 0x41);
    VelorVariant buffer = makeVariant(VVT_BUFFER, 8, 0x1000);
    struct Case {
        unsigned property;
        VelorVariant value;
    };
    const Case cases[] = {
        {WHOLE, varF32(std::numeric_limits<float>::quiet_NaN())},
        {WHOLE, varF32(std::numeric_limits<float>::infinity())},
        {WHOLE, varF32(-1e19f)},
        {WHOLE, varF64(std::nan(""))},
        {WHOLE, wide},
        {WHOLE, buffer},
        {SCALED, varF32(std::numeric_limits<float>::quiet_NaN())},
        {SCALED, varF64(1e300)},
        {SCALED, varEnum(3, descriptionStub)},
        {SCALED, wide},
        {SCALED, buffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << c.property << " type 0x" << c.value.type);
        EXPECT_EQ(set(c.property, c.value), VELOR_E_CONVERSION);
        EXPECT_TRUE(served().empty());
    }
    EXPECT_TRUE(cached(DEPENDENT));
    EXPECT_TRUE(rig.poll().empty());
}

TEST_F(DeviceWrite, ScaledValuesAreScaledBack)
{
    EXPECT_EQ(set(SCALED, varF32(14.4f)), VELOR_S_OK);
    std::vector<Seen> seen = served();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].data, (Bytes{0x00, 144}));
    EXPECT_EQ(set(SCALED, varU8(12)), VELOR_S_OK);  // integers convert
    seen = served();
    EXPECT_EQ(seen[0].data, (Bytes{0x00, 120}));
}

TEST_F(DeviceWrite, ScalingThatCannotBeDoneNowWritesNothingButLeavesTheVoltageRead)
{
    readAndServe(DEPENDENT);
    VelorVariant v = {};
    rig.get(DEPENDENT, v);
    ASSERT_TRUE(cached(DEPENDENT));

    EXPECT_EQ(set(VSCALED, varF32(27.0f)), VELOR_E_CONVERSION);
    EXPECT_TRUE(cached(DEPENDENT)) << "a write that was not made invalidates nothing";
    EXPECT_TRUE(rig.poll().empty());
    std::vector<Seen> seen = served();
    ASSERT_EQ(seen.size(), 1u) << "only the system voltage is read";
    EXPECT_TRUE(seen[0].read);
    EXPECT_EQ(seen[0].start, 0x1000);
    EXPECT_NE(std::find(taken[0]->getProperties().begin(), taken[0]->getProperties().end(), VOLT),
              taken[0]->getProperties().end());

    // Once the voltage is known (index 1: a 24 V system) the write goes.
    rig.setRegisters(0x1000, {0x0001});
    rig.answer(taken[0]);
    rig.finish(taken);
    rig.poll();
    EXPECT_EQ(set(VSCALED, varF32(27.0f)), VELOR_S_OK);
    seen = served();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].data, (Bytes{0x00, 13}));
}

TEST_F(DeviceWrite, VoltageReadForTheScalingLeavesTheHostsReportOfTheVoltage)
{
    // A 24 V system, known; then the host refreshes the voltage, and before
    // it polls, it writes a setting scaled by the voltage.
    rig.setRegisters(0x1000, {0x0001});
    readAndServe(VOLT);
    rig.poll();
    const struct {
        const char* name;
        unsigned outcome;
    } cases[] = {{"a refresh that failed", VELOR_E_TIMEOUT}, {"a refresh that succeeded", VELOR_S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelorVariant v = {};
        ASSERT_EQ(rig.get(VOLT, v, GSDP_REFRESH), VELOR_E_PENDING);
        TakenTransactions refresh = rig.takePending();
        ASSERT_EQ(refresh.size(), 1u);
        if (c.outcome == VELOR_S_OK)
            rig.answer(refresh[0]);
        else
            refresh[0]->setErrorCode(c.outcome);
        rig.finish(refresh);

        EXPECT_EQ(set(VSCALED, varF32(27.0f)), VELOR_S_OK) << "the voltage is known";
        const std::vector<Seen> seen = served();
        EXPECT_EQ(seen.size(), 3u);
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].data, (Bytes{0x00, 13}));
        }
        const Reports reports = rig.poll();
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(VOLT, c.outcome)), reports.end())
            << "the report of the host's refresh waits for the host";
    }
}

TEST_F(DeviceWrite, RefusalsOfTheWritePath)
{
    EXPECT_EQ(set(0x9999, varU16(1)), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(set(LIVE, varU16(1)), VELOR_E_ACCESS_DENIED) << "read only";
    readAndServe(DEPENDENT);
    EXPECT_EQ(set(LIVE_RW, varU16(1)), VELOR_E_ACCESS_DENIED) << "no pool in a writable segment";
    EXPECT_EQ(rig.device().setPropertyAspect(WHOLE, 1, nullptr, 0), VELOR_E_INVALID_ARGUMENT);
    EXPECT_TRUE(served().empty());
    EXPECT_TRUE(rig.poll().empty());
}

TEST_F(DeviceWrite, SessionWhoseHandlerHasGoneQueuesNothing)
{
    rig.device().detachFromProtocol();
    EXPECT_EQ(set(WHOLE, varU16(1)), VELOR_E_NOT_INITIALIZED);
    EXPECT_EQ(set(NIBBLE, varU8(1)), VELOR_E_NOT_INITIALIZED);
    EXPECT_EQ(set(LIVE, varU16(1), GSDP_RAW_WRITE, ASP_RawRegister | 0x2041), VELOR_E_NOT_INITIALIZED);
    VelorVariant v = {};
    EXPECT_EQ(rig.device().getPropertyAspect(LIVE, ASP_RawRegister | 0x2041, &v, GSDP_REFRESH),
              VELOR_E_NOT_INITIALIZED);
    EXPECT_TRUE(served().empty());
}

TEST_F(DeviceWrite, WriteOnlyPropertyIsWrittenWithoutReadBack)
{
    EXPECT_EQ(set(PROP_Command, varU8(0x67)), VELOR_S_OK);
    EXPECT_EQ(served(), (std::vector<Seen>{W(0x1F23, 40, {0x00, 0x67})}));
}

TEST_F(DeviceWrite, RawWriteFlagWritesTheRegisterWhateverTheEntry)
{
    readAndServe(WHOLE);
    EXPECT_EQ(set(LIVE, varI16(-1), GSDP_RAW_WRITE, ASP_RawRegister | 0x2041), VELOR_S_OK);
    EXPECT_EQ(served(), (std::vector<Seen>{W(0x2041, 10, {0xFF, 0xFF})}));
    VelorVariant raw = {};
    ASSERT_EQ(rig.device().getPropertyAspect(WHOLE, ASP_RawRegister | 0x2040, &raw, 0), 0u);
    VelorVariant block = makeVariant(VVT_BUFFER, 0, 0);
    uint32_t entries[2] = {};
    kzw_set_words(&block, VVT_BUFFER, sizeof entries, reinterpret_cast<uintptr_t>(entries));
    ASSERT_EQ(rig.device().getPropertyAspect(WHOLE, ASP_RawRegister | 0x2040, &block, 0), 8u);
    EXPECT_EQ(entries[0] >> 16, 0u) << "0x2040 stays valid";
    EXPECT_EQ(entries[1] >> 16, 0xFFFFu) << "0x2041 is invalid until it is read again";
}

struct Action {
    unsigned property;
    unsigned char code;
};

TEST_F(DeviceWrite, EachActionWritesItsCodeUrgentlyThenTheCommandBeforeTheReadBack)
{
    const Action actions[] = {{0x204, 0x17}, {0x205, 0x08}, {0x206, 0x4C}, {0x207, 0x61}, {0x20A, 0x1F}, {0x20B, 0x1C}};
    for (const Action& a : actions) {
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << a.property);
        // Any aspect and flags act, the raw write flag included.
        EXPECT_EQ(set(a.property, varU8(ACTION_CONFIRMATION_VALUE), GSDP_RAW_WRITE, 2), VELOR_S_OK);
        expectActionTree(served(), a.code);
        // No transaction carries the action's own id.
        for (DeviceTransaction* t : taken.list()) {
            const std::vector<unsigned> ids = t->getAllProperties();
            EXPECT_EQ(std::find(ids.begin(), ids.end(), a.property), ids.end());
        }
    }
    VelorVariant v = {};
    EXPECT_EQ(rig.get(0x204, v), VELOR_E_ACCESS_DENIED) << "an action cannot be read";
}

TEST_F(DeviceWrite, ActionWhoseCodeWasNotWrittenSendsNoCommandAndBothAreReportedFailed)
{
    EXPECT_EQ(set(0x204, varU8(0)), VELOR_S_OK);
    const std::vector<SessionRig::Sent> sent = rig.serveInTurn([](const DeviceTransaction& t) {
        return !t.isRead() && t.address() == 0x2066 ? VELOR_E_OUT_OF_RANGE : 0u;
    });
    const std::vector<SessionRig::Sent> expected = {{false, 0x2066, {0x0017}}, {true, 0x2060, {}}};
    EXPECT_EQ(sent, expected) << "no command without its code";
    // The code's read-back came through after the failure; the failure stays.
    const Reports reports = rig.poll();
    for (unsigned id : {PROP_Command, PROP_ActionCode})
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(id, VELOR_E_OUT_OF_RANGE)), reports.end())
            << "property 0x" << std::hex << id;
}

TEST_F(DeviceWrite, ActionThatCannotBeQueuedWholeQueuesNothing)
{
    // Without its command register the action cannot run: its code is not
    // written either.
    SessionRig bare([](PropertyTable& t) {
        addTestRow(t, PROP_ActionCode, RW, VVT_UINT8)->addAddress(t.segment(SEG_2000, 0), 0x2066, 0xFFFF);
        addTestRow(t, 0x204, WO, VVT_UINT8);
    });
    VelorVariant v = varU8(0);
    EXPECT_EQ(bare.device().setPropertyAspect(0x204, 1, &v, 0), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(bare.takePending().size(), 0u);
}

TEST_F(DeviceWrite, GuardedActionsWithAnotherValueAreRefused)
{
    for (unsigned property : {0x206u, 0x207u}) {
        EXPECT_EQ(set(property, varU8(0x5A)), VELOR_E_ACCESS_DENIED);
        EXPECT_EQ(set(property, varF32(165.0f)), VELOR_E_ACCESS_DENIED);
        EXPECT_TRUE(served().empty());
    }
}

TEST_F(DeviceWrite, RegulationModeActionAddsTheModeAndHandsItBack)
{
    VelorVariant v = {};
    EXPECT_EQ(set(0x208, varU8(0)), VELOR_E_NO_SOURCE) << "mode not known";
    EXPECT_TRUE(served().empty());

    rig.setRegisters(0x100D, {0x0080});  // mode 2
    readAndServe(PROP_RegModeState);
    v = varU8(0);
    EXPECT_EQ(rig.device().setPropertyAspect(0x208, 1, &v, 0), VELOR_S_OK);
    EXPECT_EQ(v.type, VVT_ENUM32);
    EXPECT_EQ(kzw_low_word(&v), 2u);
    expectActionTree(served(), 0x03);
}

TEST_F(DeviceWrite, ResetSOCCopiesTheCapacityAndClearsTheCounter)
{
    EXPECT_EQ(set(0x209, varU8(0)), VELOR_E_NO_SOURCE) << "capacity not known";
    EXPECT_TRUE(served().empty());

    rig.setRegisters(0x205E, {0x00C8});
    readAndServe(PROP_CapacitySetting);
    EXPECT_EQ(set(0x209, varU8(0)), VELOR_S_OK);
    const std::vector<Seen> seen = served();
    // 0x40013: two runs, its high byte to 0x2071, its low byte to 0x20CF;
    // then 0x70001; each with its read-back.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], W(0x2071, 10, {0x00, 0x00}));
    EXPECT_EQ(takenInServedOrder(0)->childCount(), 1u);
    EXPECT_EQ(takenInServedOrder(0)->child(0)->address(), 0x20CF);
    EXPECT_EQ(takenInServedOrder(0)->child(0)->payloadData(), (Bytes{0x00, 0xC8}));
    EXPECT_TRUE(seen[1].read);
    EXPECT_EQ(seen[2], W(0x207A, 10, {0x00, 0x00}));
    EXPECT_TRUE(seen[3].read);
}

}  // namespace
