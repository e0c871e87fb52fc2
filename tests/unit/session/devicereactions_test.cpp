// The session's reactions to changing properties, seen through a session
// over a small table: the version step on the first read of the version,
// the copies of the settings that follow the generator mode, the log-only
// reactions and the ids without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "logcapture.h"
#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "variantreading.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned VERSION = 0x100;
constexpr unsigned GMOD = 0x20033;
constexpr unsigned GON = 0x20011;   // 0x2040 and 0x302D
constexpr unsigned GDEL = 0x20013;  // 0x2042 and 0x3010
constexpr unsigned ONLY3000 = 0x20014;  // 0x3030 only
typedef std::vector<unsigned short> Words;

void rows(PropertyTable& t)
{
    const DataSegment* first = t.segment(SEG_2000, 0);
    const DataSegment* second = t.segment(SEG_3000, 0);
    addTestRow(t, VERSION, RO, VVT_UINT8)->addAddress(t.segment(SEG_1000, 0), 0x100E, 0xFFFF);
    addTestRow(t, GMOD, RW)->addAddress(first, 0x205C, 0x0F).addAddress(second, 0x302A, 0x0F);
    addTestRow(t, GON, RW)->addAddress(first, 0x2040, 0xFFFF).addAddress(second, 0x302D, 0xFFFF).addDependsOnProperty(GMOD);
    addTestRow(t, GDEL, RW)->addAddress(first, 0x2042, 0xFFFF).addAddress(second, 0x3010, 0xFFFF).addDependsOnProperty(GMOD);
    addTestRow(t, ONLY3000, RW)->addAddress(second, 0x3030, 0xFFFF).addDependsOnProperty(GMOD);
}

std::vector<unsigned> propertyList(NorbDevice& d)
{
    std::vector<unsigned> ids(64);
    ids.resize(d.getPropertyList(ids.data(), 64));
    return ids;
}

class DeviceReactions : public ::testing::Test {
protected:
    DeviceReactions() : rig(rows) {}
    void readAndServe(unsigned id)
    {
        VelorVariant v = {};
        rig.get(id, v, GSDP_REFRESH);
        rig.serveAll();
    }
    SessionRig rig;
    LogCapture log;
};

TEST_F(DeviceReactions, FirstReadOfTheVersionAddsTheRowsOfNewerControllersOnce)
{
    rig.setRegisters(0x100E, {40});
    readAndServe(VERSION);
    const std::vector<std::string> expectedLog = {"Detected version changing", "Version 40", "Adding special NBM reads"};
    EXPECT_EQ(log.debugOutput(), expectedLog);
    const std::vector<unsigned> withRows = {VERSION, GMOD, GON, GDEL, ONLY3000, 0x60003, 0x60004, 0x60005, 0x60006};
    EXPECT_EQ(propertyList(rig.device()), withRows);

    // A later version is logged, and changes nothing.
    log.clear();
    rig.setRegisters(0x100E, {41});
    readAndServe(VERSION);
    EXPECT_EQ(log.debugOutput(), (std::vector<std::string>{"Detected version changing", "Version 41"}));
    EXPECT_EQ(propertyList(rig.device()), withRows);
}

TEST_F(DeviceReactions, OlderControllerKeepsItsTableUntilTheVersionIsKnown)
{
    rig.setRegisters(0x100E, {37});
    readAndServe(VERSION);
    EXPECT_TRUE(log.hasDebugOutput("Version 37"));
    EXPECT_FALSE(log.hasDebugOutput("Adding special NBM reads"));
    rig.setRegisters(0x100E, {40});
    readAndServe(VERSION);
    EXPECT_TRUE(log.hasDebugOutput("Version 40"));
    EXPECT_FALSE(log.hasDebugOutput("Adding special NBM reads")) << "the first version stays";
    EXPECT_EQ(propertyList(rig.device()).size(), 5u);
}

TEST_F(DeviceReactions, VersionThatCannotBeReadNowIsLeftToTheNextChange)
{
    // Nothing of the version is known: the get queues a read and answers
    // "pending", so the step does not run.
    rig.device().propertyChanging(VERSION, nullptr, nullptr);
    EXPECT_EQ(log.debugOutput(), std::vector<std::string>{"Detected version changing"});
    TakenTransactions queued = rig.takePending();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->address(), 0x1000);
    EXPECT_EQ(propertyList(rig.device()).size(), 5u);
}

TEST(DeviceReactionsOnTheMap, VersionRowsAppearAfterAFirstReadOfTheLiveBlockFailed)
{
    SessionRig rig{NorbDevice::TableRows()};
    rig.setRegisters(0x100E, {40});
    unsigned before = 0;
    rig.device().getNumProperties(&before);
    // The host asks for the version; that read of the live block times out
    // (a controller still starting up).
    VelorVariant v = {};
    ASSERT_EQ(rig.get(VERSION, v), VELOR_E_PENDING);
    TakenTransactions first = rig.takePending();
    ASSERT_EQ(first.size(), 1u);
    first[0]->setErrorCode(VELOR_E_TIMEOUT);
    rig.finish(first);
    // Before it polls, it gets another live value, which tells it the
    // failure of that read; it asks again, the block is read again, and this
    // time the controller answers.
    ASSERT_EQ(rig.get(0x20001, v), VELOR_E_TIMEOUT);
    ASSERT_EQ(rig.get(0x20001, v), VELOR_E_PENDING);
    rig.serveAll();

    unsigned after = 0;
    rig.device().getNumProperties(&after);
    ASSERT_EQ(after, before + 4);
    std::vector<unsigned> ids(after);
    rig.device().getPropertyList(ids.data(), after);
    EXPECT_EQ(std::vector<unsigned>(ids.end() - 4, ids.end()),
              (std::vector<unsigned>{0x60003, 0x60004, 0x60005, 0x60006}));
    const std::vector<std::pair<unsigned, unsigned>> reports = rig.poll(4096);
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(VERSION, 0u)), reports.end())
        << "the version's latest read is the host's to see";
}

TEST_F(DeviceReactions, ProgramAndVoltageOnlyLogAndOtherIdsDoNothing)
{
    rig.device().propertyChanging(0x20028, nullptr, nullptr);
    rig.device().propertyChanging(0x20029, nullptr, nullptr);
    rig.device().propertyChanging(GON, nullptr, nullptr);
    rig.device().propertyChanging(0x12345, nullptr, nullptr);
    EXPECT_EQ(log.debugOutput(), (std::vector<std::string>{"Detected PROG changing", "Detected VOLT changing"}));
    EXPECT_EQ(rig.takePending().size(), 0u);
}

TEST_F(DeviceReactions, GeneratorModeChangeCopiesEachDependentsSecondCopyIntoItsFirst)
{
    rig.setRegisters(0x302D, {0x0055});
    rig.setRegisters(0x3010, {0x0066});
    readAndServe(GMOD);  // the first read of its block counts as a change
    EXPECT_TRUE(log.hasDebugOutput("Detected GMOD changing"));

    TakenTransactions taken = rig.takePending();
    struct Seen {
        bool read;
        unsigned short start;
        unsigned priority;
    };
    std::vector<Seen> served;
    for (auto it = taken.list().rbegin(); it != taken.list().rend(); ++it)
        served.push_back(Seen{(*it)->isRead(), (*it)->address(), (*it)->priority()});
    // Every second-copy read, then every copy, then every first-copy read;
    // the dependents in their order.  The one without a first copy gets none.
    const std::vector<Seen> expected = {{true, 0x3020, 0x33}, {true, 0x3010, 0x33}, {false, 0x2040, 0x32},
                                        {false, 0x2042, 0x32}, {true, 0x2040, 0x31}, {true, 0x2040, 0x31}};
    ASSERT_EQ(served.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(served[i].read, expected[i].read) << i;
        EXPECT_EQ(served[i].start, expected[i].start) << i;
        EXPECT_EQ(served[i].priority, expected[i].priority) << i;
    }
    EXPECT_EQ(taken.list()[taken.size() - 3]->sizeRequested(), 1);

    // When the copies are sent they carry the words their reads brought.
    DeviceTransaction* copyOfGon = taken.list()[taken.size() - 3];
    DeviceTransaction* copyOfGdel = taken.list()[taken.size() - 4];
    // Each copy names its read, which a later write of the register that
    // raises the copy takes along; each of those reads sees the earlier
    // writes of its second copy.
    EXPECT_EQ(copyOfGon->precedingRead(), taken.list()[taken.size() - 1]->getTransactionID());
    EXPECT_EQ(copyOfGdel->precedingRead(), taken.list()[taken.size() - 2]->getTransactionID());
    EXPECT_TRUE(taken.list()[taken.size() - 1]->feedsAWrite());
    EXPECT_TRUE(taken.list()[taken.size() - 2]->feedsAWrite());
    EXPECT_FALSE(copyOfGon->feedsAWrite());
    EXPECT_EQ(copyOfGon->buildPacketData(), VELOR_E_NO_SOURCE) << "nothing to send before the second copy was read";
    TakenTransactions reads;
    reads.list() = {taken.list()[taken.size() - 1], taken.list()[taken.size() - 2]};
    taken.list().resize(taken.size() - 2);
    for (DeviceTransaction* t : reads.list())
        rig.answer(t);
    rig.finish(reads);
    ASSERT_EQ(copyOfGon->buildPacketData(), 0u);
    EXPECT_EQ(convertVecToWords(std::vector<unsigned char>(copyOfGon->packetData().begin() + 7,
                                                           copyOfGon->packetData().end() - 2)),
              Words{0x0055});
    ASSERT_EQ(copyOfGdel->buildPacketData(), 0u);
    EXPECT_EQ(convertVecToWords(std::vector<unsigned char>(copyOfGdel->packetData().begin() + 7,
                                                           copyOfGdel->packetData().end() - 2)),
              Words{0x0066});
}

TEST_F(DeviceReactions, CopyWhoseReadFailedWritesNothing)
{
    // The session knows the second copies from an earlier read.
    rig.setRegisters(0x302D, {0x0055});
    rig.setRegisters(0x3010, {0x0066});
    for (unsigned short reg : {0x302D, 0x3010}) {
        VelorVariant raw = {};
        rig.device().getPropertyAspect(GON, ASP_RawRegister | reg, &raw, GSDP_REFRESH);
    }
    rig.serveAll();
    rig.poll();

    // The mode is read (as 1); the reads of the second copies then time out.
    rig.setRegisters(0x205C, {0x0001});
    readAndServe(GMOD);
    ASSERT_TRUE(log.hasDebugOutput("Detected GMOD changing"));
    const std::vector<SessionRig::Sent> sent = rig.serveInTurn([](const DeviceTransaction& t) {
        return t.isRead() && t.address() >= 0x3000 ? VELOR_E_TIMEOUT : 0u;
    });
    for (const SessionRig::Sent& s : sent)
        EXPECT_TRUE(s.read) << "a copy to 0x" << std::hex << s.start << " went out";
    const std::vector<std::pair<unsigned, unsigned>> reports = rig.poll();
    for (unsigned id : {GON, GDEL})
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(id, VELOR_E_NO_SOURCE)), reports.end())
            << "property 0x" << std::hex << id;
}

TEST(DeviceReactionsOnTheMap, TheModeCopyFollowsTheHostsEarlierWritesOfItsRegisters)
{
    // GON has a register of its own in 0x3000 for each generator mode and
    // shares 0x2040 between them: in percent modes 0x302D, in volt modes
    // (GMOD 0 and 4) 0x300E, copied into 0x2040 when the mode changes.  In a
    // percent mode the host writes one of those registers, switches to volt
    // mode urgently, then sets GSET in the mode's block, whose read sees the
    // new mode first.  In the host's order, as when it waits for each
    // request, the controller ends in volt mode with the volt setting in
    // 0x2040.  The copy, queued above the host's pending write, must neither
    // be overwritten by it (a percent value in the volt mode's register) nor
    // copy the volt setting from before it.
    constexpr unsigned GSET = 0x2002B;  // 0x2058 bits 4 to 7
    const struct {
        const char* what;
        unsigned id;
        unsigned aspect;
        GetSetDevicePropertyFlags flags;
        unsigned value;
    } cases[] = {
        {"a set of GON in the percent mode", GON, ASP_Value, 0, 60},
        {"a raw write of the volt mode's register", GON, ASP_RawRegister | 0x300E, GSDP_RAW_WRITE, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig{NorbDevice::TableRows()};
        std::map<unsigned short, unsigned short> controller = {
            {0x205C, 0x0001}, {0x302A, 0x0001}, {0x2040, 50}, {0x302D, 50}, {0x300E, 120}, {0x2058, 0x0011}};
        for (const auto& r : controller)
            rig.setRegisters(r.first, {r.second});
        // Every write lands in the controller's registers as it is served.
        auto asTheController = [&](const DeviceTransaction& t) {
            if (!t.isRead()) {
                const std::vector<unsigned char>& f = t.packetData();
                const std::vector<unsigned short> words =
                    convertVecToWords(std::vector<unsigned char>(f.begin() + 7, f.end() - 2));
                rig.setRegisters(t.address(), words);
                for (size_t i = 0; i < words.size(); ++i)
                    controller[static_cast<unsigned short>(t.address() + i)] = words[i];
            }
            return 0u;
        };
        VelorVariant v = {};
        ASSERT_EQ(rig.get(GMOD, v, GSDP_REFRESH), VELOR_E_PENDING);
        rig.serveInTurn(asTheController);
        ASSERT_FALSE(VELOR_FAILED(rig.get(GMOD, v, GSDP_CACHED_ONLY)));
        ASSERT_EQ(integerReadingOf(&v), 1u);
        rig.poll(4096);

        VelorVariant first = varU8(static_cast<uint8_t>(c.value));
        ASSERT_EQ(rig.device().setPropertyAspect(c.id, c.aspect, &first, c.flags), 0u);
        VelorVariant voltMode = varU8(0);
        ASSERT_EQ(rig.device().setPropertyAspect(GMOD, ASP_Value, &voltMode, GSDP_URGENT), 0u);
        VelorVariant gset = varU8(2);
        ASSERT_EQ(rig.device().setPropertyAspect(GSET, ASP_Value, &gset, 0), 0u);
        rig.serveInTurn(asTheController);

        EXPECT_EQ(controller[0x205C] & 0x0F, 0u) << "volt mode";
        EXPECT_EQ(controller[0x2040], controller[0x300E]) << "0x2040 is not the volt mode's setting";
    }
}

}  // namespace
