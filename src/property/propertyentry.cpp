/*
 * Holds the description of one property: its units, permission, limits, scaling, dependencies and
 * the register pools it is kept in. A table fills an entry through chained setters, and
 * addAddress() creates pools that enter themselves in their segment's index. Afterwards
 * determineQueryRanges() turns a pool's registers into read ranges, and getAspectValue() answers
 * questions about the property. The type of m_DefaultData steers much of this: it is reported as
 * the data type and decides how the raw limits are read before scaling.
 */
#include "propertyentry.h"

#include <algorithm>
#include <cstring>

#include "fatalassert.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "u16string.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned ASPECT_UNITS = 2;
constexpr unsigned ASPECT_DATA_TYPE = 17;
constexpr unsigned ASPECT_RANGE_MIN = 18;
constexpr unsigned ASPECT_RANGE_MAX = 19;
constexpr unsigned ASPECT_LIFETIME = 22;
constexpr unsigned ASPECT_READ_PERMISSION = 23;

constexpr unsigned PROPERTY_PROG = 0x20028;
constexpr unsigned PROG_USER_CONFIGURED = 4;

// The aspects an entry reports, in the order the host lists them.
const unsigned _PropertyEntryAspects[] = {1, 2, 23, 17, 22, 18, 19};

// 10 * 24 * 3600 * 1000 ms. The value also fits a signed 32-bit number, the form in which the
// lifetime aspect reports it.
constexpr unsigned DEFAULT_LIFETIME_MS = 864000000;  // 10 days
constexpr unsigned DEFAULT_PRIORITY = 10;

}  // namespace

// ---- Read-permission rules ----

ReadPerm PROGDependentReadPerm::getPermissions(VELORBaseDevice* pDevice) const
{
    ZUNT_ASSERT(pDevice);
    VelorVariant prog;
    kzw_set_words(&prog, 0, 0, 0);
    // While PROG is not available from the cache, the property counts as read only; write
    // permission appears only once PROG is known to be 4.
    if (VELOR_FAILED(pDevice->getPropertyAspect(PROPERTY_PROG, 1, &prog, GSDP_CACHED_ONLY)))
        return RO;
    return integerReadingOf(&prog) == PROG_USER_CONFIGURED ? RW : RO;
}

// ---- Construction and configuration ----

PropertyEntry::PropertyEntry(unsigned property, TableUnits units, ReadPerm perm, unsigned rangeMin,
                             unsigned rangeMax, std::pmr::memory_resource* pMemory)
    : m_Property(property),
      m_Units(units),
      m_pReadPermHandler(nullptr),
      m_ReadPerm(perm),
      m_RangeMin(rangeMin),
      m_RangeMax(rangeMax),
      m_Scaling(pMemory),
      m_Lifetime(DEFAULT_LIFETIME_MS),
      m_Priority(DEFAULT_PRIORITY),
      m_AddressPools(pMemory),
      m_DependsOn(pMemory),
      m_Depending(pMemory)
{
    // Until setDefaultData() replaces it, the entry counts as an unsigned 16-bit value, so its
    // limits are cut to their low 16 bits.
    kzw_set_uint16(&m_DefaultData, 0);
    m_DefaultData.reserved = 0;
}

PropertyEntry::PropertyEntry(const PropertyEntry& other, std::pmr::memory_resource* pMemory)
    : m_Property(other.m_Property),
      m_Units(other.m_Units),
      m_pReadPermHandler(other.m_pReadPermHandler),
      m_ReadPerm(other.m_ReadPerm),
      m_RangeMin(other.m_RangeMin),
      m_RangeMax(other.m_RangeMax),
      m_Scaling(other.m_Scaling, pMemory),
      m_Lifetime(other.m_Lifetime),
      m_Priority(other.m_Priority),
      m_DefaultData(other.m_DefaultData),
      m_AddressPools(other.m_AddressPools, pMemory),
      m_DependsOn(other.m_DependsOn, pMemory),
      m_Depending(other.m_Depending, pMemory)
{
}

PropertyEntry::~PropertyEntry()
{
    // Pools first: each leaves its segment's index while the segment lives.
    std::for_each(m_AddressPools.begin(), m_AddressPools.end(), pointer_deleter());
    m_AddressPools.clear();
    delete m_pReadPermHandler;
    m_pReadPermHandler = nullptr;
}

PropertyEntry& PropertyEntry::setLifetime(unsigned milliseconds)
{
    m_Lifetime = milliseconds;
    return *this;
}

PropertyEntry& PropertyEntry::setPriority(unsigned priority)
{
    m_Priority = priority;
    return *this;
}

PropertyEntry& PropertyEntry::setDefaultData(const VelorVariant& value)
{
    m_DefaultData = value;
    return *this;
}

PropertyEntry& PropertyEntry::setRange(unsigned rangeMin, unsigned rangeMax)
{
    m_RangeMin = rangeMin;
    m_RangeMax = rangeMax;
    return *this;
}

// The entry's destructor deletes the handler. While set, it decides the read-permission aspect in
// place of m_ReadPerm; isReadAble() and isWriteAble() go on using m_ReadPerm.
PropertyEntry& PropertyEntry::setReadPermHandler(ReadPermHandler* pHandler)
{
    m_pReadPermHandler = pHandler;
    return *this;
}

PropertyEntry& PropertyEntry::addAddress(const DataSegment* pSegment, unsigned short index1, unsigned short mask1,
                                         int index2, int mask2, int index3, int mask3, int index4, int mask4)
{
    ZUNT_ASSERT(pSegment);
    // The order of the calls fixes the pool numbers used by addressPool(). Each pool keeps a
    // pointer to this entry, so the entry must stay at its address while it has pools.
    m_AddressPools.push_back(
        newIn<PropertyAddress>(memory(), this, pSegment, index1, mask1, index2, mask2, index3, mask3, index4, mask4));
    return *this;
}

PropertyEntry& PropertyEntry::addDependsOnProperty(unsigned property)
{
    m_DependsOn.push_back(property);
    return *this;
}

// Sets aside capacity only; further pools and dependencies can still be added beyond these
// numbers.
PropertyEntry& PropertyEntry::reserve(unsigned pools, unsigned dependsOn)
{
    m_AddressPools.reserve(pools);
    m_DependsOn.reserve(dependsOn);
    return *this;
}

void PropertyEntry::addDependingProperty(unsigned property)
{
    if (std::find(m_Depending.begin(), m_Depending.end(), property) == m_Depending.end())
        m_Depending.push_back(property);
}

// Compares with the last item only, which spares the search of addDependingProperty(). Repeats
// must therefore arrive one after another: 5, 5, 7 is stored as 5, 7, but 5, 7, 5 keeps both
// fives.
void PropertyEntry::appendDependingFromXRef(unsigned property)
{
    if (m_Depending.empty() || m_Depending.back() != property)
        m_Depending.push_back(property);
}

// ---- Queries ----

bool PropertyEntry::isReadAble() const
{
    return m_ReadPerm == RO || m_ReadPerm == RW;
}

bool PropertyEntry::isWriteAble() const
{
    return m_ReadPerm == RW || m_ReadPerm == WO;
}

unsigned PropertyEntry::getAspectCount() const
{
    return sizeof(_PropertyEntryAspects) / sizeof(_PropertyEntryAspects[0]);
}

std::vector<unsigned> PropertyEntry::getAspectList() const
{
    const unsigned known = sizeof(_PropertyEntryAspects) / sizeof(_PropertyEntryAspects[0]);
    // The smaller count keeps the end pointer inside the array.
    return std::vector<unsigned>(_PropertyEntryAspects, _PropertyEntryAspects + std::min(getAspectCount(), known));
}

PropertyAddress* PropertyEntry::addressPool(unsigned index) const
{
    return index < m_AddressPools.size() ? m_AddressPools[index] : nullptr;
}

// Matches the segment object itself, not its start register, and returns the first such pool.
PropertyAddress* PropertyEntry::addressPoolForSegment(const DataSegment* pSegment) const
{
    for (PropertyAddress* pPool : m_AddressPools) {
        if (pPool->segment() == pSegment)
            return pPool;
    }
    return nullptr;
}

// Without a match the result is the number of pools, an index for which addressPool() returns
// null. The int argument is not used.
unsigned PropertyEntry::addressPool(SegmentCode code, int) const
{
    unsigned index = 0;
    for (; index < m_AddressPools.size(); ++index) {
        if (m_AddressPools[index]->segment()->isCorrectSegmentForCode(code))
            break;
    }
    return index;
}

std::vector<PropertyEntry::QueryRange> PropertyEntry::determineQueryRanges(int poolIndex, bool contiguous) const
{
    std::vector<QueryRange> ranges;
    // A negative poolIndex becomes a very large unsigned number, so it finds no pool and gives an
    // empty list.
    const PropertyAddress* pPool = addressPool(static_cast<unsigned>(poolIndex));
    if (!pPool)
        return ranges;

    // indicies() returns a copy, so sorting leaves the pool's own order, which the bit masks
    // depend on, unchanged.
    std::vector<unsigned short> regs = pPool->indicies();
    std::sort(regs.begin(), regs.end());
    // Bounds in 32 bits, so that a block near 0xFFFF cannot wrap below its start.
    const uint32_t block = pPool->segment()->preferredSize();

    // For registers 0x1000, 0x1001, 0x1005 and 0x1012 with a block of 16, contiguous mode gives
    // 0x1000-0x1001, 0x1005-0x1005 and 0x1012-0x1012. Block mode has the bound 0x100F and gives
    // 0x1000-0x1005 and 0x1012-0x1012.
    size_t i = 0;
    while (i < regs.size()) {
        const uint32_t start = regs[i];
        size_t last = i;
        if (contiguous) {
            // The comparison with <= also takes in a repeated register, and the 32-bit sum keeps
            // 0xFFFF + 1 from becoming 0.
            while (last + 1 < regs.size() && regs[last + 1] <= static_cast<uint32_t>(regs[last]) + 1)
                ++last;
        } else {
            // Keeps the span below the block size, as DataSegment::adjustToPreferredRange()
            // asserts. An empty segment has block 0; the bound is then the start itself.
            const uint32_t bound = start + (block > 0 ? block - 1 : 0);
            while (last + 1 < regs.size() && regs[last + 1] <= bound)
                ++last;
        }
        ranges.push_back(QueryRange{static_cast<unsigned short>(start), regs[last]});
        i = last + 1;
    }
    return ranges;
}

// ---- Aspects ----

unsigned int PropertyEntry::getAspectValue(VELORBaseDevice* pDevice, const unsigned& aspect, VelorVariant* pRet) const
{
    ZUNT_ASSERT(pRet);
    // Units, data type and lifetime are answered without pDevice; the limits and a permission
    // handler receive it.
    switch (aspect) {
    case ASPECT_UNITS:
        return getUnitsLabel(pRet);
    case ASPECT_DATA_TYPE:
        kzw_set_enum(pRet, m_DefaultData.type, VelorVariantDescription);
        return 0;
    case ASPECT_RANGE_MIN:
        return getRangeLimit(pDevice, aspect, m_RangeMin, pRet);
    case ASPECT_RANGE_MAX:
        return getRangeLimit(pDevice, aspect, m_RangeMax, pRet);
    case ASPECT_LIFETIME:
        kzw_set_int32(pRet, static_cast<int32_t>(m_Lifetime));
        return 0;
    case ASPECT_READ_PERMISSION: {
        const ReadPerm perm = m_pReadPermHandler ? m_pReadPermHandler->getPermissions(pDevice) : m_ReadPerm;
        kzw_set_enum(pRet, perm, ReadPermEnumDescriptionFunc);
        return 0;
    }
    // Aspect 1 ends here too: it is in the aspect list but has no case of its own.
    default:
        return VELOR_E_UNKNOWN_ASPECT;
    }
}

unsigned int PropertyEntry::getRangeLimit(VELORBaseDevice* pDevice, unsigned aspect, unsigned raw,
                                          VelorVariant* pV) const
{
    interpretSegmentMemoryAsPreferredDataType(raw, &m_DefaultData, pV);
    // A limit that the chain cannot scale (the system voltage is not known
    // yet) is reported as such rather than as a raw number posing as a value.
    return VELOR_FAILED(m_Scaling.apply(pDevice, aspect, pV)) ? VELOR_E_CONVERSION : 0;
}

// The label goes either into the value itself (at most four characters,
// which every label fits) or, with the buffer bit, into the caller's buffer
// of `capacity` bytes, cut so that the terminator always fits.
unsigned int PropertyEntry::getUnitsLabel(VelorVariant* pV) const
{
    const char16_t* label = LookupUnitsLabel(m_Units);
    const size_t n = u16nlen(label, 64);

    if (!(pV->type & VVT_BUFFER)) {
        // Zero-filled, so that a shorter label leaves zeros behind it and chars[3] tells whether
        // all four places are taken.
        char16_t chars[4] = {0, 0, 0, 0};
        std::memcpy(chars, label, std::min<size_t>(n, 4) * sizeof(char16_t));
        std::memset(&pV->value, 0, sizeof(pV->value));
        std::memcpy(&pV->value.bytes[0], chars, sizeof(chars));
        // The type carries the length in bytes, two per character: a label of one character adds
        // 2, one of three adds 6, and a full one sets 8.
        pV->type = chars[3] != 0 ? (VVT_WSTRING | 8) : (VVT_WSTRING + 2 * static_cast<unsigned>(std::min<size_t>(n, 4)));
        return 0;
    }

    const uint32_t capacity = kzw_buffer_capacity(pV);
    void* buffer = kzw_buffer_pointer(pV);
    // A null buffer with capacity 0 passes: nothing is copied and only the type is set.
    if (!buffer && capacity > 0)
        return VELOR_E_INVALID_ARGUMENT;  // the host's mistake must not end the host
    if (capacity >= 2) {
        // One place is kept for the terminator: 6 or 7 bytes hold two characters and the zero. The
        // check for 2 bytes above is needed because with less the unsigned subtraction would wrap
        // to a huge count.
        const size_t chars = std::min<size_t>(n, capacity / 2 - 1);
        const char16_t zero = 0;
        // memcpy: the host's buffer need not be aligned for char16_t.
        std::memcpy(buffer, label, chars * sizeof(char16_t));
        std::memcpy(static_cast<char*>(buffer) + chars * sizeof(char16_t), &zero, sizeof(zero));
    }
    // Combined with |= so that the caller's buffer bit survives.
    pV->type |= VVT_WSTRING | VVT_SIZE2;
    return 0;
}

// ---- Free function ----

bool interpretSegmentMemoryAsPreferredDataType(unsigned raw, const VelorVariant* pPreferred, VelorVariant* pOut)
{
    ZUNT_ASSERT(pPreferred);
    ZUNT_ASSERT(pOut);
    // Only the type of pPreferred is used, never its value.
    const VelorVariantType t = pPreferred->type;
    if (t & VVT_INTEGER) {
        switch (t) {
        case VVT_UINT8:
        case VVT_INT8:
            // Keeps the low byte without extending a sign: raw 0x12FF is passed on as 0xFF for
            // both types.
            kzw_set_words(pOut, t, raw & 0xFFu, 0);
            break;
        case VVT_UINT16:
        case VVT_INT16:
            kzw_set_words(pOut, t, raw & 0xFFFFu, 0);
            break;
        case VVT_UINT32:
        case VVT_INT32:
            kzw_set_words(pOut, t, raw, 0);
            break;
        default:
            break;  // other integer widths: nothing written
        }
        return true;
    }
    if (t & VVT_CLOCK) {
        kzw_set_clock(pOut, raw);
        return true;
    }
    if (t & VVT_ENUM) {
        // As uint32, so that the session's conversion to the preferred type
        // makes it an enumeration with the entry's description function.
        kzw_set_uint32(pOut, raw);
        return true;
    }
    // Types outside these three groups leave pOut as the caller passed it.
    return false;
}
