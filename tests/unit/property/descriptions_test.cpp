// Description functions as the host calls them: every value of every
// enumeration gives its exact text, values without one give "Unknown" and 0
// (or the enumeration's catch-all text and 1), and the host's buffer is
// never written beyond its length.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "propertytabledescriptions.h"

namespace {

// Texts are compared as UTF-8 so that a failure prints readably.
std::string toUtf8(const char16_t* s)
{
    std::string out;
    for (; *s != 0; ++s) {
        const unsigned c = *s;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr char16_t kFill = 0xAAAA;  // marks units the function must not touch
constexpr unsigned kGuard = 4;      // units past the given length that stay untouched

// A host buffer of `length` units followed by guard units.
struct HostBuffer {
    explicit HostBuffer(unsigned length) : length(length), units(length + kGuard, kFill) {}

    int describe(DescriptionProc proc, unsigned value) { return proc(value, units.data(), length); }
    std::string text() const { return toUtf8(units.data()); }
    // Zeros from the text's end up to `length`, and the guard untouched.
    void expectZeroFilledAndGuarded(std::size_t textLength) const
    {
        for (unsigned i = static_cast<unsigned>(textLength); i < length; ++i)
            EXPECT_EQ(units[i], 0) << "unit " << i;
        for (unsigned i = length; i < length + kGuard; ++i)
            EXPECT_EQ(units[i], kFill) << "unit " << i << " lies beyond the buffer";
    }

    unsigned length;
    std::vector<char16_t> units;
};

const char* const kUnknown = "Unknown";

// What values beyond an enumeration's listed ones give.
struct Table {
    const char* name;
    DescriptionProc proc;
    std::vector<const char*> texts;  // by value, from 0
    const char* rest;                // null: "Unknown" with result 0
};

std::vector<const char*> lsetTexts()
{
    return {
        "Terminal ON when function wants to disconnect battery",
        "Terminal OFF when function wants to disconnect battery",
        "Terminal ON when function wants to run generator",
        "Terminal OFF when function wants to run generator",
        "Terminal ON when event is on",
        "Terminal OFF when event is on",
        "Terminal ON when battery 2 should charge",
        "Terminal OFF when battery 2 should charge",
        "Alarm OFF when battery voltage < alarm setting",
        "Alarm ON when battery voltage < alarm setting",
        "Shunt control, OFF when function wants to disconnect shunt load",
        "Shunt control, ON when function wants to disconnect shunt load",
    };
}

// The generator terminal's settings read like the load terminal's, with the
// two alarm settings 8 and 9 exchanged.
std::vector<const char*> gsetTexts()
{
    std::vector<const char*> texts = lsetTexts();
    std::swap(texts[8], texts[9]);
    return texts;
}

const std::vector<Table>& allTables()
{
    static const std::vector<Table> tables = {
        {"VoltEnum", VoltEnumDescriptionFunc, {"12V", "24V", "32V", "36V", "48V"}, nullptr},
        {"ReadPermEnum", ReadPermEnumDescriptionFunc, {"RO", "RW", "WO"}, ""},
        {"LoadState", LoadStateDescriptionFunc, {"Connected", "Disconnected"}, nullptr},
        {"AlarmState", AlarmStateDescriptionFunc, {"Off", "Active"}, nullptr},
        {"GeneratorState", GeneratorStateDescriptionFunc, {"Off", "Running"}, nullptr},
        {"EventState", EventStateDescriptionFunc, {"Off", "Active"}, nullptr},
        {"ChargeProtectState", ChargeProtectStateDescriptionFunc, {"OK", "Tripped"}, nullptr},
        {"LoadProtectState", LoadProtectStateDescriptionFunc, {"OK", "Tripped"}, nullptr},
        {"LOCKOUT", LOCKOUTDescriptionFunc, {"Settings Locked", "Settings Adjustable"}, nullptr},
        {"GENEX", GENEXDescriptionFunc, {"", "Exercising"}, ""},
        {"EventFlag", EventFlagDescriptionFunc, {"Active"}, "Not active"},
        {"RegModeState", RegModeStateDescriptionFunc,
         {"BOOST", "EQUALIZATION", "ABSORPTION", "FLOAT"}, nullptr},
        {"LSET", LSETDescriptionFunc, lsetTexts(), nullptr},
        {"GSET", GSETDescriptionFunc, gsetTexts(), nullptr},
        {"STRT", STRTDescriptionFunc,
         {"Always starts",
          "Time GREATER than {setting}",
          "Solar panel voltage (open circuit) GREATER than {setting}",
          "Solar panel voltage (open circuit) LESS than {setting}",
          "External voltage (VEXT) GREATER than {setting}",
          "External voltage (VEXT) LESS than {setting}",
          "Push button is ON and time > {setting}",
          "Push button is OFF and time > {setting}",
          "Repeat start at 10 min intervals if time > {setting}",
          "Repeat start at 30 min intervals if time > {setting}",
          "Repeat start at 1 hour intervals if time > {setting}",
          "Repeat start at 2 hour intervals if time > {setting}",
          "Battery voltage GREATER than {setting}",
          "Battery voltage LESS than {setting}",
          "Repeat start at a rate in minutes",
          "Repeat start at a rate in hours"},
         nullptr},
        {"STOP", STOPDescriptionFunc,
         {"NEVER stops",
          "Time GREATER than {setting}",
          "Solar panel voltage (open circuit) GREATER than {setting}",
          "Solar panel voltage (open circuit) LESS than {setting}",
          "External voltage (VEXT) GREATER than {setting}",
          "External voltage (VEXT) LESS than {setting}",
          "Push button is ON and time GREATER than {setting}",
          "Push button is OFF and time GREATER than {setting}",
          "Repeat stop at 1 min intervals if time GREATER than {setting}",
          "Repeat start at 3 min intervals if time GREATER than {setting}",
          "Repeat start at 6 min intervals if time GREATER than {setting}",
          "Repeat start at 12 min intervals if time GREATER than {setting}",
          "Battery voltage GREATER than {setting}",
          "Battery voltage LESS than {setting}",
          "Stop after run time of {setting} minutes",
          "Stop after run time of {setting} hours"},
         nullptr},
        {"TMOD", TMODDescriptionFunc,
         {"Always active", "Temperature > {setting}", "Temperature < {setting}",
          "Battery voltage > {setting}", "Battery voltage < {setting}", "VEXT > {setting}",
          "VEXT < {setting}", "Time > {setting}", "Time < {setting}"},
         nullptr},
        {"EMOD", EMODDescriptionFunc,
         {"Always active",
          "Active when Torva is in float mode",
          "Active when it's night",
          "Active when it's day",
          "External Device input is active",
          "Active when Torva is in float AND it's night",
          "Active when Torva is in float AND it's day",
          "Active when Torva is in float AND External Device is active",
          "Always active (No LBD)",
          "Active when Torva is in float mode (No LBD)",
          "Active when it's night (No LBD)",
          "Active when it's day (No LBD)",
          "External Device input is active (No LBD)",
          "Active when Torva is in float AND it's night (No LBD)",
          "Active when Torva is in float AND it's day (No LBD)",
          "Active when Torva is in float AND External Device is active (No LBD)"},
         nullptr},
        {"GMOD", GMODDescriptionFunc,
         {"On when battery V <= GON {for GDEL}. Off when battery V > GOFF. (Quiet time applies)",
          "On when State of Charge <= GON. Off when battery V > GOFF {for GDEL}. (Quiet time "
          "applies)",
          "On when State of Charge <= GON. Off when SOC > GOFF {for GDEL}. (Quiet time applies)",
          "Manual start",
          "On when battery V <= GON {for GDEL}. Off when battery V > GOFF",
          "On when State of Charge <= GON. Off when battery V > GOFF {for GDEL}",
          "On when State of Charge <= GON. Off when SOC > GOFF {for GDEL}"},
         nullptr},
        {"PROG", PROGDescriptionFunc,
         {"Flooded Battery. NO night light. Low battery disconnect",
          "Sealed Battery. NO night light. Low battery disconnect",
          "Flooded Battery. Night light. Low battery disconnect",
          "Sealed Battery. Night light. Low battery disconnect", "User configured settings"},
         nullptr},
        {"PWM", PWMDescriptionFunc,
         {"No PWM used", "PWM on SOL terminal only", "PWM on LOAD terminal only",
          "PWM on SOL and LOAD terminal"},
         nullptr},
        {"BSET", BSETDescriptionFunc,
         {"B+ input used for battery positive sensing", "2nd battery voltage sensing",
          "External input VEXT, used by controller"},
         nullptr},
        {"SWFunction", SWFunctionDescriptionFunc,
         {"Charge - ON  when device wants to charge",
          "Charge - OFF when device wants to charge",
          "Load disconnect - ON  when device should be connected",
          "Load disconnect - OFF when device should be connected",
          "Alarm - ON  when function wants alarm to be active",
          "Alarm - OFF when function wants alarm to be active",
          "Event - ON  when event is active",
          "Event - OFF  when event is active"},
         nullptr},
    };
    return tables;
}

// Values just beyond each table and at the ends of the 32-bit range.
std::vector<unsigned> unlistedValues(const Table& t)
{
    const unsigned n = static_cast<unsigned>(t.texts.size());
    return {n, n + 1, 0x7FFFFFFFu, 0xFFFFFFFFu};
}

constexpr unsigned kRoomy = 128;  // longer than every text

TEST(Descriptions, EveryListedValueGivesItsExactText)
{
    for (const Table& t : allTables()) {
        for (unsigned v = 0; v < t.texts.size(); ++v) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(v));
            HostBuffer buffer(kRoomy);
            EXPECT_EQ(buffer.describe(t.proc, v), 1);
            EXPECT_EQ(buffer.text(), t.texts[v]);
            buffer.expectZeroFilledAndGuarded(buffer.text().size());
        }
    }
}

TEST(Descriptions, UnlistedValuesGiveUnknownOrTheCatchAllText)
{
    for (const Table& t : allTables()) {
        for (unsigned v : unlistedValues(t)) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(v));
            HostBuffer buffer(kRoomy);
            EXPECT_EQ(buffer.describe(t.proc, v), t.rest ? 1 : 0);
            EXPECT_EQ(buffer.text(), t.rest ? t.rest : kUnknown);
            buffer.expectZeroFilledAndGuarded(buffer.text().size());
        }
    }
}

// Each text (and "Unknown") in buffers one unit too short, exactly large
// enough, and of a single unit: cut to length - 1 units and terminated,
// the result unchanged, nothing written past the length.
TEST(Descriptions, TextsAreCutToTheBufferLength)
{
    for (const Table& t : allTables()) {
        std::vector<unsigned> values;
        for (unsigned v = 0; v < t.texts.size(); ++v)
            values.push_back(v);
        values.push_back(unlistedValues(t).back());
        for (unsigned v : values) {
            const bool listed = v < t.texts.size();
            const std::string full = listed ? t.texts[v] : (t.rest ? t.rest : kUnknown);
            const int result = (listed || t.rest) ? 1 : 0;
            const unsigned n = static_cast<unsigned>(full.size());
            for (unsigned length : {n, n + 1, 1u}) {
                if (length == 0)
                    continue;
                SCOPED_TRACE(std::string(t.name) + " " + std::to_string(v) + " length " +
                             std::to_string(length));
                HostBuffer buffer(length);
                EXPECT_EQ(buffer.describe(t.proc, v), result);
                const std::string expected = full.substr(0, length - 1);
                EXPECT_EQ(buffer.text(), expected);
                buffer.expectZeroFilledAndGuarded(expected.size());
            }
        }
    }
}

TEST(Descriptions, RegModeStateInASixUnitBuffer)
{
    HostBuffer buffer(6);
    EXPECT_EQ(buffer.describe(RegModeStateDescriptionFunc, 2), 1);
    EXPECT_EQ(buffer.text(), "ABSOR");
    buffer.expectZeroFilledAndGuarded(5);
}

// Length 0 and a null buffer write nothing; the result still tells a listed
// value from an unlisted one.
TEST(Descriptions, LengthZeroAndNullBufferWriteNothing)
{
    for (const Table& t : allTables()) {
        std::vector<std::pair<unsigned, int>> probes;
        if (!t.texts.empty())
            probes.push_back({static_cast<unsigned>(t.texts.size() - 1), 1});
        probes.push_back({unlistedValues(t).front(), t.rest ? 1 : 0});
        for (const auto& probe : probes) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(probe.first));
            HostBuffer buffer(0);
            EXPECT_EQ(buffer.describe(t.proc, probe.first), probe.second);
            buffer.expectZeroFilledAndGuarded(0);
            EXPECT_EQ(t.proc(probe.first, nullptr, 0), probe.second);
            EXPECT_EQ(t.proc(probe.first, nullptr, kRoomy), probe.second);
        }
    }
}

TEST(Descriptions, TypeNamesByExactCodeThenByFirstFamilyBit)
{
    const struct {
        VelorVariantType type;
        const char* name;
    } cases[] = {
        {0x101, "uint8"},   {0x102, "uint16"},  {0x104, "uint32"}, {0x111, "int8"},
        {0x112, "int16"},   {0x114, "int32"},   {0x204, "float"},  {0x208, "float"},
        {0x804, "fixed"},   {0x4042, "string"}, {0x44, "string"},  {0x1004, "enum"},
        {0x404, "clock"},   {0, "default"},     {0x108, "default"}, {0x118, "default"},
        {0x100, "default"}, {0x105, "default"}, {0x4000, "default"},
        // precedence among the family bits: float, fixed, string, enum, clock
        {0x1204, "float"},  {0xA00, "float"},   {0x840, "fixed"},  {0x1040, "string"},
        {0x1400, "enum"},   {0xFFFFFFFF, "float"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(VelorVariantTypeToString(c.type), nullptr);
        EXPECT_EQ(toUtf8(VelorVariantTypeToString(c.type)), c.name);
        HostBuffer buffer(kRoomy);
        EXPECT_EQ(buffer.describe(VelorVariantDescription, c.type), 1);
        EXPECT_EQ(buffer.text(), c.name);
    }
}

TEST(Descriptions, UnitsAndPermissionLabelsAreNeverNull)
{
    const char* const units[] = {"", "Volt", "Amp", "Ah", "sec", "min",
                                 "hour", "day", "%", "\xC2\xB0" "C"};
    for (unsigned u = 0; u < 10; ++u) {
        SCOPED_TRACE(u);
        EXPECT_EQ(toUtf8(LookupUnitsLabel(static_cast<TableUnits>(u))), units[u]);
    }
    EXPECT_EQ(LookupUnitsLabel(TableUnits::degC)[0], u'\u00B0');
    for (unsigned u : {10u, 0xFFFFFFFFu}) {
        ASSERT_NE(LookupUnitsLabel(static_cast<TableUnits>(u)), nullptr);
        EXPECT_EQ(LookupUnitsLabel(static_cast<TableUnits>(u))[0], 0);
    }

    EXPECT_EQ(toUtf8(LookupReadPermLabel(RO)), "RO");
    EXPECT_EQ(toUtf8(LookupReadPermLabel(RW)), "RW");
    EXPECT_EQ(toUtf8(LookupReadPermLabel(WO)), "WO");
    ASSERT_NE(LookupReadPermLabel(static_cast<ReadPerm>(7)), nullptr);
    EXPECT_EQ(LookupReadPermLabel(static_cast<ReadPerm>(7))[0], 0);

    EXPECT_EQ(LookupVoltRegLabel(5), nullptr);
}

const char16_t* throwingText(unsigned) { throw std::runtime_error("no text"); }

TEST(Descriptions, MissingOrFailingTextFunctionGivesUnknown)
{
    for (TextFunction f : {static_cast<TextFunction>(nullptr), &throwingText}) {
        std::vector<char16_t> buffer(16, kFill);
        EXPECT_EQ(GenericCallbackHandler(f, 1, buffer.data(), 16), 0);
        EXPECT_EQ(toUtf8(buffer.data()), kUnknown);
    }
}

}  // namespace
