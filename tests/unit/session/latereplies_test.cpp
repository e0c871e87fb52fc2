// Late replies on the wire: a line on which the controller answers about a
// quarter of the requests after the worker's reply deadline, and a host that
// keeps getting values from several blocks all the while.  All the blocks
// are reads of 16 registers, so a late reply taken for the answer to a later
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

TEST(LateRepliesOnTheWire, NoValueReportedValidHoldsAnotherRegistersWord)
{
    FaultyLine line(LineFaults::lateReplies());
    WiredSessions wired(blockgets::rows, line);
    blockgets::preload(wired.controller());

    const Seen seen = blockgets::getForAWhile(wired.device(), wired.controller(), std::chrono::seconds(6));

    RecordProperty("values_compared", static_cast<int>(seen.compared));
    RecordProperty("values_wrong", static_cast<int>(seen.wrong));
    RecordProperty("replies_held_back", static_cast<int>(line.heldBack()));
    RecordProperty("requests_sent_again", static_cast<int>(line.resent()));
    std::printf("[ counts   ] %u values compared, %u another register's word; %u requests, %u replies held back, "
                "%u requests sent again, %u reads reported a time-out\n",
                seen.compared, seen.wrong, line.requests(), line.heldBack(), line.resent(), seen.timeouts);

    EXPECT_EQ(seen.wrong, 0u) << seen.firstWrong;
    EXPECT_GE(seen.compared, 30u) << "too few values to tell";
    EXPECT_GT(line.heldBack(), 0u) << "the line held no reply back";
    EXPECT_GT(line.resent(), 0u) << "no attempt timed out";
}

}  // namespace
