// The controller's register map as the built table holds it: the figures
// of the whole map computed from the entries, every entry against a
// reviewed dump, and the rows that the device session and the filters
// rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "logcapture.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "propertytabledescriptions.h"

namespace {

// Selector values probed for a selecting id; the last stands for every
// value above the largest mode (no dispatcher tells them apart).
constexpr unsigned kProbeValues = 17;
// Lies outside the probed values 0 to 16, so a failed read cannot be mistaken for a mode.
constexpr int kSelectorUnknown = -1;

// One entry of the table with the selector values that choose it.
struct SurveyedEntry {
    unsigned id = 0;
    // Borrowed from the table, so a survey must not be used after its table is gone.
    PropertyEntry* entry = nullptr;
    unsigned selector = 0;     // 0: the id has a single entry
    std::vector<int> chosenBy;  // probe values, kSelectorUnknown when the read fails
};

// Every entry of every id, found from outside: an id whose lookup reads a
// selector is probed with each selector value and with a failing read.
std::vector<SurveyedEntry> surveyTable(const PropertyTable& table, FakeDevice& device)
{
    // Works through findEntry() and the device's record of calls alone. Each id is looked up once:
    // if nothing was read, it has a single entry; if something was read, that property is the
    // selector and gets probed. Results follow the table's order.
    std::vector<SurveyedEntry> result;
    for (unsigned id : table.propertyList()) {
        // The test for reads below must see the calls of this one lookup, not those left by the
        // previous id.
        device.clearCalls();
        PropertyEntry* pUnknown = table.findEntry(id);
        if (device.calls().empty()) {
            SurveyedEntry s;
            s.id = id;
            s.entry = pUnknown;
            result.push_back(s);
            continue;
        }
        // The first property read counts as the selector; further reads in the same lookup are not
        // looked at.
        const unsigned selector = device.calls().front().property;
        std::vector<SurveyedEntry> alternatives;
        // Groups by pointer, not by contents, so two entries with equal settings stay apart. They
        // are kept in the order in which a selector value first chose them, which also fixes the
        // order of the lines in the dump.
        auto note = [&](PropertyEntry* pEntry, int value) {
            for (SurveyedEntry& s : alternatives) {
                if (s.entry == pEntry) {
                    s.chosenBy.push_back(value);
                    return;
                }
            }
            SurveyedEntry s;
            s.id = id;
            s.entry = pEntry;
            s.selector = selector;
            s.chosenBy.push_back(value);
            alternatives.push_back(s);
        };
        // Probing upwards leaves the values in chosenBy sorted, which chosenByText() needs to find
        // its runs.
        for (unsigned v = 0; v < kProbeValues; ++v) {
            device.setUint32(selector, v);
            note(table.findEntry(id), static_cast<int>(v));
        }
        // Makes the selector unreadable for the last probe, and also leaves the device without
        // that value when the next id is surveyed.
        device.forget(selector);
        note(table.findEntry(id), kSelectorUnknown);
        result.insert(result.end(), alternatives.begin(), alternatives.end());
    }
    // Tests that check the calls afterwards start with an empty record.
    device.clearCalls();
    return result;
}

std::string hex(unsigned v)
{
    // The longest text is "0x" with eight digits and the terminator, 11 characters for a 32-bit
    // value.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string unitsName(TableUnits units)
{
    // Indexed by the number behind TableUnits, so the names must keep the order of that
    // enumeration. A value past the end prints as "units" and its number instead of reading beyond
    // the array.
    static const char* const names[] = {"none", "Volt", "Amp", "Ah", "sec", "min", "hour", "day", "%", "\u00B0C"};
    const unsigned u = static_cast<unsigned>(units);
    return u < sizeof names / sizeof names[0] ? names[u] : "units" + std::to_string(u);
}

std::string accessName(const PropertyEntry& e)
{
    // The combined case comes first; tested later, an entry with both rights would print as WO or
    // RO.
    if (e.isReadAble() && e.isWriteAble())
        return "RW";
    if (e.isWriteAble())
        return "WO";
    return e.isReadAble() ? "RO" : "none";
}

// Pairs in the order addAddress takes them: most significant first.
std::string poolText(const PropertyAddress& pool)
{
    // indicies() and masks() run in parallel with the least significant register first, so the
    // loop below goes through them backwards.
    std::vector<unsigned short> regs = pool.indicies();
    std::vector<unsigned short> masks = pool.masks();
    std::string text = hex(pool.segment()->address()) + ":";
    // Tests the index before lowering it, so the body sees size-1 down to 0 and an empty list is
    // skipped. The index is unsigned, so a test for k >= 0 would not end the loop.
    for (size_t k = regs.size(); k-- > 0;) {
        text += hex(regs[k]) + "/" + hex(masks[k]);
        if (k != 0)
            text += "+";
    }
    return text;
}

std::string poolsText(const PropertyEntry& e)
{
    // A dash marks the empty field, here and in the other text helpers, so that a line keeps the
    // same fields in the same places.
    if (e.numAddressPools() == 0)
        return "-";
    std::string text;
    // Pools are written in the order of their index. The system voltage gives
    // 0x1000:0x1000/0xF;0x2000:0x205D/0xF;0x3000:0x302B/0xF, so a swapped pair changes the dump.
    for (unsigned i = 0; i < e.numAddressPools(); ++i) {
        if (i)
            text += ";";
        text += poolText(*e.addressPool(i));
    }
    return text;
}

std::string describeName(DescriptionProc proc)
{
    // Function addresses change from build to build, so the dump shows names. A description
    // function that is missing here prints as "unknown-function" until it is added, and a null
    // pointer prints as "no-function".
    static const std::map<DescriptionProc, std::string> names = {
        {VoltEnumDescriptionFunc, "VoltEnumDescriptionFunc"},
        {LoadStateDescriptionFunc, "LoadStateDescriptionFunc"},
        {AlarmStateDescriptionFunc, "AlarmStateDescriptionFunc"},
        {RegModeStateDescriptionFunc, "RegModeStateDescriptionFunc"},
        {GeneratorStateDescriptionFunc, "GeneratorStateDescriptionFunc"},
        {EventStateDescriptionFunc, "EventStateDescriptionFunc"},
        {ChargeProtectStateDescriptionFunc, "ChargeProtectStateDescriptionFunc"},
        {LoadProtectStateDescriptionFunc, "LoadProtectStateDescriptionFunc"},
        {GENEXDescriptionFunc, "GENEXDescriptionFunc"},
        {EventFlagDescriptionFunc, "EventFlagDescriptionFunc"},
        {LOCKOUTDescriptionFunc, "LOCKOUTDescriptionFunc"},
        {GSETDescriptionFunc, "GSETDescriptionFunc"},
        {LSETDescriptionFunc, "LSETDescriptionFunc"},
        {BSETDescriptionFunc, "BSETDescriptionFunc"},
        {PWMDescriptionFunc, "PWMDescriptionFunc"},
        {STOPDescriptionFunc, "STOPDescriptionFunc"},
        {STRTDescriptionFunc, "STRTDescriptionFunc"},
        {TMODDescriptionFunc, "TMODDescriptionFunc"},
        {EMODDescriptionFunc, "EMODDescriptionFunc"},
        {GMODDescriptionFunc, "GMODDescriptionFunc"},
        {PROGDescriptionFunc, "PROGDescriptionFunc"},
        {SWFunctionDescriptionFunc, "SWFunctionDescriptionFunc"},
    };
    const auto it = names.find(proc);
    return it != names.end() ? it->second : (proc ? "unknown-function" : "no-function");
}

std::string defaultText(const PropertyEntry& e)
{
    // Writes type and low word, such as uint16:0. An enum adds its description function, as in
    // enum:5:VoltEnumDescriptionFunc; for other types a high word is added when it is not zero, so
    // a wide default is not cut off unnoticed.
    const VelorVariant v = e.defaultData();
    static const std::map<VelorVariantType, std::string> types = {
        {VVT_UINT8, "uint8"}, {VVT_UINT16, "uint16"}, {VVT_UINT32, "uint32"}, {VVT_INT8, "int8"},
        {VVT_INT16, "int16"}, {VVT_INT32, "int32"},   {VVT_CLOCK32, "clock"}, {VVT_ENUM32, "enum"},
    };
    // A type without a name here prints as its number in hex, which keeps it visible in the dump.
    const auto it = types.find(v.type);
    std::string text = it != types.end() ? it->second : "type" + hex(v.type);
    text += ":" + std::to_string(kzw_low_word(&v));
    if (v.type == VVT_ENUM32)
        text += ":" + describeName(kzw_enum_proc(&v));
    else if (kzw_high_word(&v) != 0)
        text += ":high" + hex(kzw_high_word(&v));
    return text;
}

std::string ruleText(const PropertyEntry& e)
{
    // An entry without a rule gives "-". A rule of another class than PROGDependentReadPerm gives
    // "other", so that it stands out when the dump is compared.
    const ReadPermHandler* pRule = e.readPermHandler();
    if (!pRule)
        return "-";
    return dynamic_cast<const PROGDependentReadPerm*>(pRule) ? "PROG" : "other";
}

std::string factorText(const PropertyTable& table, const PropertyEntry& e, const ScalingFactor* f)
{
    // Shared factors are recognised by address before their class is looked at. An entry's own
    // ScalingDivider(10) therefore reads differently from the shared ScaleDiv10, though both
    // divide by 10. The two arrays must stay in step.
    static const PropertyTable::SharedScaler_t keys[] = {PropertyTable::ScaleVolt, PropertyTable::ScaleMul10,
                                                         PropertyTable::ScaleDiv10};
    static const char* const keyNames[] = {"ScaleVolt", "ScaleMul10", "ScaleDiv10"};
    for (size_t k = 0; k < 3; ++k) {
        if (f == table.sharedScaler(keys[k]))
            return keyNames[k];
    }
    // "own" means the entry holds the factor in its list of unique factors. "unowned" means that
    // the factor is neither there nor one of the table's shared ones.
    const std::vector<ScalingFactor*>& own = e.scaling().uniqueFactors();
    const std::string prefix =
        std::find(own.begin(), own.end(), f) != own.end() ? "own " : "unowned ";
    if (auto d = dynamic_cast<const ScalingDivider*>(f))
        return prefix + "ScalingDivider(" + std::to_string(d->divider()) + ")";
    if (auto m = dynamic_cast<const ScalingMultiplier*>(f))
        return prefix + "ScalingMultiplier(" + std::to_string(m->multiplier()) + ")";
    if (auto vd = dynamic_cast<const ScalingVoltDependent*>(f))
        return prefix + "ScalingVoltDependent(prescale " + std::to_string(vd->prescale()) + ")";
    if (dynamic_cast<const ScalingINFOPWM*>(f))
        return prefix + "ScalingINFOPWM";
    if (dynamic_cast<const ScalingBCAP*>(f))
        return prefix + "ScalingBCAP";
    // A dynamic_cast also succeeds for derived classes, so if one factor class derives from
    // another, the derived one has to be tested first or it gets the name of its base.
    if (dynamic_cast<const ScalingHourClock*>(f))
        return prefix + "ScalingHourClock";
    if (dynamic_cast<const ScalingClock*>(f))
        return prefix + "ScalingClock";
    if (dynamic_cast<const Scaling_APPTCOMP*>(f))
        return prefix + "Scaling_APPTCOMP";
    if (dynamic_cast<const Scaling_BATTEMP*>(f))
        return prefix + "Scaling_BATTEMP";
    return prefix + "unknown-factor";
}

std::string scaleText(const PropertyTable& table, const PropertyEntry& e)
{
    // The order is part of the result: history voltages print ScaleVolt>ScaleDiv10, while 0x2001F
    // prints ScaleDiv10 before its own volt factor.
    const std::vector<ScalingFactor*>& chain = e.scaling().factors();
    if (chain.empty())
        return "-";
    std::string text;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i)
            text += ">";
        text += factorText(table, e, chain[i]);
    }
    return text;
}

std::string idListText(const std::vector<unsigned>& ids)
{
    if (ids.empty())
        return "-";
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i)
        text += (i ? "," : "") + hex(ids[i]);
    return text;
}

// Selector values as runs: "0,4" or "1-3,5-16+,?" (16+ every larger value,
// ? a failed read).
std::string chosenByText(const SurveyedEntry& s)
{
    // Starts with the selector's id, so a whole text looks like "0x20031=1-2".
    std::string text = hex(s.selector) + "=";
    bool first = true;
    auto add = [&](const std::string& part) {
        text += (first ? "" : ",") + part;
        first = false;
    };
    // The failed read is set aside so that its -1 cannot join a run, and so that "?" comes last
    // wherever it was noted.
    std::vector<int> values;
    bool unknown = false;
    for (int v : s.chosenBy) {
        if (v == kSelectorUnknown)
            unknown = true;
        else
            values.push_back(v);
    }
    // Each pass takes one run: j moves on while the next value is one higher. For 1, 2, 3, 5 the
    // first pass writes "1-3" and the second "5". This relies on ascending values.
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
            ++j;
        // The last probe, 16, stands for larger values too and is written "16+".
        auto name = [](int v) {
            return v == static_cast<int>(kProbeValues) - 1 ? std::to_string(v) + "+" : std::to_string(v);
        };
        add(i == j ? name(values[i]) : name(values[i]) + "-" + name(values[j]));
        // Continues behind the run just written; j is at least i, so the loop moves on in each
        // pass.
        i = j + 1;
    }
    if (unknown)
        add("?");
    return text;
}

std::string entryLine(const PropertyTable& table, const SurveyedEntry& s)
{
    // Needs an entry that is not null; a survey can hold a null one if a lookup found nothing.
    const PropertyEntry& e = *s.entry;
    std::ostringstream line;
    // Ids, ranges, registers and masks are written in hex, lifetime and priority in decimal. The
    // golden file and the expected lines in the tests below depend on this layout to the
    // character.
    line << hex(s.id);
    // Left out for an id with a single entry, whose selector is 0.
    if (s.selector)
        line << " when " << chosenByText(s);
    line << " units=" << unitsName(e.units()) << " access=" << accessName(e) << " range=" << hex(e.rangeMin())
         << ".." << hex(e.rangeMax()) << " pools=" << poolsText(e) << " default=" << defaultText(e)
         << " life=" << e.lifetime() << " prio=" << e.priority() << " deps=" << idListText(e.dependsOnProperties())
         << " rule=" << ruleText(e) << " scale=" << scaleText(table, e);
    // Added when an entry carries another id than the one it was found under, so a matching row
    // has no such field.
    if (e.property() != s.id)
        line << " ENTRY-ID=" << hex(e.property());
    return line.str();
}

std::string dumpTable(const PropertyTable& table, const std::vector<SurveyedEntry>& entries)
{
    std::string text;
    for (const SurveyedEntry& s : entries)
        text += entryLine(table, s) + "\n";
    return text;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    // The newline that ends the last dump line does not give an extra empty line, because
    // getline() then finds nothing more to read.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool isWrittenSegment(unsigned short address)
{
    // Segments missing here, such as 0x1000 and 0x1F30, are not counted as write targets when the
    // test below looks for merged writes.
    return address == SEG_3000 || address == SEG_2000 || address == SEG_1F21 || address == SEG_1F23;
}

// The device is declared before the table that points to it, so it is destroyed last. The surveyed
// entries point into the table and are valid as long as the test runs.
class PropertyTableMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the EmptyTable argument the constructor builds the whole map. Each test gets a
        // new table, and after the survey the device knows none of the probed selector values.
        m_pTable.reset(new PropertyTable(&m_device));
        m_entries = surveyTable(*m_pTable, m_device);
    }

    const SurveyedEntry* surveyed(unsigned id, int selectorValue = 0) const
    {
        // An id with a single entry matches whatever value is asked for. An id with alternatives
        // matches the one chosen by selectorValue, where kSelectorUnknown asks for the entry of a
        // failed read.
        for (const SurveyedEntry& s : m_entries) {
            if (s.id == id && (s.selector == 0 || std::count(s.chosenBy.begin(), s.chosenBy.end(), selectorValue)))
                return &s;
        }
        return nullptr;
    }
    std::string line(unsigned id, int selectorValue = 0) const
    {
        const SurveyedEntry* s = surveyed(id, selectorValue);
        // An absent entry becomes a text, so the comparison in the test fails with the id in its
        // message and nothing null is followed.
        return s ? entryLine(*m_pTable, *s) : "missing " + hex(id);
    }
    PropertyEntry& entryOf(unsigned id)
    {
        // Looks the id up now, so the answer follows the selector values currently set in
        // m_device. line() and surveyed() go by the stored survey and ignore them.
        PropertyEntry* p = m_pTable->findEntry(id);
        EXPECT_TRUE(p) << hex(id);
        return *p;
    }

    FakeDevice m_device;
    std::unique_ptr<PropertyTable> m_pTable;
    std::vector<SurveyedEntry> m_entries;
};

// ---- Figures of the whole map ----

TEST_F(PropertyTableMap, HoldsEveryIdOnceAndEveryEntryOnce)
{
    const std::vector<unsigned> ids = m_pTable->propertyList();
    // The parts add up: 63 live values, 34 settings, 3 event settings, 96 special block rows, 3072
    // history rows and 10 actions.
    EXPECT_EQ(ids.size(), 3278u);
    EXPECT_EQ(std::set<unsigned>(ids.begin(), ids.end()).size(), ids.size());
    // Counted with the alternatives, the same parts hold 65, 37, 22, 96, 3072 and 10 entries.
    EXPECT_EQ(m_entries.size(), 3302u);

    // The survey merges equal pointers within one id, so a set smaller than the survey means that
    // two ids share an entry.
    std::set<const PropertyEntry*> distinct;
    for (const SurveyedEntry& s : m_entries) {
        ASSERT_TRUE(s.entry) << hex(s.id);
        EXPECT_EQ(s.entry->property(), s.id);
        distinct.insert(s.entry);
    }
    EXPECT_EQ(distinct.size(), m_entries.size()) << "an entry serves two ids";
}

TEST_F(PropertyTableMap, EveryEntryIsKeptInTheTablesMemory)
{
    for (const SurveyedEntry& s : m_entries)
        EXPECT_EQ(s.entry->memory(), m_pTable->memory()) << hex(s.id);
}

TEST_F(PropertyTableMap, CountsOfWritableSharedRuledAndPoollessEntries)
{
    // These two are sets of ids, so an id with several writable alternatives counts once. The two
    // counters below go by entry instead.
    std::set<unsigned> writable;
    std::set<unsigned> readModifyWrite;
    unsigned ruled = 0;
    unsigned poolless = 0;
    for (const SurveyedEntry& s : m_entries) {
        const PropertyEntry& e = *s.entry;
        if (e.isWriteAble())
            writable.insert(s.id);
        // The cast of a null pointer gives null, so entries without a rule need no test of their
        // own.
        if (dynamic_cast<const PROGDependentReadPerm*>(e.readPermHandler()))
            ++ruled;
        if (e.numAddressPools() == 0)
            ++poolless;
        for (unsigned i = 0; i < e.numAddressPools(); ++i) {
            const PropertyAddress& pool = *e.addressPool(i);
            // Written, and read first so that the neighbours' bits survive.
            if (e.isWriteAble() && e.isReadAble() && isWrittenSegment(pool.segment()->address()) &&
                pool.hasSharedAddress()) {
                readModifyWrite.insert(s.id);
                // Ties merged writes to pools of one register. The battery-capacity pool at 0x2071
                // and 0x20CF covers two registers and is written as whole bytes, so it must not
                // turn up here.
                EXPECT_EQ(pool.indicies().size(), 1u) << "merged write of several registers: " << hex(s.id);
            }
        }
    }
    EXPECT_EQ(writable.size(), 70u);
    EXPECT_EQ(readModifyWrite.size(), 27u);
    EXPECT_EQ(ruled, 51u);
    EXPECT_EQ(poolless, 14u);

    // Comparing the ids as well as their number catches one id replacing another while the count
    // stays 27.
    const std::set<unsigned> expectedMerged = {
        0x20029, 0x210,   0x60007,  // live values
        0x2006C, 0x2002B, 0x2002C, 0x2002D, 0x2002E, 0x2002F, 0x20030, 0x20031, 0x20032, 0x20034, 0x20033, 0x20028,
        0x08014000, 0x08014001, 0x08014002, 0x08014003, 0x08014004, 0x08014005,
        0x08014006, 0x08014007, 0x08014008, 0x08014009, 0x0801400A, 0x0801400B,
    };
    EXPECT_EQ(readModifyWrite, expectedMerged);
}

TEST_F(PropertyTableMap, PropertyListStartsWithLiveValuesAndEndsWithActions)
{
    const std::vector<unsigned> ids = m_pTable->propertyList();
    // Keeps the iterator arithmetic below inside the list: the head takes seven ids and the tail
    // three.
    ASSERT_GE(ids.size(), 10u);
    const std::vector<unsigned> head(ids.begin(), ids.begin() + 7);
    const std::vector<unsigned> tail(ids.end() - 3, ids.end());
    EXPECT_EQ(head, (std::vector<unsigned>{0x101, 0x103, 0x40024, 0x203, 0x100, 0x20029, 0x20001}));
    EXPECT_EQ(tail, (std::vector<unsigned>{0x20B, 0x206, 0x207}));
    // No selector is set in the device here, so this also shows that a failed selector read still
    // yields an entry for each id in the list.
    for (unsigned id : ids)
        EXPECT_TRUE(m_pTable->findEntry(id)) << hex(id);
    EXPECT_EQ(m_pTable->findEntry(0x60003), nullptr) << "version rows are added by the session later";
}

// Each builder alone, into an empty table that holds only the shared
// factors: the ids and entries it lays down.
struct BuilderCase {
    const char* name;
    // Pointer to one of the table's build methods; the test calls it on its own empty table.
    void (PropertyTable::*build)();
    unsigned ids;
    unsigned entries;
    unsigned firstId;
    unsigned lastId;
};

// googletest finds this by argument-dependent lookup and prints the case's name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class PropertyTableMapBuilder : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(PropertyTableMapBuilder, LaysDownItsOwnRows)
{
    const BuilderCase& c = GetParam();
    FakeDevice device;
    PropertyTable table(&device, PropertyTable::EmptyTable());
    // The shared factors have to be there before the rows that refer to them. ScaleMul10 is left
    // out because no entry of the map uses it, which the last test checks.
    table.addSharedScaler(PropertyTable::ScaleVolt, new ScalingVoltDependent());
    table.addSharedScaler(PropertyTable::ScaleDiv10, new ScalingDivider(10));
    (table.*c.build)();
    const std::vector<unsigned> ids = table.propertyList();
    // Stops on a wrong size, because front() and back() below are undefined on an empty list.
    ASSERT_EQ(ids.size(), c.ids);
    EXPECT_EQ(surveyTable(table, device).size(), c.entries);
    EXPECT_EQ(ids.front(), c.firstId);
    // This is the id added last, not the largest one: the history ends with 0x200051FF although
    // 0x200061FF is higher.
    EXPECT_EQ(ids.back(), c.lastId);
}

// The special blocks are 12 records of 8 rows, which makes 96, and the history is 512 records of 6
// rows, which makes 3072. The lambda turns the case name into the test's name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Builders, PropertyTableMapBuilder,
    ::testing::Values(BuilderCase{"settings", &PropertyTable::buildSettings, 34, 37, 0x2006C, 0x2002A},
                      BuilderCase{"events", &PropertyTable::buildEventSettings, 3, 22, 0x2001F, 0x20021},
                      BuilderCase{"specialblocks", &PropertyTable::buildSpecialBlocks, 96, 96, 0x08010000,
                                  0x0805000B},
                      BuilderCase{"history", &PropertyTable::buildHistory, 3072, 3072, 0x20001000, 0x200051FF},
                      BuilderCase{"actions", &PropertyTable::buildActions, 10, 10, 0x201, 0x207}),
    [](const ::testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

// The remaining ids of the whole table are those of the live values.
TEST_F(PropertyTableMap, LiveValuesAreTheFirstSixtyThreeIds)
{
    const std::vector<unsigned> ids = m_pTable->propertyList();
    ASSERT_EQ(ids.size(), 3278u);
    // Index 62 is the 63rd id, the last of the live values; the settings begin right behind it.
    EXPECT_EQ(ids[62], 0x60007u);
    EXPECT_EQ(ids[63], 0x2006Cu) << "the settings follow the live values";
    unsigned liveEntries = 0;
    const std::set<unsigned> live(ids.begin(), ids.begin() + 63);
    // count() on a set gives 0 or 1, so this adds one for each entry whose id is a live value. The
    // two ids above 63 come from 0x4003C and 0x4003D, which have two alternatives each.
    for (const SurveyedEntry& s : m_entries)
        liveEntries += live.count(s.id);
    EXPECT_EQ(liveEntries, 65u);
}

// ---- Building ----

TEST(PropertyTableMapBuild, ReadsNothingThroughTheDeviceAndAddsNoDuplicate)
{
    // The capture has to exist before the table so that it sees what the constructor logs.
    LogCapture log;
    FakeDevice device;
    PropertyTable table(&device);
    EXPECT_TRUE(device.calls().empty()) << "the session cannot answer while its table is built";
    // Building logs nothing; only the logger's own first line may appear.
    for (const std::string& message : log.messages())
        EXPECT_NE(message.find("ProtocolLogger()"), std::string::npos) << message;
}

TEST_F(PropertyTableMap, EveryDependencyIsASingleEntryRowInTheTable)
{
    // Collected over the alternatives too, not just over the entries that a lookup would choose at
    // the moment.
    std::set<unsigned> targets;
    for (const SurveyedEntry& s : m_entries)
        targets.insert(s.entry->dependsOnProperties().begin(), s.entry->dependsOnProperties().end());
    EXPECT_EQ(targets, (std::set<unsigned>{0x20028, 0x20029, 0x20030, 0x2002F, 0x20031, 0x20033, 0x30024, 0x40024}));
    for (unsigned id : targets) {
        // A target behind a selector would need a device read to be found, but the table resolves
        // its dependencies while it is being built, when the device cannot be asked.
        m_device.clearCalls();
        EXPECT_TRUE(m_pTable->findEntry(id)) << hex(id);
        EXPECT_TRUE(m_device.calls().empty()) << hex(id) << " is chosen by a selector";
    }
}

// ---- Every entry against the reviewed dump ----

TEST_F(PropertyTableMap, MatchesTheReviewedDump)
{
    const std::string path = std::string(ZUNT_TEST_DATA_DIR) + "/propertytable.golden";
    const std::string actual = dumpTable(*m_pTable, m_entries);
    // Setting this variable to any value rewrites the file from the built table. The test is then
    // skipped, not passed, since nothing was compared.
    if (std::getenv("ZUNT_UPDATE_GOLDEN")) {
        // Binary mode here and when reading keeps the line ends as "\n" on Windows too, so the
        // file is the same on each platform.
        std::ofstream(path, std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote " << path << "; review it before committing";
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::stringstream expected;
    expected << in.rdbuf();

    const std::vector<std::string> want = splitLines(expected.str());
    const std::vector<std::string> got = splitLines(actual);
    // One inserted or missing row shifts the lines behind it, so the report stops after 20
    // differences.
    int reported = 0;
    for (size_t i = 0; i < std::max(want.size(), got.size()) && reported < 20; ++i) {
        const std::string w = i < want.size() ? want[i] : "<none>";
        const std::string g = i < got.size() ? got[i] : "<none>";
        if (w != g) {
            ADD_FAILURE() << "line " << i + 1 << "\n  reviewed: " << w << "\n  built:    " << g;
            ++reported;
        }
    }
    EXPECT_EQ(want.size(), got.size());
}

// ---- Rows other parts of the plugin rely on ----

TEST_F(PropertyTableMap, RowsThatSessionAndFiltersRelyOn)
{
    struct Case {
        unsigned id;
        const char* line;
    };
    const Case cases[] = {
        // version: a change re-reads it and adds the version rows
        {0x100, "0x100 units=none access=RO range=0x0..0xFF pools=0x1000:0x100E/0xFFFF default=uint8:0 life=1000000 prio=10 deps=- rule=- scale=-"},
        // system voltage: read by every volt-dependent factor; low nibble shared with PROG
        {0x20029, "0x20029 units=none access=RW range=0x0..0x4 pools=0x1000:0x1000/0xF;0x2000:0x205D/0xF;0x3000:0x302B/0xF default=enum:5:VoltEnumDescriptionFunc life=864000000 prio=10 deps=- rule=- scale=-"},
        // GeneratorState: selects the generator-info entries
        {0x30024, "0x30024 units=none access=RO range=0x0..0x1 pools=0x1000:0x100D/0x2 default=enum:2:GeneratorStateDescriptionFunc life=5000 prio=10 deps=- rule=- scale=-"},
        // RegModeState: read by the regulation-mode action
        {0x30023, "0x30023 units=none access=RO range=0x0..0x3 pools=0x1000:0x100D/0xC0 default=enum:4:RegModeStateDescriptionFunc life=5000 prio=10 deps=- rule=- scale=-"},
        // action register: read from 0x2066, written there only (0x1F30 is never written)
        {0x4001E, "0x4001E units=none access=RW range=0x0..0xFF pools=0x2000:0x2066/0xFFFF;0x1F30:0x1F32/0xFFFF default=uint8:0 life=6000 prio=10 deps=- rule=- scale=-"},
        // written by the battery-capacity action, as whole bytes
        {0x40013, "0x40013 units=none access=RW range=0x0..0xFFFF pools=0x2000:0x2071/0xFF+0x20CF/0xFF default=uint16:0 life=60000 prio=10 deps=- rule=- scale=-"},
        {0x70001, "0x70001 units=none access=RW range=0x0..0xFFFF pools=0x2000:0x207A/0xFF default=uint8:0 life=864000000 prio=10 deps=- rule=- scale=-"},
        // every history row depends on it
        {0x40024, "0x40024 units=none access=RO range=0x0..0xFFFF pools=0x3000:0x303E/0xFFFF default=uint16:0 life=100000 prio=10 deps=- rule=- scale=-"},
        // PROG: decides the permission of the ruled settings; neither rule nor dependency itself
        {0x20028, "0x20028 units=none access=RW range=0x0..0x4 pools=0x2000:0x205D/0xF0;0x3000:0x302B/0xF0 default=enum:0:PROGDescriptionFunc life=100000 prio=10 deps=- rule=- scale=-"},
        // GMOD: selects GON, GOFF, GDEL
        {0x20033, "0x20033 units=none access=RW range=0x0..0x6 pools=0x2000:0x205C/0xF;0x3000:0x302A/0xF default=enum:0:GMODDescriptionFunc life=100000 prio=10 deps=0x20028 rule=PROG scale=-"},
        // STRT, STOP, TMOD: select the event settings
        {0x20030, "0x20030 units=none access=RW range=0x0..0xF pools=0x2000:0x205A/0xF;0x3000:0x3028/0xF default=enum:0:STRTDescriptionFunc life=100000 prio=10 deps=0x20028 rule=PROG scale=-"},
        {0x2002F, "0x2002F units=none access=RW range=0x0..0xF pools=0x2000:0x205A/0xF0;0x3000:0x3028/0xF0 default=enum:0:STOPDescriptionFunc life=100000 prio=10 deps=0x20028 rule=PROG scale=-"},
        {0x20031, "0x20031 units=none access=RW range=0x0..0xF pools=0x2000:0x205B/0xF0;0x3000:0x3029/0xF0 default=enum:0:TMODDescriptionFunc life=100000 prio=10 deps=- rule=PROG scale=-"},
        // battery capacity: read by the capacity action, written as whole bytes
        {0x2002A, "0x2002A units=Ah access=RW range=0x0..0xFF pools=0x2000:0x205E/0xFF;0x3000:0x302C/0xFF default=uint16:0 life=100000 prio=10 deps=0x20028 rule=- scale=own ScalingBCAP"},
    };
    // These ids have single entries, so line() finds them without a selector value. Whole lines
    // are compared, so a change to any of the printed fields shows here as well as in the golden
    // file.
    for (const Case& c : cases)
        EXPECT_EQ(line(c.id), c.line);
}

TEST_F(PropertyTableMap, SelectorsListTheirDependents)
{
    // A GMOD change copies exactly these settings between the segments.
    EXPECT_EQ(entryOf(0x20033).dependingProperties(), (std::vector<unsigned>{0x20011, 0x20012, 0x20013}));
    EXPECT_EQ(entryOf(0x20030).dependingProperties(), (std::vector<unsigned>{0x2001F}));
    EXPECT_EQ(entryOf(0x2002F).dependingProperties(), (std::vector<unsigned>{0x20020}));
    EXPECT_EQ(entryOf(0x20031).dependingProperties(), (std::vector<unsigned>{0x20021}));
    EXPECT_EQ(entryOf(0x30024).dependingProperties(), (std::vector<unsigned>{0x4003C, 0x4003D}));

    // Every history row, in table order, and nothing else.
    std::vector<unsigned> history;
    // The range covers the six history families, 0x20001000 to 0x200061FF. Taking the ids from the
    // property list gives the expected order along with the ids.
    for (unsigned id : m_pTable->propertyList()) {
        if (id >= 0x20001000 && id < 0x20007000)
            history.push_back(id);
    }
    ASSERT_EQ(history.size(), 3072u);
    EXPECT_EQ(entryOf(0x40024).dependingProperties(), history);

    // Other ids may depend on PROG too, so this list is checked by samples: six ids that must be
    // there once and five that must be missing.
    const std::vector<unsigned>& onProg = entryOf(0x20028).dependingProperties();
    for (unsigned id : {0x2001Fu, 0x20020u, 0x20021u, 0x2002Au, 0x20014u, 0x20033u})
        EXPECT_EQ(std::count(onProg.begin(), onProg.end(), id), 1) << hex(id);
    // A rule and a dependency are separate things: 0x20031 has the PROG rule but no dependency on
    // PROG, so it is not listed.
    for (unsigned id : {0x20031u, 0x20024u, 0x2006Cu, 0x20011u, 0x20028u})
        EXPECT_EQ(std::count(onProg.begin(), onProg.end(), id), 0) << hex(id);
}

TEST_F(PropertyTableMap, StatusBitsAndEventFlagsShareTheirRegisters)
{
    // Seven properties use bits of register 0x100D. The comparison includes their order, which is
    // not numeric.
    EXPECT_EQ(m_pTable->segment(SEG_1000, 0)->getPropertiesInIndexRange(0x100D, 0x100D),
              (std::vector<unsigned>{0x30021, 0x30024, 0x30025, 0x30026, 0x30022, 0x30027, 0x30023}));
    EXPECT_EQ(m_pTable->segment(SEG_2000, 0)->getPropertiesInIndexRange(0x203A, 0x203A),
              (std::vector<unsigned>{0x40035, 0x40036, 0x40037, 0x40038}));
    // PROG in the high nibble, the system voltage in the low one.
    EXPECT_EQ(m_pTable->segment(SEG_3000, 0)->getPropertiesInIndexRange(0x302B, 0x302B),
              (std::vector<unsigned>{0x20029, 0x20028}));
}

// ---- Alternatives ----

TEST_F(PropertyTableMap, GeneratorInfoFollowsGeneratorState)
{
    // Both ids use register 0x203D. While the state is 1 it belongs to 0x4003D, and 0x4003C has
    // neither a register nor write access; otherwise it is the other way round.
    m_device.setUint32(0x30024, 1);
    EXPECT_EQ(entryOf(0x4003C).numAddressPools(), 0u);
    EXPECT_FALSE(entryOf(0x4003C).isWriteAble());
    EXPECT_EQ(poolsText(entryOf(0x4003D)), "0x2000:0x203D/0xFFFF");
    EXPECT_TRUE(entryOf(0x4003D).isWriteAble());

    // A state of 0 and a state that cannot be read must lead to the same entries.
    for (bool known : {true, false}) {
        if (known)
            m_device.setUint32(0x30024, 0);
        else
            m_device.forget(0x30024);
        EXPECT_EQ(poolsText(entryOf(0x4003C)), "0x2000:0x203D/0xFFFF");
        EXPECT_EQ(entryOf(0x4003C).units(), TableUnits::day);
        EXPECT_EQ(entryOf(0x4003D).numAddressPools(), 0u);
    }
}

TEST_F(PropertyTableMap, GeneratorThresholdsFollowTheGeneratorMode)
{
    struct Case {
        int gmod;  // kSelectorUnknown: GMOD not known
        const char* gon;
        const char* goff;
        const char* gdel;
    };
    // In mode 2, GOFF uses 0x2042 and GDEL keeps just its 0x3010, so the two do not meet on one
    // register. In the other modes GOFF uses 0x2041 and GDEL 0x2042. An unreadable GMOD gives the
    // same pools as mode 2.
    const Case cases[] = {
        {0, "0x2000:0x2040/0xFFFF;0x3000:0x300E/0xFFFF", "0x2000:0x2041/0xFFFF;0x3000:0x300F/0xFFFF", "0x2000:0x2042/0xFFFF;0x3000:0x3010/0xFFFF"},
        {1, "0x2000:0x2040/0xFFFF;0x3000:0x302D/0xFFFF", "0x2000:0x2041/0xFFFF;0x3000:0x300F/0xFFFF", "0x2000:0x2042/0xFFFF;0x3000:0x3010/0xFFFF"},
        {2, "0x2000:0x2040/0xFFFF;0x3000:0x302D/0xFFFF", "0x2000:0x2042/0xFFFF;0x3000:0x302F/0xFFFF", "0x3000:0x3010/0xFFFF"},
        {4, "0x2000:0x2040/0xFFFF;0x3000:0x300E/0xFFFF", "0x2000:0x2041/0xFFFF;0x3000:0x300F/0xFFFF", "0x2000:0x2042/0xFFFF;0x3000:0x3010/0xFFFF"},
        {5, "0x2000:0x2040/0xFFFF;0x3000:0x302D/0xFFFF", "0x2000:0x2041/0xFFFF;0x3000:0x300F/0xFFFF", "0x2000:0x2042/0xFFFF;0x3000:0x3010/0xFFFF"},
        {kSelectorUnknown, "0x2000:0x2040/0xFFFF;0x3000:0x302D/0xFFFF", "0x2000:0x2042/0xFFFF;0x3000:0x302F/0xFFFF", "0x3000:0x3010/0xFFFF"},
    };
    for (const Case& c : cases) {
        if (c.gmod == kSelectorUnknown)
            m_device.forget(0x20033);
        else
            m_device.setUint32(0x20033, static_cast<unsigned>(c.gmod));
        // GMOD is read again in each of these lookups, so the value set just before decides which
        // alternative is compared.
        EXPECT_EQ(poolsText(entryOf(0x20011)), c.gon) << "GMOD " << c.gmod;
        EXPECT_EQ(poolsText(entryOf(0x20012)), c.goff) << "GMOD " << c.gmod;
        EXPECT_EQ(poolsText(entryOf(0x20013)), c.gdel) << "GMOD " << c.gmod;
    }
}

TEST_F(PropertyTableMap, EventSettingsFollowTheirModes)
{
    // Equal contents, yet one entry per pair of mode values.
    m_device.setUint32(0x20030, 2);
    // The address stays usable after the mode changes, since the alternatives live in the table
    // and a lookup merely chooses between them.
    PropertyEntry* pVolt23 = &entryOf(0x2001F);
    m_device.setUint32(0x20030, 3);
    EXPECT_EQ(&entryOf(0x2001F), pVolt23);
    m_device.setUint32(0x20030, 4);
    PropertyEntry* pVolt45 = &entryOf(0x2001F);
    m_device.setUint32(0x20030, 12);
    PropertyEntry* pVolt1213 = &entryOf(0x2001F);
    EXPECT_NE(pVolt23, pVolt45);
    EXPECT_NE(pVolt45, pVolt1213);
    // Cutting both lines at " units" drops the id and the selector values, which have to differ.
    // What remains must be equal, while the addresses above prove that there are two entries.
    EXPECT_EQ(line(0x2001F, 2).substr(line(0x2001F, 2).find(" units")), line(0x2001F, 4).substr(line(0x2001F, 4).find(" units")));
    EXPECT_EQ(scaleText(*m_pTable, *pVolt23), "ScaleDiv10>own ScalingVoltDependent(prescale 0)");

    // An unknown mode or one without a meaning: read only, no register.
    for (bool known : {true, false}) {
        // STRT ranges from 0 to 0xF, so 16 is the first value outside it.
        if (known)
            m_device.setUint32(0x20030, 16);
        else
            m_device.forget(0x20030);
        PropertyEntry& e = entryOf(0x2001F);
        EXPECT_EQ(e.numAddressPools(), 0u);
        EXPECT_FALSE(e.isWriteAble());
        EXPECT_EQ(e.rangeMax(), 0u);
    }

    // Mode 0 leaves 0x20021 without a register, while mode 1 below gives it two pools and write
    // access.
    m_device.setUint32(0x20031, 0);
    EXPECT_EQ(entryOf(0x20021).numAddressPools(), 0u);
    EXPECT_FALSE(entryOf(0x20021).isWriteAble());
    m_device.setUint32(0x20031, 1);
    // The range is written as raw bytes. Read as int8, the type of the default, 0x80 to 0x7F is
    // -128 to 127, so the lower limit looks larger than the upper one.
    EXPECT_EQ(line(0x20021, 1), "0x20021 when 0x20031=1-2 units=\u00B0C access=RW range=0x80..0x7F pools=0x2000:0x2051/0xFFFF;0x3000:0x301F/0xFFFF default=int8:0 life=600000 prio=10 deps=0x20028,0x20031 rule=PROG scale=-");
}

// ---- Record families at their first and last record ----

TEST_F(PropertyTableMap, SpecialBlocksAtTheirFirstAndLastRecord)
{
    struct Case {
        unsigned id;
        const char* pools;
        unsigned rawMax;
    };
    // Record 0 lies in the segment at 0x1250 and record 11 in the one at 0x1200. The three-bit
    // field of 0x08014000 sits in bits 3 to 5 under mask 0x38, but in bits 0 to 2 of register
    // 0x3040 under mask 0x7.
    const Case cases[] = {
        {0x08010000, "0x1250:0x1251/0xFF", 0xFFFF},
        {0x08011000, "0x1250:0x1251/0x1", 0xFF},
        {0x08012000, "0x1250:0x1251/0x2", 0xFF},
        {0x08014000, "0x1250:0x1251/0x38;0x2000:0x20C1/0x38;0x3000:0x3040/0x7", 0x07},
        {0x08020000, "0x1250:0x125A/0xFFFF", 0x7FFF},
        {0x08030000, "0x1250:0x1254/0xFFFF", 0x7FFF},
        {0x08040000, "0x1250:0x125C/0xFFFF", 0xFF},
        {0x08050000, "0x1250:0x125D/0xFFFF", 0x7F},
        {0x08010001, "0x1250:0x1250/0xFFFF", 0xFF},
        {0x0801000B, "0x1200:0x1200/0xFFFF", 0xFF},
        {0x0801100B, "0x1200:0x1200/0x1", 0xFF},
        {0x0801200B, "0x1200:0x1200/0x2", 0xFF},
        {0x0801400B, "0x1200:0x1200/0x38;0x2000:0x20B6/0x38;0x3000:0x304B/0x7", 0x07},
        {0x0802000B, "0x1200:0x1206/0xFFFF", 0x7FFF},
        {0x0803000B, "0x1200:0x1202/0xFFFF", 0x7FFF},
        {0x0804000B, "0x1200:0x1208/0xFF", 0xFF},
        {0x0805000B, "0x1200:0x1209/0xFF", 0x7F},
    };
    for (const Case& c : cases) {
        PropertyEntry& e = entryOf(c.id);
        EXPECT_EQ(poolsText(e), c.pools) << hex(c.id);
        // The maximum does not follow from the mask: 0x08011000 has the one-bit mask 0x1 and a
        // maximum of 0xFF, whereas 0x08014000 has three bits and a maximum of 7.
        EXPECT_EQ(e.rangeMax(), c.rawMax) << hex(c.id);
        EXPECT_EQ(e.lifetime(), 10000u) << hex(c.id);
    }
    // Registers no row of a record pair uses.
    for (unsigned short offset : {3, 5, 7, 11}) {
        EXPECT_TRUE(m_pTable->segment(SEG_1200, 0)->getPropertiesInIndexRange(0x1250 + offset, 0x1250 + offset).empty());
        EXPECT_TRUE(m_pTable->segment(SEG_1200, 11)->getPropertiesInIndexRange(0x1200 + offset, 0x1200 + offset).empty());
    }
}

TEST_F(PropertyTableMap, HistoryAtItsFirstAndLastRecord)
{
    struct Case {
        unsigned id;
        const char* line;
    };
    // A row's register is 0x4000 plus 8 times the record plus an offset of 0, 1, 2, 3, 4 or 6. For
    // 0x200061FF, record 511 and offset 2 give 0x4FFA. A segment holds two records, so record 1 at
    // 0x4008 still belongs to 0x4000. The voltage rows also depend on 0x20029, which their volt
    // factor reads.
    const Case cases[] = {
        {0x20001000, "0x20001000 units=Volt access=RO range=0x0..0xFE pools=0x4000:0x4000/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x20029,0x40024 rule=- scale=ScaleVolt>ScaleDiv10"},
        {0x20002000, "0x20002000 units=Volt access=RO range=0x0..0xFE pools=0x4000:0x4001/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x20029,0x40024 rule=- scale=ScaleVolt>ScaleDiv10"},
        {0x20006000, "0x20006000 units=hour access=RO range=0x0..0xEF pools=0x4000:0x4002/0xFFFF default=clock:0 life=864000000 prio=5 deps=0x40024 rule=- scale=own ScalingHourClock"},
        {0x20003000, "0x20003000 units=% access=RO range=0x0..0x7F pools=0x4000:0x4003/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x40024 rule=- scale=-"},
        {0x20004000, "0x20004000 units=Ah access=RO range=0x0..0xFFFE pools=0x4000:0x4004/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x40024 rule=- scale=-"},
        {0x20005000, "0x20005000 units=Ah access=RO range=0x0..0xFFFE pools=0x4000:0x4006/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x40024 rule=- scale=-"},
        {0x20001001, "0x20001001 units=Volt access=RO range=0x0..0xFE pools=0x4000:0x4008/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x20029,0x40024 rule=- scale=ScaleVolt>ScaleDiv10"},
        {0x200011FF, "0x200011FF units=Volt access=RO range=0x0..0xFE pools=0x4FF0:0x4FF8/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x20029,0x40024 rule=- scale=ScaleVolt>ScaleDiv10"},
        {0x200061FF, "0x200061FF units=hour access=RO range=0x0..0xEF pools=0x4FF0:0x4FFA/0xFFFF default=clock:0 life=864000000 prio=5 deps=0x40024 rule=- scale=own ScalingHourClock"},
        {0x200051FF, "0x200051FF units=Ah access=RO range=0x0..0xFFFE pools=0x4FF0:0x4FFE/0xFFFF default=uint16:0 life=864000000 prio=5 deps=0x40024 rule=- scale=-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line(c.id), c.line);
    // Offsets 5 and 7 of the first and the last record: 0x4FF8 plus 5 is 0x4FFD, and plus 7 is
    // 0x4FFF.
    for (unsigned short reg : {0x4005, 0x4007, 0x4FFD, 0x4FFF})
        EXPECT_TRUE(m_pTable->segment(reg)->getPropertiesInIndexRange(reg, reg).empty()) << hex(reg);
}

TEST_F(PropertyTableMap, ActionsAreWriteOnlyAndOnlyTheCommandsHaveRegisters)
{
    EXPECT_EQ(line(0x201), "0x201 units=none access=WO range=0x0..0xFFFF pools=0x1F23:0x1F23/0xFFFF default=uint16:0 life=864000000 prio=40 deps=- rule=- scale=-");
    EXPECT_EQ(line(0x202), "0x202 units=none access=WO range=0x0..0xFFFF pools=0x1F21:0x1F21/0xFFFF default=uint16:0 life=864000000 prio=40 deps=- rule=- scale=-");
    // The other eight actions are writable ids without a register, so a write to one has no pool
    // to go to.
    for (unsigned id : {0x204u, 0x205u, 0x208u, 0x209u, 0x20Au, 0x20Bu, 0x206u, 0x207u}) {
        PropertyEntry& e = entryOf(id);
        EXPECT_EQ(e.numAddressPools(), 0u) << hex(id);
        EXPECT_TRUE(e.isWriteAble() && !e.isReadAble()) << hex(id);
    }
}

// The shared factors, made before any row, in their order.
TEST_F(PropertyTableMap, SharedFactorsAreTheTablesOwn)
{
    const ScalingFactor* pVolt = m_pTable->sharedScaler(PropertyTable::ScaleVolt);
    const ScalingFactor* pMul = m_pTable->sharedScaler(PropertyTable::ScaleMul10);
    const ScalingFactor* pDiv = m_pTable->sharedScaler(PropertyTable::ScaleDiv10);
    // Stops here if a shared factor is missing; otherwise a null factor would confuse the
    // comparisons below.
    ASSERT_TRUE(pVolt && pMul && pDiv);
    const auto* pVoltFactor = dynamic_cast<const ScalingVoltDependent*>(pVolt);
    ASSERT_TRUE(pVoltFactor);
    EXPECT_EQ(pVoltFactor->prescale(), ScalingVoltDependent::Prescale);
    ASSERT_TRUE(dynamic_cast<const ScalingMultiplier*>(pMul));
    EXPECT_EQ(dynamic_cast<const ScalingMultiplier*>(pMul)->multiplier(), 10);
    ASSERT_TRUE(dynamic_cast<const ScalingDivider*>(pDiv));
    EXPECT_EQ(dynamic_cast<const ScalingDivider*>(pDiv)->divider(), 10);

    for (const SurveyedEntry& s : m_entries) {
        for (const ScalingFactor* f : s.entry->scaling().factors()) {
            // The multiplier is made and owned by the table, yet no entry has it in its chain.
            EXPECT_NE(f, pMul) << hex(s.id);
            const std::vector<ScalingFactor*>& own = s.entry->scaling().uniqueFactors();
            const bool isOwn = std::find(own.begin(), own.end(), f) != own.end();
            // Requires exactly one of the two: a factor is either the entry's own or one of the
            // table's volt and divider factors. In both groups it would be deleted twice, and in
            // neither it would have no owner.
            EXPECT_NE(isOwn, f == pVolt || f == pDiv) << hex(s.id);
        }
    }
}

}  // namespace
