// The segment memory of a device session: the last word read from the
// controller for every 16-bit register, with the second it was stored.  A
// plain store indexed by absolute register address; it knows nothing of
// segments or properties, grows on demand and never shrinks.
//
// It takes no lock: the session's guard covers every use (the worker grows
// the vector while host threads read it).
#pragma once

#include <ctime>
#include <vector>

#include "norbtimesource.h"
#include "propertystorage.h"  // ageInMilliseconds, shared with the property cache

// A value with the second at which it was stored; -1 marks a record that
// holds no value (its last value is kept all the same).
template <typename T>
class CachedStorage {
public:
    CachedStorage() : m_Value(), m_Timestamp(-1) {}

    void invalidate() { m_Timestamp = -1; }
    void setValue(const T& value) { setValue(value, std::time(nullptr)); }
    void setValue(const T& value, time_t now)
    {
        m_Value = value;
        m_Timestamp = now;
    }
    // The stored value, also of an invalid record.
    const T& getValue() const { return m_Value; }
    // The second the value was stored; -1 for an invalid record.
    time_t getTimestamp() const { return m_Timestamp; }
    bool isValid() const { return m_Timestamp != -1; }
    // Milliseconds since the value was stored (steps of 1000), -1 when invalid.
    int getAge() const { return getAge(std::time(nullptr)); }
    int getAge(time_t now) const { return isValid() ? ageInMilliseconds(now, m_Timestamp) : -1; }

private:
    T m_Value;
    time_t m_Timestamp;
};

class ZuntMemoryStore {
public:
    // Register addresses are 16 bits: the store never holds more records.
    static constexpr size_t kRegisterSpace = 0x10000;

    explicit ZuntMemoryStore(const TimeSource& clock = CalendarTimeSource::instance());

    void setTimeSource(const TimeSource& clock) { m_pClock = &clock; }

    // The age in ms of the register's record, its value in `value` (also when
    // invalid).  -1 for an invalid record; -1 with `value` untouched for a
    // register the store has never reached.
    int getValue(unsigned short reg, unsigned short& value) const;
    // Marks the register as holding no value; beyond the end nothing changes.
    void invalidateValue(unsigned short reg);
    // For each word, the bits in which it differs from the stored word of its
    // register (start + i), whether that record is valid or not; 0xFFFF for a
    // register the store has never reached.  Positions that would lie past
    // register 0xFFFF are dropped, so the result may be shorter.
    std::vector<unsigned short> findChangedValues(unsigned short start,
                                                  const std::vector<unsigned short>& values) const;
    // Stores the words from register `start` upwards, all with the same stamp,
    // after growing the store to cover them (with no words it still grows to
    // `start`).  Words that would lie past register 0xFFFF are dropped rather
    // than wrapped onto register 0.
    void setValues(unsigned short start, const std::vector<unsigned short>& values);
    // Gives register `to` the record of register `from`: its word and the
    // second it was stored, so a copy is as old as what it was copied from
    // (an invalid record copies as invalid).  The store grows to cover `to`;
    // a `from` the store has never reached copies an invalid record.
    void copyValue(unsigned short from, unsigned short to);
    // Copies a field of bits from register `from` into register `to`: the
    // bits under `fromMask`, moved to the place of `toMask` and cut to its
    // width.  What lies outside `toMask` belongs to other values and stays:
    // such a register takes the field only when it holds a word, and keeps
    // the older of its own stamp and that of `from`, for its word is no
    // newer than its oldest part.  A register whose every bit the field
    // covers becomes the field, as old as `from` (both masks whole: the
    // record is copied as copyValue does).  False when nothing was copied:
    // `from` holds no word, or `to` has none to take the field.
    bool copyBits(unsigned short from, unsigned short fromMask, unsigned short to, unsigned short toMask);

    // Number of records: one more than the highest register reached, or 0.
    size_t size() const { return m_Registers.size(); }

private:
    // How many of `count` words from `start` fit below the end of the
    // register space.
    static size_t fittingCount(unsigned short start, size_t count);

    std::vector<CachedStorage<unsigned short>> m_Registers;
    const TimeSource* m_pClock;
};
