// DeviceTransaction: the request frames it builds, how it reads whatever the
// link delivers as a reply, its property lists and what it owns.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "mb_crc.h"
#include "norbdevicetransaction.h"
#include "transactiondoubles.h"
#include "velorresultcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The CRC itself is pinned by its own golden vectors; here it only closes
// frames made up for a case.
Bytes withCrc(Bytes bytes)
{
    const unsigned short crc = crc16(bytes.data(), static_cast<unsigned short>(bytes.size()));
    bytes.push_back(static_cast<unsigned char>(crc & 0xFF));
    bytes.push_back(static_cast<unsigned char>(crc >> 8));
    return bytes;
}

Bytes filled(size_t count, unsigned char first = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(DeviceTransaction, StartsUnexecutedWithDefaults)
{
    for (auto type : {DeviceTransaction::Read, DeviceTransaction::Write}) {
        const DeviceTransaction t(type, 0x0101, 0x3000, 2);
        EXPECT_EQ(t.errorCode(), VELOR_E_FAIL);
        EXPECT_EQ(t.getTransactionID(), 0u);
        EXPECT_EQ(t.timestamp(), static_cast<time_t>(-1));
        EXPECT_EQ(t.priority(), 10u);
        EXPECT_EQ(t.isRead(), type == DeviceTransaction::Read);
        EXPECT_TRUE(t.isResponseExpected());
        EXPECT_EQ(t.slaveAddress(), 0x0101);
        EXPECT_EQ(t.address(), 0x3000);
        EXPECT_EQ(t.sizeRequested(), 2);
        EXPECT_TRUE(t.packetData().empty());
        EXPECT_EQ(t.sizeReceived(), 0u);
        EXPECT_EQ(t.childCount(), 0u);
        EXPECT_TRUE(t.getAllProperties().empty());
    }
}

TEST(DeviceTransaction, SettersStoreWhatTheyAreGiven)
{
    DeviceTransaction t(DeviceTransaction::Read, 1, 0, 1);
    t.setTransactionID(77);
    t.setPriority(100000);
    t.setErrorCode(VELOR_E_TIMEOUT);
    EXPECT_EQ(t.getTransactionID(), 77u);
    EXPECT_EQ(t.priority(), 100000u);
    EXPECT_EQ(t.errorCode(), VELOR_E_TIMEOUT);
}

struct RequestCase {
    DeviceTransaction::TransactionType type;
    unsigned short slave, start, count;
    Bytes stored;  // payload stored in the transaction (writes)
    Bytes request;
};

TEST(DeviceTransaction, BuildsRequestFrames)
{
    const RequestCase cases[] = {
        {DeviceTransaction::Read, 1, 0x3000, 2, {}, {0x01, 0x04, 0x30, 0x00, 0x00, 0x02, 0x7E, 0xCB}},
        {DeviceTransaction::Read, 1, 0x3000, 16, {}, {0x01, 0x04, 0x30, 0x00, 0x00, 0x10, 0xFE, 0xC6}},
        // Only the low byte of the slave address goes on the wire.
        {DeviceTransaction::Read, 0x0101, 0x3000, 2, {}, {0x01, 0x04, 0x30, 0x00, 0x00, 0x02, 0x7E, 0xCB}},
        {DeviceTransaction::Read, 1, 0xABCD, 1, {}, {0x01, 0x04, 0xAB, 0xCD, 0x00, 0x01, 0x80, 0x11}},
        {DeviceTransaction::Write, 1, 0x2000, 1, {0x00, 0xC8},
         {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x00, 0xC8, 0x86, 0x04}},
        // The register count is the transaction's, whatever the data length says.
        {DeviceTransaction::Write, 1, 0x2000, 1, {0x00, 0xC8, 0x12, 0x34},
         {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x04, 0x00, 0xC8, 0x12, 0x34, 0xE6, 0xD4}},
        {DeviceTransaction::Write, 1, 0x2000, 3, {0x00, 0xC8},
         {0x01, 0x10, 0x20, 0x00, 0x00, 0x03, 0x02, 0x00, 0xC8, 0x87, 0xBC}},
        {DeviceTransaction::Write, 1, 0x2000, 1, {}, {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x00, 0x89, 0x07}},
    };
    for (const auto& c : cases) {
        DeviceTransaction t(c.type, c.slave, c.start, c.count);
        if (!c.stored.empty())
            t.setPayloadData(c.stored);
        ASSERT_EQ(t.buildPacketData(), VELOR_S_OK) << "case " << (&c - cases);
        EXPECT_EQ(t.packetData(), c.request) << "case " << (&c - cases);
        // Every attempt builds anew; nothing accumulates.
        ASSERT_EQ(t.buildPacketData(), VELOR_S_OK);
        EXPECT_EQ(t.packetData(), c.request) << "case " << (&c - cases) << ", second build";
        EXPECT_EQ(t.payloadData(), c.stored) << "case " << (&c - cases);
    }
}

TEST(DeviceTransaction, PayloadBuilderIsAskedAnewForEveryRequest)
{
    DeviceTransaction t(DeviceTransaction::Write, 1, 0x2000, 1);
    const Bytes stored = {0x00, 0xC8};
    t.setPayloadData(stored);
    auto* builder = new ScriptedPayloadBuilder({Bytes{0x11, 0x22}, Bytes{0x33, 0x44}});
    t.setPayloadBuilder(builder);

    ASSERT_EQ(t.buildPacketData(), VELOR_S_OK);
    EXPECT_EQ(t.packetData(), withCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x11, 0x22}));
    ASSERT_EQ(t.buildPacketData(), VELOR_S_OK);
    EXPECT_EQ(t.packetData(), withCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x33, 0x44}));
    EXPECT_EQ(builder->calls(), 2u);
    // What the builder gives is sent, never stored.
    EXPECT_EQ(t.payloadData(), stored);
}

TEST(DeviceTransaction, BuilderWithoutPayloadLeavesNothingToSend)
{
    DeviceTransaction t(DeviceTransaction::Write, 1, 0x2058, 1);
    auto* builder = new ScriptedPayloadBuilder({Bytes{0x00, 0x01}, std::nullopt});
    t.setPayloadBuilder(builder);
    ASSERT_EQ(t.buildPacketData(), VELOR_S_OK);
    ASSERT_FALSE(t.packetData().empty());

    // The request of the earlier build must not survive to be sent again.
    EXPECT_EQ(t.buildPacketData(), VELOR_E_NO_SOURCE);
    EXPECT_TRUE(t.packetData().empty());
    EXPECT_EQ(builder->calls(), 2u);
}

TEST(DeviceTransaction, ReadNeverAsksItsBuilder)
{
    DeviceTransaction t(DeviceTransaction::Read, 1, 0x3000, 2);
    auto* builder = new ScriptedPayloadBuilder({});
    t.setPayloadBuilder(builder);
    ASSERT_EQ(t.buildPacketData(), VELOR_S_OK);
    EXPECT_EQ(t.packetData(), Bytes({0x01, 0x04, 0x30, 0x00, 0x00, 0x02, 0x7E, 0xCB}));
    EXPECT_EQ(builder->calls(), 0u);
}

TEST(DeviceTransaction, WriteDataMustFitOneFrame)
{
    DeviceTransaction fits(DeviceTransaction::Write, 1, 0x2000, 123);
    fits.setPayloadBuilder(new ScriptedPayloadBuilder({filled(DeviceTransaction::MAX_WRITE_DATA_SIZE)}));
    ASSERT_EQ(fits.buildPacketData(), VELOR_S_OK);
    ASSERT_EQ(fits.packetData().size(), 255u);
    EXPECT_EQ(fits.packetData()[6], 246);
    EXPECT_EQ(withCrc(Bytes(fits.packetData().begin(), fits.packetData().end() - 2)), fits.packetData());

    // One byte more would need a 256-byte frame and a truncated byte count.
    DeviceTransaction tooLong(DeviceTransaction::Write, 1, 0x2000, 124);
    tooLong.setPayloadBuilder(new ScriptedPayloadBuilder({filled(DeviceTransaction::MAX_WRITE_DATA_SIZE + 1)}));
    EXPECT_EQ(tooLong.buildPacketData(), VELOR_E_UNEXPECTED);
    EXPECT_TRUE(tooLong.packetData().empty());
}

struct ParseCase {
    const char* what;
    DeviceTransaction::TransactionType type;
    unsigned short count;  // registers requested
    Bytes raw;
    unsigned result;
    Bytes data;
};

TEST(DeviceTransaction, ParsesReplies)
{
    const auto R = DeviceTransaction::Read;
    const auto W = DeviceTransaction::Write;
    const Bytes readReply = {0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80, 0xB0};
    const ParseCase cases[] = {
        {"read reply", R, 2, readReply, VELOR_S_OK, {0x12, 0x34, 0x56, 0x78}},
        {"read reply less its last byte", R, 2, Bytes(readReply.begin(), readReply.end() - 1), VELOR_E_CRC, {}},
        {"read reply, corrupted data", R, 2, {0x01, 0x04, 0x04, 0x12, 0x34, 0x57, 0x78, 0x80, 0xB0}, VELOR_E_CRC, {}},
        {"stray byte before the reply", R, 2, concat({0x00}, readReply), VELOR_E_CRC, {}},
        {"nothing", R, 2, {}, VELOR_E_CRC, {}},
        {"two bytes", R, 2, {0x01, 0x04}, VELOR_E_CRC, {}},
        {"function 0x03 accepted", R, 2, {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07}, VELOR_S_OK,
         {0x12, 0x34, 0x56, 0x78}},
        {"another slave's reply", R, 2, {0xFF, 0x04, 0x04, 0x00, 0x01, 0x00, 0x02, 0x34, 0x4A}, VELOR_S_OK,
         {0x00, 0x01, 0x00, 0x02}},
        {"byte count 0 to a read of no register", R, 0, withCrc({0x01, 0x04, 0x00}), VELOR_S_OK, {}},
        {"bytes beyond the count ignored", R, 1, withCrc({0x01, 0x04, 0x02, 0x12, 0x34, 0x56, 0x78}), VELOR_S_OK,
         {0x12, 0x34}},
        {"write echo", W, 1, {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x0A, 0x09}, VELOR_S_OK, {}},

        // A reply of another kind or size answers another request: no reply.
        {"write echo to a read", R, 2, {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x0A, 0x09}, VELOR_E_CRC, {}},
        {"read reply to a write", W, 2, {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07}, VELOR_E_CRC, {}},
        {"echo of another start register", W, 1, withCrc({0x01, 0x10, 0x20, 0x43, 0x00, 0x01}), VELOR_E_CRC, {}},
        {"echo of another register count", W, 2, {0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x0A, 0x09}, VELOR_E_CRC,
         {}},
        {"byte count 0 to a read of two registers", R, 2, withCrc({0x01, 0x04, 0x00}), VELOR_E_CRC, {}},
        {"5 words to a read of 16", R, 16, withCrc(concat({0x01, 0x04, 10}, filled(10))), VELOR_E_CRC, {}},
        {"odd byte count", R, 2, withCrc({0x01, 0x04, 0x03, 0x12, 0x34, 0x56}), VELOR_E_CRC, {}},
        {"unknown function", R, 2, withCrc({0x01, 0x06, 0x30, 0x00, 0x00, 0x01}), VELOR_E_BAD_RESPONSE, {}},
        {"unknown function, no body", R, 2, withCrc({0x01, 0x06}), VELOR_E_BAD_RESPONSE, {}},

        // CRC-valid but shorter than the layout: the fields would lie in the CRC.
        {"one byte and a CRC", R, 2, withCrc({0x01}), VELOR_E_CRC, {}},
        {"exception without its code", R, 2, withCrc({0x01, 0x84}), VELOR_E_CRC, {}},
        {"read reply without its count", R, 2, withCrc({0x01, 0x04}), VELOR_E_CRC, {}},
        {"write echo cut short", W, 1, withCrc({0x01, 0x10, 0x20, 0x00, 0x00}), VELOR_E_CRC, {}},
        {"write echo without count", W, 1, withCrc({0x01, 0x10, 0x20, 0x00}), VELOR_E_CRC, {}},

        // A count beyond the bytes present: a reply still arriving, or noise.
        {"count one beyond the data", R, 2, withCrc({0x01, 0x04, 0x05, 0x12, 0x34, 0x56, 0x78}), VELOR_E_CRC, {}},
        {"count 255 in a short frame", R, 2, withCrc({0x01, 0x04, 0xFF, 0x12}), VELOR_E_CRC, {}},
        {"count 255 in a full frame", R, 16, withCrc(concat({0x01, 0x04, 0xFF}, filled(250))), VELOR_E_CRC, {}},

        // Replies longer than asked for never reach past the requested run.
        {"more data than requested", R, 2, withCrc(concat({0x01, 0x04, 0x08}, filled(8, 0x10))), VELOR_E_CRC, {}},
        {"read reply to a one-register write", W, 1, {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07},
         VELOR_E_CRC, {}},
        {"98 data bytes", R, 49, withCrc(concat({0x01, 0x04, 98}, filled(98))), VELOR_S_OK, filled(98)},
        {"99 data bytes to a read of 50", R, 50, withCrc(concat({0x01, 0x04, 99}, filled(99))), VELOR_E_CRC, {}},
        {"100 data bytes", R, 50, withCrc(concat({0x01, 0x04, 100}, filled(100))), VELOR_E_BAD_RESPONSE, {}},
        {"250 data bytes", R, 125, withCrc(concat({0x01, 0x04, 250}, filled(250))), VELOR_E_BAD_RESPONSE, {}},

        // A gathering longer than any frame is no reply, whatever its CRC says.
        {"255-byte gathering", W, 1, withCrc(concat({0x01, 0x10, 0x20, 0x00, 0x00, 0x01}, filled(247))),
         VELOR_S_OK, {}},
        {"256-byte gathering", W, 1, withCrc(concat({0x01, 0x10, 0x20, 0x00, 0x00, 0x01}, filled(248))),
         VELOR_E_CRC, {}},
        {"1000-byte gathering", R, 2, withCrc(concat(readReply, filled(989))), VELOR_E_CRC, {}},
    };
    for (const auto& c : cases) {
        const DeviceTransaction t(c.type, 1, 0x2000, c.count);
        Bytes data = {0xEE};  // whatever the caller held is replaced
        EXPECT_EQ(t.parsePayloadData(c.raw, data), c.result) << c.what;
        EXPECT_EQ(data, c.data) << c.what;
    }
}

struct StrayCase {
    const char* what;
    DeviceTransaction::TransactionType type;
    unsigned short start;
    unsigned short count;
    Bytes raw;
    unsigned stray;  // bytes to drop from the front
};

TEST(DeviceTransaction, FindsTheStrayFrameInFrontOfAGathering)
{
    const auto R = DeviceTransaction::Read;
    const auto W = DeviceTransaction::Write;
    // The echo of a write of 0x2043 as the controller sends it.
    const Bytes echo = {0x01, 0x10, 0x20, 0x43, 0x00, 0x01, 0xFB, 0xDD};
    const Bytes reply = withCrc({0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78});
    const Bytes fiveWords = withCrc(concat({0x01, 0x04, 10}, filled(10)));
    const Bytes sixteenWords = withCrc(concat({0x01, 0x04, 32}, filled(32)));
    // Strays that close with a valid CRC before their end as well: a CRC
    // whose high byte is 0x00, and a match inside the data (bytes 5 and 6 are
    // the CRC of the five before them).
    const Bytes lowCrc = {0x01, 0x04, 0x04, 0x02, 0xC0, 0x00, 0x00, 0xFA, 0x00};
    const Bytes innerMatch = {0x01, 0x04, 0x06, 0x12, 0x34, 0xF5, 0x86, 0x56, 0x78, 0x3F, 0x82};
    const Bytes oneRegister = withCrc({0x01, 0x04, 0x02, 0x20, 0x40});
    const StrayCase cases[] = {
        {"a write's echo before a read's reply", R, 0x2040, 2, concat(echo, reply), 8},
        {"a write's echo alone", R, 0x2040, 2, echo, 8},
        {"a write's echo and the start of the reply", R, 0x2040, 2, concat(echo, Bytes(reply.begin(), reply.begin() + 4)),
         8},
        {"5 words before the reply of 16", R, 0x1020, 16, concat(fiveWords, sixteenWords), 15},
        {"a read reply before a write's echo", W, 0x2000, 1, concat(reply, withCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x01})),
         9},
        {"the echo of another write", W, 0x2000, 1, concat(echo, withCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x01})), 8},
        {"the reply itself", R, 0x2040, 2, reply, 0},
        {"the reply still arriving", R, 0x1020, 16, Bytes(sixteenWords.begin(), sixteenWords.end() - 1), 0},
        {"an exception reply answers any request", R, 0x2040, 2, concat(withCrc({0x01, 0x84, 0x02}), reply), 0},
        {"an unknown function is the parse's to answer", R, 0x2040, 2, withCrc({0x01, 0x07, 0x00}), 0},
        {"no complete frame", R, 0x2040, 2, {0x01, 0x10, 0x20, 0x43, 0x00}, 0},
        {"nothing", R, 0x2040, 2, {}, 0},
        {"an echo in front of a gathering longer than any frame", R, 0x2040, 2, concat(echo, filled(400)), 8},
        {"a stray whose CRC ends in 0x00, before the reply", R, 0x2040, 1, concat(lowCrc, oneRegister), 9},
        {"a stray whose CRC ends in 0x00, alone", R, 0x2040, 1, lowCrc, 9},
        {"a stray whose CRC ends in 0x00, less its last byte", R, 0x2040, 1, Bytes(lowCrc.begin(), lowCrc.end() - 1), 0},
        {"a stray with a CRC match inside its data, before the reply", R, 0x2040, 1, concat(innerMatch, oneRegister),
         11},
        {"a stray with a CRC match inside its data, up to the match", R, 0x2040, 1,
         Bytes(innerMatch.begin(), innerMatch.begin() + 7), 0},
    };
    for (const auto& c : cases) {
        const DeviceTransaction t(c.type, 1, c.start, c.count);
        EXPECT_EQ(t.leadingStraySize(c.raw), c.stray) << c.what;
        // Whatever is dropped is no reply to the request by itself either.
        if (c.stray > 0) {
            Bytes data;
            EXPECT_EQ(t.parsePayloadData(Bytes(c.raw.begin(), c.raw.begin() + c.stray), data), VELOR_E_CRC) << c.what;
        }
    }
}

TEST(DeviceTransaction, ExceptionRepliesMapToResultCodes)
{
    struct ExceptionCase {
        unsigned char code;
        unsigned result;
    };
    const ExceptionCase cases[] = {
        {0, VELOR_E_UNEXPECTED},     {1, VELOR_E_NOT_AVAILABLE}, {2, VELOR_E_OUT_OF_RANGE},
        {3, VELOR_E_OUT_OF_RANGE},   {4, VELOR_E_UNEXPECTED},    {5, VELOR_E_UNEXPECTED},
        {6, VELOR_E_PENDING},        {7, VELOR_E_UNEXPECTED},    {0x0B, VELOR_E_UNEXPECTED},
        {0xFF, VELOR_E_UNEXPECTED},
    };
    const DeviceTransaction read(DeviceTransaction::Read, 1, 0x3000, 2);
    for (const auto& c : cases) {
        // Any function with bit 7 set is an exception reply, the request's or not.
        for (unsigned char function : {0x84, 0x83, 0x90, 0x81, 0xFF}) {
            Bytes data;
            EXPECT_EQ(read.parsePayloadData(withCrc({0x01, function, c.code}), data), c.result)
                << "function " << int(function) << ", code " << int(c.code);
            EXPECT_TRUE(data.empty());
        }
    }
    Bytes data;
    EXPECT_EQ(read.parsePayloadData({0x01, 0x84, 0x02, 0xC2, 0xC1}, data), VELOR_E_OUT_OF_RANGE);
}

TEST(DeviceTransaction, StoringAPayloadStampsTheTime)
{
    DeviceTransaction t(DeviceTransaction::Read, 1, 0x3000, 2);
    Bytes data;
    ASSERT_EQ(t.parsePayloadData({0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78, 0x80, 0xB0}, data), VELOR_S_OK);
    const time_t before = std::time(nullptr);
    t.setPayloadData(data);
    const time_t after = std::time(nullptr);
    EXPECT_GE(t.timestamp(), before);
    EXPECT_LE(t.timestamp(), after);
    EXPECT_EQ(t.payloadData(), Bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(t.sizeReceived(), 4u);

    // A confirmed write stores its empty reply data in place of what it sent.
    t.setPayloadData(Bytes());
    EXPECT_EQ(t.sizeReceived(), 0u);

    t.setPayloadData(filled(DeviceTransaction::MAX_PAYLOAD_SIZE));
    EXPECT_EQ(t.sizeReceived(), 99u);
}

struct ContainsCase {
    unsigned id;
    bool found;
    bool incidental;
};

TEST(DeviceTransaction, PropertyListsServeLookupsAndPromotion)
{
    DeviceTransaction t(DeviceTransaction::Read, 1, 0x3000, 16);
    t.setProperties({1, 2});
    t.setIncidentalProperties({2, 3, 4, 3});
    EXPECT_EQ(t.getAllProperties(), std::vector<unsigned>({1, 2, 2, 3, 4, 3}));

    const ContainsCase cases[] = {
        {1, true, false}, {2, true, false}, {3, true, true}, {4, true, true}, {5, false, false},
    };
    for (const auto& c : cases) {
        bool incidental = !c.incidental;
        EXPECT_EQ(t.containsProperty(c.id, &incidental), c.found) << c.id;
        EXPECT_EQ(incidental, c.incidental) << c.id;
        EXPECT_EQ(t.containsProperty(c.id, nullptr), c.found) << c.id;
    }

    // Promotion moves only the first incidental occurrence.
    t.promoteProperty(3);
    EXPECT_EQ(t.getProperties(), std::vector<unsigned>({1, 2, 3}));
    EXPECT_EQ(t.getIncidentalProperties(), std::vector<unsigned>({2, 4, 3}));

    // Ids that are primary only, or unknown, change nothing.
    t.promoteProperty(1);
    t.promoteProperty(9);
    EXPECT_EQ(t.getProperties(), std::vector<unsigned>({1, 2, 3}));
    EXPECT_EQ(t.getIncidentalProperties(), std::vector<unsigned>({2, 4, 3}));

    // The id may be a reference into the list it is taken from.
    const unsigned& inList = t.getIncidentalProperties()[1];
    t.promoteProperty(inList);
    EXPECT_EQ(t.getProperties(), std::vector<unsigned>({1, 2, 3, 4}));
    EXPECT_EQ(t.getIncidentalProperties(), std::vector<unsigned>({2, 3}));
}

TEST(DeviceTransaction, OwnsItsBuilderAndChildren)
{
    std::vector<std::string> log;
    auto* parent = new TrackedTransaction(&log, "parent");
    parent->setPayloadBuilder(new ScriptedPayloadBuilder({}, &log, "builder"));
    auto* first = new TrackedTransaction(&log, "child 0");
    auto* second = new TrackedTransaction(&log, "child 1");
    second->setPayloadBuilder(new ScriptedPayloadBuilder({}, &log, "builder of child 1"));
    parent->addChild(first);
    parent->addChild(second);

    EXPECT_EQ(parent->childCount(), 2u);
    EXPECT_EQ(parent->child(0), first);
    EXPECT_EQ(parent->child(1), second);
    EXPECT_EQ(parent->child(2), nullptr);
    EXPECT_EQ(parent->child(0xFFFFFFFFu), nullptr);

    delete parent;
    EXPECT_EQ(log, std::vector<std::string>(
                       {"delete parent", "delete builder", "delete child 0", "delete child 1",
                        "delete builder of child 1"}));
}

// A builder that reads from a session's memory, as a session's writes have.
class SessionPayloadBuilder : public TransactionPayloadBuilder {
public:
    explicit SessionPayloadBuilder(const VELORBaseDevice* session) : m_session(session) {}
    std::optional<std::vector<unsigned char>> buildPayload() override { return std::nullopt; }
    const VELORBaseDevice* session() const override { return m_session; }

private:
    const VELORBaseDevice* m_session;
};

TEST(DeviceTransaction, PayloadSessionIsFoundAnywhereInTheTree)
{
    FakeDevice a, b;
    DeviceTransaction plain(DeviceTransaction::Write, 1, 0x2000, 1);
    plain.setPayloadBuilder(new ScriptedPayloadBuilder({Bytes{1, 2}}));
    plain.addChild(new DeviceTransaction(DeviceTransaction::Write, 1, 0x2002, 1));
    EXPECT_EQ(plain.payloadSession(), nullptr) << "no builder of the tree reads a session";

    // Found in a later child, past a child without a builder...
    DeviceTransaction parent(DeviceTransaction::Write, 1, 0x2000, 1);
    parent.addChild(new DeviceTransaction(DeviceTransaction::Write, 1, 0x2002, 1));
    auto* child = new DeviceTransaction(DeviceTransaction::Write, 1, 0x2004, 1);
    child->setPayloadBuilder(new SessionPayloadBuilder(&b));
    parent.addChild(child);
    EXPECT_EQ(parent.payloadSession(), &b);
    // ... and the transaction's own builder first.
    parent.setPayloadBuilder(new SessionPayloadBuilder(&a));
    EXPECT_EQ(parent.payloadSession(), &a);
}

TEST(DeviceTransaction, SecondBuilderReplacesTheFirst)
{
    std::vector<std::string> log;
    {
        DeviceTransaction t(DeviceTransaction::Write, 1, 0x2000, 1);
        t.setPayloadBuilder(new ScriptedPayloadBuilder({Bytes{1, 2}}, &log, "first"));
        t.setPayloadBuilder(new ScriptedPayloadBuilder({Bytes{3, 4}}, &log, "second"));
        EXPECT_EQ(log, std::vector<std::string>({"delete first"}));
        ASSERT_EQ(t.buildPacketData(), VELOR_S_OK);
        EXPECT_EQ(t.packetData()[7], 3);
    }
    EXPECT_EQ(log, std::vector<std::string>({"delete first", "delete second"}));
}

using DeviceTransactionDeathTest = ::testing::Test;

TEST_F(DeviceTransactionDeathTest, BrokenInvariantsStopTheProgram)
{
    DeviceTransaction t(DeviceTransaction::Write, 1, 0x2000, 64);
    EXPECT_DEATH(t.setPayloadData(filled(DeviceTransaction::MAX_PAYLOAD_SIZE + 1)), "Assertion failed");
    EXPECT_DEATH(t.addChild(nullptr), "Assertion failed");
    EXPECT_DEATH(t.addChild(&t), "Assertion failed");
}

}  // namespace
