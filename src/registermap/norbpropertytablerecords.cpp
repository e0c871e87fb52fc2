// The record families and the actions: twelve special blocks of eight
// properties in the 0x1200 family, 512 history records of six properties in
// the 0x4000 family, and the write-only action properties.
//
// Record rows follow one pattern per family; the id is the pattern's base
// plus the record number and the registers lie at fixed offsets from the
// record's first register.
#include "norbpropertytablerows.h"

namespace {

using TU = TableUnits;
constexpr PropertyTable::SharedScaler_t ScaleVolt = PropertyTable::ScaleVolt;
constexpr PropertyTable::SharedScaler_t ScaleDiv10 = PropertyTable::ScaleDiv10;

// ---- Special blocks ----

constexpr int kSpecialBlockCount = 12;
constexpr unsigned kSpecialBlockLifetime = 10000;

// Two records share a 14-register segment and use different registers of
// it; for the first and the two last rows also different masks and ranges.
struct SpecialBlockPlace {
    unsigned rawMax;
    unsigned short offset;  // register above the segment's start
    unsigned short mask;
};
struct SpecialBlockPattern {
    RegisterMapRow columns;  // id = base; the raw maximum is the place's
    SpecialBlockPlace even;
    SpecialBlockPlace odd;
    bool swFunction;  // also kept in the settings segments, where it is written
};

constexpr SpecialBlockPattern kSpecialBlockRows[] = {
    //  id base                units      access raw min           even: max, offset, mask     odd: max, offset, mask
    {row(0x08010000, TU::none,    RO, 0x00, 0),                        {0xFFFF, 1, 0xFF},    {0xFF, 0, 0xFFFF},   false},
    {row(0x08011000, TU::none,    RO, 0x00, 0),                        {0xFF, 1, 0x01},      {0xFF, 0, 0x01},     false},
    {row(0x08012000, TU::none,    RO, 0x00, 0),                        {0xFF, 1, 0x02},      {0xFF, 0, 0x02},     false},
    {row(0x08014000, TU::none,    RW, 0x00, 0).enumValue(0, SWFunctionDescriptionFunc),
                                                                       {0x07, 1, 0x38},      {0x07, 0, 0x38},     true},   // SWFunction
    {row(0x08020000, TU::Amp,     RO, 0x8000, 0).value(VVT_INT16, 0).shared(ScaleDiv10),
                                                                       {0x7FFF, 10, 0xFFFF}, {0x7FFF, 6, 0xFFFF}, false},
    {row(0x08030000, TU::Ah,      RO, 0x8000, 0).value(VVT_INT16, 0),  {0x7FFF, 4, 0xFFFF},  {0x7FFF, 2, 0xFFFF}, false},
    {row(0x08040000, TU::percent, RO, 0x00, 0).value(VVT_UINT8, 0),    {0xFF, 12, 0xFFFF},   {0xFF, 8, 0xFF},     false},
    {row(0x08050000, TU::degC,    RO, 0x80, 0).value(VVT_INT8, 0),     {0x7F, 13, 0xFFFF},   {0x7F, 9, 0xFF},     false},
};

void layDownSpecialBlock(PropertyTable& table, int record, int segmentIndex, unsigned short first,
                         const RowSharedFactors& shared)
{
    const bool even = (record % 2) == 0;
    for (const SpecialBlockPattern& pattern : kSpecialBlockRows) {
        const SpecialBlockPlace& place = even ? pattern.even : pattern.odd;
        RegisterMapRow r = pattern.columns.withId(pattern.columns.id + static_cast<unsigned>(record));
        r.rawMax = place.rawMax;
        r = r.poolOfRecord(SEG_1200, segmentIndex, first + place.offset, place.mask);
        if (pattern.swFunction) {
            // The settings copies keep the records in reverse order in 0x2000
            // (bits 0x38) and in record order in 0x3000 (bits 0x07).
            r = r.pool(SEG_2000, 0x20B6 + RAMOffset(record), 0x38).pool(SEG_3000, 0x3040 + record, 0x07);
        }
        layDownRow(table, r.lifetime(kSpecialBlockLifetime).priority(10), shared);
    }
}

// ---- History records ----

constexpr int kHistoryCount = 512;
constexpr unsigned short kHistoryRecordSize = 8;
constexpr unsigned kHistoryPriority = 5;

struct HistoryPattern {
    RegisterMapRow columns;  // id = base; no pool
    unsigned short offset;   // register above the record's first register
};

constexpr HistoryPattern kHistoryRows[] = {
    {row(0x20001000, TU::Volt,    RO, 0x00, 0xFE).dependsOn(0x20029).dependsOn(0x40024).shared(ScaleVolt).shared(ScaleDiv10), 0},
    {row(0x20002000, TU::Volt,    RO, 0x00, 0xFE).dependsOn(0x20029).dependsOn(0x40024).shared(ScaleVolt).shared(ScaleDiv10), 1},
    {row(0x20006000, TU::hour,    RO, 0x00, 0xEF).value(VVT_CLOCK32, 0).dependsOn(0x40024).own(OwnFactor::HourClock),         2},
    {row(0x20003000, TU::percent, RO, 0x00, 0x7F).dependsOn(0x40024),                                                         3},
    {row(0x20004000, TU::Ah,      RO, 0x00, 0xFFFE).value(VVT_UINT16, 0).dependsOn(0x40024),                                  4},
    {row(0x20005000, TU::Ah,      RO, 0x00, 0xFFFE).value(VVT_UINT16, 0).dependsOn(0x40024),                                  6},
};

// ---- Actions ----

// Only the two command registers are written directly; every other action
// is carried out by a write filter of the device session.
constexpr RegisterMapRow kActionRows[] = {
    row(0x201,    TU::none,     WO, 0x00,   0xFFFF    ).pool(SEG_1F23, 0x1F23, 0xFFFF).priority(40),
    row(0x202,    TU::none,     WO, 0x00,   0xFFFF    ).pool(SEG_1F21, 0x1F21, 0xFFFF).priority(40),
    row(0x204,    TU::none,     WO, 0x00,   0x00      ),
    row(0x205,    TU::none,     WO, 0x00,   0x00      ),
    row(0x208,    TU::none,     WO, 0x00,   0x00      ),
    row(0x209,    TU::none,     WO, 0x00,   0x00      ),
    row(0x20A,    TU::none,     WO, 0x00,   0x00      ),
    row(0x20B,    TU::none,     WO, 0x00,   0x00      ),
    row(0x206,    TU::none,     WO, 0x00,   0x00      ),
    row(0x207,    TU::none,     WO, 0x00,   0x00      ),
};

}  // namespace

void PropertyTable::buildSpecialBlocks()
{
    RowSharedFactors shared;
    shared.div10 = sharedScaler(ScaleDiv10);

    // Records run backwards through their family: 0 and 1 in the segment at
    // 0x1250, 10 and 11 in the one at 0x1200.
    for (int j = 0; j < kSpecialBlockCount; j += 2) {
        const unsigned short first = static_cast<unsigned short>(0x1250 - 16 * (j / 2));
        layDownSpecialBlock(*this, j, j, first, shared);
        layDownSpecialBlock(*this, j + 1, j, first, shared);
    }
}

void PropertyTable::buildHistory()
{
    RowSharedFactors shared;
    shared.volt = sharedScaler(ScaleVolt);
    shared.div10 = sharedScaler(ScaleDiv10);

    for (int i = 0; i < kHistoryCount; ++i) {
        const int first = 0x4000 + kHistoryRecordSize * i;
        for (const HistoryPattern& pattern : kHistoryRows) {
            const RegisterMapRow r = pattern.columns.withId(pattern.columns.id + static_cast<unsigned>(i))
                                         .poolOfRecord(SEG_4000, i, first + pattern.offset, 0xFFFF)
                                         .priority(kHistoryPriority);
            layDownRow(*this, r, shared);
        }
    }
}

void PropertyTable::buildActions()
{
    const RowSharedFactors none;
    for (const RegisterMapRow& r : kActionRows)
        layDownRow(*this, r, none);
}
