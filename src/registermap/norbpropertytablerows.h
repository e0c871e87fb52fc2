// The controller's register map is written as constant rows, one line per
// property, and laid into a property table by one generic row builder.
//
// A row holds the columns of a property: id, units, access right, raw
// range, its address pools (segment and register/mask pairs, most
// significant pair first, exactly as PropertyEntry::addAddress takes them),
// the default value with its description function, lifetime, priority, the
// depends-on ids, the program-dependent read permission and the scaling
// chain.  A column a row leaves out keeps the PropertyEntry constructor's
// value.  Rows are plain constexpr data so that the tables live in read-only
// memory and a reader can hold each line against the controller's map; the
// record families (special blocks, history) build the same rows in loops.
#pragma once

#include <memory>

#include "norbpropertytable.h"

// One address pool of a row.
struct RowPool {
    SegmentCode code = SEG_1000;
    int index = 0;  // record index within the 0x1200 and 0x4000 families, else 0
    unsigned char pairCount = 0;
    unsigned short reg[4] = {0, 0, 0, 0};
    unsigned short mask[4] = {0, 0, 0, 0};
};

// Factors a row may own; each row that names one gets a new object.
enum class OwnFactor : unsigned char {
    Divider2,             // ScalingDivider(2)
    VoltDependentValue,   // ScalingVoltDependent without prescale: scales value and range
    Clock,                // ScalingClock
    HourClock,            // ScalingHourClock
    BCAP,                 // ScalingBCAP
    INFOPWM,              // ScalingINFOPWM
    APPTCOMP,             // Scaling_APPTCOMP
    BATTEMP,              // Scaling_BATTEMP
};

// One step of a scaling chain: a factor the table shares, by key, or one
// the entry owns.
struct RowFactor {
    bool shared = false;
    PropertyTable::SharedScaler_t key = PropertyTable::ScaleDiv10;
    OwnFactor own = OwnFactor::Divider2;
};

struct RegisterMapRow {
    static constexpr int kMaxPools = 3;
    static constexpr int kMaxDependsOn = 2;
    static constexpr int kMaxFactors = 2;

    unsigned id = 0;
    TableUnits units = TableUnits::none;
    ReadPerm access = RO;
    unsigned rawMin = 0;
    unsigned rawMax = 0;

    RowPool pools[kMaxPools] = {};
    unsigned char poolCount = 0;

    bool hasDefault = false;
    VelorVariantType defaultType = VVT_UINT16;
    unsigned defaultValue = 0;
    DescriptionProc describe = nullptr;  // enumeration defaults only

    unsigned lifetimeMs = 0;  // 0: not given (no row has a lifetime of 0)
    unsigned priorityValue = 0;  // 0: not given

    unsigned dependsOnIds[kMaxDependsOn] = {0, 0};
    unsigned char dependsOnCount = 0;

    bool progDependentReadPerm = false;

    RowFactor factors[kMaxFactors] = {};
    unsigned char factorCount = 0;

    constexpr RegisterMapRow() = default;
    constexpr RegisterMapRow(unsigned property, TableUnits u, ReadPerm perm, unsigned lo, unsigned hi)
        : id(property), units(u), access(perm), rawMin(lo), rawMax(hi)
    {
    }

    // The chaining "setters" return a modified copy, so that a whole row
    // stays one constant expression.
    constexpr RegisterMapRow pool(SegmentCode code, int r1, int m1, int r2 = -1, int m2 = -1, int r3 = -1,
                                  int m3 = -1, int r4 = -1, int m4 = -1) const
    {
        return poolOfRecord(code, 0, r1, m1, r2, m2, r3, m3, r4, m4);
    }
    // A pool in the segment that a record index selects within a family.
    constexpr RegisterMapRow poolOfRecord(SegmentCode code, int record, int r1, int m1, int r2 = -1, int m2 = -1,
                                          int r3 = -1, int m3 = -1, int r4 = -1, int m4 = -1) const
    {
        RegisterMapRow r(*this);
        RowPool& p = r.pools[r.poolCount++];
        p.code = code;
        p.index = record;
        const int regs[4] = {r1, r2, r3, r4};
        const int masks[4] = {m1, m2, m3, m4};
        for (int i = 0; i < 4 && regs[i] >= 0 && masks[i] >= 0; ++i) {
            p.reg[i] = static_cast<unsigned short>(regs[i]);
            p.mask[i] = static_cast<unsigned short>(masks[i]);
            p.pairCount = static_cast<unsigned char>(i + 1);
        }
        return r;
    }
    constexpr RegisterMapRow value(VelorVariantType type, unsigned v) const
    {
        RegisterMapRow r(*this);
        r.hasDefault = true;
        r.defaultType = type;
        r.defaultValue = v;
        r.describe = nullptr;
        return r;
    }
    constexpr RegisterMapRow enumValue(unsigned v, DescriptionProc proc) const
    {
        RegisterMapRow r(value(VVT_ENUM32, v));
        r.describe = proc;
        return r;
    }
    constexpr RegisterMapRow lifetime(unsigned ms) const
    {
        RegisterMapRow r(*this);
        r.lifetimeMs = ms;
        return r;
    }
    constexpr RegisterMapRow priority(unsigned p) const
    {
        RegisterMapRow r(*this);
        r.priorityValue = p;
        return r;
    }
    constexpr RegisterMapRow dependsOn(unsigned property) const
    {
        RegisterMapRow r(*this);
        r.dependsOnIds[r.dependsOnCount++] = property;
        return r;
    }
    constexpr RegisterMapRow progRule() const
    {
        RegisterMapRow r(*this);
        r.progDependentReadPerm = true;
        return r;
    }
    constexpr RegisterMapRow shared(PropertyTable::SharedScaler_t key) const
    {
        RowFactor f;
        f.shared = true;
        f.key = key;
        return withFactor(f);
    }
    constexpr RegisterMapRow own(OwnFactor factor) const
    {
        RowFactor f;
        f.own = factor;
        return withFactor(f);
    }
    constexpr RegisterMapRow withFactor(const RowFactor& factor) const
    {
        RegisterMapRow r(*this);
        r.factors[r.factorCount++] = factor;
        return r;
    }
    // The same columns for another id (the record families and the event
    // settings reuse one pattern for many ids).
    constexpr RegisterMapRow withId(unsigned property) const
    {
        RegisterMapRow r(*this);
        r.id = property;
        return r;
    }
};

constexpr RegisterMapRow row(unsigned property, TableUnits units, ReadPerm access, unsigned rawMin, unsigned rawMax)
{
    return RegisterMapRow(property, units, access, rawMin, rawMax);
}

// The shared factors a builder fetched from its table at its start; a row
// may only name a factor its builder fetched.
struct RowSharedFactors {
    ScalingFactor* volt = nullptr;   // PropertyTable::ScaleVolt
    ScalingFactor* div10 = nullptr;  // PropertyTable::ScaleDiv10
};

// Lays a row down as a new single-entry row of the table and returns the
// table's entry.
PropertyEntry* layDownRow(PropertyTable& table, const RegisterMapRow& row, const RowSharedFactors& shared);

// A new entry on the heap configured by the row, for the alternatives of a
// selecting dispatcher; the caller takes ownership.
PropertyEntry* createAlternative(const PropertyTable& table, const RegisterMapRow& row,
                                 const RowSharedFactors& shared);

// Hands a new dispatcher to the table.  Until the table has taken it, the
// dispatcher (with the entries it already owns) is freed if an allocation
// fails.
void addDispatcher(PropertyTable& table, std::unique_ptr<PropertyEntryDispatcherInterface> pDispatcher);

// Makes a dispatcher over two alternatives, which it then owns, and hands it
// to the table.  `make` is given the two entries and returns the new
// dispatcher.
template <typename MakeDispatcher>
void addAlternatives(PropertyTable& table, std::unique_ptr<PropertyEntry> pFirst,
                     std::unique_ptr<PropertyEntry> pSecond, MakeDispatcher make)
{
    std::unique_ptr<PropertyEntryDispatcherInterface> pDispatcher(make(pFirst.get(), pSecond.get()));
    pFirst.release();
    pSecond.release();
    addDispatcher(table, std::move(pDispatcher));
}
