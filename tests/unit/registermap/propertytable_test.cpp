// The property table over hand-made rows: adding rows and dispatchers,
// duplicates, lookups, the dependency cross-reference and the order in
// which a table takes itself apart.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "logcapture.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "varianthelpers.h"

namespace {

constexpr unsigned SYSTEM_VOLTAGE = 0x20029;
constexpr unsigned GMOD = 0x20033;
constexpr unsigned GENERATOR_STATE = 0x30024;

// The table keeps a pointer to the device, so m_device is declared first: it is built before
// m_table and destroyed after it.
class PropertyTableTest : public ::testing::Test {
protected:
    // Hands over a temporary and returns the table's own copy. Tests add pools, dependencies and
    // factors through that pointer, since changes to the temporary would be lost.
    PropertyEntry* addRow(unsigned id, ReadPerm perm = RO)
    {
        return m_table.addEntry(PropertyEntry(id, TableUnits::none, perm, 0, 0xFFFF));
    }
    FakeDevice m_device;
    PropertyTable m_table{&m_device, PropertyTable::EmptyTable()};
};

// The table's own messages (the logger announces itself once, whenever it
// is first used).
std::vector<std::string> levelThree(const LogCapture& log)
{
    // Keeps the messages that start with "3:", in the order they were logged, so exact comparisons
    // are not upset by the logger's own first line.
    std::vector<std::string> out;
    for (const std::string& m : log.messages())
        if (m.compare(0, 2, "3:") == 0)
            out.push_back(m);
    return out;
}

TEST_F(PropertyTableTest, RowsInOrderOfInsertion)
{
    EXPECT_TRUE(m_table.propertyList().empty());
    EXPECT_EQ(m_table.findEntry(0x60003), nullptr);

    PropertyEntry local(0x101, TableUnits::none, RO, 0, 0xFFFFFFFF);
    PropertyEntry* copy = m_table.addEntry(local);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &local);
    // Two register and mask pairs in one addAddress() call make a single pool that spans both
    // registers.
    copy->setLifetime(60000).addAddress(m_table.segment(SEG_3000, 0), 0x303A, 0xFFFF, 0x303C, 0xFFFF);
    EXPECT_EQ(local.numAddressPools(), 0u);  // the setters act on the table's copy

    addRow(0x103);
    addRow(0x40024);
    EXPECT_EQ(m_table.propertyList(), (std::vector<unsigned>{0x101, 0x103, 0x40024}));
    EXPECT_EQ(m_table.findEntry(0x101), copy);
    EXPECT_EQ(m_table.findEntry(0x101)->lifetime(), 60000u);
    // entry() goes by position of insertion and findEntry() by id; both reach the same object.
    // With three rows, index 3 is the first one out of range.
    EXPECT_EQ(m_table.entry(0), copy);
    EXPECT_EQ(static_cast<const PropertyTable&>(m_table).entry(2)->property(), 0x40024u);
    EXPECT_THROW(m_table.entry(3), std::out_of_range);
    EXPECT_TRUE(m_device.calls().empty());  // single-entry rows never read the device
}

TEST_F(PropertyTableTest, DuplicateIdIsLoggedAndTheTableUnchanged)
{
    PropertyEntry* first = addRow(SYSTEM_VOLTAGE, RW);
    addRow(0x20001);
    // Capturing starts once the valid rows are in, so what it collects comes from the duplicate.
    LogCapture log;
    // The second row differs in units, permission and range, so a replaced or merged row would
    // show. The caller gets the existing entry back, not null, and further setter calls would act
    // on that one.
    PropertyEntry* again = m_table.addEntry(PropertyEntry(SYSTEM_VOLTAGE, TableUnits::Volt, RO, 1, 2));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->readPerm(), RW);
    EXPECT_EQ(levelThree(log), (std::vector<std::string>{"3:Trying to add duplicate property to property table.",
                                                        "3:Property is 0x20029"}));
    EXPECT_EQ(m_table.propertyList(), (std::vector<unsigned>{SYSTEM_VOLTAGE, 0x20001}));
}

TEST_F(PropertyTableTest, SelectingDispatcherReadsThroughTheDevice)
{
    // Both alternatives are made with new and handed to the dispatcher; the test does not delete
    // them.
    PropertyEntry* first = new PropertyEntry(0x20011, TableUnits::Volt, RW, 0, 0xFF);
    PropertyEntry* second = new PropertyEntry(0x20011, TableUnits::min, RW, 0, 0xFF);
    addRow(GMOD, RW);
    // One dispatcher holds two entries under one id, and the id appears once in the property list.
    m_table.addEntry(new PropertyEntryDispatchGON(first, second, m_table.device()));
    EXPECT_EQ(m_table.propertyList(), (std::vector<unsigned>{GMOD, 0x20011}));

    EXPECT_EQ(m_table.findEntry(0x20011), first);  // GMOD not known yet
    m_device.setUint32(GMOD, 4);
    EXPECT_EQ(m_table.findEntry(0x20011), second);
    // The dispatcher asks for GMOD anew on each lookup: the failed read and the one that returned
    // 4 make two.
    EXPECT_EQ(m_device.readsOf(GMOD), 2u);
    // GMOD itself is a single-entry row, so looking it up leaves the count at two.
    m_table.findEntry(GMOD);
    EXPECT_EQ(m_device.readsOf(GMOD), 2u);
}

TEST_F(PropertyTableTest, SecondDispatcherForAnIdKeepsTheFirstMapping)
{
    PropertyEntry* firstRow = addRow(0x4003C);
    PropertyEntry* other = new PropertyEntry(0x4003C, TableUnits::day, RW, 0, 0xFF);
    // Unlike a duplicate plain entry, a second dispatcher is added: the id is listed twice and its
    // entry can be reached by position, while a lookup by id still ends at the first row.
    m_table.addEntry(new PropertyEntryDispatchSimple(other));
    EXPECT_EQ(m_table.findEntry(0x4003C), firstRow);
    EXPECT_EQ(m_table.propertyList(), (std::vector<unsigned>{0x4003C, 0x4003C}));
    EXPECT_EQ(m_table.entry(1), other);
}

TEST_F(PropertyTableTest, RowAddedAfterTheBuildIsKeptInTheTablesMemory)
{
    // As the version step adds its rows: a stack entry handed over, then
    // configured through the table's copy.
    const DataSegment* s1F30 = m_table.segment(SEG_1F30, 0);
    PropertyEntry* later = addRow(0x60003);
    later->addAddress(s1F30, 0x1F30, 0xFFFF).addDependsOnProperty(SYSTEM_VOLTAGE);
    EXPECT_EQ(later->memory(), m_table.memory());
    // addAddress() entered the new pool in the segment's index, so the row can be found by
    // register with no further step.
    EXPECT_EQ(s1F30->getPropertiesInIndexRange(0x1F30, 0x1F30), std::vector<unsigned>{0x60003});
}

TEST_F(PropertyTableTest, SegmentsAndSharedFactors)
{
    // Given one register, segment() returns the segment that covers it: 0x100E lies in the one at
    // 0x1000. Given a base and a record number it returns that record's segment. A register
    // outside the map gives null.
    EXPECT_EQ(m_table.segment(0x100E)->address(), 0x1000);
    EXPECT_EQ(m_table.segment(SEG_1200, 0)->address(), 0x1250);
    EXPECT_EQ(m_table.segment(0x5001), nullptr);

    EXPECT_EQ(m_table.sharedScaler(PropertyTable::ScaleDiv10), nullptr);
    // The table takes over the factor and deletes it together with itself, so the test does not.
    ScalingFactor* div10 = new ScalingDivider(10);
    m_table.addSharedScaler(PropertyTable::ScaleDiv10, div10);
    EXPECT_EQ(m_table.sharedScaler(PropertyTable::ScaleDiv10), div10);
    addRow(0x20001)->scaling().addSharedFactor(m_table.sharedScaler(PropertyTable::ScaleDiv10));
    VelorVariant v = varU16(144);
    // The divider turns the uint16 144 into the float 14.4, in place. It works without a device,
    // hence the null pointer.
    EXPECT_EQ(m_table.findEntry(0x20001)->scaling().apply(nullptr, 1, &v), 0u);
    EXPECT_EQ(kzw_float_value(&v), 14.4f);
}

TEST_F(PropertyTableTest, DependencyCrossReference)
{
    addRow(SYSTEM_VOLTAGE, RW);
    addRow(GENERATOR_STATE);
    // The same dependency named twice in a row must still give one listing on the target.
    addRow(0x3000A)->addDependsOnProperty(SYSTEM_VOLTAGE).addDependsOnProperty(SYSTEM_VOLTAGE);
    addRow(0x40006)->addDependsOnProperty(SYSTEM_VOLTAGE);
    PropertyEntry* running = new PropertyEntry(0x4003D, TableUnits::hour, RW, 0, 0x7F);
    running->addDependsOnProperty(GENERATOR_STATE);
    PropertyEntry* stopped = new PropertyEntry(0x4003D, TableUnits::hour, RO, 0, 0xFF);
    stopped->addDependsOnProperty(GENERATOR_STATE);
    // Both alternatives depend on the state that chooses between them. The cross-reference has to
    // visit them inside the dispatcher, because going through findEntry() would read the device.
    m_table.addEntry(new PropertyEntryDispatchGENINFO(running, stopped, 0x4003D, m_table.device()));
    addRow(0x40005)->addDependsOnProperty(SYSTEM_VOLTAGE).addDependsOnProperty(0x7777);  // not in the table

    LogCapture log;
    // Turns the depends-on lists round: each target receives the ids that depend on it, in table
    // order, so 0x40005 comes last although it is smaller than 0x40006. Targets are looked up in
    // the table, so the rows must be in before the call.
    m_table.buildDepencenciesXRef();
    EXPECT_EQ(m_table.findEntry(SYSTEM_VOLTAGE)->dependingProperties(),
              (std::vector<unsigned>{0x3000A, 0x40006, 0x40005}));
    // The alternatives share their id: listed once.
    EXPECT_EQ(m_table.findEntry(GENERATOR_STATE)->dependingProperties(), std::vector<unsigned>{0x4003D});
    EXPECT_TRUE(m_table.findEntry(0x3000A)->dependingProperties().empty());
    EXPECT_EQ(levelThree(log), std::vector<std::string>{"3:Property 0x40005 depends on unknown property 0x7777"});
    // Every depends-on id is a single-entry row: nothing is read.
    EXPECT_TRUE(m_device.calls().empty());
}

// An id is listed once on a target however it repeats: twice in one
// entry's depends-on list with another id between, in both alternatives of
// one dispatcher, and from a second dispatcher of an id already in the
// table, which hands the id out again after others.
TEST_F(PropertyTableTest, DependingIdsListedOnceHoweverTheyRepeat)
{
    addRow(SYSTEM_VOLTAGE, RW);
    addRow(GENERATOR_STATE);
    // The list is voltage, state, voltage. The repeat is not next to its twin, so comparing
    // neighbours within the list would miss it.
    addRow(0x3000A)->addDependsOnProperty(SYSTEM_VOLTAGE).addDependsOnProperty(GENERATOR_STATE).addDependsOnProperty(
        SYSTEM_VOLTAGE);
    PropertyEntry* running = new PropertyEntry(0x4003D, TableUnits::hour, RW, 0, 0x7F);
    running->addDependsOnProperty(SYSTEM_VOLTAGE);
    PropertyEntry* stopped = new PropertyEntry(0x4003D, TableUnits::hour, RO, 0, 0xFF);
    stopped->addDependsOnProperty(SYSTEM_VOLTAGE);
    m_table.addEntry(new PropertyEntryDispatchGENINFO(running, stopped, 0x4003D, m_table.device()));
    m_table.buildDepencenciesXRef();
    EXPECT_EQ(m_table.findEntry(SYSTEM_VOLTAGE)->dependingProperties(), (std::vector<unsigned>{0x3000A, 0x4003D}));
    EXPECT_EQ(m_table.findEntry(GENERATOR_STATE)->dependingProperties(), std::vector<unsigned>{0x3000A});

    // Here the ids come up as 0x3000A, 0x40006, 0x3000A. A check against the id listed last on the
    // target would let the third one in again.
    PropertyTable table(&m_device, PropertyTable::EmptyTable());
    table.addEntry(PropertyEntry(SYSTEM_VOLTAGE, TableUnits::none, RW, 0, 4));
    table.addEntry(PropertyEntry(0x3000A, TableUnits::Volt, RO, 0, 0xFF))->addDependsOnProperty(SYSTEM_VOLTAGE);
    table.addEntry(PropertyEntry(0x40006, TableUnits::Volt, RO, 0, 0xFF))->addDependsOnProperty(SYSTEM_VOLTAGE);
    PropertyEntry* again = new PropertyEntry(0x3000A, TableUnits::Volt, RO, 0, 0xFF);
    again->addDependsOnProperty(SYSTEM_VOLTAGE);
    table.addEntry(new PropertyEntryDispatchSimple(again));
    table.buildDepencenciesXRef();
    EXPECT_EQ(table.findEntry(SYSTEM_VOLTAGE)->dependingProperties(), (std::vector<unsigned>{0x3000A, 0x40006}));
}

// ---- Destruction order ----

std::vector<std::string> g_events;

// A rule is deleted after its entry's pools: at that moment the pools must
// have left the index of a segment that still exists.
struct ProbeRule : ReadPermHandler {
    // Borrows the segment and one register so that the destructor can still query the index. The
    // segment therefore has to outlive the rule.
    ProbeRule(const DataSegment* s, unsigned short reg) : m_segment(s), m_reg(reg) {}
    ~ProbeRule() override
    {
        // Counts the properties that still have a pool on the register when the rule is deleted.
        g_events.push_back("rule: " + std::to_string(m_segment->getPropertiesInIndexRange(m_reg, m_reg).size()) +
                           " left");
    }
    ReadPerm getPermissions(VELORBaseDevice*) const override { return RO; }
    const DataSegment* m_segment;
    unsigned short m_reg;
};

// Behaves as a plain divider by 10 and records the moment the table deletes it.
struct ProbeFactor : ScalingDivider {
    ProbeFactor() : ScalingDivider(10) {}
    ~ProbeFactor() override { g_events.push_back("shared factor"); }
};

TEST(PropertyTableLifetime, EntriesAndTheirPoolsGoBeforeSharedFactorsAndSegments)
{
    // The event list is shared by the whole program, so leftovers of an earlier run in the same
    // process are cleared first.
    g_events.clear();
    FakeDevice device;
    {
        // The inner block destroys the table before the events are compared, while the device
        // outside it still exists.
        PropertyTable table(&device, PropertyTable::EmptyTable());
        table.addSharedScaler(PropertyTable::ScaleDiv10, new ProbeFactor());
        const DataSegment* s1000 = table.segment(SEG_1000, 0);
        // Three rows use one register with the masks 1, 2 and 4. Deleting the first leaves two
        // pools in the index, then one, then none; if a rule went before its own pools, the counts
        // would be 3, 2, 1.
        for (unsigned id = 0x30021; id <= 0x30023; ++id) {
            table.addEntry(PropertyEntry(id, TableUnits::none, RO, 0, 1))
                ->addAddress(s1000, 0x100D, static_cast<unsigned short>(1u << (id - 0x30021)))
                .setReadPermHandler(new ProbeRule(s1000, 0x100D))
                .scaling()
                .addSharedFactor(table.sharedScaler(PropertyTable::ScaleDiv10));
        }
    }
    // Each entry's pool has left before its rule goes; the shared factor goes last.
    EXPECT_EQ(g_events, (std::vector<std::string>{"rule: 2 left", "rule: 1 left", "rule: 0 left", "shared factor"}));
}

TEST(PropertyTableLifetime, LargeTableBuiltAndTakenApart)
{
    // Run under the sanitizers this shows the table leaves nothing behind.
    FakeDevice device;
    // Made on the heap so that the test itself decides when the table is taken apart.
    PropertyTable* table = new PropertyTable(&device, PropertyTable::EmptyTable());
    table->addSharedScaler(PropertyTable::ScaleVolt, new ScalingVoltDependent());
    table->addSharedScaler(PropertyTable::ScaleMul10, new ScalingMultiplier(10));
    table->addSharedScaler(PropertyTable::ScaleDiv10, new ScalingDivider(10));
    for (int record = 0; record < 512; ++record) {
        const DataSegment* s = table->segment(SEG_4000, record);
        // Records are eight registers apart: record 0 starts at 0x4000 and record 511 at 0x4FF8.
        const unsigned short base = static_cast<unsigned short>(0x4000 + 8 * record);
        for (unsigned short k = 0; k < 6; ++k) {
            // The ids run from 0x20001000 to 0x200061FF. The record number stays below 0x200, so
            // the six families, 0x1000 apart, cannot collide.
            PropertyEntry* e = table->addEntry(
                PropertyEntry(0x20000000u + 0x1000u * (k + 1) + record, TableUnits::none, RO, 0, 0xFFFF));
            e->addAddress(s, static_cast<unsigned short>(base + k), 0xFFFF)
                .addDependsOnProperty(0x40024)
                .scaling()
                .addUniqueFactor(new ScalingHourClock())
                .addSharedFactor(table->sharedScaler(PropertyTable::ScaleDiv10));
        }
    }
    // The target of the 3072 dependencies is added after the rows that name it. That works because
    // the ids are resolved later, when the cross-reference is built.
    table->addEntry(PropertyEntry(0x40024, TableUnits::none, RO, 0, 0xFFFF));
    PropertyEntryDispatchESET* eset = new PropertyEntryDispatchESET(&device, 0x2001F, 0x20030);
    PropertyEntry* shared = new PropertyEntry(0x2001F, TableUnits::Volt, RW, 0, 0xFF);
    shared->addAddress(table->segment(SEG_2000, 0), 0x2090, 0xFFFF).addAddress(table->segment(SEG_3000, 0), 0x3090, 0xFFFF);
    // One entry serves the selector values 2 and 3. The dispatcher has to delete it once, although
    // it is registered twice.
    eset->addEntry(2, shared);
    eset->addEntry(3, shared);
    table->addEntry(eset);
    table->buildDepencenciesXRef();

    // 512 records of six rows are 3072 ids; 0x40024 and the event setting bring the list to 3074.
    EXPECT_EQ(table->propertyList().size(), 3074u);
    EXPECT_EQ(table->findEntry(0x40024)->dependingProperties().size(), 3072u);
    // The last segment holds records 510 and 511, with six registers each: 0x4FF0 to 0x4FF5 and
    // 0x4FF8 to 0x4FFD.
    EXPECT_EQ(table->segment(SEG_4000, 511)->getPropertiesInIndexRange(0x4FF0, 0x4FFF).size(), 12u);
    delete table;
}

}  // namespace
