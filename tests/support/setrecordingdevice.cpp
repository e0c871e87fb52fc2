/*
 * Records each set before looking up its result, so sets answered with a failure appear in the
 * list too, in call order.
 */
#include "setrecordingdevice.h"

#include <cstring>

unsigned int SetRecordingDevice::setPropertyAspect(unsigned int property, unsigned int aspect,
                                                   VelorVariant* value, GetSetDevicePropertyFlags flags)
{
    Set s;
    s.property = property;
    s.aspect = aspect;
    // A null value is thus recorded as all zero bytes.
    std::memset(&s.value, 0, sizeof s.value);
    if (value != nullptr)
        s.value = *value;
    s.flags = flags;
    m_sets.push_back(s);
    const auto result = m_setResults.find(property);
    return result == m_setResults.end() ? 0u : result->second;
}
