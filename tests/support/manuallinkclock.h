// A clock for the link worker that moves only when the worker pauses: every
// pause returns at once and advances the time by its duration.  The whole
// attempt policy (deadlines, poll pauses, retry pauses) then runs in
// microseconds, and the same input always takes the same virtual time.
#pragma once

#include <mutex>
#include <vector>

#include "linkclock.h"

class ManualLinkClock : public LinkClock {
public:
    ManualLinkClock();

    TimePoint now() override;
    void pause(Milliseconds duration) override;

    // Virtual time since construction (or the last reset).
    Milliseconds elapsed() const;
    // Every pause, in order.
    std::vector<unsigned> pauses() const;
    // Starts counting elapsed time and pauses anew; the clock itself never
    // goes back, so deadlines set before stay where they were.
    void reset();
    // Time that passes outside the worker's pauses (the line resting between
    // two test cases); counted in elapsed(), not in pauses().
    void advance(Milliseconds duration);

private:
    mutable std::mutex m_mutex;
    TimePoint m_origin;
    Milliseconds m_elapsed;
    std::vector<unsigned> m_pauses;
};
