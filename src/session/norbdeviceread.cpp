// Getting property aspects: the descriptive aspects from the entry, the
// value from the cache, the segment memory or a read queued for the
// controller.
#include "norbdevice.h"

#include <boost/thread/lock_guard.hpp>

#include "bitmaskalgo.h"
#include "hostentryguard.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "velorresultcodes.h"

unsigned int NorbDevice::getPropertyAspect(unsigned int property, unsigned int aspect,
                                           VelorVariant* value, GetSetDevicePropertyFlags flags)
{
    return guardedHostCall([&] {
        if (value == nullptr)
            return VELOR_E_INVALID_ARGUMENT;
        // Only the session's own code, already inside it, makes its own gets.
        if ((flags & GSDP_OWN_READ) && m_guard.depthHeldByThisThread() == 0)
            flags &= ~GSDP_OWN_READ;
        const unsigned int filtered = filterGetRequest(property, aspect, value, flags);
        if (filtered != VELOR_E_FAIL)
            return filtered;
        // One hold for the whole get; what it calls below takes the guard
        // again only as re-entry.  The table is asked directly, since the
        // guard is held already.
        boost::lock_guard<SessionGuard> lock(m_guard);
        PropertyEntry* pE = m_pPropertyTable->findEntry(property);
        if (pE == nullptr)
            return VELOR_E_UNKNOWN_PROPERTY;
        if (aspect & ASP_RawRegister)
            return segmentMemoryAspectRequest(property, aspect, value, flags);
        if (aspect == ASP_Age)
            return cacheAspectRequest(property, aspect, value, flags);
        if (aspect == ASP_RangeMin || aspect == ASP_RangeMax) {
            unsigned int r = pE->getAspectValue(this, aspect, value);
            convertToPreferredDataType(pE, value);
            return r;
        }
        if (aspect != ASP_Value)
            return pE->getAspectValue(this, aspect, value);
        return getValueAspect(pE, property, value, flags);
    });
}

unsigned int NorbDevice::getValueAspect(PropertyEntry* pE, unsigned int property, VelorVariant* value,
                                        GetSetDevicePropertyFlags flags)
{
    if (!pE->isReadAble())
        return VELOR_E_ACCESS_DENIED;
    if ((flags & (GSDP_CACHED_ONLY | GSDP_REFRESH | GSDP_OWN_READ)) == 0) {
        // A failure is told once, here or by the poll; the plugin's own gets
        // leave the reports to the host.  A report of VELOR_E_PENDING (a busy
        // controller) is not handed back: that code promises a report, and
        // nothing is queued for it any more.  A read's is taken and the get
        // goes on and reads; a write's stays listed for the poll, since the
        // value was not written and nothing else will say so.
        unsigned int status = 0;
        if (takeReportForGet(property, status) && VELOR_FAILED(status) && status != VELOR_E_PENDING)
            return status;
    }
    unsigned int r = readPropertyFromCache(pE, value, flags);
    if (VELOR_SUCCEEDED(r))
        return r;
    if (flags & GSDP_REFRESH)
        return requestFromController(pE, property, flags);

    unsigned int pending = VELOR_E_NOT_AVAILABLE;
    // Taken before the words' ages are, so that a record stamped from it is
    // never younger than its oldest word.
    const time_t now = m_pClock->now();
    unsigned int age = readPropertyFromSegmentMemory(pE, value, flags);
    if (VELOR_SUCCEEDED(age)) {
        unsigned int lifetime = lifetimeOf(pE);
        if (lifetime >= age) {
            // Cached as old as the words it was made of: the lifetime it has
            // left only goes down, and it stays fresh no longer than they do.
            storeCacheValue(property, value, now - static_cast<time_t>(age / 1000));
            return lifetime - age;
        }
        pending = VELOR_S_OK;
    }
    if (flags & GSDP_CACHED_ONLY)
        return pending;
    return requestFromController(pE, property, flags);
}

unsigned int NorbDevice::requestFromController(PropertyEntry* pE, unsigned int property,
                                               GetSetDevicePropertyFlags flags)
{
    NorbProtocolHandler* pProtocol = protocol();
    if (pProtocol == nullptr)
        return VELOR_E_NOT_INITIALIZED;
    bool promoted;
    {
        SessionGuard::Released unguarded(m_guard);
        promoted = pProtocol->promoteTransactionProperty(getSlaveAddress(), property);
    }
    if (promoted)
        return VELOR_E_PENDING;
    ensureDependentsInCache(pE);
    DeviceTransaction* pTrans = buildTransaction(pE, 0);
    if (pTrans == nullptr)
        return VELOR_E_NO_SOURCE;
    queueTransaction(pProtocol, pTrans, (flags & GSDP_URGENT) != 0);
    return VELOR_E_PENDING;
}

unsigned int NorbDevice::queueTransaction(NorbProtocolHandler* pProtocol, DeviceTransaction* pTrans, bool urgent)
{
    SessionGuard::Released unguarded(m_guard);
    return pProtocol->addTransaction(pTrans, urgent);
}

void NorbDevice::ensureDependentsInCache(PropertyEntry* pE)
{
    ZUNT_ASSERT(pE);
    NorbProtocolHandler* pProtocol = protocol();
    if (pProtocol == nullptr)
        return;
    boost::lock_guard<SessionGuard> lock(m_guard);
    // A copy: the nested reads below may change what the entry's list is in.
    const std::vector<unsigned> dependsOn = pE->dependsOnProperties();
    for (unsigned int d : dependsOn) {
        PropertyEntry* pDep = findEntry(d);
        if (pDep == nullptr)
            continue;
        VelorVariant scratch = {};
        if (VELOR_SUCCEEDED(readPropertyFromCache(pDep, &scratch, GSDP_CACHED_ONLY)))
            continue;
        bool pending;
        {
            SessionGuard::Released unguarded(m_guard);
            pending = pProtocol->isPropertyInPendingQueue(getSlaveAddress(), d);
        }
        if (pending)
            continue;
        // Entries live as long as the table, so pDep is still good here.
        DeviceTransaction* pTrans = buildTransaction(pDep, 0);
        if (pTrans != nullptr)
            queueTransaction(pProtocol, pTrans, true);
    }
}

unsigned int NorbDevice::readPropertyFromSegmentMemory(PropertyEntry* pE, VelorVariant* pRetVal,
                                                       GetSetDevicePropertyFlags /*flags*/)
{
    ZUNT_ASSERT(pRetVal);
    if (pE == nullptr)
        return VELOR_E_UNEXPECTED;
    boost::lock_guard<SessionGuard> lock(m_guard);
    PropertyAddress* pPool = pE->addressPool(0);
    if (pPool == nullptr)
        return VELOR_E_NO_SOURCE;
    std::vector<unsigned short> words;
    unsigned int age = getEntryValuesFromSegment(pE, pPool->segment(), words);
    if (VELOR_FAILED(age))
        return age;
    unsigned int raw = join_according_to_masks<unsigned, unsigned short>(words, pPool->masks());
    kzw_set_uint32(pRetVal, raw);
    convertToPreferredDataType(pE, pRetVal);
    unsigned int r = pE->scaling().apply(this, ASP_Value, pRetVal);
    convertToPreferredDataType(pE, pRetVal);
    return VELOR_FAILED(r) ? r : age;
}

unsigned int NorbDevice::getEntryValuesFromSegment(PropertyEntry* pE, const DataSegment* pSeg,
                                                   std::vector<unsigned short>& values)
{
    ZUNT_ASSERT(pE);
    ZUNT_ASSERT(pSeg);
    boost::lock_guard<SessionGuard> lock(m_guard);
    PropertyAddress* pPool = pE->addressPoolForSegment(pSeg);
    if (pPool == nullptr)
        return VELOR_E_NOT_AVAILABLE;
    int oldest = 0;
    for (unsigned short reg : pPool->indicies()) {
        unsigned short word = 0;
        int age = m_segmentMemory.getValue(reg, word);
        if (age < 0)
            return VELOR_E_INVALIDATED;
        values.push_back(word);
        oldest = std::max(oldest, age);
    }
    return static_cast<unsigned int>(oldest);
}

unsigned int NorbDevice::lifetimeOf(PropertyEntry* pE)
{
    VelorVariant lifetime = {};
    pE->getAspectValue(this, ASP_Lifetime, &lifetime);
    return integerReadingOf(&lifetime);
}

namespace {

// A float truncated toward zero into a signed field of `bits` bits; a value
// that does not fit (NaN included) gives the field's lowest number, as the
// processor's conversion does, before any cut.
uint32_t truncatedToSigned(float f, unsigned bits)
{
    const int64_t low = -(int64_t(1) << (bits - 1));
    const int64_t high = (int64_t(1) << (bits - 1)) - 1;
    int64_t v;
    if (!truncateTowardZero(f, v) || v < low || v > high)
        v = low;
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

}  // namespace

bool convertToPreferredDataType(PropertyEntry* pE, VelorVariant* pRetVal)
{
    ZUNT_ASSERT(pE);
    ZUNT_ASSERT(pRetVal);
    const VelorVariant preferred = pE->defaultData();
    const VelorVariantType t = preferred.type;
    if (pRetVal->type == VVT_FLOAT32) {
        const float f = kzw_float_value(pRetVal);
        if (t == VVT_INT8)
            kzw_set_int8(pRetVal, static_cast<int8_t>(truncatedToSigned(f, 16) & 0xFF));
        else if (t == VVT_INT16)
            kzw_set_int16(pRetVal, static_cast<int16_t>(truncatedToSigned(f, 16)));
        else if (t == VVT_INT32)
            kzw_set_int32(pRetVal, static_cast<int32_t>(truncatedToSigned(f, 32)));
        return true;
    }
    const uint32_t x = integerReadingOf(pRetVal);
    if (t & VVT_ENUM) {
        kzw_set_enum(pRetVal, x, kzw_enum_proc(&preferred));
    } else if (t & VVT_CLOCK) {
        kzw_set_clock(pRetVal, x);
    } else if (t & VVT_SIGNED) {
        if (t == VVT_INT8)
            kzw_set_int8(pRetVal, static_cast<int8_t>(x & 0xFF));
        else if (t == VVT_INT16)
            kzw_set_int16(pRetVal, static_cast<int16_t>(x & 0xFFFF));
        else if (t == VVT_INT32)
            kzw_set_int32(pRetVal, static_cast<int32_t>(x));
    } else if (t == VVT_UINT8) {
        kzw_set_uint8(pRetVal, static_cast<uint8_t>(x & 0xFF));
    } else if (t == VVT_UINT16) {
        kzw_set_uint16(pRetVal, static_cast<uint16_t>(x & 0xFFFF));
    }
    return true;
}
