// The event settings: three settings whose register holds a clock time, a
// voltage, a temperature, minutes, hours or a plain number depending on a
// mode setting (STRT, STOP, TMOD), served by a dispatcher that reads the
// mode and returns the entry mapped to its value.
#include <initializer_list>
#include <memory>

#include "norbpropertytablerows.h"

namespace {

using TU = TableUnits;
constexpr PropertyTable::SharedScaler_t ScaleDiv10 = PropertyTable::ScaleDiv10;

// One entry of an event setting and the mode values that select it.  The
// columns carry no id (the dispatcher's id is given to every entry) and,
// for a standard entry, no pools or dependencies: those follow from the
// setting's registers and its selector.
struct EventEntryPattern {
    RegisterMapRow columns;
    bool standard;          // both registers, lifetime, PROG and selector dependency, PROG rule
    unsigned short values;  // bit v: mode value v selects this entry
};

constexpr unsigned short modes(std::initializer_list<int> values)
{
    unsigned short bits = 0;
    for (int v : values)
        bits = static_cast<unsigned short>(bits | (1u << v));
    return bits;
}

// Volt entries scale the value itself by the system voltage, not only the
// range, unlike the volt settings.
constexpr RegisterMapRow kEventVolt =
    row(0, TU::Volt, RW, 0x00, 0x3FC).shared(ScaleDiv10).own(OwnFactor::VoltDependentValue);

// For a start or stop mode of 16 values (STRT, STOP), in the order created.
constexpr EventEntryPattern kStartStopEntries[] = {
    {row(0, TU::none, RW, 0x00, 0xFF),                                                  true, modes({0})},
    {row(0, TU::none, RW, 0x00, 0xEF).value(VVT_CLOCK32, 0).own(OwnFactor::HourClock),  true, modes({1, 6, 7, 8, 9, 10, 11})},
    {kEventVolt,                                                                        true, modes({2, 3})},
    {kEventVolt,                                                                        true, modes({4, 5})},
    {kEventVolt,                                                                        true, modes({12, 13})},
    {row(0, TU::min,  RW, 0x00, 0xFF),                                                  true, modes({14})},
    {row(0, TU::hour, RW, 0x00, 0xFF).shared(ScaleDiv10),                               true, modes({15})},
};
constexpr unsigned kStartStopModeCount = 16;

// For the temperature mode of 9 values (TMOD), in the order created.
constexpr EventEntryPattern kTemperatureModeEntries[] = {
    {row(0, TU::none, RO, 0x00, 0xFF),                                                  false, modes({0})},
    {row(0, TU::degC, RW, 0x80, 0x7F).value(VVT_INT8, 0),                               true,  modes({1, 2})},
    {kEventVolt,                                                                        true,  modes({5, 6})},
    {kEventVolt,                                                                        true,  modes({3, 4})},
    {row(0, TU::none, RW, 0x00, 0xEF).value(VVT_CLOCK32, 0).own(OwnFactor::HourClock),  true,  modes({7, 8})},
};
constexpr unsigned kTemperatureModeCount = 9;

// Every mode value selects exactly one pattern.
template <size_t N>
constexpr bool selectsOncePerMode(const EventEntryPattern (&patterns)[N], unsigned modeCount)
{
    unsigned seen = 0;
    for (size_t k = 0; k < N; ++k) {
        if (patterns[k].values == 0 || (seen & patterns[k].values) != 0)
            return false;
        seen |= patterns[k].values;
    }
    return seen == (1u << modeCount) - 1;
}
static_assert(selectsOncePerMode(kStartStopEntries, kStartStopModeCount), "start/stop mode map");
static_assert(selectsOncePerMode(kTemperatureModeEntries, kTemperatureModeCount), "temperature mode map");

constexpr unsigned kEventLifetime = 600000;
constexpr unsigned kPROG = 0x20028;

template <size_t N>
void buildEventSetting(PropertyTable& table, unsigned property, unsigned short reg2000, unsigned short reg3000,
                       unsigned selector, const EventEntryPattern (&patterns)[N], unsigned modeCount)
{
    RowSharedFactors shared;
    shared.div10 = table.sharedScaler(PropertyTable::ScaleDiv10);

    // The id takes its place in the property list before its entries exist.
    PropertyEntryDispatchESET* pDispatcher =
        newIn<PropertyEntryDispatchESET>(table.memory(), table.device(), property, selector, table.memory());
    addDispatcher(table, std::unique_ptr<PropertyEntryDispatcherInterface>(pDispatcher));

    // Entries wait here until the dispatcher owns them, so that a failed
    // allocation frees those it does not own yet.
    std::unique_ptr<PropertyEntry> pending[N];
    PropertyEntry* entries[N] = {};
    for (size_t k = 0; k < N; ++k) {
        RegisterMapRow r = patterns[k].columns.withId(property);
        if (patterns[k].standard) {
            // The 0x2000 register is pool 0, the one values are read from.
            r = r.pool(SEG_2000, reg2000, 0xFFFF).pool(SEG_3000, reg3000, 0xFFFF).progRule()
                    .lifetime(kEventLifetime).dependsOn(kPROG).dependsOn(selector);
        }
        pending[k].reset(createAlternative(table, r, shared));
        entries[k] = pending[k].get();
    }
    for (unsigned v = 0; v < modeCount; ++v) {
        for (size_t k = 0; k < N; ++k) {
            if (patterns[k].values & (1u << v)) {
                pDispatcher->addEntry(v, entries[k]);
                pending[k].release();
            }
        }
    }
}

}  // namespace

void PropertyTable::buildEventSettings()
{
    buildESETx(0x2001F, 0x204F, 0x301D, 0x20030);  // by STRT
    buildESETx(0x20020, 0x2050, 0x301E, 0x2002F);  // by STOP
    buildESET3(0x20021, 0x2051, 0x301F, 0x20031);  // by TMOD
}

void PropertyTable::buildESETx(unsigned property, unsigned short reg2000, unsigned short reg3000, unsigned selector)
{
    buildEventSetting(*this, property, reg2000, reg3000, selector, kStartStopEntries, kStartStopModeCount);
}

void PropertyTable::buildESET3(unsigned property, unsigned short reg2000, unsigned short reg3000, unsigned selector)
{
    buildEventSetting(*this, property, reg2000, reg3000, selector, kTemperatureModeEntries, kTemperatureModeCount);
}
