// The choice of an entry by the current value of a selecting property, read
// from cache or segment memory only, and the ownership of the alternatives.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "norbentrydispatchers.h"
#include "propertyentry.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

// GMOD, GENERATOR_STATE and PROG are never handed to a dispatcher, so they must equal the ids that
// the dispatchers read on their own. STRT is different: the event-setting test passes it to the
// constructor as the selector.
constexpr unsigned GMOD = 0x20033;
constexpr unsigned GENERATOR_STATE = 0x30024;
constexpr unsigned PROG = 0x20028;
constexpr unsigned STRT = 0x20030;

// Counts deletions, so that a test sees each entry deleted exactly once.
int g_deleted = 0;
// Dispatchers delete their alternatives through PropertyEntry pointers, so the count works only
// because the base destructor is virtual.
struct CountedEntry : PropertyEntry {
    explicit CountedEntry(unsigned id) : PropertyEntry(id, TableUnits::none, RO, 0, 0) {}
    ~CountedEntry() override { ++g_deleted; }
};

// A selector state the fake device answers with (or not).
struct Selector {
    const char* name;
    // When false, `value` is ignored and the device has no answer for the property.
    bool known;
    VelorVariant value;
};

class EntryDispatchers : public ::testing::Test {
protected:
    void SetUp() override { g_deleted = 0; }
    // Forgetting first keeps the value of an earlier table row from answering for a row whose
    // selector is unknown. The log of reads survives this, so a test can count reads over all its
    // rows.
    void select(unsigned property, const Selector& s)
    {
        m_device.forget(property);
        if (s.known)
            m_device.setValue(property, s.value);
    }
    // Lives in the fixture and so outlasts the dispatchers, which are locals of the test bodies
    // and keep its address.
    FakeDevice m_device;
};

TEST_F(EntryDispatchers, GeneratorModeChoosesAmongTwo)
{
    // Both alternatives of a pair carry the same property id, so the tests can tell them apart by
    // address only. The dispatcher takes them over, and no test deletes one itself.
    CountedEntry* onFirst = new CountedEntry(0x20011);
    CountedEntry* onSecond = new CountedEntry(0x20011);
    CountedEntry* offFirst = new CountedEntry(0x20012);
    CountedEntry* offSecond = new CountedEntry(0x20012);
    CountedEntry* delFirst = new CountedEntry(0x20013);
    CountedEntry* delSecond = new CountedEntry(0x20013);
    PropertyEntryDispatchGON gon(onFirst, onSecond, &m_device);
    PropertyEntryDispatchGOFF goff(offFirst, offSecond, &m_device);
    PropertyEntryDispatchGDEL gdel(delFirst, delSecond, &m_device);
    EXPECT_EQ(gon.propertyID(), 0x20011u);
    EXPECT_EQ(goff.propertyID(), 0x20012u);
    EXPECT_EQ(gdel.propertyID(), 0x20013u);

    // 1 = first entry, 2 = second entry; GON, GOFF, GDEL.
    const struct {
        Selector gmod;
        // A failed read gives the same choice as the modes 2, 3 and 6. The value is taken as an
        // unsigned integer cut toward zero, so 4.7 acts as 4 and -0.5 as 0, while int8 -1 is
        // sign-extended and lands far above the mask. The upper bound has to be tested before any
        // shift: 37 modulo 32 is 5, and without the test 37 would choose like 5 (1, 2, 1) instead
        // of 1, 1, 2.
        int gon, goff, gdel;
    } cases[] = {
        {{"no value yet", false, varU8(0)}, 1, 1, 2},
        {{"0", true, varEnum(0, nullptr)}, 2, 2, 1},
        {{"1", true, varEnum(1, nullptr)}, 1, 2, 1},
        {{"2", true, varEnum(2, nullptr)}, 1, 1, 2},
        {{"3", true, varEnum(3, nullptr)}, 1, 1, 2},
        {{"4", true, varEnum(4, nullptr)}, 2, 2, 1},
        {{"5", true, varEnum(5, nullptr)}, 1, 2, 1},
        {{"6", true, varEnum(6, nullptr)}, 1, 1, 2},
        {{"37 (bit 5 of the mask, but above 5)", true, varEnum(37, nullptr)}, 1, 1, 2},
        {{"float 4.7 counts as 4", true, varF32(4.7f)}, 2, 2, 1},
        {{"double 1.9 counts as 1", true, varF64(1.9)}, 1, 2, 1},
        {{"int8 -1 is 0xFFFFFFFF", true, varI8(-1)}, 1, 1, 2},
        {{"float -0.5 counts as 0", true, varF32(-0.5f)}, 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gmod.name);
        select(GMOD, c.gmod);
        EXPECT_EQ(gon.entry(), c.gon == 1 ? onFirst : onSecond);
        EXPECT_EQ(goff.entry(), c.goff == 1 ? offFirst : offSecond);
        EXPECT_EQ(gdel.entry(), c.gdel == 1 ? delFirst : delSecond);
    }
    // The log holds the reads of all three dispatchers over all rows. A single read without the
    // cached-only flag would mean that choosing an entry can cause traffic to the device.
    for (const FakeDevice::Call& call : m_device.calls()) {
        EXPECT_EQ(call.property, GMOD);
        EXPECT_EQ(call.aspect, 1u);
        EXPECT_EQ(call.flags, GSDP_CACHED_ONLY);
    }
    EXPECT_EQ(gon.allEntries(), (std::vector<PropertyEntry*>{onFirst, onSecond}));
}

TEST_F(EntryDispatchers, EveryChoiceReadsTheSelectorAnew)
{
    PropertyEntryDispatchGON gon(new CountedEntry(0x20011), new CountedEntry(0x20011), &m_device);
    m_device.setUint32(GMOD, 4);
    // Mode 4 gives the second entry of this dispatcher and mode 2 the first, so the pointer has to
    // change between the two calls. Two logged reads show that no choice is remembered.
    PropertyEntry* second = gon.entry();
    m_device.setUint32(GMOD, 2);
    EXPECT_NE(gon.entry(), second);
    EXPECT_EQ(m_device.readsOf(GMOD), 2u);
}

TEST_F(EntryDispatchers, FailedReadWithAnyCodeIsNotAnError)
{
    PropertyEntryDispatchGDEL gdel(new CountedEntry(0x20013), new CountedEntry(0x20013), &m_device);
    const std::vector<PropertyEntry*> both = gdel.allEntries();
    // A readable 1 would select the first entry here. The forced failure has to win over the
    // stored value and lead to the second entry, just as an unknown mode does.
    m_device.setUint32(GMOD, 1);
    m_device.failWith(GMOD, VELOR_E_INVALIDATED);
    EXPECT_EQ(gdel.entry(), both[1]);
}

TEST_F(EntryDispatchers, GeneratorStateAndProgramPreset)
{
    CountedEntry* running = new CountedEntry(0x4003C);
    CountedEntry* stopped = new CountedEntry(0x4003C);
    PropertyEntryDispatchGENINFO info(running, stopped, 0x4003C, &m_device);
    CountedEntry* user = new CountedEntry(0x20016);
    CountedEntry* preset = new CountedEntry(0x20016);
    PropertyEntryDispatchDependentPROG prog(user, preset, 0x20016, &m_device);
    EXPECT_EQ(info.propertyID(), 0x4003Cu);
    EXPECT_EQ(prog.propertyID(), 0x20016u);

    // Only the value 1 selects `running` and only 4 selects `user`. Other values, and a failed
    // read, fall to the second entry.
    const struct {
        Selector s;
        PropertyEntry* info;
        PropertyEntry* prog;
    } cases[] = {
        {{"no value yet", false, varU8(0)}, stopped, preset},
        {{"1", true, varEnum(1, nullptr)}, running, preset},
        {{"0", true, varEnum(0, nullptr)}, stopped, preset},
        {{"4", true, varEnum(4, nullptr)}, stopped, user},
        {{"uint16 1", true, varU16(1)}, running, preset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s.name);
        // Both selectors get the same value, so one table serves two dispatchers that read
        // different properties.
        select(GENERATOR_STATE, c.s);
        select(PROG, c.s);
        EXPECT_EQ(info.entry(), c.info);
        EXPECT_EQ(prog.entry(), c.prog);
    }
    // Five rows with one choice each: exactly one read per choice.
    EXPECT_EQ(m_device.readsOf(GENERATOR_STATE), 5u);
    EXPECT_EQ(m_device.readsOf(PROG), 5u);
}

TEST_F(EntryDispatchers, GeneratorStateWithOneAlternativeMissing)
{
    CountedEntry* only = new CountedEntry(0x4003D);
    PropertyEntryDispatchGENINFO info(only, nullptr, 0x4003D, &m_device);
    EXPECT_EQ(info.entry(), only);  // failed read, no second: the first
    // A missing second entry is replaced by the first only when the read fails. A state that was
    // read and selects the missing one gives null, so callers of entry() must be ready for null.
    m_device.setUint32(GENERATOR_STATE, 0);
    EXPECT_EQ(info.entry(), nullptr);
    EXPECT_EQ(info.allEntries(), std::vector<PropertyEntry*>{only});
}

TEST_F(EntryDispatchers, EventSettingByItsSelector)
{
    PropertyEntryDispatchESET eset(&m_device, 0x2001F, STRT);
    CountedEntry* a = new CountedEntry(0x2001F);
    CountedEntry* c = new CountedEntry(0x2001F);
    // The values are added out of order (0, 3, 2) on purpose: the lists further down follow the
    // order of the values, not the order of adding.
    eset.addEntry(0, a);
    eset.addEntry(3, c);
    eset.addEntry(2, c);  // one entry under two values
    EXPECT_EQ(eset.propertyID(), 0x2001Fu);

    // With no selector value the dispatcher answers with a read-only entry of its own, which has
    // no pools and an empty range. The same object is returned later for values that are not
    // mapped, such as 1 and 4.
    PropertyEntry* fallback = eset.entry();  // no value yet
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(fallback, a);
    EXPECT_NE(fallback, c);
    EXPECT_EQ(fallback->property(), 0x2001Fu);
    EXPECT_EQ(fallback->readPerm(), RO);
    EXPECT_EQ(fallback->units(), TableUnits::none);
    EXPECT_EQ(fallback->rangeMin(), 0u);
    EXPECT_EQ(fallback->rangeMax(), 0u);
    EXPECT_EQ(fallback->numAddressPools(), 0u);
    EXPECT_EQ(m_device.calls().back().property, STRT);
    EXPECT_EQ(m_device.calls().back().flags, GSDP_CACHED_ONLY);

    const struct {
        uint32_t value;
        PropertyEntry* want;
    } cases[] = {{0, a}, {2, c}, {3, c}, {1, fallback}, {4, fallback}, {0xFFFFFFFF, fallback}};
    for (const auto& k : cases) {
        m_device.setUint32(STRT, k.value);
        EXPECT_EQ(eset.entry(), k.want) << k.value;
    }
    // Listed once, at the place of its first value; the default never.
    EXPECT_EQ(eset.allEntries(), (std::vector<PropertyEntry*>{a, c}));
    EXPECT_EQ(eset.allEntries(false), (std::vector<PropertyEntry*>{a, c, c}));
    // Appended behind what a caller lists already, by the same rule.
    std::vector<PropertyEntry*> listed{c};
    // Repeats are dropped only within the appended part. The `c` that the caller had listed before
    // does not stop the dispatcher from adding its own `c` after `a`.
    eset.appendEntries(listed);
    EXPECT_EQ(listed, (std::vector<PropertyEntry*>{c, a, c}));
}

TEST_F(EntryDispatchers, OwnershipEachEntryDeletedOnce)
{
    {
        // The entry under 4 is replaced and deleted at once, which makes 1. Replacing the mapping
        // under 3 deletes nothing, as 2 still holds `shared`. Destruction then deletes three
        // distinct entries, `shared`, the new one under 3 and the new one under 4, which makes 4.
        // The dispatcher's default entry is no CountedEntry and does not show in the count.
        PropertyEntryDispatchESET eset(&m_device, 0x20020, 0x2002F);
        CountedEntry* shared = new CountedEntry(0x20020);
        eset.addEntry(2, shared);
        eset.addEntry(3, shared);
        eset.addEntry(4, new CountedEntry(0x20020));
        eset.addEntry(4, new CountedEntry(0x20020));  // the replaced entry is no longer mapped
        EXPECT_EQ(g_deleted, 1);
        eset.addEntry(3, new CountedEntry(0x20020));  // `shared` is still mapped under 2
        EXPECT_EQ(g_deleted, 1);
    }
    EXPECT_EQ(g_deleted, 4);

    g_deleted = 0;
    // Five dispatchers with two entries each, one with a null alternative and one with a single
    // entry: 10 + 1 + 1 = 12 deletions.
    delete new PropertyEntryDispatchGON(new CountedEntry(1), new CountedEntry(1), &m_device);
    delete new PropertyEntryDispatchGOFF(new CountedEntry(1), new CountedEntry(1), &m_device);
    delete new PropertyEntryDispatchGDEL(new CountedEntry(1), new CountedEntry(1), &m_device);
    delete new PropertyEntryDispatchGENINFO(new CountedEntry(1), new CountedEntry(1), 1, &m_device);
    delete new PropertyEntryDispatchDependentPROG(new CountedEntry(1), new CountedEntry(1), 1, &m_device);
    delete new PropertyEntryDispatchGENINFO(nullptr, new CountedEntry(1), 1, &m_device);
    delete new PropertyEntryDispatchSimple(new CountedEntry(1));
    EXPECT_EQ(g_deleted, 12);
    EXPECT_TRUE(m_device.calls().empty());  // destruction reads nothing
}

}  // namespace
