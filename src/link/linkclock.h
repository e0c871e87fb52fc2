// The time source of the link worker: a steady clock for the reply deadline
// and the pauses between attempts and polls.  The worker asks it for nothing
// else, so a test or a fuzz target can run the whole attempt policy on a
// clock of its own, in milliseconds of computing instead of seconds of
// waiting.
#pragma once

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>

class LinkClock {
public:
    typedef boost::chrono::steady_clock::time_point TimePoint;
    typedef boost::chrono::milliseconds Milliseconds;

    virtual ~LinkClock() {}
    virtual TimePoint now() = 0;
    virtual void pause(Milliseconds duration) = 0;
};

// The monotonic clock of the platform with real sleeps; shared, stateless.
LinkClock& steadyLinkClock();
