// The replies still owed and the one stream of discarded bytes that settles
// them: a whole frame that is the reply a debt waits for (or an exception
// reply of its slave) settles one; an attempt's own damaged reply inside its
// window settles its debt; nothing else does.  A frame still arriving keeps
// everything behind it undecided, so the same bytes settle the same however
// the receive steps cut them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "expectedreply.h"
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

ExpectedReply readOf(unsigned short count, unsigned char slave = 1)
{
    ExpectedReply r;
    r.slave = slave;
    r.read = true;
    r.count = count;
    return r;
}

ExpectedReply writeOf(unsigned short start, unsigned short count, unsigned char slave = 1)
{
    ExpectedReply r;
    r.slave = slave;
    r.read = false;
    r.start = start;
    r.count = count;
    return r;
}

// One thing that happens to the stream.
struct Op {
    enum Kind { Owe, Bytes_, Silence, Missing, Close } kind;
    ExpectedReply reply;
    Bytes bytes;
};
Op owe(const ExpectedReply& r) { return {Op::Owe, r, {}}; }
Op bytes(Bytes b) { return {Op::Bytes_, {}, std::move(b)}; }
// A silence on the line; bytes missing from the stream.
Op silence() { return {Op::Silence, {}, {}}; }
Op missing() { return {Op::Missing, {}, {}}; }
Op close() { return {Op::Close, {}, {}}; }
// An attempt whose window holds `held` (gathering and flush).
std::vector<Op> attempt(const ExpectedReply& r, Bytes held = {})
{
    return {owe(r), bytes(std::move(held)), close()};
}
std::vector<Op> ops(std::initializer_list<std::vector<Op>> parts)
{
    std::vector<Op> all;
    for (const std::vector<Op>& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct StreamCase {
    const char* what;
    std::vector<Op> ops;
    size_t left;  // debts still owed afterwards
};

// Plays the ops, each run of bytes cut where `cut` says (into pieces of
// those sizes, the last taking the rest).
size_t play(const std::vector<Op>& ops, const std::function<std::vector<size_t>(size_t)>& cut)
{
    OwedReplies owed;
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::Owe:
            owed.owe(op.reply);
            break;
        case Op::Silence:
            owed.silence();
            break;
        case Op::Missing:
            owed.gap();
            break;
        case Op::Close:
            owed.closeWindow();
            break;
        case Op::Bytes_: {
            size_t from = 0;
            for (size_t size : cut(op.bytes.size())) {
                size = std::min(size, op.bytes.size() - from);
                owed.discard(op.bytes.data() + from, size);
                from += size;
            }
            owed.discard(op.bytes.data() + from, op.bytes.size() - from);
            break;
        }
        }
    }
    EXPECT_EQ(owed.none(), owed.count() == 0);
    return owed.count();
}

std::vector<StreamCase> streamCases()
{
    const Bytes reply = readReply(1, {0x1111, 0x2222});
    const Bytes exception = exceptionReply(1, 0x04, 2);
    const Bytes otherSlave = readReply(9, {0x9999, 0x9999});
    const Bytes threeWords = readReply(1, {0x1111, 0x2222, 0x3333});
    Bytes damaged = reply;
    damaged[4] ^= 0x10;
    Bytes addressHit = reply;
    addressHit[0] ^= 0x40;
    Bytes countRaised = reply;
    countRaised[2] = 0x08;  // reads as the front of a 13-byte reply
    Bytes otherDamaged = otherSlave;
    otherDamaged[5] ^= 0x01;
    // Another slave's frame whose data hold a whole exception reply of slave 1.
    const Bytes hiding = withCrc({0x09, 0x04, 0x06, 0x01, 0x84, 0x02, 0xC2, 0xC1, 0x00});
    // A frame of another slave and a function code without a layout.
    const Bytes unlaidOut = {0x09, 0x06, 0x00, 0x10, 0x00, 0x05, 0x49, 0x44};
    // A CRC whose high byte is 0x00: the run one byte shorter closes too.
    const Bytes lowCrc = {0x01, 0x04, 0x04, 0x02, 0xC0, 0x00, 0x00, 0xFA, 0x00};
    // Noise that reads as the front of a read reply of 240 bytes.
    const Bytes longNoise = {0x01, 0x04, 0xF0, 0x55};
    // Another slave's frame whose data, read from its sixth byte on, would
    // be a run of noise from slave 1's address as long as a reply.
    const Bytes otherWithOnes = withCrc({0x09, 0x04, 0x0C, 0x99, 0x99, 0x01, 0x04, 0x04, 0x11, 0x11, 0x22,
                                         0x22, 0x33, 0x33, 0x44});
    const ExpectedReply r2 = readOf(2);
    const ExpectedReply w = writeOf(0x2058, 1);

    return {
        {"a reply of the slave settles one", ops({attempt(r2), attempt(r2), {bytes(reply)}}), 1},
        {"an exception reply of the slave settles one", ops({attempt(r2), {bytes(exception)}}), 0},
        {"a reply of another size settles none", ops({attempt(r2), {bytes(threeWords)}}), 1},
        {"the echo of the write settles it, another write's echo does not",
         ops({attempt(w), attempt(w), {bytes(concat(writeReply(1, 0x2059, 1), writeReply(1, 0x2058, 1)))}}), 1},
        {"another slave's frame settles none", ops({attempt(r2, otherSlave), {bytes(otherSlave)}}), 1},
        {"another slave's frame without a layout, in the window, settles none", ops({attempt(r2, unlaidOut)}), 1},
        {"another slave's damaged frame, in the window, settles none", ops({attempt(r2, otherDamaged)}), 1},
        {"a frame of the slave inside another slave's frame is none", ops({attempt(r2), {bytes(hiding)}}), 1},
        {"noise, another slave's frame, then the reply",
         ops({attempt(r2), {bytes({0x55, 0xAA}), bytes(otherSlave), bytes(reply)}}), 0},
        {"a frame whose CRC ends in 0x00 counts once", ops({attempt(r2), attempt(r2), {bytes(lowCrc)}}), 1},
        {"more frames than owed", ops({attempt(r2), {bytes(concat(reply, reply))}}), 0},
        {"the front of a reply alone", ops({attempt(r2), {bytes(part(reply, 0, 8)), silence()}}), 1},
        {"noise like the front of a long frame keeps the reply behind it undecided",
         ops({attempt(r2), {bytes(concat(longNoise, reply))}}), 1},
        {"... until a silence cuts the long frame off", ops({attempt(r2), {bytes(concat(longNoise, reply)), silence()}}), 0},
        // Its inner bytes may read as the front of a longer frame: the
        // silence that follows it on the line decides them.
        {"the attempt's damaged reply in its window settles its debt", ops({attempt(r2, damaged), {silence()}}), 0},
        {"... not before its bytes are decided", ops({attempt(r2, damaged)}), 1},
        {"... also behind a noise byte", ops({attempt(r2, concat({0x00}, damaged)), {silence()}}), 0},
        {"... also split between the gathering and the flush",
         {owe(r2), bytes(part(damaged, 0, 5)), bytes(part(damaged, 5, 9)), close(), silence()}, 0},
        {"a damaged reply partly after the window settles none",
         {owe(r2), bytes(part(damaged, 0, 5)), close(), bytes(part(damaged, 5, 9)), silence()}, 1},
        {"a damaged reply after the window settles none", ops({attempt(r2), {bytes(damaged), silence()}}), 1},
        {"a damaged reply with a silence inside settles none",
         {owe(r2), bytes(part(damaged, 0, 5)), silence(), bytes(part(damaged, 5, 9)), close()}, 1},
        {"a damaged reply whose address byte was hit settles none", ops({attempt(r2, addressHit), {silence()}}), 1},
        {"a reply damaged in its byte count is decided by the silence after it", ops({attempt(r2, countRaised), {silence()}}), 0},
        {"... and undecided without one", ops({attempt(r2, countRaised)}), 1},
        {"a truncated reply settles none", ops({attempt(r2, part(reply, 0, 7)), {silence()}}), 1},
        {"a noise byte and the first attempt's late reply in the retry's window: one settled, one owed",
         ops({attempt(r2), attempt(r2, concat({0x00}, reply))}), 1},
        {"a noise byte and another slave's frame in the window settle none",
         ops({attempt(r2, concat({0x00}, otherSlave))}), 1},
        // Bytes missing from the stream: what was still arriving before them
        // is dropped unread and settles nothing either way.
        {"a damaged reply whose back is missing settles none",
         {owe(r2), bytes(part(damaged, 0, 5)), missing(), close(), bytes(part(damaged, 5, 9)), silence()}, 1},
        {"a reply whose back is missing is no frame", ops({attempt(r2), {bytes(part(reply, 0, 5)), missing(),
                                                                          bytes(part(reply, 5, 9)), silence()}}),
         1},
        // The stream is read while nothing is owed too: a frame whose front
        // came before the first debt is one frame, not noise.
        {"another slave's frame whose front came before the debt",
         {bytes(part(otherWithOnes, 0, 5)), owe(r2), bytes(part(otherWithOnes, 5, otherWithOnes.size())), close(),
          silence()},
         1},
        {"a damaged reply, then the retry's window empty and a whole reply later",
         ops({attempt(r2, damaged), {silence()}, attempt(r2), {bytes(reply)}}), 0},
    };
}

TEST(OwedReplies, WholeRepliesWaitedForAndTheAttemptsOwnDamagedReplySettleDebts)
{
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(play(c.ops, [](size_t) { return std::vector<size_t>(); }), c.left);
    }
}

TEST(OwedReplies, TheSameBytesSettleTheSameHoweverTheyAreCut)
{
    std::mt19937 random(20270102);
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.what);
        size_t longest = 0;
        for (const Op& op : c.ops)
            longest = std::max(longest, op.bytes.size());
        // Every cut into two...
        for (size_t at = 1; at < longest; ++at) {
            SCOPED_TRACE("cut at " + std::to_string(at));
            EXPECT_EQ(play(c.ops, [&](size_t) { return std::vector<size_t>{at}; }), c.left);
        }
        // ... byte by byte, and a few cuts at random.
        EXPECT_EQ(play(c.ops, [](size_t n) { return std::vector<size_t>(n, 1); }), c.left);
        for (int round = 0; round < 8; ++round) {
            EXPECT_EQ(play(c.ops,
                           [&](size_t n) {
                               std::vector<size_t> sizes;
                               for (size_t done = 0; done < n;) {
                                   const size_t size = 1 + random() % 4;
                                   sizes.push_back(size);
                                   done += size;
                               }
                               return sizes;
                           }),
                      c.left);
        }
    }
}

TEST(OwedReplies, AFrameBegunBeforeAnAttemptsRequestIsNoReplyOfIt)
{
    const Bytes reply = readReply(1, {0x1111, 0x2222});

    // Thrown away while nothing was owed: no reply it could settle.
    OwedReplies early;
    early.discard(reply);
    early.owe(readOf(2));
    EXPECT_EQ(early.count(), 1u);

    // Cleared at the rest's bound with a frame still arriving: the stream
    // reads on, and the frame, once whole, is one frame; but it began before
    // the next debt's request went out, so it is not that request's reply.
    OwedReplies cleared;
    cleared.owe(readOf(2));
    cleared.discard(part(reply, 0, 5));
    EXPECT_TRUE(cleared.arriving());
    cleared.clear();
    EXPECT_TRUE(cleared.none());
    EXPECT_TRUE(cleared.arriving());
    cleared.owe(readOf(2));
    cleared.discard(part(reply, 5, 9));
    EXPECT_EQ(cleared.count(), 1u);
    EXPECT_FALSE(cleared.arriving());
    cleared.discard(reply);
    EXPECT_TRUE(cleared.none()) << "a reply begun after its request settles it";

    // Settled, the stream reads on: the front of the next frame stays
    // arriving, so that its back is not read as noise.
    OwedReplies settled;
    settled.owe(readOf(2));
    settled.discard(concat(reply, part(reply, 0, 4)));
    EXPECT_TRUE(settled.none());
    EXPECT_TRUE(settled.arriving());
    settled.gap();
    EXPECT_TRUE(settled.idle());
}

}  // namespace
