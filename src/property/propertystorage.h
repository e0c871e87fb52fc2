// One record of a device session's property cache: the last engineering
// value of a property and the second at which it was stored.  A plain
// record; the session fills its members when it creates one.
#pragma once

#include <ctime>

#include "velorvariant.h"

struct PropertyStorage {
    unsigned m_Property;
    VelorVariant m_Value;
    time_t m_Timestamp;  // -1: the record holds no value

    // Copies the whole value, whatever the stamp; VELOR_E_INVALID_ARGUMENT
    // for a null pointer.
    unsigned int getValue(VelorVariant* pV) const;
    // Stamps the record with the current second and copies the value;
    // VELOR_E_INVALID_ARGUMENT for a null pointer, the record unchanged.
    unsigned int setValue(const VelorVariant* pV);
    // The same with the current second given (a session's own clock).
    unsigned int setValue(const VelorVariant* pV, time_t now);
    // Milliseconds since the stamp in whole seconds (a value stored in the
    // current second is 0 ms old); -1 for a record without value.  Saturates
    // at 0x7FFFFFFE, so that a very old value never turns fresh or invalid.
    int getAge() const;
    int getAge(time_t now) const;
    bool isValid() const { return m_Timestamp != static_cast<time_t>(-1); }
    // The value stays; only the stamp goes.
    void invalidate() { m_Timestamp = static_cast<time_t>(-1); }
};

// An age in milliseconds from a stamp and the current time, both in whole
// seconds, saturated to the 32-bit range that never reaches -1 from above.
int ageInMilliseconds(time_t now, time_t stamp);
