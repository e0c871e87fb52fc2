// Damaged replies on the wire: a line on which a fifth of the replies reach
// the host in time but damaged (a flipped byte or a bad CRC), none late, and
// a host that keeps getting values from several 16-register blocks all the
// while.  An attempt whose reply came damaged ends at its deadline, and the
// retry follows after the pause: a line quiet for about 880 ms is normal.
// But such a reply came whole, if wrong, and nothing of it is still on its
// way, so no later request has a late reply to fear: the line must never
// rest for the late replies of a time-out (1600 ms after the last transmit)
// while reads are queued.  No value reported valid may hold another
// register's word.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "blockgets.h"
#include "faultyline.h"
#include "wiredsessions.h"

namespace {

using blockgets::Seen;
using std::chrono::milliseconds;

// Longer than the longest quiet spell a damaged exchange makes (the deadline,
// the pause, the retry's deadline) with room for a loaded machine, shorter
// than the rest after a time-out.
const milliseconds kRest(1500);

long long ms(FaultyLine::Clock::duration d)
{
    return std::chrono::duration_cast<milliseconds>(d).count();
}

TEST(DamagedRepliesOnTheWire, TheLineNeverRestsAndNoValueReportedValidHoldsAnotherRegistersWord)
{
    FaultyLine line(LineFaults::damagedReplies({ReplyDamage::FlippedByte, ReplyDamage::BadCrc}));
    WiredSessions wired(blockgets::rows, line);
    blockgets::preload(wired.controller());

    const FaultyLine::Clock::time_point from = FaultyLine::Clock::now();
    const Seen seen = blockgets::getForAWhile(wired.device(), wired.controller(), std::chrono::seconds(6));
    const FaultyLine::QuietSpells quiet = line.quietSpells(from, FaultyLine::Clock::now(), kRest);

    RecordProperty("values_compared", static_cast<int>(seen.compared));
    RecordProperty("values_wrong", static_cast<int>(seen.wrong));
    RecordProperty("replies_damaged", static_cast<int>(line.damaged()));
    RecordProperty("longest_quiet_ms", static_cast<int>(ms(quiet.longest)));
    RecordProperty("rests", static_cast<int>(quiet.atLeast));
    std::printf("[ counts   ] %u values compared, %u another register's word; %u requests, %u replies damaged, "
                "%u requests sent again, %u reads reported a time-out; longest quiet spell %lld ms, %u of %lld ms "
                "or more\n",
                seen.compared, seen.wrong, line.requests(), line.damaged(), line.resent(), seen.timeouts,
                ms(quiet.longest), quiet.atLeast, static_cast<long long>(kRest.count()));

    EXPECT_EQ(quiet.atLeast, 0u) << "the line rested while reads were queued; longest quiet spell "
                                 << ms(quiet.longest) << " ms";
    EXPECT_EQ(seen.wrong, 0u) << seen.firstWrong;
    EXPECT_GE(seen.compared, 30u) << "too few values to tell";
    EXPECT_GT(line.damaged(), 0u) << "the line damaged no reply";
    EXPECT_GT(line.resent(), 0u) << "no attempt was retried";
}

}  // namespace
