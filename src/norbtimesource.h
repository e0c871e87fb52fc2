// The clock by which a device session stamps what it stores: whole seconds of
// the calendar clock.  A session normally reads time(); tests hand it a clock
// of their own so that records can be made any age without sleeping.
#pragma once

#include <cstdint>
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

// Largest age handed out.  Ages are milliseconds in a signed 32-bit word, and
// seconds times 1000 leave that range after 24.8 days: a value stored 49.7
// days ago must not wrap round and read as fresh, so ages stop here.
constexpr int32_t kMaxAgeMilliseconds = 0x7FFFFFFE;

// Age of a stamp in milliseconds at one-second resolution: whole seconds
// between stamp and now, times 1000, computed in 64 bits and saturated at
// +-kMaxAgeMilliseconds.  Negative when the clock was set back below the
// stamp (callers compare ages unsigned, so such a value counts as stale).
inline int32_t ageInMilliseconds(time_t stamp, time_t now)
{
    int64_t ms = (static_cast<int64_t>(now) - static_cast<int64_t>(stamp)) * 1000;
    if (ms > kMaxAgeMilliseconds)
        return kMaxAgeMilliseconds;
    if (ms < -kMaxAgeMilliseconds)
        return -kMaxAgeMilliseconds;
    return static_cast<int32_t>(ms);
}
