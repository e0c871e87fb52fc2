#include "norbpropertytable.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>

#include "fatalassert.h"
#include "norbutil.h"
#include "protocollogger.h"

namespace {

constexpr unsigned short HISTORY_SEGMENTS = 256;
constexpr unsigned short SPECIAL_BLOCK_SEGMENTS = 6;
constexpr unsigned short SPECIAL_BLOCK_LAST = SPECIAL_BLOCK_SEGMENTS - 1;

// A whole table fits the first block of its memory: the rows of the register
// map with everything they hold take about 950 KiB, the four rows the
// version step may add a few hundred bytes more.  A table that outgrew the
// block would only take a further one.
constexpr std::size_t FULL_TABLE_ROWS = 3278 + 4;
constexpr std::size_t FULL_TABLE_BYTES = 1024 * 1024;
// A table assembled by hand starts small.
constexpr std::size_t EMPTY_TABLE_ROWS = 16;
constexpr std::size_t EMPTY_TABLE_BYTES = 64 * 1024;

}  // namespace

// ---- SegmentMap ----

SegmentMap::SegmentMap(std::pmr::memory_resource* pMemory) : m_Segments(pMemory)
{
    addSegment(SEG_2000, 0x200);
    addSegment(SEG_3000, 0x200);
    for (unsigned short k = 0; k < HISTORY_SEGMENTS; ++k)
        addSegment(static_cast<unsigned short>(SEG_4000 + 16 * k), 16);  // two records of 8 registers each
    addSegment(SEG_5000, 5);
    addSegment(SEG_1000, 16);
    addSegment(SEG_1020, 16);
    addSegment(SEG_1040, 16);
    for (unsigned short k = 0; k < SPECIAL_BLOCK_SEGMENTS; ++k)
        addSegment(static_cast<unsigned short>(SEG_1200 + 16 * k), 14);  // two records each
    addSegment(SEG_1F30, 6);
    addSegment(SEG_1F21, 1);
    addSegment(SEG_1F23, 1);
}

void SegmentMap::addSegment(unsigned short address, unsigned short size)
{
    // Made in place: a copy would keep its index on the heap.
    m_Segments.emplace(std::piecewise_construct, std::forward_as_tuple(address),
                       std::forward_as_tuple(address, size, m_Segments.get_allocator().resource()));
}

const DataSegment* SegmentMap::segment(unsigned short address) const
{
    const auto exact = m_Segments.find(address);
    if (exact != m_Segments.end())
        return &exact->second;
    // The segment below the first start above the address; none above means
    // the address lies past the last start.
    const auto above = m_Segments.upper_bound(address);
    if (above == m_Segments.end() || above == m_Segments.begin())
        return nullptr;
    return &std::prev(above)->second;
}

const DataSegment* SegmentMap::segment(SegmentCode code, int index) const
{
    // Keys in 64 bits: an index far outside a family finds no segment
    // instead of wrapping onto another one.
    int64_t key = code;
    if (code == SEG_4000)
        key = SEG_4000 + 8 * (static_cast<int64_t>(index) & ~int64_t{1});
    else if (code == SEG_1200)
        key = SEG_1200 + 16 * (SPECIAL_BLOCK_LAST - (static_cast<int64_t>(index) >> 1));
    if (key < 0 || key > 0xFFFF)
        return nullptr;
    const auto it = m_Segments.find(static_cast<unsigned short>(key));
    return it != m_Segments.end() ? &it->second : nullptr;
}

// ---- PropertyTable ----

PropertyTable::PropertyTable(VELORBaseDevice* pDevice, std::size_t arenaBytes, std::size_t rows)
    : m_Arena(arenaBytes, std::pmr::new_delete_resource()),
      m_Segments(&m_Arena),
      m_Dispatchers(&m_Arena),
      m_DispatcherMap(&m_Arena),
      m_SharedScalers(&m_Arena),
      m_SharedScalerMap(&m_Arena),
      m_pDevice(pDevice)
{
    m_Dispatchers.reserve(rows);
}

PropertyTable::PropertyTable(VELORBaseDevice* pDevice) : PropertyTable(pDevice, FULL_TABLE_BYTES, FULL_TABLE_ROWS)
{
    // The table counts as constructed once the delegated constructor has
    // returned, so a failing build runs the destructor, which frees what
    // the builders have already handed over.
    buildTable();
}

PropertyTable::PropertyTable(VELORBaseDevice* pDevice, EmptyTable)
    : PropertyTable(pDevice, EMPTY_TABLE_BYTES, EMPTY_TABLE_ROWS)
{
}

PropertyTable::~PropertyTable()
{
    destroyContents();
}

void PropertyTable::destroyContents()
{
    // Dispatchers first: their entries' pools leave the segments' indexes
    // while the segments still exist; the segment map goes last, as the
    // first member.
    std::for_each(m_Dispatchers.begin(), m_Dispatchers.end(), pointer_deleter());
    m_Dispatchers.clear();
    m_DispatcherMap.clear();
    std::for_each(m_SharedScalers.begin(), m_SharedScalers.end(), pointer_deleter());
    m_SharedScalers.clear();
    m_SharedScalerMap.clear();
}

PropertyEntry* PropertyTable::findEntry(const unsigned& property) const
{
    const auto it = m_DispatcherMap.find(property);
    if (it == m_DispatcherMap.end() || !it->second)
        return nullptr;
    return it->second->entry();
}

std::vector<unsigned> PropertyTable::propertyList() const
{
    std::vector<unsigned> ids;
    ids.reserve(m_Dispatchers.size());
    for (const PropertyEntryDispatcherInterface* pDispatcher : m_Dispatchers)
        ids.push_back(pDispatcher->propertyID());
    return ids;
}

PropertyEntry* PropertyTable::addEntry(const PropertyEntry& entry)
{
    // One search of the map serves the duplicate test (findEntry's) and the
    // insertion.  A selecting dispatcher's choice reads through the device,
    // which leaves the map as it is.
    const auto place = m_DispatcherMap.lower_bound(entry.property());
    const bool mapped = place != m_DispatcherMap.end() && place->first == entry.property();
    if (PropertyEntry* pExisting = (mapped && place->second) ? place->second->entry() : nullptr) {
        ProtocolLogger::inst()->message(3, "Trying to add duplicate property to property table.");
        ProtocolLogger::inst()->message(3, "Property is 0x%x", entry.property());
        return pExisting;
    }
    // Held until the table owns them, so that a failed allocation frees the
    // copy (which, like the given entry, owns nothing yet) and leaves the
    // table as it was.
    std::unique_ptr<PropertyEntry> pCopy(newIn<PropertyEntry>(memory(), entry, memory()));
    std::unique_ptr<PropertyEntryDispatcherInterface> pDispatcher(
        newIn<PropertyEntryDispatchSimple>(memory(), pCopy.get()));
    PropertyEntry* pResult = pCopy.release();  // the dispatcher's now
    m_Dispatchers.push_back(pDispatcher.get());
    try {
        if (mapped)
            place->second = pDispatcher.get();
        else
            m_DispatcherMap.emplace_hint(place, pResult->property(), pDispatcher.get());
    } catch (...) {
        m_Dispatchers.pop_back();
        throw;
    }
    pDispatcher.release();
    return pResult;
}

void PropertyTable::addEntry(PropertyEntryDispatcherInterface* pDispatcher)
{
    ZUNT_ASSERT(pDispatcher);
    // All or nothing: when a container cannot grow, the table is unchanged
    // and the caller still owns the dispatcher.
    m_Dispatchers.push_back(pDispatcher);
    try {
        m_DispatcherMap.insert(std::make_pair(pDispatcher->propertyID(), pDispatcher));  // an earlier mapping stays
    } catch (...) {
        m_Dispatchers.pop_back();
        throw;
    }
}

PropertyEntry* PropertyTable::entry(unsigned position)
{
    return m_Dispatchers.at(position)->entry();
}

const PropertyEntry* PropertyTable::entry(unsigned position) const
{
    return m_Dispatchers.at(position)->entry();
}

void PropertyTable::buildDepencenciesXRef()
{
    // When every dispatcher has an id of its own and its entries carry it,
    // the ids reach each target one dispatcher after another, so a repeat
    // can only follow directly and the cheap append (which compares with the
    // last listed id only) keeps every id once.  Otherwise each append
    // searches the whole list.
    const bool idsUnique = m_DispatcherMap.size() == m_Dispatchers.size();

    // By position: findEntry may call into the device, and nothing here may
    // depend on the dispatcher list staying put across such a call.  An
    // entry's depends-on list never changes once the entry is built.  One
    // list of entries serves every dispatcher in turn.
    std::vector<PropertyEntry*> entries;
    for (size_t i = 0; i < m_Dispatchers.size(); ++i) {
        PropertyEntryDispatcherInterface* pDispatcher = m_Dispatchers[i];
        entries.clear();
        pDispatcher->appendEntries(entries);
        for (PropertyEntry* pEntry : entries) {
            const bool cheapAppend = idsUnique && pEntry->property() == pDispatcher->propertyID();
            const ListView<unsigned> dependsOn = pEntry->dependsOnProperties();
            for (size_t k = 0; k < dependsOn.size(); ++k) {
                const unsigned d = dependsOn[k];
                PropertyEntry* pTarget = findEntry(d);
                if (!pTarget) {
                    // Nothing to record on: skip it rather than fail the
                    // building of the device session.
                    ProtocolLogger::inst()->message(3, "Property 0x%x depends on unknown property 0x%x",
                                                    pEntry->property(), d);
                    continue;
                }
                if (cheapAppend)
                    pTarget->appendDependingFromXRef(pEntry->property());
                else
                    pTarget->addDependingProperty(pEntry->property());
            }
        }
    }
}

void PropertyTable::addSharedScaler(SharedScaler_t key, ScalingFactor* pFactor)
{
    ZUNT_ASSERT(pFactor);
    // All or nothing, as for dispatchers.
    m_SharedScalers.push_back(pFactor);
    try {
        m_SharedScalerMap.insert(std::make_pair(key, pFactor));
    } catch (...) {
        m_SharedScalers.pop_back();
        throw;
    }
}

ScalingFactor* PropertyTable::sharedScaler(SharedScaler_t key) const
{
    const auto it = m_SharedScalerMap.find(key);
    return it != m_SharedScalerMap.end() ? it->second : nullptr;
}
