// The cached value record: validity, ages in whole seconds, and values that
// outlive their stamp.
#include <gtest/gtest.h>

#include <ctime>

#include "propertystorage.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

// The stamp is written straight into the field, so a test can set up ages that setValue(), which
// stamps with the current time, could not produce.
PropertyStorage record(time_t stamp, const VelorVariant& v)
{
    PropertyStorage r;
    r.m_Property = 0x20029;
    r.m_Value = v;
    r.m_Timestamp = stamp;
    return r;
}

TEST(PropertyStorage, AgesInWholeSecondsSaturated)
{
    const time_t t = 1000000;
    // 25 days are 2,160,000,000 ms, above the int maximum of 2,147,483,647, so the age stops at
    // 0x7FFFFFFE. Going back 0x7FFFFFFF seconds stops at INT32_MIN.
    const struct {
        time_t now;
        time_t stamp;
        int age;
    } cases[] = {
        {t, t, 0},
        {t + 2, t, 2000},
        {t + 3, t, 3000},
        {t - 5, t, -5000},  // clock set back: negative
        {t + 24 * 86400 + 86400, t, 0x7FFFFFFE},  // past 24.8 days: saturated, still stale
        {t + 400 * 86400, t, 0x7FFFFFFE},
        {0, 0x7FFFFFFF, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ageInMilliseconds(c.now, c.stamp), c.age) << c.now - c.stamp;
}

TEST(PropertyStorage, ValidityAndValueAreIndependent)
{
    // A stamp of -1 marks the record invalid, and getAge() then returns -1 as well.
    PropertyStorage r = record(-1, varU16(7));
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(r.getAge(), -1);
    // Starts with another type than the stored one, so the check below proves that getValue()
    // replaces the type too.
    VelorVariant out = varU32(0);
    EXPECT_EQ(r.getValue(&out), 0u);  // an invalid record still hands out its value
    EXPECT_EQ(out.type, VVT_UINT16);
    EXPECT_EQ(kzw_low_word(&out), 7u);

    const time_t before = time(nullptr);
    const VelorVariant v = varF32(14.4f);
    EXPECT_EQ(r.setValue(&v), 0u);
    EXPECT_TRUE(r.isValid());
    EXPECT_GE(r.m_Timestamp, before);
    EXPECT_GE(r.getAge(), 0);
    // Ages move in steps of 1000, so a second that ticks over since setValue() gives 1000 instead
    // of 0.
    EXPECT_LE(r.getAge(), 1000);

    // Drops the validity but keeps the 14.4 stored above.
    r.invalidate();
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(r.getValue(&out), 0u);
    EXPECT_EQ(out.type, VVT_FLOAT32);
    EXPECT_EQ(kzw_float_value(&out), 14.4f);
}

TEST(PropertyStorage, NullPointersChangeNothing)
{
    PropertyStorage r = record(12345, varU8(1));
    EXPECT_EQ(r.getValue(nullptr), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(r.setValue(nullptr), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(r.m_Timestamp, 12345);
    EXPECT_EQ(r.m_Value.type, VVT_UINT8);
}

}  // namespace
