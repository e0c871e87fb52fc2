// The frame record: building frames through pushes, reading them back through
// cursors, the CRC test of received frames, finding the frame at the start of
// received bytes, and the guard against stores past the record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mb_crc.h"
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

// A frame at the start of received bytes is as long as its layout says, and
// exists once all of it is there with a valid CRC.  About one frame in 256
// has a shorter run that closes with a valid CRC: a CRC whose high byte is
// 0x00 (the run one byte shorter), or a chance match inside the data; such a
// run is no frame.  Only a function without a layout ends at the shortest
// run that closes with its CRC.
TEST(ModbusFrame, LeadingFrameIsAsLongAsItsLayout)
{
    typedef std::vector<unsigned char> Bytes;
    const Bytes reply = {0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80, 0xB0};
    const Bytes exception = {0x01, 0x84, 0x02, 0xC2, 0xC1};
    Bytes twoFrames = exception;
    twoFrames.insert(twoFrames.end(), reply.begin(), reply.end());
    // CRC high byte 0x00: its first 8 bytes close with a valid CRC too.
    const Bytes lowCrc = {0x01, 0x04, 0x04, 0x02, 0xC0, 0x00, 0x00, 0xFA, 0x00};
    const Bytes lowCrcException = {0x09, 0x84, 0x07, 0x83, 0x00};
    const Bytes lowCrcEcho = {0x01, 0x10, 0x20, 0x2D, 0x00, 0x01, 0x9A, 0x00};
    // Bytes 5 and 6 are the CRC of the five before them.
    const Bytes innerMatch = {0x01, 0x04, 0x06, 0x12, 0x34, 0xF5, 0x86, 0x56, 0x78, 0x3F, 0x82};
    Bytes badCrc = reply;
    badCrc.back() ^= 0x01;
    Bytes unknownFunction = {0x01, 0x07, 0x00};
    const unsigned short crc = crc16(unknownFunction.data(), 3);
    unknownFunction.push_back(static_cast<unsigned char>(crc & 0xFF));
    unknownFunction.push_back(static_cast<unsigned char>(crc >> 8));
    auto front = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    auto followedBy = [](Bytes b, const Bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const auto I = MF_LEADING_INCOMPLETE;
    const auto F = MF_LEADING_FRAME;
    const auto N = MF_LEADING_NO_FRAME;
    const struct {
        const char* what;
        Bytes bytes;
        mf_leading_kind kind;
        unsigned size;
        // False where the function code has no layout: by layout alone, no frame.
        bool laidOut = true;
    } cases[] = {
        {"nothing", {}, I, 0},
        {"an address alone", {0x01}, I, 0},
        {"one byte and its CRC: no function code", {0x01, 0x7E, 0x80}, I, 0, false},
        {"one byte and its CRC, then another", {0x01, 0x7E, 0x80, 0x55}, I, 0, false},
        {"a read reply", reply, F, 9},
        {"a read reply less its last byte", front(reply, 8), I, 0},
        {"a read reply before its byte count", front(reply, 2), I, 0},
        {"a read reply with a bad CRC", badCrc, N, 0},
        {"an exception reply", exception, F, 5},
        {"an exception reply, then a read reply", twoFrames, F, 5},
        {"a CRC high byte of 0x00: the shorter run is no frame", lowCrc, F, 9},
        {"the same less its last byte", front(lowCrc, 8), I, 0},
        {"an exception reply with a CRC high byte of 0x00", lowCrcException, F, 5},
        {"the same less its last byte", front(lowCrcException, 4), I, 0},
        {"a write's echo with a CRC high byte of 0x00", lowCrcEcho, F, 8},
        {"the same less its last byte", front(lowCrcEcho, 7), I, 0},
        {"a CRC match inside the data", innerMatch, F, 11},
        {"the same, up to the match", front(innerMatch, 7), I, 0},
        {"the same, a frame behind it", followedBy(innerMatch, reply), F, 11},
        {"a byte count no frame can hold", {0x01, 0x04, 0xFB, 0x00}, N, 0},
        {"a function without a layout: the shortest run", followedBy(unknownFunction, reply), F, 5, false},
        {"a function without a layout, no CRC yet", front(unknownFunction, 4), I, 0, false},
        {"a function without a layout, no CRC in a frame's length", followedBy({0x01, 0x07}, Bytes(253, 0x00)), N,
         0, false},
        {"two frames from their second byte on: a function without a layout",
         Bytes(twoFrames.begin() + 1, twoFrames.end()), I, 0, false},
        {"two frames from their third byte on: an exception layout, no CRC at its end",
         Bytes(twoFrames.begin() + 2, twoFrames.end()), N, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const mf_leading leading = mf_leading_frame(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        EXPECT_EQ(leading.kind, c.kind);
        if (c.kind == F) {
            EXPECT_EQ(leading.size, c.size);
        }
        EXPECT_EQ(mf_leading_frame_size(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.size);
        const mf_leading byLayout = mf_leading_layout_frame(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        EXPECT_EQ(byLayout.kind, c.laidOut ? c.kind : N);
        if (c.laidOut && c.kind == F) {
            EXPECT_EQ(byLayout.size, c.size);
        }
    }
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
