// A clock that tests set by hand, so that stored values can be made any age
// without sleeping.
#pragma once

#include <atomic>

#include "norbtimesource.h"

class ManualClock : public TimeSource {
public:
    explicit ManualClock(time_t start = 1000000) : m_now(start) {}
    time_t now() const override { return m_now.load(); }
    void set(time_t t) { m_now.store(t); }
    void advance(long seconds) { m_now.fetch_add(seconds); }

private:
    std::atomic<time_t> m_now;
};
