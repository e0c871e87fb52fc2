// Writing, write actions, reactions and raw registers on the wire: sessions
// on a real handler and worker, the simulated controller (a libmodbus slave)
// at the other end of the host's link.  Where the order matters, the worker
// is held on an unanswered exchange while the requests are queued, so that
// it serves them strictly by queue order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostpolling.h"
#include "logcapture.h"
#include "norbutil.h"
#include "norbwritefilters.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"
#include "wiredsessions.h"

namespace {

typedef std::vector<unsigned short> Words;

constexpr unsigned WHOLE = 0x61;       // 0x2043 and 0x3011
constexpr unsigned NIBBLE = 0x62;      // 0x2058 and 0x3026, bits 4 to 7
constexpr unsigned LOWNIB = 0x63;      // the same registers, bits 0 to 3
constexpr unsigned COMPETITOR = 0x64;  // a read at priority 40, 0x1025
constexpr unsigned PRIO15 = 0x65;      // 0x2058, the whole register, at priority 15

void rows(PropertyTable& t)
{
    const DataSegment* first = t.segment(SEG_2000, 0);
    const DataSegment* second = t.segment(SEG_3000, 0);
    addTestRow(t, WHOLE, RW)->addAddress(first, 0x2043, 0xFFFF).addAddress(second, 0x3011, 0xFFFF);
    addTestRow(t, NIBBLE, RW)->addAddress(first, 0x2058, 0xF0).addAddress(second, 0x3026, 0xF0);
    addTestRow(t, LOWNIB, RW)->addAddress(first, 0x2058, 0x0F).addAddress(second, 0x3026, 0x0F);
    addTestRow(t, COMPETITOR, RO)->addAddress(t.segment(SEG_1020, 0), 0x1025, 0xFFFF).setPriority(40);
    addTestRow(t, PRIO15, RW)->addAddress(first, 0x2058, 0xFFFF).setPriority(15);
}

// One expected request: a read of `count` registers, or a write of words.
struct Expect {
    unsigned short start;
    unsigned short count;
    Words words;
    bool write;
};
Expect Rd(unsigned short start, unsigned short count)
{
    return Expect{start, count, {}, false};
}
Expect Wr(unsigned short start, Words words)
{
    return Expect{start, static_cast<unsigned short>(words.size()), words, true};
}

std::string describe(const std::vector<WireRequest>& seen)
{
    std::string out;
    char line[64];
    for (const WireRequest& r : seen) {
        std::snprintf(line, sizeof line, "%s %04X/%u", r.function == 0x10 ? "W" : "R", r.start, r.count);
        out += line;
        for (unsigned short w : r.data) {
            std::snprintf(line, sizeof line, " %04X", w);
            out += line;
        }
        out += "; ";
    }
    return out;
}

void expectOnTheWire(const std::vector<WireRequest>& seen, const std::vector<Expect>& expected)
{
    ASSERT_EQ(seen.size(), expected.size()) << describe(seen);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expect& e = expected[i];
        if (e.write)
            EXPECT_TRUE(seen[i].isWrite(e.start, e.words)) << "request " << i << " of " << describe(seen);
        else
            EXPECT_TRUE(seen[i].isRead(e.start, e.count)) << "request " << i << " of " << describe(seen);
    }
}

unsigned set(VELORBaseDevice& d, unsigned id, VelorVariant value, GetSetDevicePropertyFlags flags = 0)
{
    return d.setPropertyAspect(id, 1, &value, flags);
}

// Slave 1 on a scripted link: it confirms writes and answers reads (0x2058
// holds 0x0012, every other register 0), but what `refuses` picks gets the
// exception "illegal data address".  The other slaves are silent.
ScriptedLink::Responder slaveOneRefusing(std::function<bool(bool write, unsigned short start)> refuses)
{
    return [refuses](const Bytes& request) {
        if (request[0] != 1)
            return Exchange::silence();
        const bool write = request[1] == 0x10;
        const unsigned short start = static_cast<unsigned short>(request[2] << 8 | request[3]);
        const unsigned short count = static_cast<unsigned short>(request[4] << 8 | request[5]);
        if (refuses(write, start))
            return Exchange::reply(exceptionReply(1, request[1], 2));
        if (write)
            return Exchange::reply(writeReply(1, start, count));
        std::vector<uint16_t> words(count, 0);
        if (start <= 0x2058 && 0x2058 < start + count)
            words[0x2058 - start] = 0x0012;
        return Exchange::reply(readReply(1, words));
    };
}

// ---- the write path on a table of its own ----

// What the controller holds in the registers of the table's settings.
void presetSettings(SimulatedTorva& controller)
{
    controller.setRegisters(0x2043, {0x0001});
    controller.setRegisters(0x3011, {0x0001});
    controller.setRegisters(0x2058, {0x0012});
    controller.setRegisters(0x3026, {0x0012});
}

class WriteE2E : public ::testing::Test {
protected:
    WriteE2E() : wired(rows) { presetSettings(wired.controller()); }
    // Holds the worker, queues a read at priority 40 and then the write, and
    // returns what the controller received once everything was served.
    std::vector<WireRequest> writeBehindAPriorityRead(unsigned id, unsigned value, GetSetDevicePropertyFlags flags)
    {
        wired.holdWorker();
        const size_t mark = wired.mark();
        VelorVariant v = {};
        EXPECT_EQ(wired.device().getPropertyAspect(COMPETITOR, 1, &v, GSDP_REFRESH), VELOR_E_PENDING);
        EXPECT_EQ(set(wired.device(), id, varU16(static_cast<uint16_t>(value)), flags), VELOR_S_OK);
        EXPECT_TRUE(wired.settle());
        return wired.requestsSince(mark);
    }
    WiredSessions wired;
};

TEST_F(WriteE2E, WholeRegistersSecondCopyFirstThenTheReadBack)
{
    expectOnTheWire(writeBehindAPriorityRead(WHOLE, 0x0107, 0),
                    {Rd(0x1020, 16), Wr(0x3011, {0x0107}), Wr(0x2043, {0x0107}), Rd(0x2040, 16)});
    EXPECT_EQ(wired.controller().registers(0x3011, 1), std::vector<uint16_t>{0x0107});
    EXPECT_EQ(wired.controller().registers(0x2043, 1), std::vector<uint16_t>{0x0107});
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(wired.device().getPropertyAspect(WHOLE, 1, &v, GSDP_CACHED_ONLY)), 0);
    EXPECT_EQ(kzw_low_word(&v), 0x0107u) << "the read-back brought the new value";
}

TEST_F(WriteE2E, UrgentWholeRegistersGoBeforeOtherWorkButTheReadBackDoesNot)
{
    expectOnTheWire(writeBehindAPriorityRead(WHOLE, 0x0203, GSDP_URGENT),
                    {Wr(0x3011, {0x0203}), Wr(0x2043, {0x0203}), Rd(0x1020, 16), Rd(0x2040, 16)});
}

TEST_F(WriteE2E, NibbleIsMergedIntoWhatTheControllerHolds)
{
    expectOnTheWire(writeBehindAPriorityRead(NIBBLE, 5, 0), {Rd(0x1020, 16), Rd(0x3020, 16), Rd(0x2050, 16),
                                                             Wr(0x3026, {0x0052}), Wr(0x2058, {0x0052}),
                                                             Rd(0x2050, 16)});
    // The other nibble is left as the controller held it, in both copies.
    EXPECT_EQ(wired.controller().registers(0x3026, 1), std::vector<uint16_t>{0x0052});
    EXPECT_EQ(wired.controller().registers(0x2058, 1), std::vector<uint16_t>{0x0052});
}

TEST_F(WriteE2E, UrgentNibbleReadsEachRegisterStraightBeforeItsWrite)
{
    wired.controller().setRegisters(0x3026, {0x0A13});  // the copies may differ outside the nibble
    expectOnTheWire(writeBehindAPriorityRead(NIBBLE, 7, GSDP_URGENT),
                    {Rd(0x3020, 16), Wr(0x3026, {0x0A73}), Rd(0x2050, 16), Wr(0x2058, {0x0072}), Rd(0x1020, 16),
                     Rd(0x2050, 16)});
    EXPECT_EQ(wired.controller().registers(0x3026, 1), std::vector<uint16_t>{0x0A73});
    EXPECT_EQ(wired.controller().registers(0x2058, 1), std::vector<uint16_t>{0x0072});
}

TEST_F(WriteE2E, TwoNibblesOfOneRegisterWrittenTogetherBothArrive)
{
    wired.holdWorker();
    const size_t mark = wired.mark();
    EXPECT_EQ(set(wired.device(), NIBBLE, varU8(5)), VELOR_S_OK);
    EXPECT_EQ(set(wired.device(), LOWNIB, varU8(9)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    // All four reads go before the writes; the second write of each copy
    // builds on what the first one sent, not on the word read before it.
    expectOnTheWire(wired.requestsSince(mark),
                    {Rd(0x3020, 16), Rd(0x2050, 16), Rd(0x3020, 16), Rd(0x2050, 16), Wr(0x3026, {0x0052}),
                     Wr(0x2058, {0x0052}), Rd(0x2050, 16), Wr(0x3026, {0x0059}), Wr(0x2058, {0x0059}),
                     Rd(0x2050, 16)});
    EXPECT_EQ(wired.controller().registers(0x3026, 1), std::vector<uint16_t>{0x0059});
    EXPECT_EQ(wired.controller().registers(0x2058, 1), std::vector<uint16_t>{0x0059});
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(wired.device().getPropertyAspect(NIBBLE, 1, &v, GSDP_CACHED_ONLY)), 0);
    EXPECT_EQ(integerReadingOf(&v), 5u);
    ASSERT_GE(static_cast<int>(wired.device().getPropertyAspect(LOWNIB, 1, &v, GSDP_CACHED_ONLY)), 0);
    EXPECT_EQ(integerReadingOf(&v), 9u);
}

TEST(WriteE2EHostOrder, WritesOfOneRegisterReachTheControllerInTheHostsOrder)
{
    // A later write of a higher priority to a register must not overtake an
    // earlier one: the controller ends on what the host wrote last.  The
    // earlier write goes up to the later one's priority, the read it merges
    // into with it; nothing else moves.
    const struct {
        const char* what;
        std::function<void(NorbDevice&)> requests;  // the host's, in order
        std::vector<Expect> wire;
        std::vector<std::pair<unsigned short, unsigned short>> last;  // register, word
    } cases[] = {
        {"a set, then an urgent set of the same setting",
         [](NorbDevice& d) {
             EXPECT_EQ(set(d, WHOLE, varU16(31)), VELOR_S_OK);
             EXPECT_EQ(set(d, WHOLE, varU16(32), GSDP_URGENT), VELOR_S_OK);
         },
         {Wr(0x3011, {31}), Wr(0x3011, {32}), Wr(0x2043, {31}), Wr(0x2043, {32}), Rd(0x2040, 16),
          Rd(0x2040, 16)},
         {{0x3011, 32}, {0x2043, 32}}},
        {"a raw write of a register, then a set through a priority-15 property on it",
         [](NorbDevice& d) {
             VelorVariant raw = varU16(0x0034);
             EXPECT_EQ(d.setPropertyAspect(PRIO15, ASP_RawRegister | 0x2058, &raw, GSDP_RAW_WRITE), VELOR_S_OK);
             EXPECT_EQ(set(d, PRIO15, varU16(0x0093)), VELOR_S_OK);
         },
         {Wr(0x2058, {0x0034}), Wr(0x2058, {0x0093}), Rd(0x2050, 16)},
         {{0x2058, 0x0093}}},
        {"a merging write, then a set through a priority-15 property on its register",
         [](NorbDevice& d) {
             EXPECT_EQ(set(d, NIBBLE, varU8(5)), VELOR_S_OK);
             EXPECT_EQ(set(d, PRIO15, varU16(0x0093)), VELOR_S_OK);
         },
         {Rd(0x2050, 16), Wr(0x2058, {0x0052}), Wr(0x2058, {0x0093}), Rd(0x2050, 16), Rd(0x3020, 16),
          Wr(0x3026, {0x0052}), Rd(0x2050, 16)},
         {{0x2058, 0x0093}, {0x3026, 0x0052}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WiredSessions wired(rows);
        presetSettings(wired.controller());
        wired.holdWorker();
        const size_t mark = wired.mark();
        c.requests(wired.device());
        ASSERT_TRUE(wired.settle());
        expectOnTheWire(wired.requestsSince(mark), c.wire);
        for (const auto& word : c.last)
            EXPECT_EQ(wired.controller().registers(word.first, 1), std::vector<uint16_t>{word.second})
                << "register " << std::hex << word.first;
    }
}

TEST_F(WriteE2E, RawRegistersAreWrittenAndRefreshedInBlocksOfSixteen)
{
    VelorVariant v = varU16(0x1234);
    const size_t mark = wired.mark();
    ASSERT_EQ(wired.device().setPropertyAspect(WHOLE, ASP_RawRegister | 0x2041, &v, GSDP_RAW_WRITE), 0u);
    uint32_t entries[40];
    std::fill(entries, entries + 40, 0xDEADBEEFu);
    VelorVariant block = makeVariant(VVT_BUFFER, sizeof entries, reinterpret_cast<uintptr_t>(entries));
    ASSERT_EQ(wired.device().getPropertyAspect(WHOLE, ASP_RawRegister | 0x2030, &block, GSDP_REFRESH), 160u);
    ASSERT_TRUE(wired.settle());
    expectOnTheWire(wired.requestsSince(mark), {Wr(0x2041, {0x1234}), Rd(0x2030, 16), Rd(0x2040, 16), Rd(0x2050, 8)});
    EXPECT_EQ(entries[0], 0xDEADBEEFu) << "a refresh writes nothing";

    ASSERT_EQ(wired.device().getPropertyAspect(WHOLE, ASP_RawRegister | 0x2030, &block, 0), 160u);
    EXPECT_EQ(entries[0x11] & 0xFFFF, 0x1234u);
    EXPECT_LT(entries[0x11] >> 16, 0xFFFEu) << "read again just now";
    EXPECT_EQ(entries[0x13] & 0xFFFF, 0x0001u);
    VelorVariant single = {};
    ASSERT_EQ(wired.device().getPropertyAspect(WHOLE, ASP_RawRegister | 0x2041, &single, 0), 0u);
    EXPECT_EQ(single.type, VVT_UINT16);
    EXPECT_EQ(kzw_low_word(&single), 0x1234u);
}

TEST_F(WriteE2E, MergeWithoutAWordReadSinceTheSetLeavesTheRegisterAsTheControllerHasIt)
{
    // The session reads both copies of the shared register: GSET 1, LSET 2.
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&wired.device(), NIBBLE, v)), 0);
    ASSERT_EQ(wired.device().getPropertyAspect(NIBBLE, ASP_RawRegister | 0x3026, &v, GSDP_REFRESH), 0u);
    ASSERT_TRUE(wired.settle());
    unsigned ids[64], codes[64];
    wired.device().pollUpdatedProperties(ids, codes, 64);
    // LSET is changed to 7 at the panel.  The controller then misses both
    // attempts of each read before the writes of GSET.
    wired.controller().setRegisters(0x2058, {0x0017});
    wired.controller().setRegisters(0x3026, {0x0017});
    unsigned missed = 0;
    wired.controller().dropReplies([&missed](const Bytes& request) { return request[1] == 0x04 && ++missed <= 4; });

    const size_t mark = wired.mark();
    EXPECT_EQ(set(wired.device(), NIBBLE, varU8(5)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    // Nothing is written: the read-back alone follows the missed reads.
    expectOnTheWire(wired.requestsSince(mark),
                    {Rd(0x3020, 16), Rd(0x3020, 16), Rd(0x2050, 16), Rd(0x2050, 16), Rd(0x2050, 16)});
    EXPECT_EQ(wired.controller().registers(0x3026, 1), std::vector<uint16_t>{0x0017}) << "LSET stays 7";
    EXPECT_EQ(wired.controller().registers(0x2058, 1), std::vector<uint16_t>{0x0017}) << "LSET stays 7";
    const unsigned n = wired.device().pollUpdatedProperties(ids, codes, 64);
    bool toldNoSource = false;
    for (unsigned i = 0; i < n; ++i)
        toldNoSource = toldNoSource || (ids[i] == NIBBLE && codes[i] == VELOR_E_NO_SOURCE);
    EXPECT_TRUE(toldNoSource) << "the host learns that GSET was not written";
}

// ---- a controller that refuses the read before a merge ----

TEST_F(WriteE2E, ReplacedSessionDeletedByTheHostTakesItsMergingWritesAlong)
{
    // A session replaced under its slave address is still the host's to use
    // and to delete.  A nibble write merges into the session's own register
    // memory when it is sent, so deleting the session must take it out of
    // the queue; its reads stay, for the session that replaced it.
    std::unique_ptr<NorbDevice> replaced(wired.takeDevice());
    VELORProtocolHandlerInterface* handler = replaced->getParentProtocol();
    VELORBaseDevice* current = handler->buildDevice(u"Torva", u"1", 0);
    ASSERT_NE(current, nullptr);
    wired.holdWorker();
    const size_t mark = wired.mark();
    EXPECT_EQ(set(*replaced, NIBBLE, varU16(5)), VELOR_S_OK);
    replaced.reset();
    EXPECT_TRUE(wired.settle());

    const std::vector<WireRequest> seen = wired.requestsSince(mark);
    EXPECT_FALSE(seen.empty()) << "the reads still go out";
    for (const WireRequest& r : seen)
        EXPECT_EQ(r.function, 0x04) << describe(seen);
    EXPECT_EQ(wired.controller().registers(0x2058, 1), std::vector<uint16_t>{0x0012});
    EXPECT_EQ(handler->destroyDevice(current), 0u);
}

TEST(WriteE2EWithoutThePresentWord, NothingIsSentRatherThanZerosForTheNeighbours)
{
    ScriptedLink link;
    // Slave 1 answers everything but the reads of the second copy.
    link.setResponder(slaveOneRefusing([](bool write, unsigned short start) {
        return !write && start >= 0x3000 && start < 0x3200;
    }));
    WiredSessions wired(rows, link);
    EXPECT_EQ(set(wired.device(), NIBBLE, varU8(5)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    std::vector<WireRequest> sent;
    for (const Bytes& frame : link.requests())
        if (frame[0] == 1)
            sent.push_back(decodeRequest(frame));
    // The refused read is tried twice; the first copy, read successfully, is
    // merged and written; the second copy's write never goes out.
    expectOnTheWire(sent, {Rd(0x3020, 16), Rd(0x3020, 16), Rd(0x2050, 16), Wr(0x2058, {0x0052}), Rd(0x2050, 16)});
}

// ---- the controller's whole register map ----

class WriteE2EMap : public ::testing::Test {
protected:
    WiredSessions wired;
    NorbDevice& device() { return wired.device(); }
};

TEST_F(WriteE2EMap, ClockValueIsWrittenWordForRegisterAndReadsBackAsWritten)
{
    VelorVariant clock = varClock(3725);
    ASSERT_EQ(device().setPropertyAspect(0x1000A, 1, &clock, 0), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    // Tenths of hours to 0x2030, minutes to 0x202F.
    EXPECT_EQ(wired.controller().registers(0x202F, 2), (std::vector<uint16_t>{0x0002, 0x000A}));
    // The controller shows its settings among its live values.
    wired.controller().setRegisters(0x1001, {0x0002, 0x000A});
    device().clearPropertyCache(0x1000A);
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), 0x1000A, v)), 0);
    EXPECT_EQ(v.type, VVT_CLOCK32);
    EXPECT_EQ(kzw_low_word(&v), 3720u) << "whole minutes";
}

TEST_F(WriteE2EMap, ActionWritesItsCodeThenTheCommandBeforeTheReadBack)
{
    wired.holdWorker();
    const size_t mark = wired.mark();
    EXPECT_EQ(set(device(), 0x204, varU16(1)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    expectOnTheWire(wired.requestsSince(mark), {Wr(0x2066, {0x0017}), Wr(0x1F23, {0x0067}), Rd(0x2060, 16)});
    EXPECT_EQ(wired.controller().registers(0x2066, 1), std::vector<uint16_t>{0x0017});
    EXPECT_EQ(wired.controller().registers(0x1F23, 1), std::vector<uint16_t>{0x0067});
}

TEST(WriteE2EActionCodeRefused, NoCommandGoesOutAndBothAreReportedFailed)
{
    ScriptedLink link;
    // Slave 1 refuses the write of the action code and answers all else.
    link.setResponder(slaveOneRefusing([](bool write, unsigned short start) { return write && start == 0x2066; }));
    WiredSessions wired(NorbDevice::TableRows(), link);
    EXPECT_EQ(set(wired.device(), 0x204, varU16(1)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    std::vector<WireRequest> sent;
    for (const Bytes& frame : link.requests())
        if (frame[0] == 1)
            sent.push_back(decodeRequest(frame));
    // Both attempts at the code, then its read-back: no command.
    expectOnTheWire(sent, {Wr(0x2066, {0x0017}), Wr(0x2066, {0x0017}), Rd(0x2060, 16)});
    const std::map<unsigned, unsigned> reports =
        pollUntilReported(&wired.device(), {PROP_Command, PROP_ActionCode}, 1000);
    for (unsigned id : {PROP_Command, PROP_ActionCode}) {
        ASSERT_EQ(reports.count(id), 1u) << "property 0x" << std::hex << id;
        EXPECT_EQ(reports.at(id), VELOR_E_OUT_OF_RANGE) << "property 0x" << std::hex << id;
    }
}

TEST(WriteE2EBusyController, RefusedSetIsToldToTheHostWhoseGetTakesItsReport)
{
    // Slave 1 answers every write of a setting "slave device busy", both
    // attempts, and its reads; the setting 0x20014 holds 5 in both copies.
    ScriptedLink link;
    link.setResponder([](const Bytes& request) {
        if (request[0] != 1)
            return Exchange::silence();
        if (request[1] == 0x10)
            return Exchange::reply(exceptionReply(1, 0x10, 6));
        const unsigned short start = static_cast<unsigned short>(request[2] << 8 | request[3]);
        const unsigned short count = static_cast<unsigned short>(request[4] << 8 | request[5]);
        std::vector<uint16_t> words(count, 0);
        for (unsigned short reg : {0x2043, 0x3011})
            if (start <= reg && reg < start + count)
                words[reg - start] = 5;
        return Exchange::reply(readReply(1, words));
    });
    WiredSessions wired(NorbDevice::TableRows(), link);
    constexpr unsigned DAYS = 0x20014;
    EXPECT_EQ(set(wired.device(), DAYS, varU16(7)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());

    // The host gets the setting before it polls.
    VelorVariant v = {};
    const unsigned got = wired.device().getPropertyAspect(DAYS, 1, &v, 0);
    const std::map<unsigned, unsigned> reports = pollUntilReported(&wired.device(), {DAYS}, 200);
    EXPECT_TRUE(VELOR_FAILED(got) || reports.count(DAYS) != 0)
        << "the get answered 0x" << std::hex << got << " with " << std::dec << kzw_low_word(&v)
        << " and the poll had nothing: the host never learns that 7 was refused";
}

TEST_F(WriteE2EMap, GuardedActionNeedsItsConfirmationValue)
{
    const size_t mark = wired.mark();
    EXPECT_EQ(set(device(), 0x206, varU8(0x42)), VELOR_E_ACCESS_DENIED);
    ASSERT_TRUE(wired.settle());
    EXPECT_TRUE(wired.requestsSince(mark).empty());
    EXPECT_EQ(set(device(), 0x206, varU8(ACTION_CONFIRMATION_VALUE)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    EXPECT_EQ(wired.controller().registers(0x2066, 1), std::vector<uint16_t>{0x004C});
    EXPECT_EQ(wired.controller().registers(0x1F23, 1), std::vector<uint16_t>{0x0067});
}

TEST_F(WriteE2EMap, RegulationModeActionTakesTheModeTheControllerReports)
{
    VelorVariant mode = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), PROP_RegModeState, mode)), 0);  // 2 in the image
    ASSERT_TRUE(wired.settle());
    VelorVariant v = varU8(0);
    EXPECT_EQ(device().setPropertyAspect(0x208, 1, &v, 0), VELOR_S_OK);
    EXPECT_EQ(v.type, VVT_ENUM32);
    EXPECT_EQ(kzw_low_word(&v), 2u);
    ASSERT_TRUE(wired.settle());
    EXPECT_EQ(wired.controller().registers(0x2066, 1), std::vector<uint16_t>{0x0003});
}

TEST_F(WriteE2EMap, ResetSOCCopiesTheCapacitySetting)
{
    VelorVariant capacity = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), PROP_CapacitySetting, capacity)), 0);  // 200 Ah
    ASSERT_TRUE(wired.settle());
    wired.controller().setRegisters(0x207A, {0x0033});
    EXPECT_EQ(set(device(), PROP_ResetSOC, varU8(0)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    EXPECT_EQ(wired.controller().registers(0x2071, 1), std::vector<uint16_t>{0x0000});
    EXPECT_EQ(wired.controller().registers(0x20CF, 1), std::vector<uint16_t>{200});
    EXPECT_EQ(wired.controller().registers(0x207A, 1), std::vector<uint16_t>{0x0000});
}

TEST_F(WriteE2EMap, GeneratorModeSeenFirstCopiesItsSettingsIntoTheFirstCopy)
{
    wired.controller().setRegisters(0x300E, {0x0066});  // the copies of GON differ
    const size_t mark = wired.mark();
    VelorVariant gmod = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), 0x20033, gmod)), 0);
    ASSERT_TRUE(wired.settle());
    // The program preset is read first (GMOD depends on it); that first read
    // of the block shows a changed mode.  Under mode 0 GON and GOFF are the
    // voltage thresholds and GDEL the delay in minutes: their second copies
    // are read, then copied into the first, then the first copies read back.
    expectOnTheWire(wired.requestsSince(mark),
                    {Rd(0x2050, 16), Rd(0x3000, 16), Rd(0x3000, 16), Rd(0x3010, 16), Wr(0x2040, {0x0066}),
                     Wr(0x2041, {0x0082}), Wr(0x2042, {0x0005}), Rd(0x2040, 16), Rd(0x2040, 16), Rd(0x2040, 16),
                     Rd(0x2050, 16)});
    EXPECT_EQ(wired.controller().registers(0x2040, 3), (std::vector<uint16_t>{0x0066, 0x0082, 0x0005}));
}

TEST_F(WriteE2EMap, NewerControllerGetsItsVersionRowsOnce)
{
    LogCapture log;
    unsigned before = 0;
    device().getNumProperties(&before);
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), 0x100, v)), 0);
    ASSERT_TRUE(wired.settle());
    const std::vector<std::string> lines = log.debugOutput();
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    ASSERT_LT(at("Adding special NBM reads"), static_cast<long>(lines.size()));
    EXPECT_LT(at("Detected version changing"), at("Version 40"));
    EXPECT_LT(at("Version 40"), at("Adding special NBM reads"));

    unsigned after = 0;
    device().getNumProperties(&after);
    EXPECT_EQ(after, before + 4);
    std::vector<unsigned> ids(after);
    device().getPropertyList(ids.data(), after);
    EXPECT_EQ(std::vector<unsigned>(ids.end() - 4, ids.end()),
              (std::vector<unsigned>{0x60003, 0x60004, 0x60005, 0x60006}));
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), 0x60005, v)), 0);
    EXPECT_EQ(integerReadingOf(&v), 0x34u);

    log.clear();
    wired.controller().setRegisters(0x100E, {41});
    device().getPropertyAspect(0x100, 1, &v, GSDP_REFRESH);
    ASSERT_TRUE(wired.settle());
    EXPECT_TRUE(log.hasDebugOutput("Version 41"));
    EXPECT_FALSE(log.hasDebugOutput("Adding special NBM reads"));
    device().getNumProperties(&after);
    EXPECT_EQ(after, before + 4);
}

// The system voltage is the low nibble of 0x1000 and of 0x205D; the program
// preset is 0x205D's high nibble, and 0x1000's belongs to no property.
TEST_F(WriteE2EMap, PresetAfterTheLiveBlockIsTheControllersNotAWordNeverRead)
{
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), 0x20001, v)), 0);  // the live block
    ASSERT_TRUE(wired.settle());
    VelorVariant prog = {};
    EXPECT_EQ(device().getPropertyAspect(0x20028, 1, &prog, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE)
        << "nothing of 0x205D has been read";
    ASSERT_GE(static_cast<int>(getWhenReady(&device(), 0x20028, prog)), 0);
    EXPECT_EQ(integerReadingOf(&prog), 4u);
}

TEST_F(WriteE2EMap, VoltageChangedAtThePanelLeavesThePresetBesideItWhenTheVoltageIsWritten)
{
    // Right after the controller has answered the read of 0x205D that the
    // voltage's write merges into, its voltage is changed to 24 V at the
    // panel; the live block read next shows it.
    std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
    SimulatedTorva& controller = wired.controller();
    controller.setServedHook([changed, &controller] {
        if (!*changed && decodeRequest(controller.requests().back()).isRead(0x2050, 16)) {
            *changed = true;
            controller.setRegisters(0x1000, {0x0001});
            controller.setRegisters(0x205D, {0x0041});
        }
    });
    wired.holdWorker();
    const size_t mark = wired.mark();
    VelorVariant v = {};
    EXPECT_EQ(device().getPropertyAspect(0x20001, 1, &v, 0), VELOR_E_PENDING);  // the live block
    EXPECT_EQ(set(device(), 0x20029, varEnum(1, nullptr)), VELOR_S_OK);
    ASSERT_TRUE(wired.settle());
    expectOnTheWire(wired.requestsSince(mark), {Rd(0x3020, 16), Rd(0x2050, 16), Rd(0x1000, 16), Wr(0x302B, {0x0041}),
                                                Wr(0x205D, {0x0041}), Rd(0x1000, 16)});
    EXPECT_EQ(wired.controller().registers(0x205D, 1), std::vector<uint16_t>{0x0041}) << "the preset stays 4";
}

}  // namespace
