/*
 * Answers property reads from two maps filled by the test, one of values and one of failure codes,
 * with failures taking precedence, and logs each read so that tests can count them.
 */
#include "fakedevice.h"

void FakeDevice::setValue(unsigned int property, const VelorVariant& value)
{
    m_values[property] = value;
}

void FakeDevice::setUint32(unsigned int property, unsigned int value)
{
    VelorVariant v;
    kzw_set_uint32(&v, value);
    v.reserved = 0;
    setValue(property, v);
}

void FakeDevice::forget(unsigned int property)
{
    m_values.erase(property);
    // Without this a code set by failWith would outlast the value; now reads give
    // VELOR_E_NOT_AVAILABLE.
    m_failures.erase(property);
}

void FakeDevice::failWith(unsigned int property, unsigned int code)
{
    m_failures[property] = code;
}

unsigned int FakeDevice::readsOf(unsigned int property) const
{
    unsigned int n = 0;
    // Counts reads of any aspect, failed ones included, since the last clearCalls.
    for (const Call& c : m_calls)
        n += c.property == property ? 1 : 0;
    return n;
}

unsigned int FakeDevice::getNumProperties(unsigned int* count)
{
    if (count)
        *count = 0;
    return 0;
}

unsigned int FakeDevice::getNumAspects(unsigned int, unsigned int* count)
{
    if (count)
        *count = 0;
    return 0;
}

unsigned int FakeDevice::getPropertyAspect(unsigned int property, unsigned int aspect, VelorVariant* value,
                                           GetSetDevicePropertyFlags flags)
{
    m_calls.push_back(Call{property, aspect, flags});
    // A set failure applies to every aspect and leaves *value untouched.
    const auto failure = m_failures.find(property);
    if (failure != m_failures.end())
        return failure->second;
    const auto known = m_values.find(property);
    if (aspect != 1 || known == m_values.end())
        return VELOR_E_NOT_AVAILABLE;
    *value = known->second;
    return 0;
}
