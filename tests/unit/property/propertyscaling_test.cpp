// Scaling factors and chains, pinned to exact single-precision results:
// each factor rounds its stored result once, and truncation toward zero
// happens only when the raw value is finally taken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "fakedevice.h"
#include "norbutil.h"
#include "propertyscaling.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned SYSTEM_VOLTAGE = 0x20029;
constexpr unsigned ASPECT_VALUE = 1;
constexpr unsigned ASPECT_RANGE_MIN = 18;

struct FactorCase {
    // Shown by the trace when a case fails; it has no part in the calculation.
    const char* name;
    VelorVariant in;
    VelorVariantType outType;
    uint32_t outBits;  // the 32-bit pattern of the result (float bits for floats)
};

// Passes a null device, so it suits only factors that calculate from the value alone. The factor
// that reads the system voltage needs the fixture further down.
void expectCases(const ScalingFactor& factor, bool reverse, const FactorCase* cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        // Factors change the value in place. Working on a copy leaves the table as it was written.
        VelorVariant v = cases[i].in;
        const unsigned r = reverse ? factor.reverse(nullptr, ASPECT_VALUE, &v) : factor.apply(nullptr, ASPECT_VALUE, &v);
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(v.type, cases[i].outType);
        // Floats are compared for exact equality, with no tolerance, so a change in the order or
        // width of the calculation shows up as a failure.
        if (v.type == VVT_FLOAT32)
            EXPECT_EQ(kzw_float_value(&v), floatFromBits(cases[i].outBits));
        else
            EXPECT_EQ(kzw_low_word(&v), cases[i].outBits);
    }
}

// The count comes from sizeof, so `table` has to be a real array. A pointer would give a wrong
// number of cases.
#define EXPECT_CASES(factor, reverse, table) expectCases(factor, reverse, table, sizeof(table) / sizeof(table[0]))

TEST(PropertyScalingDivider, TenthsBothWays)
{
    const ScalingDivider div10(10);
    const FactorCase apply[] = {
        {"uint16 144", varU16(144), VVT_FLOAT32, floatBits(14.4f)},
        {"int16 -300", varI16(-300), VVT_FLOAT32, floatBits(-30.0f)},
        {"float 1", varF32(1.0f), VVT_FLOAT32, floatBits(0.1f)},
    };
    const FactorCase reverse[] = {
        // 14.4f is 14.3999996..., times 10 stored as float is exactly 144.
        {"14.4", varF32(14.4f), VVT_FLOAT32, floatBits(144.0f)},
        {"uint8 7", varU8(7), VVT_FLOAT32, floatBits(70.0f)},
    };
    EXPECT_CASES(div10, false, apply);
    EXPECT_CASES(div10, true, reverse);
}

TEST(PropertyScalingMultiplier, BothWays)
{
    // Reverse divides by the factor in one step, so 1 becomes the float nearest to a tenth.
    const ScalingMultiplier mul10(10);
    const FactorCase apply[] = {{"5", varU16(5), VVT_FLOAT32, floatBits(50.0f)}};
    const FactorCase reverse[] = {{"50", varF32(50.0f), VVT_FLOAT32, floatBits(5.0f)},
                                  {"1", varF32(1.0f), VVT_FLOAT32, floatBits(0.1f)}};
    EXPECT_CASES(mul10, false, apply);
    EXPECT_CASES(mul10, true, reverse);
}

TEST(PropertyScalingINFOPWM, PercentDividedFirst)
{
    const ScalingINFOPWM pwm;
    const FactorCase apply[] = {
        {"255", varU16(255), VVT_FLOAT32, floatBits(100.0f)},
        // (128 / 255) * 100 rounded once; float-only steps would give 50.196083.
        {"128", varU16(128), VVT_FLOAT32, floatBits(50.196079f)},
        {"0", varU16(0), VVT_FLOAT32, floatBits(0.0f)},
    };
    // Reverse keeps the fraction: 50 / 100 * 255 = 127.5. A factor does not round to whole raw
    // units, that is left to the chain, which makes 127 of it.
    const FactorCase reverse[] = {{"50", varF32(50.0f), VVT_FLOAT32, floatBits(127.5f)},
                                  {"100", varF32(100.0f), VVT_FLOAT32, floatBits(255.0f)}};
    EXPECT_CASES(pwm, false, apply);
    EXPECT_CASES(pwm, true, reverse);
    EXPECT_NE(floatBits(50.196079f), floatBits(50.196083f));
}

TEST(PropertyScalingBCAP, CapacityCodeThresholds)
{
    // The code has two scales that meet at 50. Up to there a step is worth 20, so 50 gives 1000.
    // Above, each step adds 100: 51 gives 1100 and 255 gives 1000 + 205 * 100 = 21500. A fraction
    // is cut off before the lookup, so 51.9 counts as 51.
    const ScalingBCAP bcap;
    const FactorCase apply[] = {
        {"50", varU16(50), VVT_UINT32, 1000},  {"51", varU16(51), VVT_UINT32, 1100},
        {"0", varU16(0), VVT_UINT32, 0},       {"255", varU16(255), VVT_UINT32, 21500},
        {"float 51.9", varF32(51.9f), VVT_UINT32, 1100},
    };
    // The way back rounds down to the code below: 999 / 20 gives 49, and 1099 stays at 50 because
    // the next step is reached only at 1100.
    const FactorCase reverse[] = {
        {"999", varF32(999.0f), VVT_UINT32, 49},   {"1000", varF32(1000.0f), VVT_UINT32, 50},
        {"1099", varF32(1099.0f), VVT_UINT32, 50}, {"1100", varF32(1100.0f), VVT_UINT32, 51},
    };
    EXPECT_CASES(bcap, false, apply);
    EXPECT_CASES(bcap, true, reverse);
}

TEST(PropertyScalingClock, TenthsOfHoursAndMinutesSwapPlacesOnReverse)
{
    const ScalingClock clock;
    // The high byte counts units of 360 seconds and the low byte minutes: 10 * 360 + 2 * 60 =
    // 3720.
    const FactorCase apply[] = {
        {"0x0A02", varU16(0x0A02), VVT_INT32, 3720},
        {"0xFFFF", varU32(0xFFFF), VVT_INT32, 255 * 360 + 255 * 60},
    };
    // 3725 holds ten units of 360, two of the 125 seconds left over make minutes, and the last 5
    // seconds are lost. As the bytes change places, 0x0A02 does not survive a round trip: apply
    // gives 3720 and reverse makes 0x020A of it.
    const FactorCase reverse[] = {
        // 10 tenths of hours in the low byte, 2 minutes in the high byte.
        {"3725", varF32(3725.0f), VVT_UINT32, 0x020A},
        {"359", varF32(359.0f), VVT_UINT32, 0x0500},
    };
    EXPECT_CASES(clock, false, apply);
    EXPECT_CASES(clock, true, reverse);
}

TEST(PropertyScalingHourClock, OneByteOfTenths)
{
    const ScalingHourClock hours;
    // 0xEF is 239, and 239 * 360 = 86040. Bits above the low byte are dropped before the
    // multiplication, so 0x1EF gives the same time.
    const FactorCase apply[] = {{"0xEF", varU16(0xEF), VVT_INT32, 86040},
                                {"0x1EF keeps the low byte", varU16(0x1EF), VVT_INT32, 86040}};
    // Anything short of a full 360 seconds is cut off, so 359 becomes 0.
    const FactorCase reverse[] = {{"86040", varF32(86040.0f), VVT_UINT32, 0xEF},
                                  {"359", varF32(359.0f), VVT_UINT32, 0}};
    EXPECT_CASES(hours, false, apply);
    EXPECT_CASES(hours, true, reverse);
}

TEST(PropertyScalingSignedByteFactors, LowByteOfTheFloatAsSignedByte)
{
    const Scaling_APPTCOMP comp;
    const Scaling_BATTEMP temp;
    // A byte of 128 or more stands for a negative number: 200 - 256 = -56, and a tenth of that is
    // -5.6. The second factor reads the byte the same way but does not divide.
    const FactorCase compApply[] = {{"200 is -56 tenths", varF32(200.0f), VVT_FLOAT32, floatBits(-5.6f)},
                                    {"25", varF32(25.0f), VVT_FLOAT32, floatBits(2.5f)}};
    const FactorCase tempApply[] = {{"226 is -30", varF32(226.0f), VVT_FLOAT32, floatBits(-30.0f)},
                                    {"127", varF32(127.0f), VVT_FLOAT32, floatBits(127.0f)}};
    EXPECT_CASES(comp, false, compApply);
    EXPECT_CASES(temp, false, tempApply);

    // Read only: reverse leaves the value as it is.
    const FactorCase untouched[] = {{"float 3", varF32(3.0f), VVT_FLOAT32, floatBits(3.0f)}};
    EXPECT_CASES(comp, true, untouched);
    EXPECT_CASES(temp, true, untouched);
}

TEST(PropertyScalingFloatFactors, ValueThatDoesNotConvertBecomesZero)
{
    // Collected through the base class, so that each of the three runs the same check in both
    // directions.
    const std::unique_ptr<ScalingFactor> factors[] = {
        std::make_unique<ScalingDivider>(10), std::make_unique<ScalingMultiplier>(10),
        std::make_unique<ScalingINFOPWM>()};
    for (const auto& f : factors) {
        for (bool reverse : {false, true}) {
            // A string has no numeric form. The factor still has to leave a proper float behind,
            // 0.0, next to the error code, so that a caller who ignores the code does not go on
            // with the bits of the text.
            VelorVariant v = makeVariant(VVT_WSTRING | 4, 0x00410041);
            const unsigned r = reverse ? f->reverse(nullptr, 1, &v) : f->apply(nullptr, 1, &v);
            EXPECT_EQ(r, VELOR_E_CONVERSION);
            EXPECT_EQ(v.type, VVT_FLOAT32);
            EXPECT_EQ(kzw_float_value(&v), 0.0f);
        }
    }
}

// ---- The factor that follows the system voltage ----

class PropertyScalingVoltDependent : public ::testing::Test {
protected:
    void setVoltIndex(unsigned index) { m_device.setValue(SYSTEM_VOLTAGE, varEnum(index, nullptr)); }
    FakeDevice m_device;
};

TEST_F(PropertyScalingVoltDependent, MultiplierByIndex)
{
    // Indexes above 4 fall back to 1, which leaves the value unscaled. The pattern for index 2 is
    // one step below the float nearest to 8/3, and it must stay so: the result 35.999996 in the
    // test of tenths and 32 volts depends on it.
    const ScalingVoltDependent volt;
    const struct {
        unsigned index;
        uint32_t bits;
    } cases[] = {{0, floatBits(1.0f)}, {1, floatBits(2.0f)}, {2, 0x402AAAAA},
                 {3, floatBits(3.0f)}, {4, floatBits(4.0f)}, {5, floatBits(1.0f)}, {0xFFFFFFFF, floatBits(1.0f)}};
    for (const auto& c : cases)
        EXPECT_EQ(floatBits(volt.multiplierFromVolts(c.index)), c.bits) << c.index;
}

TEST_F(PropertyScalingVoltDependent, PrescaleScalesOnlyTheRangeButAlwaysReadsTheVoltage)
{
    const ScalingVoltDependent prescaled;  // prescale by default
    setVoltIndex(1);

    // With prescaling the value is taken as already fitting the system voltage, so 120 changes
    // only its type to float. The range limits are still raw numbers for the lowest voltage and
    // get the multiplier: 120 * 2 = 240.
    VelorVariant value = varU16(120);
    EXPECT_EQ(prescaled.apply(&m_device, ASPECT_VALUE, &value), 0u);
    EXPECT_EQ(value.type, VVT_FLOAT32);
    EXPECT_EQ(kzw_float_value(&value), 120.0f);

    VelorVariant limit = varU16(120);
    EXPECT_EQ(prescaled.apply(&m_device, ASPECT_RANGE_MIN, &limit), 0u);
    EXPECT_EQ(kzw_float_value(&limit), 240.0f);

    // Unknown voltage: the read's failure is handed back, the value keeps
    // its float form, even where the factor would not change it.
    m_device.forget(SYSTEM_VOLTAGE);
    VelorVariant unknown = varU16(120);
    EXPECT_EQ(prescaled.apply(&m_device, ASPECT_VALUE, &unknown), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(unknown.type, VVT_FLOAT32);
    EXPECT_EQ(kzw_float_value(&unknown), 120.0f);
}

TEST_F(PropertyScalingVoltDependent, ApplyReadsFromCacheOnlyReverseMayQueue)
{
    // Without prescaling the multiplier also applies to the value aspect: index 3 means 3, so 12
    // becomes 36, and reverse divides it back to 12.
    const ScalingVoltDependent volt(ScalingVoltDependent::NoPrescale);
    setVoltIndex(3);
    VelorVariant v = varF32(12.0f);
    EXPECT_EQ(volt.apply(&m_device, ASPECT_VALUE, &v), 0u);
    EXPECT_EQ(kzw_float_value(&v), 36.0f);
    EXPECT_EQ(volt.reverse(&m_device, ASPECT_VALUE, &v), 0u);
    EXPECT_EQ(kzw_float_value(&v), 12.0f);

    // One voltage read for each direction. This has to be an assertion that stops the test, as the
    // lines below index into the log.
    ASSERT_EQ(m_device.calls().size(), 2u);
    EXPECT_EQ(m_device.calls()[0].property, SYSTEM_VOLTAGE);
    EXPECT_EQ(m_device.calls()[0].aspect, 1u);
    EXPECT_EQ(m_device.calls()[0].flags, GSDP_CACHED_ONLY);
    EXPECT_EQ(m_device.calls()[1].flags, GSDP_OWN_READ) << "a get with no flags, but the plugin's own";
}

TEST_F(PropertyScalingVoltDependent, TenthsThenThirtyTwoVolts)
{
    PropertyScale chain;
    ScalingDivider div10(10);
    // The two ways of adding differ in ownership. A unique factor is deleted by the chain and must
    // come from `new`; a shared one stays with its owner, which is why a local object can be
    // passed.
    chain.addSharedFactor(&div10).addUniqueFactor(new ScalingVoltDependent(ScalingVoltDependent::NoPrescale));
    setVoltIndex(2);
    VelorVariant v = varU16(135);
    EXPECT_EQ(chain.apply(&m_device, ASPECT_VALUE, &v), 0u);
    EXPECT_EQ(v.type, VVT_FLOAT32);
    // 135 / 10 is exactly 13.5. Times the slightly low multiplier for index 2, the product lies
    // nearer to 35.999996 than to 36, and the chain must not smooth this over.
    EXPECT_EQ(kzw_float_value(&v), 35.999996f);
    EXPECT_NE(kzw_float_value(&v), 36.0f);
}

// ---- Chains ----

TEST(PropertyScalingApply, EmptyChainLeavesTheValue)
{
    const PropertyScale empty;
    VelorVariant v = varU16(144);
    EXPECT_FALSE(empty.isScalingRequired());
    EXPECT_EQ(empty.apply(nullptr, ASPECT_VALUE, &v), 0u);
    // An empty chain does not even convert to float, so the type is still the uint16 that came in.
    EXPECT_EQ(v.type, VVT_UINT16);
    EXPECT_EQ(kzw_low_word(&v), 144u);
}

TEST(PropertyScalingApply, ValueThatDoesNotConvertIsZeroWithConversionCode)
{
    PropertyScale chain;
    chain.addUniqueFactor(new ScalingDivider(10));
    VelorVariant v = makeVariant(VVT_WSTRING | 4, 0x00410041);
    EXPECT_EQ(chain.apply(nullptr, ASPECT_VALUE, &v), VELOR_E_CONVERSION);
    // Here the caller's value is replaced, by 0.0 as a float. That differs from a factor that
    // fails midway, where the value stays as it was.
    EXPECT_EQ(v.type, VVT_FLOAT32);
    EXPECT_EQ(kzw_float_value(&v), 0.0f);
}

TEST(PropertyScalingApply, FailingFactorLeavesTheCallersValueAsItWas)
{
    FakeDevice device;  // no system voltage known
    PropertyScale chain;
    ScalingDivider div10(10);
    // The voltage factor fails first with its own code for a value that is not available. The
    // chain turns this into the conversion code and keeps the half-finished float to itself, so
    // the caller still holds uint16 144.
    chain.addUniqueFactor(new ScalingVoltDependent()).addSharedFactor(&div10);
    VelorVariant v = varU16(144);
    EXPECT_EQ(chain.apply(&device, ASPECT_VALUE, &v), VELOR_E_CONVERSION);
    EXPECT_EQ(v.type, VVT_UINT16);
    EXPECT_EQ(kzw_low_word(&v), 144u);
}

TEST(PropertyScalingApply, IntegerFactorGivesItsOwnType)
{
    PropertyScale chain;
    chain.addUniqueFactor(new ScalingClock());
    VelorVariant v = varU16(0x0A02);
    EXPECT_EQ(chain.apply(nullptr, ASPECT_VALUE, &v), 0u);
    // The chain does not force its result into a float: an integer that the last factor produces
    // keeps its type.
    EXPECT_EQ(v.type, VVT_INT32);
    EXPECT_EQ(kzw_low_word(&v), 3720u);
}

struct ReverseCase {
    const char* name;
    float value;
    // Result code and raw value are separate, because a raw 0 is a valid number and cannot also
    // signal a failure.
    unsigned result;
    unsigned raw;
};

TEST(PropertyScalingReverse, RawValueAndResultCodeApart)
{
    PropertyScale empty;
    PropertyScale tenths;
    tenths.addUniqueFactor(new ScalingDivider(10));
    PropertyScale pwm;
    pwm.addUniqueFactor(new ScalingINFOPWM());
    PropertyScale bcap;
    bcap.addUniqueFactor(new ScalingBCAP());

    // The final float is cut toward zero as a signed 64-bit number, and its low 32 bits are the
    // raw value. So -1.5 becomes -1 and then 0xFFFFFFFF, while 3 * 2^32 leaves 0 without an error.
    // NaN, infinity, and numbers from 2^63 up do not fit and give the conversion code.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const PropertyScale* chain;
        ReverseCase c;
    } cases[] = {
        {&empty, {"12.7 truncated", 12.7f, 0, 12}},
        {&empty, {"-1 wraps", -1.0f, 0, 0xFFFFFFFF}},
        {&empty, {"-1.5 toward zero", -1.5f, 0, 0xFFFFFFFF}},
        {&empty, {"NaN", nan, VELOR_E_CONVERSION, 0}},
        {&empty, {"infinity", -inf, VELOR_E_CONVERSION, 0}},
        {&empty, {"2^63", 9223372036854775808.0f, VELOR_E_CONVERSION, 0}},
        {&empty, {"above 2^32 only the low 32 bits", 4294967296.0f * 3.0f, 0, 0}},
        {&tenths, {"14.4 is 144, not 143", 14.4f, 0, 144}},
        {&tenths, {"12.5", 12.5f, 0, 125}},
        {&tenths, {"huge", 1e30f, VELOR_E_CONVERSION, 0}},
        {&pwm, {"50 percent is 127.5", 50.0f, 0, 127}},
        {&bcap, {"uint32 result as it stands", 1100.0f, 0, 51}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.c.name);
        // The filler shows that raw is written on failure too: the failing rows expect 0, not the
        // old content.
        unsigned raw = 0xDEADBEEF;
        EXPECT_EQ(item.chain->reverse(nullptr, ASPECT_VALUE, item.c.value, raw), item.c.result);
        EXPECT_EQ(raw, item.c.raw);
    }
}

TEST(PropertyScalingReverse, UnknownVoltageFailsAndAsksForIt)
{
    FakeDevice device;
    ScalingVoltDependent shared;  // prescale: would not change the value itself
    ScalingDivider div10(10);
    PropertyScale chain;
    chain.addSharedFactor(&shared).addSharedFactor(&div10);

    // The tenths are undone first, then the voltage factor fails. It would not have changed the
    // value, yet a write must not go out while the voltage is unknown.
    unsigned raw = 0xDEADBEEF;
    EXPECT_EQ(chain.reverse(&device, ASPECT_VALUE, 14.4f, raw), VELOR_E_CONVERSION);
    EXPECT_EQ(raw, 0u);
    ASSERT_EQ(device.readsOf(SYSTEM_VOLTAGE), 1u);
    EXPECT_EQ(device.calls().back().flags, GSDP_OWN_READ);  // a write may queue the voltage read

    device.setValue(SYSTEM_VOLTAGE, varEnum(1, nullptr));
    // With the voltage known, only the tenths count for the value: 14.4 * 10 = 144, with no
    // division by the multiplier 2.
    EXPECT_EQ(chain.reverse(&device, ASPECT_VALUE, 14.4f, raw), 0u);
    EXPECT_EQ(raw, 144u);
}

TEST(PropertyScalingReverse, FactorsRunBackwards)
{
    FakeDevice device;
    device.setValue(SYSTEM_VOLTAGE, varEnum(1, nullptr));
    ScalingDivider div10(10);
    PropertyScale chain;
    chain.addSharedFactor(&div10).addUniqueFactor(new ScalingVoltDependent(ScalingVoltDependent::NoPrescale));
    // 28.0 V on a 24 V system: / 2, then * 10.
    unsigned raw = 0;
    // Forwards this chain turns raw 140 into 14 and then into 28. The way back starts with the
    // factor that was added last.
    EXPECT_EQ(chain.reverse(&device, ASPECT_VALUE, 28.0f, raw), 0u);
    EXPECT_EQ(raw, 140u);
}

}  // namespace
