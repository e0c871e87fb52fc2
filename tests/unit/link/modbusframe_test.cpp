// The frame record: building frames through pushes, reading them back through
// cursors, the CRC test of received frames, finding the frame at the start of
// received bytes, and the guard against stores past the record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modbusframe.h"

namespace {

std::vector<unsigned char> frameBytes(const mf_frame& frame)
{
    return std::vector<unsigned char>(mf_frame_ptr(&frame), mf_frame_ptr(&frame) + mf_frame_size(&frame));
}

mf_frame frameOf(const std::vector<unsigned char>& bytes)
{
    mf_frame frame;
    mf_reset(&frame);
    if (!bytes.empty())
        std::memcpy(mf_frame_ptr(&frame), bytes.data(), bytes.size());
    mf_increase_frame_size(&frame, static_cast<unsigned>(bytes.size()));
    return frame;
}

TEST(ModbusFrame, BuildsTheWriteRequestByChainedPushes)
{
    mf_frame frame;
    std::memset(&frame, 0xEE, sizeof frame);
    mf_reset(&frame);
    EXPECT_EQ(mf_frame_size(&frame), 0);
    mf_set_address(&frame, 0x01);
    mf_set_functioncode(&frame, 0x10);
    unsigned char* position = mf_push_word(&frame, nullptr, 0x2000);
    position = mf_push_word(&frame, position, 0x0001);
    position = mf_push_byte(&frame, position, 0x02);
    position = mf_push_byte(&frame, position, 0x00);
    position = mf_push_byte(&frame, position, 0xC8);
    EXPECT_EQ(position, mf_get_frame_end_ptr(&frame));
    mf_append_crc(&frame);

    const std::vector<unsigned char> expected = {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x00, 0xC8, 0x86, 0x04};
    EXPECT_EQ(frameBytes(frame), expected);
    EXPECT_EQ(mf_get_crc_ptr(&frame), mf_frame_ptr(&frame) + 9);
    EXPECT_EQ(mf_get_frame_end_ptr(&frame), mf_frame_ptr(&frame) + 11);
    EXPECT_EQ(mf_data_ptr(&frame), mf_frame_ptr(&frame) + 2);
    EXPECT_TRUE(mf_check_crc(&frame));
}

TEST(ModbusFrame, NullPositionAlwaysMeansTheDataStart)
{
    mf_frame frame;
    mf_reset(&frame);
    mf_set_address(&frame, 0x07);
    mf_set_functioncode(&frame, 0x04);
    mf_push_word(&frame, nullptr, 0x1234);
    // A second push from a null position overwrites the first, yet counts.
    unsigned char* after = mf_push_byte(&frame, nullptr, 0xAB);
    EXPECT_EQ(after, mf_data_ptr(&frame) + 1);
    EXPECT_EQ(mf_frame_size(&frame), 5);
    EXPECT_EQ(mf_data_ptr(&frame)[0], 0xAB);
    EXPECT_EQ(mf_data_ptr(&frame)[1], 0x34);
    EXPECT_EQ(mf_address(&frame), 0x07);
    EXPECT_EQ(mf_functioncode(&frame), 0x04);
}

TEST(ModbusFrame, CursorsWalkTheDataHighByteFirst)
{
    const mf_frame frame = frameOf({0x01, 0x10, 0x30, 0x00, 0x00, 0x10, 0x9E});
    const unsigned char* cursor = nullptr;
    EXPECT_EQ(mf_get_next_word(&frame, &cursor), 0x3000);
    EXPECT_EQ(cursor, mf_data_ptr(&frame) + 2);
    EXPECT_EQ(mf_get_next_word(&frame, &cursor), 0x0010);
    EXPECT_EQ(mf_get_next_byte(&frame, &cursor), 0x9E);
    EXPECT_EQ(cursor, mf_get_frame_end_ptr(&frame));

    // Without a cursor every read is at the data start.
    EXPECT_EQ(mf_get_next_byte(&frame, nullptr), 0x30);
    EXPECT_EQ(mf_get_next_word(&frame, nullptr), 0x3000);
}

TEST(ModbusFrame, LengthWrapsModulo256WhenIncreasedDirectly)
{
    mf_frame frame;
    mf_reset(&frame);
    mf_increase_frame_size(&frame, 250);
    mf_increase_frame_size(&frame, 10);
    EXPECT_EQ(mf_frame_size(&frame), 4);
}

struct CheckCase {
    std::vector<unsigned char> bytes;
    bool valid;
};

TEST(ModbusFrame, CheckCrcOverEveryByteButTheLastTwo)
{
    const CheckCase cases[] = {
        {{}, false},
        {{0xFF}, false},
        {{0xFF, 0xFF}, false},  // the CRC of no bytes, yet too short to be a frame
        {{0x01, 0x7E, 0x80}, true},  // one byte and its CRC
        {{0x01, 0x80, 0x7E}, false},  // CRC high byte first
        {{0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80, 0xB0}, true},
        {{0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80}, false},
        {{0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x79, 0x80, 0xB0}, false},
        {{0x00, 0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80, 0xB0}, false},  // stray byte before
        {{0x01, 0x84, 0x02, 0xC2, 0xC1}, true},
    };
    for (const auto& c : cases) {
        const mf_frame frame = frameOf(c.bytes);
        EXPECT_EQ(mf_check_crc(&frame), c.valid) << "case " << (&c - cases);
    }
}

TEST(ModbusFrame, LeadingFrameIsTheShortestRunThatClosesWithItsCrc)
{
    const std::vector<unsigned char> reply = {0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80, 0xB0};
    const std::vector<unsigned char> exception = {0x01, 0x84, 0x02, 0xC2, 0xC1};
    std::vector<unsigned char> twoFrames = exception;
    twoFrames.insert(twoFrames.end(), reply.begin(), reply.end());
    const struct {
        std::vector<unsigned char> bytes;
        unsigned size;
    } cases[] = {
        {{}, 0},
        {{0x01, 0x7E, 0x80}, 0},  // one byte and its CRC: no function code
        {{0x01, 0x7E, 0x80, 0x55}, 0},
        {reply, 9},
        {std::vector<unsigned char>(reply.begin(), reply.end() - 1), 0},
        {exception, 5},
        {twoFrames, 5},
        {std::vector<unsigned char>(twoFrames.begin() + 1, twoFrames.end()), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mf_leading_frame_size(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.size)
            << "case " << (&c - cases);
}

TEST(ModbusFrame, CheckCrcOfAFullRecord)
{
    std::vector<unsigned char> bytes(MF_MAX_FRAME_SIZE - MF_CRC_SIZE);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    mf_frame frame = frameOf(bytes);
    mf_append_crc(&frame);
    EXPECT_EQ(mf_frame_size(&frame), MF_MAX_FRAME_SIZE);
    EXPECT_TRUE(mf_check_crc(&frame));
}

using ModbusFrameDeathTest = ::testing::Test;

TEST_F(ModbusFrameDeathTest, StoresPastTheRecordStopTheProgram)
{
    // Only a broken caller gets here; overrunning the record would corrupt
    // whatever lies beside it.
    EXPECT_DEATH(
        {
            mf_frame frame;
            mf_reset(&frame);
            mf_increase_frame_size(&frame, MF_MAX_FRAME_SIZE - 1);
            mf_append_crc(&frame);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            mf_frame frame;
            mf_reset(&frame);
            mf_push_word(&frame, mf_frame_ptr(&frame) + MF_MAX_FRAME_SIZE - 1, 0x1234);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            const mf_frame frame = frameOf({0x01, 0x04});
            const unsigned char* cursor = mf_frame_ptr(&frame) + MF_MAX_FRAME_SIZE;
            mf_get_next_byte(&frame, &cursor);
        },
        "Assertion failed");
}

}  // namespace
