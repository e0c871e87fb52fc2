// The property cache: computed values with the second they were stored, the
// change detection when a value is stored, and the invalidation of what
// depends on a changed value.
#include "norbdevice.h"

#include <algorithm>
#include <cstring>

#include <boost/thread/lock_guard.hpp>

#include "debugprint.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned int kNoAge = 0xFFFFFFFF;

uint32_t cutToWidth(uint32_t x, VelorVariantType type)
{
    switch (kzw_type_size(type)) {
    case 1:
        return x & 0xFF;
    case 2:
        return x & 0xFFFF;
    default:
        return x;
    }
}

// Whether a new value differs from the cached one, judged by the new
// value's type.  Values of one property share its preferred type, so this is
// an exact comparison of like values; floating-point values have no
// tolerance here.
bool differsFromCached(const VelorVariant* v, const VelorVariant* o)
{
    switch (v->type) {
    case VVT_UINT8:
    case VVT_UINT16:
    case VVT_INT8:
    case VVT_INT16:
    case VVT_INT32:
        return cutToWidth(integerReadingOf(v), v->type) != cutToWidth(integerReadingOf(o), v->type);
    case VVT_UINT32:
        return kzw_get_uint32(v, nullptr) != kzw_get_uint32(o, nullptr);
    case VVT_FLOAT32:
        return !(kzw_float_value(v) == kzw_float_value(o));
    case VVT_FLOAT64:
        return !(kzw_double_value(v) == kzw_double_value(o));
    default:
        break;
    }
    if (v->type & VVT_CLOCK)
        return kzw_low_word(v) != kzw_low_word(o);
    if (v->type & VVT_ENUM)
        return kzw_low_word(v) != ((o->type & VVT_ENUM) ? kzw_low_word(o) : 0u);
    return true;
}

}  // namespace

NorbDevice::CacheIterator NorbDevice::findCacheEntry(unsigned int property)
{
    return std::find_if(m_propertyCache.begin(), m_propertyCache.end(), matches_property(property));
}

bool NorbDevice::getCacheValue(unsigned int property, VelorVariant* value)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    CacheIterator it = findCacheEntry(property);
    if (it == m_propertyCache.end() || !it->isValid())
        return false;
    it->getValue(value);
    return true;
}

unsigned int NorbDevice::determineAge(unsigned int property, unsigned int)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    CacheIterator it = findCacheEntry(property);
    if (it == m_propertyCache.end() || !it->isValid())
        return kNoAge;
    return static_cast<unsigned int>(it->getAge(m_pClock->now()));
}

unsigned int NorbDevice::readPropertyFromCache(PropertyEntry* pE, VelorVariant* pRetVal,
                                               GetSetDevicePropertyFlags flags)
{
    ZUNT_ASSERT(pE);
    ZUNT_ASSERT(pRetVal);
    if (flags & GSDP_REFRESH)
        return VELOR_E_NOT_AVAILABLE;
    boost::lock_guard<SessionGuard> lock(m_guard);
    const unsigned int property = pE->property();
    if (!getCacheValue(property, pRetVal))
        return VELOR_E_NOT_AVAILABLE;
    // The lifetime is asked like any aspect, through the session's own get.
    VelorVariant lifetime = {};
    getPropertyAspect(property, ASP_Lifetime, &lifetime, 0);
    const unsigned int L = integerReadingOf(&lifetime);
    // Asked after the nested get, which may have dropped the record.
    const unsigned int age = determineAge(property, 0);
    if (age != kNoAge && age < L)
        return L - age;
    return (flags & GSDP_CACHED_ONLY) ? VELOR_S_OK : VELOR_E_NOT_AVAILABLE;
}

unsigned int NorbDevice::cacheAspectRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                            GetSetDevicePropertyFlags /*flags*/)
{
    if (aspect != ASP_Age)
        return VELOR_E_UNKNOWN_ASPECT;
    kzw_set_uint32(value, determineAge(property, 0));
    return VELOR_S_OK;
}

bool NorbDevice::setCacheValue(unsigned int property, const VelorVariant* value)
{
    storeCacheValue(property, value, m_pClock->now());
    return true;
}

void NorbDevice::storeCacheValue(unsigned int property, const VelorVariant* value, time_t stamp)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    VelorVariant old = {};
    if (getCacheValue(property, &old) && differsFromCached(value, &old))
        invalidateDependentsOf(property);
    // Searched after the invalidation, which erases records.
    CacheIterator it = findCacheEntry(property);
    if (it == m_propertyCache.end()) {
        PropertyStorage record = {};
        record.m_Property = property;
        record.m_Timestamp = -1;
        record.setValue(value, stamp);
        m_propertyCache.push_back(record);
    } else {
        it->setValue(value, stamp);
    }
}

void NorbDevice::invalidateDependentsOf(unsigned int property)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    PropertyEntry* pE = findEntry(property);
    if (pE == nullptr) {
        DebugPrint(5, "invalidateDependentsOf: Couldn't find dependent of %u", property);
        return;
    }
    const std::vector<unsigned> depending = pE->dependingProperties();
    for (unsigned int d : depending) {
        if (determineAge(d, 0) == kNoAge)
            continue;
        doClearPropertyCache(d, true);
        addUpdatedProperty(d, VELOR_E_INVALIDATED);
    }
}

void NorbDevice::doClearPropertyCache(unsigned int property, bool withRegisters)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    if (withRegisters)
        clearSegmentCache(property);
    CacheIterator it = findCacheEntry(property);
    if (it != m_propertyCache.end())
        m_propertyCache.erase(it);
}

void NorbDevice::clearSegmentCache(unsigned int property)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    PropertyEntry* pE = findEntry(property);
    if (pE == nullptr) {
        DebugPrint(5, "clearSegmentCache: couldn't find entry for %u", property);
        return;
    }
    for (unsigned int i = 0; PropertyAddress* pPool = pE->addressPool(i); ++i)
        for (unsigned short reg : pPool->indicies())
            m_segmentMemory.invalidateValue(reg);
}
