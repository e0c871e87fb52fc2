// Assembly of the controller's property table, and its live values: the
// words of segments 0x1000, 0x1020 and 0x1040, the status bits of register
// 0x100D, the words of 0x3000, 0x5000 and 0x1F30 that are not settings, the
// scattered values of 0x2000 and the two generator-info ids.
#include <memory>

#include "norbpropertytablerows.h"

namespace {

using TU = TableUnits;
constexpr PropertyTable::SharedScaler_t ScaleVolt = PropertyTable::ScaleVolt;
constexpr PropertyTable::SharedScaler_t ScaleDiv10 = PropertyTable::ScaleDiv10;

// In order of insertion, up to the two generator-info ids.
constexpr RegisterMapRow kLiveRowsBeforeGenInfo[] = {
    // id, units, access, raw minimum and maximum; then the pools (segment, register/mask pairs, most significant
    // first), default, lifetime, priority, depends-on ids, PROG-dependent permission and the scaling chain.
    row(0x101,    TU::none,     RO, 0x00,   0xFFFFFFFF).pool(SEG_3000, 0x303A, 0xFFFF, 0x303C, 0xFFFF).value(VVT_UINT32, 0).lifetime(60000),
    row(0x103,    TU::none,     RO, 0x00,   0xFFFF    ).pool(SEG_3000, 0x303C, 0xFFFF).value(VVT_UINT16, 0).lifetime(100000),
    row(0x40024,  TU::none,     RO, 0x00,   0xFFFF    ).pool(SEG_3000, 0x303E, 0xFFFF).value(VVT_UINT16, 0).lifetime(100000),
    row(0x203,    TU::none,     RO, 0x00,   0xFFFF    ).pool(SEG_5000, 0x5000, 0xFFFF).value(VVT_UINT16, 0),
    row(0x100,    TU::none,     RO, 0x00,   0xFF      ).pool(SEG_1000, 0x100E, 0xFFFF).value(VVT_UINT8, 0).lifetime(1000000),  // version
    row(0x20029,  TU::none,     RW, 0x00,   0x04      ).pool(SEG_1000, 0x1000, 0x0F).pool(SEG_2000, 0x205D, 0x0F).pool(SEG_3000, 0x302B, 0x0F).enumValue(5, VoltEnumDescriptionFunc),  // system voltage
    row(0x20001,  TU::Volt,     RO, 0x00,   0xFFFF    ).pool(SEG_1000, 0x1004, 0xFFFF).pool(SEG_2000, 0x2032, 0xFFFF).value(VVT_UINT16, 0).lifetime(3000).shared(ScaleDiv10),
    row(0x10006,  TU::hour,     RW, 0x00,   0xF0      ).pool(SEG_1000, 0x1002, 0xFFFF).pool(SEG_2000, 0x2030, 0xFFFF).value(VVT_UINT8, 0).lifetime(5000).shared(ScaleDiv10),
    row(0x10007,  TU::min,      RW, 0x00,   0x05      ).pool(SEG_1000, 0x1001, 0xFFFF).pool(SEG_2000, 0x202F, 0xFFFF).value(VVT_UINT8, 0).lifetime(5000),
    row(0x4001D,  TU::degC,     RO, 0xE2,   0x7F      ).pool(SEG_1000, 0x1003, 0xFFFF).pool(SEG_2000, 0x2031, 0xFFFF).value(VVT_INT16, 0).lifetime(5000).own(OwnFactor::BATTEMP),
    row(0x3000A,  TU::Volt,     RO, 0x00,   0xFF      ).pool(SEG_1000, 0x1006, 0xFFFF).pool(SEG_2000, 0x2034, 0xFFFF).lifetime(5000).dependsOn(0x20029).shared(ScaleVolt).shared(ScaleDiv10),
    row(0x40032,  TU::day,      RO, 0x00,   0xFF      ).pool(SEG_1000, 0x1007, 0xFFFF).pool(SEG_2000, 0x2035, 0xFFFF).lifetime(5000),
    row(0x40034,  TU::day,      RO, 0x00,   0xFF      ).pool(SEG_1000, 0x1008, 0xFFFF).pool(SEG_2000, 0x2036, 0xFFFF).lifetime(5000),
    row(0x40007,  TU::none,     RO, 0x00,   0xEF      ).pool(SEG_1000, 0x1009, 0xFFFF).pool(SEG_2000, 0x20CC, 0xFFFF).value(VVT_CLOCK32, 0).lifetime(60000).own(OwnFactor::HourClock),
    row(0x40004,  TU::percent,  RO, 0x00,   0x7F      ).pool(SEG_1000, 0x100A, 0xFFFF).pool(SEG_2000, 0x20CE, 0xFFFF).lifetime(10000),
    row(0x40006,  TU::Volt,     RO, 0x00,   0xFF      ).pool(SEG_1000, 0x100C, 0xFFFF).pool(SEG_2000, 0x20D2, 0xFF).value(VVT_UINT16, 0).lifetime(5000).dependsOn(0x20029).shared(ScaleVolt).shared(ScaleDiv10),
    row(0x40005,  TU::Volt,     RO, 0x00,   0xFF      ).pool(SEG_1000, 0x100B, 0xFFFF).pool(SEG_2000, 0x20D0, 0xFFFF).value(VVT_UINT16, 0).lifetime(5000).dependsOn(0x20029).shared(ScaleVolt).shared(ScaleDiv10),
    row(0x40030,  TU::Volt,     RO, 0x80,   0x7F      ).pool(SEG_1000, 0x100F, 0xFFFF).value(VVT_INT8, 0).lifetime(5000).own(OwnFactor::APPTCOMP),
    row(0x40013,  TU::none,     RW, 0x00,   0xFFFF    ).pool(SEG_2000, 0x2071, 0xFF, 0x20CF, 0xFF).value(VVT_UINT16, 0).lifetime(60000),
    row(0x70001,  TU::none,     RW, 0x00,   0xFFFF    ).pool(SEG_2000, 0x207A, 0xFF).value(VVT_UINT8, 0),
    row(0x30021,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_1000, 0x100D, 0x01).enumValue(2, LoadStateDescriptionFunc).lifetime(5000),          // LoadState
    row(0x30024,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_1000, 0x100D, 0x02).enumValue(2, GeneratorStateDescriptionFunc).lifetime(5000),     // GeneratorState
    row(0x30025,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_1000, 0x100D, 0x04).enumValue(2, EventStateDescriptionFunc).lifetime(5000),         // EventState
    row(0x30026,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_1000, 0x100D, 0x08).enumValue(2, ChargeProtectStateDescriptionFunc).lifetime(5000), // ChargeProtectState
    row(0x30022,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_1000, 0x100D, 0x10).enumValue(2, AlarmStateDescriptionFunc).lifetime(5000),         // AlarmState
    row(0x30027,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_1000, 0x100D, 0x20).enumValue(2, LoadProtectStateDescriptionFunc).lifetime(5000),   // LoadProtectState
    row(0x30023,  TU::none,     RO, 0x00,   0x03      ).pool(SEG_1000, 0x100D, 0xC0).enumValue(4, RegModeStateDescriptionFunc).lifetime(5000),       // RegModeState
    row(0x1000A,  TU::none,     RW, 0x00,   0x00      ).pool(SEG_1000, 0x1002, 0xFF, 0x1001, 0xFF).pool(SEG_2000, 0x2030, 0xFF, 0x202F, 0xFF).value(VVT_CLOCK32, 0).lifetime(5000).own(OwnFactor::Clock),
    row(0x10001,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_2000, 0x2025, 0x80).value(VVT_UINT8, 0).lifetime(20000),
    row(0x20002,  TU::Volt,     RO, 0x00,   0xFFFF    ).pool(SEG_2000, 0x20B2, 0xFFFF).value(VVT_UINT16, 0).lifetime(30000).shared(ScaleDiv10),
    row(0x40031,  TU::percent,  RO, 0x00,   0xFF      ).pool(SEG_2000, 0x2027, 0xFFFF).value(VVT_UINT8, 0).lifetime(6000).own(OwnFactor::INFOPWM),
    row(0x4001E,  TU::none,     RW, 0x00,   0xFF      ).pool(SEG_2000, 0x2066, 0xFFFF).pool(SEG_1F30, 0x1F32, 0xFFFF).value(VVT_UINT8, 0).lifetime(6000),  // action register
    row(0x4001F,  TU::none,     RO, 0x00,   0xFF      ).pool(SEG_1F30, 0x1F33, 0xFFFF).value(VVT_UINT8, 0).lifetime(6000),
    row(0x210,    TU::none,     RW, 0x00,   0x01      ).pool(SEG_2000, 0x207E, 0x04).value(VVT_UINT8, 0),
    row(0x40035,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_2000, 0x203A, 0x01).enumValue(2, EventFlagDescriptionFunc).lifetime(60000),  // EventFlag
    row(0x40036,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_2000, 0x203A, 0x02).enumValue(2, EventFlagDescriptionFunc).lifetime(60000),  // EventFlag
    row(0x40037,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_2000, 0x203A, 0x04).enumValue(2, EventFlagDescriptionFunc).lifetime(60000),  // EventFlag
    row(0x40038,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_2000, 0x203A, 0x08).enumValue(2, EventFlagDescriptionFunc).lifetime(60000),  // EventFlag
    row(0x40039,  TU::none,     RO, 0x00,   0xFF      ).pool(SEG_2000, 0x203B, 0xFFFF).value(VVT_UINT8, 0).lifetime(10000),
    row(0x4003A,  TU::none,     RO, 0x00,   0xFF      ).pool(SEG_2000, 0x203C, 0xFFFF).value(VVT_UINT8, 0).lifetime(10000),
    row(0x4003B,  TU::none,     RO, 0x00,   0xFF      ).pool(SEG_2000, 0x203E, 0xFFFF).value(VVT_UINT8, 0).lifetime(10000),
    row(0x4003E,  TU::none,     RO, 0x00,   0x01      ).pool(SEG_2000, 0x2074, 0x01).enumValue(2, GENEXDescriptionFunc).lifetime(10000),  // GENEX
};

// The generator-info ids: register 0x203D counts days (0x4003C) unless the
// generator runs (GeneratorState reads 1), when it counts tenths of hours
// (0x4003D); the id that does not own the register then has no pool.
struct GenInfoRows {
    RegisterMapRow first;   // GeneratorState reads 1
    RegisterMapRow second;  // any other value, or GeneratorState unknown
};
constexpr GenInfoRows kGenInfo[] = {
    {row(0x4003C,  TU::day,      RO, 0x00,   0x00      ),
     row(0x4003C,  TU::day,      RW, 0x00,   0xFF      ).pool(SEG_2000, 0x203D, 0xFFFF).lifetime(10000).dependsOn(0x30024)},
    {row(0x4003D,  TU::hour,     RW, 0x00,   0x7F      ).pool(SEG_2000, 0x203D, 0xFFFF).lifetime(10000).dependsOn(0x30024).shared(ScaleDiv10),
     row(0x4003D,  TU::hour,     RO, 0x00,   0xFF      )},
};

// In order of insertion, after the two generator-info ids.
constexpr RegisterMapRow kLiveRowsAfterGenInfo[] = {
    row(0x40015,  TU::Amp,      RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x1020, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x4000D,  TU::Ah,       RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x1022, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000),
    row(0x40017,  TU::Amp,      RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x1024, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x4000B,  TU::Ah,       RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x1026, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000),
    row(0x4000F,  TU::Amp,      RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x1028, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x40040,  TU::Ah,       RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x102A, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000),
    row(0x40010,  TU::Amp,      RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x102C, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x40041,  TU::Ah,       RO, 0x00,   0xFFFF    ).pool(SEG_1020, 0x102E, 0xFFFF).value(VVT_UINT16, 0).lifetime(6000),
    row(0x50001,  TU::Ah,       RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x1040, 0xFFFF).value(VVT_INT16, 0).lifetime(6000),
    row(0x50002,  TU::Ah,       RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x1042, 0xFFFF).value(VVT_INT16, 0).lifetime(6000),
    row(0x50003,  TU::Ah,       RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x1044, 0xFFFF).value(VVT_INT16, 0).lifetime(6000),
    row(0x50004,  TU::Ah,       RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x1046, 0xFFFF).value(VVT_INT16, 0).lifetime(6000),
    row(0x50005,  TU::Amp,      RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x1048, 0xFFFF).value(VVT_INT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x50006,  TU::Amp,      RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x104A, 0xFFFF).value(VVT_INT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x50007,  TU::Amp,      RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x104C, 0xFFFF).value(VVT_INT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x50008,  TU::Amp,      RO, 0x8000, 0x7FFF    ).pool(SEG_1040, 0x104E, 0xFFFF).value(VVT_INT16, 0).lifetime(6000).shared(ScaleDiv10),
    row(0x60001,  TU::none,     RO, 0x00,   0xFFFFFFFF).pool(SEG_1F30, 0x1F31, 0xFF, 0x1F32, 0xFF, 0x1F33, 0xFF, 0x1F34, 0xFF).value(VVT_UINT32, 0).lifetime(5000).priority(13),
    row(0x60002,  TU::none,     RO, 0x00,   0xFF      ).pool(SEG_1F30, 0x1F35, 0xFFFF).value(VVT_UINT8, 0).lifetime(2000),
    row(0x60007,  TU::none,     RW, 0x00,   0x01      ).pool(SEG_2000, 0x20C6, 0x01).lifetime(10000),
};

// Registers a new shared factor; held until the table has taken it.
void addShared(PropertyTable& table, PropertyTable::SharedScaler_t key, ScalingFactor* pNew)
{
    std::unique_ptr<ScalingFactor> pFactor(pNew);
    table.addSharedScaler(key, pFactor.get());
    pFactor.release();
}

}  // namespace

void PropertyTable::buildTable()
{
    // The shared factors exist before any row that names them.
    addShared(*this, ScaleVolt, newIn<ScalingVoltDependent>(memory()));
    addShared(*this, ScaleMul10, newIn<ScalingMultiplier>(memory(), 10));
    addShared(*this, ScaleDiv10, newIn<ScalingDivider>(memory(), 10));
    RowSharedFactors shared;
    shared.volt = sharedScaler(ScaleVolt);
    shared.div10 = sharedScaler(ScaleDiv10);

    for (const RegisterMapRow& r : kLiveRowsBeforeGenInfo)
        layDownRow(*this, r, shared);
    for (const GenInfoRows& info : kGenInfo) {
        std::unique_ptr<PropertyEntry> pFirst(createAlternative(*this, info.first, shared));
        std::unique_ptr<PropertyEntry> pSecond(createAlternative(*this, info.second, shared));
        addAlternatives(*this, std::move(pFirst), std::move(pSecond), [&](PropertyEntry* a, PropertyEntry* b) {
            return newIn<PropertyEntryDispatchGENINFO>(memory(), a, b, info.first.id, device());
        });
    }
    for (const RegisterMapRow& r : kLiveRowsAfterGenInfo)
        layDownRow(*this, r, shared);

    buildSettings();
    buildEventSettings();
    buildSpecialBlocks();
    buildHistory();
    buildActions();

    buildDepencenciesXRef();
}

// Declared for controller families this table does not describe.
void PropertyTable::buildCalibration() {}
void PropertyTable::buildZUNT() {}
void PropertyTable::buildCommonEntries() {}
