#include "propertystorage.h"

#include <cstdint>

#include "velorresultcodes.h"

namespace {

constexpr int64_t AGE_MAX_MS = 0x7FFFFFFE;
constexpr int64_t AGE_MIN_MS = INT32_MIN;

}  // namespace

unsigned int PropertyStorage::getValue(VelorVariant* pV) const
{
    if (!pV)
        return VELOR_E_INVALID_ARGUMENT;
    *pV = m_Value;
    return 0;
}

unsigned int PropertyStorage::setValue(const VelorVariant* pV)
{
    return setValue(pV, time(nullptr));
}

unsigned int PropertyStorage::setValue(const VelorVariant* pV, time_t now)
{
    if (!pV)
        return VELOR_E_INVALID_ARGUMENT;
    m_Timestamp = now;
    m_Value = *pV;
    return 0;
}

int PropertyStorage::getAge() const
{
    return getAge(time(nullptr));
}

int PropertyStorage::getAge(time_t now) const
{
    if (!isValid())
        return -1;
    return ageInMilliseconds(now, m_Timestamp);
}

int ageInMilliseconds(time_t now, time_t stamp)
{
    // Whole seconds first, then milliseconds in 64 bits: 32 bits would
    // overflow after 24.8 days and make a stale value look fresh.
    const int64_t ms = static_cast<int64_t>(difftime(now, stamp)) * 1000;
    if (ms > AGE_MAX_MS)
        return static_cast<int>(AGE_MAX_MS);
    if (ms < AGE_MIN_MS)
        return static_cast<int>(AGE_MIN_MS);
    return static_cast<int>(ms);
}
