// Round trips through the whole engine (handler, queue, worker, frames)
// against libmodbus serving as the controller on a pseudo-terminal, so that
// frames and CRCs are judged by an implementation this project did not write.
#include <gtest/gtest.h>

#include <vector>

#include "devicedouble.h"
#include "handlerprobe.h"
#include "norbdevicetransaction.h"
#include "ptymodbusslave.h"
#include "testframes.h"
#include "velorresultcodes.h"

namespace {

Bytes bytesOf(const std::vector<uint16_t>& words)
{
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<unsigned char>(w >> 8));
        b.push_back(static_cast<unsigned char>(w & 0xFF));
    }
    return b;
}

class ModbusSlave : public ::testing::Test {
protected:
    ModbusSlave() : slave(1), handler(u"TORVA", &binder)
    {
        slave.install(&handler);
        device = static_cast<DeviceDouble*>(handler.buildDevice(u"controller", u"1", 0));
    }
    ~ModbusSlave() override { handler.destroyDevice(device); }

    DeviceTransaction* run(DeviceTransaction* t)
    {
        const size_t before = device->collected().size();
        handler.addTransaction(t, false);
        EXPECT_TRUE(device->waitForCollected(before + 1, 20000));
        return t;
    }

    PtyModbusSlave slave;
    DeviceDoubleBinder binder;
    HandlerProbe handler;
    DeviceDouble* device = nullptr;
};

TEST_F(ModbusSlave, ReadsAndWritesRoundTrip)
{
    ASSERT_TRUE(slave.running()) << slave.error();
    std::vector<uint16_t> image;
    for (uint16_t i = 0; i < 16; ++i)
        image.push_back(static_cast<uint16_t>(0x0D0A + i * 0x1111));  // CR LF and friends pass raw
    slave.setRegisters(0x3000, image);

    DeviceTransaction* read = run(new DeviceTransaction(DeviceTransaction::Read, 1, 0x3000, 16));
    EXPECT_EQ(read->errorCode(), 0u);
    EXPECT_EQ(read->payloadData(), bytesOf(image));
    ASSERT_EQ(slave.requests().size(), 1u);
    EXPECT_EQ(slave.requests()[0], (Bytes{0x01, 0x04, 0x30, 0x00, 0x00, 0x10, 0xFE, 0xC6}));

    const std::vector<uint16_t> written = {0x00C8, 0xFFFF, 0x8000};
    DeviceTransaction* write = new DeviceTransaction(DeviceTransaction::Write, 1, 0x2000, 3);
    write->setPayloadData(bytesOf(written));
    run(write);
    EXPECT_EQ(write->errorCode(), 0u);
    EXPECT_TRUE(write->payloadData().empty());
    EXPECT_EQ(slave.registers(0x2000, 3), written);

    // What was written with 0x10 reads back with 0x04, with a child range.
    DeviceTransaction* back = new DeviceTransaction(DeviceTransaction::Read, 1, 0x2000, 2);
    back->addChild(new DeviceTransaction(DeviceTransaction::Read, 1, 0x2002, 1));
    run(back);
    EXPECT_EQ(back->errorCode(), 0u);
    EXPECT_EQ(back->payloadData(), bytesOf({0x00C8, 0xFFFF}));
    EXPECT_EQ(back->child(0)->payloadData(), bytesOf({0x8000}));
    EXPECT_EQ(slave.served(), 4u);
}

TEST_F(ModbusSlave, TheControllersExceptionReachesTheTransaction)
{
    ASSERT_TRUE(slave.running()) << slave.error();
    // More than 125 registers in one read is an illegal data value.
    DeviceTransaction* t = run(new DeviceTransaction(DeviceTransaction::Read, 1, 0x0000, 126));
    EXPECT_EQ(t->errorCode(), VELOR_E_OUT_OF_RANGE);
    EXPECT_EQ(slave.requests().size(), 2u);  // and it was tried twice
}

}  // namespace
