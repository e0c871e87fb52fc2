// Sessions on a real handler and worker, talking to the simulated controller
// (a libmodbus slave on a pseudo-terminal) through the host's link functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostpolling.h"
#include "norbdevice.h"
#include "norbprotocolhandler.h"
#include "norbutil.h"
#include "simulatedtorva.h"
#include "velorresultcodes.h"

namespace {

std::u16string textOf(const VelorVariant& v)
{
    char16_t buffer[32] = {};
    DescriptionProc proc = kzw_enum_proc(&v);
    if (proc == nullptr)
        return u"<none>";
    proc(kzw_low_word(&v), buffer, 32);
    return buffer;
}

std::u16string unitsOf(VELORBaseDevice* d, unsigned property)
{
    VelorVariant v = {};
    if (d->getPropertyAspect(property, ASP_Units, &v, 0) != 0)
        return u"<failed>";
    char16_t chars[5] = {};
    std::memcpy(chars, &v.value.bytes[0], 8);
    return chars;
}

class DeviceE2E : public ::testing::Test {
protected:
    DeviceE2E() : handler(u"TORVA")
    {
        EXPECT_TRUE(slave.running()) << slave.error();
        slave.install(&handler);
    }
    ~DeviceE2E() override
    {
        for (VELORBaseDevice* d : devices)
            handler.destroyDevice(d);
    }
    VELORBaseDevice* build(const char16_t* options)
    {
        VELORBaseDevice* d = handler.buildDevice(u"Torva", options, 0);
        devices.push_back(d);
        return d;
    }
    NorbProtocolHandler handler;
    SimulatedTorva slave{1};
    std::vector<VELORBaseDevice*> devices;
};

TEST_F(DeviceE2E, LiveValuesWithScalingAndEnumerations)
{
    VELORBaseDevice* d = build(u"1");
    ASSERT_NE(d, nullptr);
    unsigned count = 0;
    d->getNumProperties(&count);
    EXPECT_EQ(count, 3278u);

    VelorVariant v = {};
    ASSERT_EQ(getWhenReady(d, 0x20001, v) & 0x80000000u, 0u);  // battery voltage, tenths
    EXPECT_EQ(v.type, VVT_FLOAT32);
    EXPECT_FLOAT_EQ(kzw_float_value(&v), 13.5f);
    EXPECT_EQ(unitsOf(d, 0x20001), u"Volt");
    const unsigned exchangesForTheBlock = slave.served();

    // The same block answers its neighbours from the segment memory.
    ASSERT_LT(d->getPropertyAspect(0x40004, 1, &v, 0), 0x80000000u);
    EXPECT_EQ(integerReadingOf(&v), 87u);
    ASSERT_LT(d->getPropertyAspect(0x30021, 1, &v, 0), 0x80000000u);
    EXPECT_EQ(v.type, VVT_ENUM32);
    EXPECT_EQ(textOf(v), u"Connected");
    ASSERT_LT(d->getPropertyAspect(0x20029, 1, &v, 0), 0x80000000u);
    EXPECT_EQ(textOf(v), u"12V");
    ASSERT_LT(d->getPropertyAspect(0x100, 1, &v, 0), 0x80000000u);
    EXPECT_EQ(v.type, VVT_UINT8);
    EXPECT_EQ(kzw_low_word(&v), 40u);
    ASSERT_LT(d->getPropertyAspect(0x4001D, 1, &v, 0), 0x80000000u);
    EXPECT_EQ(v.type, VVT_INT16);
    EXPECT_EQ(kzw_low_word(&v), 23u);
    ASSERT_LT(d->getPropertyAspect(0x3000A, 1, &v, 0), 0x80000000u) << "scaled by the system voltage";
    EXPECT_FLOAT_EQ(kzw_float_value(&v), 13.7f);
    EXPECT_EQ(slave.served(), exchangesForTheBlock) << "no further exchange for the same block";

    ASSERT_LT(getWhenReady(d, 0x50006, v), 0x80000000u);  // a signed current in tenths
    EXPECT_EQ(v.type, VVT_INT16) << "the fraction goes with the conversion to int16";
    EXPECT_EQ(static_cast<int16_t>(kzw_low_word(&v)), -4);
    ASSERT_LT(getWhenReady(d, 0x101, v), 0x80000000u);  // two words joined
    EXPECT_EQ(kzw_low_word(&v), 123456u);
    ASSERT_LT(getWhenReady(d, 0x2002A, v), 0x80000000u);  // battery capacity code
    EXPECT_EQ(integerReadingOf(&v), 200u);
}

TEST_F(DeviceE2E, SilentSlaveIsReportedWithATimeout)
{
    VELORBaseDevice* d = build(u"5");  // nobody answers to 5 on this line
    VelorVariant v = {};
    EXPECT_EQ(d->getPropertyAspect(0x20001, 1, &v, 0), VELOR_E_PENDING);
    std::map<unsigned, unsigned> reports = pollUntilReported(d, {0x20001});
    ASSERT_EQ(reports.count(0x20001), 1u);
    EXPECT_EQ(reports[0x20001], VELOR_E_TIMEOUT);
    EXPECT_EQ(d->getPropertyAspect(0x20001, 1, &v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
}

TEST_F(DeviceE2E, TwoSessionsOnOneHandlerKeepTheirOwnReports)
{
    VELORBaseDevice* answered = build(u"1");
    VELORBaseDevice* silent = build(u"2");
    VelorVariant v = {};
    EXPECT_EQ(silent->getPropertyAspect(0x40015, 1, &v, 0), VELOR_E_PENDING);
    EXPECT_EQ(answered->getPropertyAspect(0x40015, 1, &v, 0), VELOR_E_PENDING);
    std::map<unsigned, unsigned> good = pollUntilReported(answered, {0x40015});
    std::map<unsigned, unsigned> bad = pollUntilReported(silent, {0x40015});
    EXPECT_EQ(good[0x40015], 0u);
    EXPECT_EQ(bad[0x40015], VELOR_E_TIMEOUT);
    ASSERT_LT(answered->getPropertyAspect(0x40015, 1, &v, 0), 0x80000000u);
    EXPECT_FLOAT_EQ(kzw_float_value(&v), 12.5f);
    EXPECT_EQ(silent->getPropertyAspect(0x40015, 1, &v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
}

TEST_F(DeviceE2E, SessionDestroyedWithReadsPending)
{
    VELORBaseDevice* d = handler.buildDevice(u"Torva", u"1", 0);
    std::vector<unsigned> ids(3278);
    ids.resize(d->getPropertyList(ids.data(), 3278));
    VelorVariant v = {};
    for (unsigned id : ids)
        d->getPropertyAspect(id, 1, &v, 0);
    EXPECT_EQ(handler.destroyDevice(d), 0u);
    EXPECT_EQ(handler.destroyDevice(d), VELOR_E_UNKNOWN_DEVICE);

    // The line is free again for a new session of the same slave.
    VELORBaseDevice* again = build(u"1");
    ASSERT_LT(getWhenReady(again, 0x40015, v), 0x80000000u);
}

TEST_F(DeviceE2E, SessionDeletedByTheHostLeavesItsHandler)
{
    VELORBaseDevice* d = handler.buildDevice(u"Torva", u"1", 0);
    VelorVariant v = {};
    for (unsigned id : {0x20001u, 0x40015u, 0x50001u, 0x2002Au})
        d->getPropertyAspect(id, 1, &v, 0);
    delete d;
    EXPECT_EQ(handler.getDeviceBySlaveAddress(1), nullptr);
    EXPECT_EQ(handler.destroyDevice(d), VELOR_E_UNKNOWN_DEVICE);
    VELORBaseDevice* again = build(u"1");
    ASSERT_LT(getWhenReady(again, 0x50001, v), 0x80000000u);
}

TEST(DeviceE2ESessionAfterItsHandler, AnswersWithoutIt)
{
    SimulatedTorva slave(1);
    NorbProtocolHandler* handler = new NorbProtocolHandler(u"TORVA");
    slave.install(handler);
    VELORBaseDevice* d = handler->buildDevice(u"Torva", u"1", 0);
    VelorVariant v = {};
    ASSERT_LT(getWhenReady(d, 0x40015, v), 0x80000000u);
    delete handler;
    EXPECT_EQ(d->getParentProtocol(), nullptr);
    EXPECT_LT(d->getPropertyAspect(0x40015, 1, &v, GSDP_CACHED_ONLY), 0x80000000u) << "what it holds stays readable";
    EXPECT_EQ(d->getPropertyAspect(0x50001, 1, &v, 0), VELOR_E_NOT_INITIALIZED);
    delete d;
}

}  // namespace
