/*
 * Chooses, on each call of entry(), which PropertyEntry serves a property id, mostly from the
 * present value of another property. The choosing classes hand their selector id to
 * readSelectorValue(), then compare the number it yields or, for event settings, look it up in a
 * map. A failed read leads to a fallback entry instead of an error. Entries arrive through the
 * constructors or addEntry() and are deleted by the dispatcher, so callers only borrow the
 * pointers they get. Listing entries does not consult the selector.
 */
#include "norbentrydispatchers.h"

#include <algorithm>

#include "fatalassert.h"
#include "norbutil.h"
#include "propertyentry.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned PROPERTY_GMOD = 0x20033;
constexpr unsigned PROPERTY_GENERATOR_STATE = 0x30024;
constexpr unsigned PROPERTY_PROG = 0x20028;

// GMOD values 0, 1, 4 and 5 as bits of a mask.
constexpr unsigned GMOD_SET_0145 = 0x33;

// 0x33 is binary 110011. For 4 the shift leaves 3, whose low bit is set; for 2 it leaves 0xC,
// whose low bit is clear. The test v <= 5 comes first because a shift by the full width of the
// type or more is undefined, and the selector may hold a larger number.
bool inGmodSet0145(unsigned v) { return v <= 5 && ((GMOD_SET_0145 >> v) & 1u) != 0; }

}  // namespace

// On false, value is left untouched. The callers pass uninitialised variables, so they must return
// their fallback before looking at it.
bool readSelectorValue(VELORBaseDevice* pDevice, unsigned selector, unsigned& value)
{
    ZUNT_ASSERT(pDevice);
    VelorVariant v;
    kzw_set_words(&v, 0, 0, 0);
    // Cache or segment memory only: choosing an entry must never queue a
    // read of the controller.
    if (VELOR_FAILED(pDevice->getPropertyAspect(selector, 1, &v, GSDP_CACHED_ONLY)))
        return false;
    value = integerReadingOf(&v);
    return true;
}

std::vector<PropertyEntry*> PropertyEntryDispatcherInterface::allEntries() const
{
    std::vector<PropertyEntry*> entries;
    appendEntries(entries);
    return entries;
}

// ---- Single entry ----

PropertyEntryDispatchSimple::PropertyEntryDispatchSimple(PropertyEntry* pEntry) : m_pEntry(pEntry)
{
    ZUNT_ASSERT(pEntry);
}

PropertyEntryDispatchSimple::~PropertyEntryDispatchSimple()
{
    delete m_pEntry;
}

void PropertyEntryDispatchSimple::appendEntries(std::vector<PropertyEntry*>& entries) const
{
    entries.push_back(m_pEntry);
}

unsigned PropertyEntryDispatchSimple::propertyID() const
{
    return m_pEntry->property();
}

// ---- Generator mode ----

PropertyEntryDispatchByGMOD::PropertyEntryDispatchByGMOD(PropertyEntry* pFirst, PropertyEntry* pSecond,
                                                         VELORBaseDevice* pDevice)
    : m_pFirst(pFirst), m_pSecond(pSecond), m_pDevice(pDevice)
{
}

PropertyEntryDispatchByGMOD::~PropertyEntryDispatchByGMOD()
{
    delete m_pFirst;
    delete m_pSecond;
}

void PropertyEntryDispatchByGMOD::appendEntries(std::vector<PropertyEntry*>& entries) const
{
    entries.push_back(m_pFirst);
    entries.push_back(m_pSecond);
}

PropertyEntry* PropertyEntryDispatchGON::entry()
{
    unsigned gmod;
    if (!readSelectorValue(m_pDevice, PROPERTY_GMOD, gmod))
        return m_pFirst;
    // GMOD 1 and 5 give the first entry here but the second one in GOFF, so inGmodSet0145() does
    // not fit this choice.
    return (gmod == 0 || gmod == 4) ? m_pSecond : m_pFirst;
}

PropertyEntry* PropertyEntryDispatchGOFF::entry()
{
    unsigned gmod;
    if (!readSelectorValue(m_pDevice, PROPERTY_GMOD, gmod))
        return m_pFirst;
    return inGmodSet0145(gmod) ? m_pSecond : m_pFirst;
}

PropertyEntry* PropertyEntryDispatchGDEL::entry()
{
    unsigned gmod;
    if (!readSelectorValue(m_pDevice, PROPERTY_GMOD, gmod))
        return m_pSecond;
    // The roles are swapped against GOFF: the first entry belongs to the set, so the fallback is
    // the second.
    return inGmodSet0145(gmod) ? m_pFirst : m_pSecond;
}

// ---- Two entries under a free id ----

PropertyEntryDispatchTwoOfId::PropertyEntryDispatchTwoOfId(PropertyEntry* pFirst, PropertyEntry* pSecond,
                                                           unsigned property, VELORBaseDevice* pDevice)
    : m_pFirst(pFirst), m_pSecond(pSecond), m_Property(property), m_pDevice(pDevice)
{
}

PropertyEntryDispatchTwoOfId::~PropertyEntryDispatchTwoOfId()
{
    delete m_pSecond;
    delete m_pFirst;
}

PropertyEntry* PropertyEntryDispatchGENINFO::entry()
{
    unsigned state;
    if (!readSelectorValue(m_pDevice, PROPERTY_GENERATOR_STATE, state))
        return m_pSecond ? m_pSecond : m_pFirst;
    return state == 1 ? m_pFirst : m_pSecond;
}

void PropertyEntryDispatchGENINFO::appendEntries(std::vector<PropertyEntry*>& entries) const
{
    if (m_pFirst)
        entries.push_back(m_pFirst);
    if (m_pSecond)
        entries.push_back(m_pSecond);
}

PropertyEntry* PropertyEntryDispatchDependentPROG::entry()
{
    unsigned prog;
    if (!readSelectorValue(m_pDevice, PROPERTY_PROG, prog))
        return m_pSecond;
    return prog == 4 ? m_pFirst : m_pSecond;
}

void PropertyEntryDispatchDependentPROG::appendEntries(std::vector<PropertyEntry*>& entries) const
{
    entries.push_back(m_pFirst);
    entries.push_back(m_pSecond);
}

// ---- Event settings ----

PropertyEntryDispatchESET::PropertyEntryDispatchESET(VELORBaseDevice* pDevice, unsigned property,
                                                     unsigned selector, std::pmr::memory_resource* pMemory)
    : m_pDevice(pDevice), m_Property(property), m_Selector(selector), m_Entries(pMemory), m_pDefaultEntry(nullptr)
{
    // Must run after the initialisers: setupDefaultEntry() takes the memory resource from
    // m_Entries and deletes whatever m_pDefaultEntry points to, which is null at this point.
    setupDefaultEntry();
}

PropertyEntryDispatchESET::~PropertyEntryDispatchESET()
{
    destroyEntries();
    delete m_pDefaultEntry;
    m_pDefaultEntry = nullptr;
}

void PropertyEntryDispatchESET::setupDefaultEntry()
{
    delete m_pDefaultEntry;
    std::pmr::memory_resource* pMemory = m_Entries.get_allocator().resource();
    m_pDefaultEntry = newIn<PropertyEntry>(pMemory, m_Property, TableUnits::none, RO, 0, 0, pMemory);
}

PropertyEntry* PropertyEntryDispatchESET::entry()
{
    unsigned value;
    if (!readSelectorValue(m_pDevice, m_Selector, value))
        return m_pDefaultEntry;
    const auto it = m_Entries.find(value);
    return it != m_Entries.end() ? it->second : m_pDefaultEntry;
}

std::vector<PropertyEntry*> PropertyEntryDispatchESET::allEntries(bool firstOnly) const
{
    std::vector<PropertyEntry*> entries;
    appendEntries(entries, firstOnly);
    return entries;
}

// With the map {1: A, 2: B, 3: A}, firstOnly appends A, B; without it A, B, A.
void PropertyEntryDispatchESET::appendEntries(std::vector<PropertyEntry*>& entries, bool firstOnly) const
{
    const size_t first = entries.size();  // what the caller had listed before stays out of the test
    for (const auto& item : m_Entries) {
        // Recomputed for each item, because push_back() may reallocate the list and invalidate
        // iterators; the offset in first stays valid.
        const auto ours = entries.begin() + static_cast<std::ptrdiff_t>(first);
        if (!firstOnly || std::find(ours, entries.end(), item.second) == entries.end())
            entries.push_back(item.second);
    }
}

bool PropertyEntryDispatchESET::isMapped(const PropertyEntry* pEntry) const
{
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [pEntry](const std::pair<const unsigned, PropertyEntry*>& item) { return item.second == pEntry; });
}

void PropertyEntryDispatchESET::addEntry(unsigned value, PropertyEntry* pEntry)
{
    ZUNT_ASSERT(pEntry);
    // For a value not mapped before, operator[] inserts a null pointer, so pReplaced is null and
    // nothing is deleted.
    PropertyEntry*& slot = m_Entries[value];
    PropertyEntry* pReplaced = slot;
    // The slot is overwritten before isMapped() runs, so the old entry is found only under its
    // other values. With A at 1 and 2, mapping 1 to B keeps A; mapping 2 to B as well deletes it.
    slot = pEntry;
    // The dispatcher owns what it maps: an entry that no value maps any more
    // would otherwise never be deleted.
    if (pReplaced && pReplaced != pEntry && !isMapped(pReplaced))
        delete pReplaced;
}

void PropertyEntryDispatchESET::destroyEntries()
{
    // The list without repeats is needed for deletion: an entry mapped under two values would
    // otherwise be deleted twice.
    const std::vector<PropertyEntry*> owned = allEntries(true);
    m_Entries.clear();
    std::for_each(owned.begin(), owned.end(), pointer_deleter());
}
