// Late replies on the wire: lines on which the controller answers some of
// the requests after the worker's reply deadline, and a host that keeps
// getting values from several blocks all the while.  All the blocks are
// reads of 16 registers, so a late reply taken for the answer to a later
// request would pass every check of the frame and store one block's words
// as another's.  No value reported valid may hold another register's word.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "blockgets.h"
#include "faultyline.h"
#include "wiredsessions.h"

namespace {

using blockgets::Seen;

// The host's gets on `line` for a few seconds: no value reported valid may
// hold another register's word, out of at least `enough` values, and some
// attempt must have timed out.
void expectNoValueOfAnotherRegister(FaultyLine& line, unsigned enough)
{
    WiredSessions wired(blockgets::rows, line);
    blockgets::preload(wired.controller());

    const Seen seen = blockgets::getForAWhile(wired.device(), wired.controller(), std::chrono::seconds(6));

    ::testing::Test::RecordProperty("values_compared", static_cast<int>(seen.compared));
    ::testing::Test::RecordProperty("values_wrong", static_cast<int>(seen.wrong));
    ::testing::Test::RecordProperty("replies_held_back", static_cast<int>(line.heldBack()));
    ::testing::Test::RecordProperty("replies_behind_noise", static_cast<int>(line.behindNoise()));
    ::testing::Test::RecordProperty("requests_sent_again", static_cast<int>(line.resent()));
    std::printf("[ counts   ] %u values compared, %u another register's word; %u requests, %u replies held back, "
                "%u of them behind noise, the latest %lld ms after its request; %u requests sent again, %u reads "
                "reported a time-out\n",
                seen.compared, seen.wrong, line.requests(), line.heldBack(), line.behindNoise(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(line.latestReply()).count()),
                line.resent(), seen.timeouts);

    EXPECT_EQ(seen.wrong, 0u) << seen.firstWrong;
    EXPECT_GE(seen.compared, enough) << "too few values to tell";
    EXPECT_GT(line.resent(), 0u) << "no attempt timed out";
}

TEST(LateRepliesOnTheWire, NoValueReportedValidHoldsAnotherRegistersWord)
{
    FaultyLine line(LineFaults::lateReplies());
    expectNoValueOfAnotherRegister(line, 30);
    EXPECT_GT(line.heldBack(), 0u) << "the line held no reply back";
}

// A third of the replies late, most of them behind a few bytes of noise.  A
// retry that gathers the noise and then the first attempt's reply has none
// of its own, and its own reply may still be on its way: the next request
// must not store it.
TEST(LateRepliesOnTheWire, BehindNoiseNoValueReportedValidHoldsAnotherRegistersWord)
{
    FaultyLine line(LineFaults::lateRepliesBehindNoise());
    expectNoValueOfAnotherRegister(line, 18);
    EXPECT_GT(line.behindNoise(), 0u) << "no reply came behind noise";
}

}  // namespace
