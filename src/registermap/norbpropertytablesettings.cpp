// The controller's settings.  Each lives in a register of segment 0x2000,
// from which it is read, and in one of segment 0x3000; writes go to both.
// Most report their permission by the program preset and depend on it, so
// that their permission and cached values follow PROG.
#include <memory>

#include "norbpropertytablerows.h"

namespace {

using TU = TableUnits;
constexpr PropertyTable::SharedScaler_t ScaleVolt = PropertyTable::ScaleVolt;
constexpr PropertyTable::SharedScaler_t ScaleDiv10 = PropertyTable::ScaleDiv10;

// Locked settings cannot be changed on the controller; read often.
constexpr RegisterMapRow kLockout =
    row(0x2006C,  TU::none,     RW, 0x00,   0x01      ).pool(SEG_2000, 0x2023, 0x10).pool(SEG_3000, 0x3000, 0x10).enumValue(0, LOCKOUTDescriptionFunc).lifetime(3000).priority(15);  // LOCKOUT

// The generator thresholds GON, GOFF and GDEL change meaning with the
// generator mode GMOD and share registers of 0x2000 by mode; in 0x3000 each
// meaning has a register of its own.  Listed in the order of creation.
constexpr RegisterMapRow kGonVolt =
    row(0x20011,  TU::Volt,     RW, 0x64,   0x7D      ).pool(SEG_2000, 0x2040, 0xFFFF).pool(SEG_3000, 0x300E, 0xFFFF).lifetime(10000).dependsOn(0x20029).dependsOn(0x20033).progRule().shared(ScaleVolt).shared(ScaleDiv10);
constexpr RegisterMapRow kGonPercent =
    row(0x20011,  TU::percent,  RW, 0x00,   0x7F      ).pool(SEG_2000, 0x2040, 0xFFFF).pool(SEG_3000, 0x302D, 0xFFFF).lifetime(10000).dependsOn(0x20033).progRule();
constexpr RegisterMapRow kGoffVolt =
    row(0x20012,  TU::Volt,     RW, 0x6E,   0xA5      ).pool(SEG_2000, 0x2041, 0xFFFF).pool(SEG_3000, 0x300F, 0xFFFF).lifetime(10000).dependsOn(0x20029).dependsOn(0x20033).progRule().shared(ScaleVolt).shared(ScaleDiv10);
constexpr RegisterMapRow kGoffPercent =
    row(0x20012,  TU::percent,  RW, 0x01,   0x7F      ).pool(SEG_2000, 0x2042, 0xFFFF).pool(SEG_3000, 0x302F, 0xFFFF).lifetime(10000).dependsOn(0x20033).progRule();
constexpr RegisterMapRow kGdelMinutes =
    row(0x20013,  TU::min,      RW, 0x01,   0x0F      ).pool(SEG_2000, 0x2042, 0xFFFF).pool(SEG_3000, 0x3010, 0xFFFF).lifetime(100000).dependsOn(0x20033).progRule();
constexpr RegisterMapRow kGdelStored =
    row(0x20013,  TU::none,     RW, 0x01,   0x0F      ).pool(SEG_3000, 0x3010, 0xFFFF).lifetime(100000).dependsOn(0x20033);

// In order of insertion, after LOCKOUT, GON, GOFF and GDEL.
constexpr RegisterMapRow kSettingRows[] = {
    row(0x20014,  TU::day,      RW, 0x02,   0x3C      ).pool(SEG_2000, 0x2043, 0xFFFF).pool(SEG_3000, 0x3011, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule(),
    row(0x20015,  TU::hour,     RW, 0x00,   0x28      ).pool(SEG_2000, 0x2044, 0xFFFF).pool(SEG_3000, 0x3012, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule().shared(ScaleDiv10),
    row(0x20016,  TU::Volt,     RW, 0x64,   0x7D      ).pool(SEG_2000, 0x2045, 0xFFFF).pool(SEG_3000, 0x3013, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20017,  TU::Volt,     RW, 0x6E,   0xA0      ).pool(SEG_2000, 0x2046, 0xFFFF).pool(SEG_3000, 0x3014, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20035,  TU::min,      RW, 0x00,   0x0F      ).pool(SEG_2000, 0x2047, 0xFFFF).pool(SEG_3000, 0x3015, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule(),
    row(0x20018,  TU::Volt,     RW, 0x64,   0xFF      ).pool(SEG_2000, 0x2048, 0xFFFF).pool(SEG_3000, 0x3016, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20019,  TU::day,      RW, 0x01,   0x14      ).pool(SEG_2000, 0x2049, 0xFFFF).pool(SEG_3000, 0x3017, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule(),
    row(0x2001A,  TU::hour,     RW, 0x00,   0x28      ).pool(SEG_2000, 0x204A, 0xFFFF).pool(SEG_3000, 0x3018, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule().shared(ScaleDiv10),
    row(0x2001B,  TU::Volt,     RW, 0x01,   0x0A      ).pool(SEG_2000, 0x204B, 0xFFFF).pool(SEG_3000, 0x3019, 0xFFFF).lifetime(100000).dependsOn(0x20028).dependsOn(0x20029).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x2001C,  TU::Volt,     RW, 0x00,   0xFF      ).pool(SEG_2000, 0x204C, 0xFFFF).pool(SEG_3000, 0x301A, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x2001D,  TU::Amp,      RW, 0x00,   0x28      ).pool(SEG_2000, 0x204D, 0xFFFF).pool(SEG_3000, 0x301B, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule().own(OwnFactor::Divider2),
    row(0x2001E,  TU::Volt,     RW, 0x82,   0xA0      ).pool(SEG_2000, 0x204E, 0xFFFF).pool(SEG_3000, 0x301C, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20022,  TU::day,      RW, 0x14,   0x96      ).pool(SEG_2000, 0x2052, 0xFFFF).pool(SEG_3000, 0x3020, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule(),
    row(0x20023,  TU::hour,     RW, 0x00,   0x14      ).pool(SEG_2000, 0x2053, 0xFFFF).pool(SEG_3000, 0x3021, 0xFFFF).lifetime(100000).dependsOn(0x20028).progRule().shared(ScaleDiv10),
    row(0x20024,  TU::Volt,     RW, 0x87,   0x9B      ).pool(SEG_2000, 0x2054, 0xFFFF).pool(SEG_3000, 0x3022, 0xFFFF).lifetime(100000).dependsOn(0x20029).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20025,  TU::Volt,     RW, 0x8C,   0xAA      ).pool(SEG_2000, 0x2055, 0xFFFF).pool(SEG_3000, 0x3023, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20026,  TU::Volt,     RW, 0x82,   0x96      ).pool(SEG_2000, 0x2056, 0xFFFF).pool(SEG_3000, 0x3024, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x20027,  TU::Volt,     RW, 0x87,   0xA5      ).pool(SEG_2000, 0x2057, 0xFFFF).pool(SEG_3000, 0x3025, 0xFFFF).lifetime(100000).dependsOn(0x20029).dependsOn(0x20028).progRule().shared(ScaleVolt).shared(ScaleDiv10),
    row(0x2002B,  TU::none,     RW, 0x00,   0x0B      ).pool(SEG_2000, 0x2058, 0xF0).pool(SEG_3000, 0x3026, 0xF0).enumValue(1, GSETDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // GSET
    row(0x2002C,  TU::none,     RW, 0x00,   0x0B      ).pool(SEG_2000, 0x2058, 0x0F).pool(SEG_3000, 0x3026, 0x0F).enumValue(1, LSETDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // LSET
    row(0x2002D,  TU::none,     RW, 0x00,   0x02      ).pool(SEG_2000, 0x2059, 0xF0).pool(SEG_3000, 0x3027, 0xF0).enumValue(0, BSETDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // BSET
    row(0x2002E,  TU::none,     RW, 0x00,   0x03      ).pool(SEG_2000, 0x2059, 0x0F).pool(SEG_3000, 0x3027, 0x0F).enumValue(0, PWMDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),   // PWM
    row(0x2002F,  TU::none,     RW, 0x00,   0x0F      ).pool(SEG_2000, 0x205A, 0xF0).pool(SEG_3000, 0x3028, 0xF0).enumValue(0, STOPDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // STOP
    row(0x20030,  TU::none,     RW, 0x00,   0x0F      ).pool(SEG_2000, 0x205A, 0x0F).pool(SEG_3000, 0x3028, 0x0F).enumValue(0, STRTDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // STRT
    row(0x20031,  TU::none,     RW, 0x00,   0x0F      ).pool(SEG_2000, 0x205B, 0xF0).pool(SEG_3000, 0x3029, 0xF0).enumValue(0, TMODDescriptionFunc).lifetime(100000).progRule(),                      // TMOD
    row(0x20032,  TU::none,     RW, 0x00,   0x0F      ).pool(SEG_2000, 0x205B, 0x0F).pool(SEG_3000, 0x3029, 0x0F).enumValue(0, EMODDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // EMOD
    row(0x20034,  TU::none,     RW, 0x00,   0x08      ).pool(SEG_2000, 0x205C, 0xF0).pool(SEG_3000, 0x302A, 0xF0).lifetime(100000).dependsOn(0x20028).progRule(),
    row(0x20033,  TU::none,     RW, 0x00,   0x06      ).pool(SEG_2000, 0x205C, 0x0F).pool(SEG_3000, 0x302A, 0x0F).enumValue(0, GMODDescriptionFunc).lifetime(100000).dependsOn(0x20028).progRule(),  // GMOD
    row(0x20028,  TU::none,     RW, 0x00,   0x04      ).pool(SEG_2000, 0x205D, 0xF0).pool(SEG_3000, 0x302B, 0xF0).enumValue(0, PROGDescriptionFunc).lifetime(100000),                                // PROG
    row(0x2002A,  TU::Ah,       RW, 0x00,   0xFF      ).pool(SEG_2000, 0x205E, 0xFF).pool(SEG_3000, 0x302C, 0xFF).lifetime(100000).dependsOn(0x20028).own(OwnFactor::BCAP),
};

template <typename Dispatcher>
void addByGeneratorMode(PropertyTable& table, const RegisterMapRow& first, const RegisterMapRow& second,
                        bool secondFirst, const RowSharedFactors& shared)
{
    std::unique_ptr<PropertyEntry> pFirst;
    std::unique_ptr<PropertyEntry> pSecond;
    if (secondFirst) {
        pSecond.reset(createAlternative(table, second, shared));
        pFirst.reset(createAlternative(table, first, shared));
    } else {
        pFirst.reset(createAlternative(table, first, shared));
        pSecond.reset(createAlternative(table, second, shared));
    }
    addAlternatives(table, std::move(pFirst), std::move(pSecond), [&table](PropertyEntry* a, PropertyEntry* b) {
        return newIn<Dispatcher>(table.memory(), a, b, table.device());
    });
}

}  // namespace

void PropertyTable::buildSettings()
{
    RowSharedFactors shared;
    shared.volt = sharedScaler(ScaleVolt);
    shared.div10 = sharedScaler(ScaleDiv10);

    layDownRow(*this, kLockout, shared);
    // Each dispatcher's first entry serves the modes its second does not;
    // the volt (GON, GOFF) and minutes (GDEL) meanings are made first.
    addByGeneratorMode<PropertyEntryDispatchGON>(*this, kGonPercent, kGonVolt, true, shared);
    addByGeneratorMode<PropertyEntryDispatchGOFF>(*this, kGoffPercent, kGoffVolt, true, shared);
    addByGeneratorMode<PropertyEntryDispatchGDEL>(*this, kGdelMinutes, kGdelStored, false, shared);
    for (const RegisterMapRow& r : kSettingRows)
        layDownRow(*this, r, shared);
}
