// The replies still owed and the frames among discarded bytes that settle
// them: only whole frames of the owing slave count, each as long as its
// layout says, wherever they stand among noise and other slaves' frames and
// however the bytes were cut into discards.
#include <gtest/gtest.h>

#include <vector>

#include "owedreplies.h"
#include "testframes.h"

namespace {

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes part(const Bytes& b, size_t from, size_t to)
{
    return Bytes(b.begin() + from, b.begin() + to);
}

struct OwedCase {
    const char* what;
    unsigned owed;                 // replies owed by slave 1 before the discards
    std::vector<Bytes> discards;   // in line order
    unsigned left;                 // replies still owed afterwards
};

TEST(OwedReplies, WholeFramesOfTheOwingSlaveSettleOwedReplies)
{
    const Bytes reply = readReply(1, {0x1111, 0x2222});
    const Bytes exception = exceptionReply(1, 0x04, 2);
    const Bytes otherSlave = readReply(9, {0x9999, 0x9999});
    Bytes damaged = reply;
    damaged[4] ^= 0x10;
    // Another slave's frame whose data hold a whole exception reply of slave 1.
    const Bytes hiding = withCrc({0x09, 0x04, 0x06, 0x01, 0x84, 0x02, 0xC2, 0xC1, 0x00});
    // A CRC whose high byte is 0x00: the run one byte shorter closes too.
    const Bytes lowCrc = {0x01, 0x04, 0x04, 0x02, 0xC0, 0x00, 0x00, 0xFA, 0x00};
    // Noise that reads as the start of a read reply of 240 bytes.
    const Bytes longNoise = {0x01, 0x04, 0xF0, 0x55};
    const OwedCase cases[] = {
        {"a reply of the slave settles one", 2, {reply}, 1},
        {"an exception reply of the slave settles one", 1, {exception}, 0},
        {"a reply cut into three discards", 1, {part(reply, 0, 4), part(reply, 4, 7), part(reply, 7, 9)}, 0},
        {"another slave's frame settles none", 1, {otherSlave}, 1},
        {"a frame of the slave inside another slave's frame is none", 1, {hiding}, 1},
        {"a damaged reply settles none", 1, {damaged}, 1},
        {"a damaged reply, then a whole one", 1, {concat(damaged, reply)}, 0},
        {"noise, another slave's frame, then the reply, each apart", 1, {{0x55, 0xAA}, otherSlave, reply}, 0},
        {"noise like the start of a long frame, then the reply", 1, {longNoise, reply}, 0},
        {"a frame whose CRC ends in 0x00 counts once", 2, {lowCrc}, 1},
        {"more frames than owed", 1, {concat(reply, reply)}, 0},
        {"the front of a reply alone", 1, {part(reply, 0, 8)}, 1},
    };
    for (const OwedCase& c : cases) {
        SCOPED_TRACE(c.what);
        OwedReplies owed;
        for (unsigned i = 0; i < c.owed; ++i)
            owed.owe(1);
        for (const Bytes& d : c.discards)
            owed.discard(d);
        EXPECT_EQ(owed.count(), c.left);
        EXPECT_EQ(owed.none(), c.left == 0);
    }
}

TEST(OwedReplies, OnlyFramesAfterTheDebtAndBeforeAClearCount)
{
    const Bytes reply = readReply(1, {0x1111, 0x2222});

    // Thrown away while nothing was owed: no reply it could settle.
    OwedReplies early;
    early.discard(reply);
    early.owe(1);
    EXPECT_EQ(early.count(), 1u);

    // A clear forgets the front of a frame; its tail later is no frame.
    OwedReplies cleared;
    cleared.owe(1);
    cleared.discard(part(reply, 0, 5));
    cleared.clear();
    EXPECT_TRUE(cleared.none());
    cleared.owe(1);
    cleared.discard(part(reply, 5, 9));
    EXPECT_EQ(cleared.count(), 1u);
}

}  // namespace
