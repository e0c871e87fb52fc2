// CRC-16 of Modbus RTU: the check value, the frames the plugin exchanges,
// and agreement with the table-driven form other Modbus stacks use.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mb_crc.h"

namespace {

struct CrcCase {
    std::vector<unsigned char> bytes;
    unsigned short crc;
};

TEST(Crc, GoldenVectors)
{
    const CrcCase cases[] = {
        {{}, 0xFFFF},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        // Frames of the link, CRC excluded; the CRC goes on the wire low byte first.
        {{0x01, 0x04, 0x30, 0x00, 0x00, 0x02}, 0xCB7E},
        {{0x01, 0x04, 0x30, 0x00, 0x00, 0x10}, 0xC6FE},
        {{0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78}, 0xB080},
        {{0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x00, 0xC8}, 0x0486},
        {{0x01, 0x10, 0x20, 0x00, 0x00, 0x01}, 0x090A},
        {{0x01, 0x84, 0x02}, 0xC1C2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc16(c.bytes.data(), static_cast<unsigned short>(c.bytes.size())), c.crc)
            << "case " << (&c - cases);
}

TEST(Crc, RunningFormFoldsOneByteAtATime)
{
    // Starting value XOR the byte, then eight reflected shifts.
    EXPECT_EQ(running_crc16(0xFFFF, 0x00), 0x40BF);
    EXPECT_EQ(running_crc16(0x0000, 0x00), 0x0000);
    EXPECT_EQ(running_crc16(0x0000, 0x01), 0xC0C1);
    const unsigned char text[] = "123456789";
    unsigned short crc = 0xFFFF;
    for (int i = 0; i < 9; ++i)
        crc = running_crc16(crc, text[i]);
    EXPECT_EQ(crc, 0x4B37);
}

// The well-known table-driven CRC-16/MODBUS, written independently of the
// form under test.
unsigned short tableCrc(const unsigned char* data, size_t count)
{
    static unsigned short table[256];
    static bool filled = false;
    if (!filled) {
        for (unsigned n = 0; n < 256; ++n) {
            unsigned short value = static_cast<unsigned short>(n);
            for (int k = 0; k < 8; ++k)
                value = (value & 1) ? static_cast<unsigned short>((value >> 1) ^ 0xA001)
                                    : static_cast<unsigned short>(value >> 1);
            table[n] = value;
        }
        filled = true;
    }
    unsigned short crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<unsigned short>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

TEST(Crc, AgreesWithTableDrivenFormOnRandomFrames)
{
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 255);
    for (int round = 0; round < 500; ++round) {
        std::vector<unsigned char> bytes(static_cast<size_t>(length(random)));
        for (auto& b : bytes)
            b = static_cast<unsigned char>(byte(random));
        const unsigned short crc = crc16(bytes.data(), static_cast<unsigned short>(bytes.size()));
        ASSERT_EQ(crc, tableCrc(bytes.data(), bytes.size())) << "length " << bytes.size();
        unsigned short folded = 0xFFFF;
        for (unsigned char b : bytes)
            folded = running_crc16(folded, b);
        ASSERT_EQ(crc, folded) << "length " << bytes.size() << ": the whole and the running form differ";
    }
}

TEST(Crc, FrameWithItsCrcAppendedChecksToZero)
{
    // Property of a reflected CRC without final XOR: the CRC over a frame and
    // its own CRC (low byte first) is 0, which is how a receiver can check.
    std::vector<unsigned char> frame = {0x11, 0x04, 0x00, 0x6B, 0x00, 0x03};
    const unsigned short crc = crc16(frame.data(), static_cast<unsigned short>(frame.size()));
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    EXPECT_EQ(crc16(frame.data(), static_cast<unsigned short>(frame.size())), 0x0000);
}

}  // namespace
