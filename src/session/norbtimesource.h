// The clock by which a device session stamps what it stores: whole seconds of
// the calendar clock.  A session normally reads time(); tests hand it a clock
// of their own so that records can be made any age without sleeping.
#pragma once

#include <ctime>

class TimeSource {
public:
    virtual ~TimeSource() {}
    virtual time_t now() const = 0;
};

// time(), the clock every session uses unless told otherwise.
class CalendarTimeSource : public TimeSource {
public:
    time_t now() const override { return std::time(nullptr); }
    static const CalendarTimeSource& instance();
};
