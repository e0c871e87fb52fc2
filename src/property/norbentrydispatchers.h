// Dispatchers between a property id and the entry that serves it.
//
// Most ids have one fixed entry.  For a few, the controller keeps different
// meanings in the same registers depending on a mode or state; their
// dispatcher picks an alternative each time it is asked, by reading the
// selecting property through the device session from cache or segment
// memory only.  The choice is never remembered, and a failed read is not an
// error: every class has an entry that serves while the selector is unknown.
//
// A dispatcher owns its entries; the device pointer is not owned.
#pragma once

#include <map>
#include <memory_resource>
#include <vector>

#include "tablememory.h"
#include "velorbasedevice.h"

class PropertyEntry;

class PropertyEntryDispatcherInterface : public TableAllocated<> {
public:
    // The entry that serves the id now.
    virtual PropertyEntry* entry() = 0;
    // Every owned entry that takes part in the dependency cross-reference.
    virtual std::vector<PropertyEntry*> allEntries() const;
    virtual unsigned propertyID() const = 0;
    virtual ~PropertyEntryDispatcherInterface() {}
    // The same entries appended to a list the caller keeps, so that a walk
    // over every dispatcher of a table needs no new list for each.
    virtual void appendEntries(std::vector<PropertyEntry*>& entries) const = 0;
};

// The selector read shared by the selecting dispatchers: true with the
// selector's value read as an unsigned 32-bit number, false when neither the
// cache nor the segment memory holds it.
bool readSelectorValue(VELORBaseDevice* pDevice, unsigned selector, unsigned& value);

class PropertyEntryDispatchSimple : public PropertyEntryDispatcherInterface {
public:
    explicit PropertyEntryDispatchSimple(PropertyEntry* pEntry);
    ~PropertyEntryDispatchSimple() override;

    PropertyEntry* entry() override { return m_pEntry; }
    unsigned propertyID() const override;
    void appendEntries(std::vector<PropertyEntry*>& entries) const override;

private:
    PropertyEntryDispatchSimple(const PropertyEntryDispatchSimple&) = delete;
    PropertyEntryDispatchSimple& operator=(const PropertyEntryDispatchSimple&) = delete;

    PropertyEntry* m_pEntry;
};

// Common part of the three generator-mode dispatchers: two alternatives
// chosen by GMOD (0x20033).
class PropertyEntryDispatchByGMOD : public PropertyEntryDispatcherInterface {
public:
    PropertyEntryDispatchByGMOD(PropertyEntry* pFirst, PropertyEntry* pSecond, VELORBaseDevice* pDevice);
    ~PropertyEntryDispatchByGMOD() override;

    void appendEntries(std::vector<PropertyEntry*>& entries) const override;

protected:
    PropertyEntry* m_pFirst;
    PropertyEntry* m_pSecond;
    VELORBaseDevice* m_pDevice;

private:
    PropertyEntryDispatchByGMOD(const PropertyEntryDispatchByGMOD&) = delete;
    PropertyEntryDispatchByGMOD& operator=(const PropertyEntryDispatchByGMOD&) = delete;
};

// GON (0x20011): the second entry for GMOD 0 or 4, else and on a failed read
// the first.
class PropertyEntryDispatchGON : public PropertyEntryDispatchByGMOD {
public:
    PropertyEntryDispatchGON(PropertyEntry* pFirst, PropertyEntry* pSecond, VELORBaseDevice* pDevice)
        : PropertyEntryDispatchByGMOD(pFirst, pSecond, pDevice) {}
    PropertyEntry* entry() override;
    unsigned propertyID() const override { return 0x20011; }
};

// GOFF (0x20012): the second entry for GMOD 0, 1, 4 or 5, else and on a
// failed read the first.
class PropertyEntryDispatchGOFF : public PropertyEntryDispatchByGMOD {
public:
    PropertyEntryDispatchGOFF(PropertyEntry* pFirst, PropertyEntry* pSecond, VELORBaseDevice* pDevice)
        : PropertyEntryDispatchByGMOD(pFirst, pSecond, pDevice) {}
    PropertyEntry* entry() override;
    unsigned propertyID() const override { return 0x20012; }
};

// GDEL (0x20013): the first entry for GMOD 0, 1, 4 or 5, else and on a
// failed read the second.
class PropertyEntryDispatchGDEL : public PropertyEntryDispatchByGMOD {
public:
    PropertyEntryDispatchGDEL(PropertyEntry* pFirst, PropertyEntry* pSecond, VELORBaseDevice* pDevice)
        : PropertyEntryDispatchByGMOD(pFirst, pSecond, pDevice) {}
    PropertyEntry* entry() override;
    unsigned propertyID() const override { return 0x20013; }
};

// Common part of the two dispatchers with a free id; either entry may be
// null.  Deletes the second entry before the first.
class PropertyEntryDispatchTwoOfId : public PropertyEntryDispatcherInterface {
public:
    PropertyEntryDispatchTwoOfId(PropertyEntry* pFirst, PropertyEntry* pSecond, unsigned property,
                                 VELORBaseDevice* pDevice);
    ~PropertyEntryDispatchTwoOfId() override;

    unsigned propertyID() const override { return m_Property; }

protected:
    PropertyEntry* m_pFirst;
    PropertyEntry* m_pSecond;
    unsigned m_Property;
    VELORBaseDevice* m_pDevice;

private:
    PropertyEntryDispatchTwoOfId(const PropertyEntryDispatchTwoOfId&) = delete;
    PropertyEntryDispatchTwoOfId& operator=(const PropertyEntryDispatchTwoOfId&) = delete;
};

// By GeneratorState (0x30024): the first entry while it reads 1; otherwise
// the second, and on a failed read the second (the first when there is no
// second).
class PropertyEntryDispatchGENINFO : public PropertyEntryDispatchTwoOfId {
public:
    PropertyEntryDispatchGENINFO(PropertyEntry* pFirst, PropertyEntry* pSecond, unsigned property,
                                 VELORBaseDevice* pDevice)
        : PropertyEntryDispatchTwoOfId(pFirst, pSecond, property, pDevice) {}
    PropertyEntry* entry() override;
    // The non-null ones of the two.
    void appendEntries(std::vector<PropertyEntry*>& entries) const override;
};

// By PROG (0x20028): the first entry while it reads 4 (user configured),
// otherwise and on a failed read the second.
class PropertyEntryDispatchDependentPROG : public PropertyEntryDispatchTwoOfId {
public:
    PropertyEntryDispatchDependentPROG(PropertyEntry* pFirst, PropertyEntry* pSecond, unsigned property,
                                       VELORBaseDevice* pDevice)
        : PropertyEntryDispatchTwoOfId(pFirst, pSecond, property, pDevice) {}
    PropertyEntry* entry() override;
    void appendEntries(std::vector<PropertyEntry*>& entries) const override;
};

// An event setting: the entry mapped to the selector's value, or a default
// entry (no pool, read only, range 0 to 0) for an unmapped value or a
// failed read.  One entry may be mapped under several values; it is still
// owned once.
class PropertyEntryDispatchESET : public PropertyEntryDispatcherInterface {
public:
    // The map and the default entry are made in `pMemory`.
    PropertyEntryDispatchESET(VELORBaseDevice* pDevice, unsigned property, unsigned selector,
                              std::pmr::memory_resource* pMemory = std::pmr::get_default_resource());
    ~PropertyEntryDispatchESET() override;

    PropertyEntry* entry() override;
    // Mapped entries in ascending order of selector value, each at its
    // first value only; the default entry is never listed.
    using PropertyEntryDispatcherInterface::allEntries;
    void appendEntries(std::vector<PropertyEntry*>& entries) const override { appendEntries(entries, true); }
    // With firstOnly false an entry appears at every value it is mapped to.
    std::vector<PropertyEntry*> allEntries(bool firstOnly) const;
    void appendEntries(std::vector<PropertyEntry*>& entries, bool firstOnly) const;
    unsigned propertyID() const override { return m_Property; }

    void setupDefaultEntry();
    // Maps a selector value to an entry and takes ownership of it.  A value
    // mapped again is replaced; an entry that thereby loses its last value
    // is deleted.
    void addEntry(unsigned value, PropertyEntry* pEntry);
    // Deletes every mapped entry once and empties the map.
    void destroyEntries();

private:
    PropertyEntryDispatchESET(const PropertyEntryDispatchESET&) = delete;
    PropertyEntryDispatchESET& operator=(const PropertyEntryDispatchESET&) = delete;

    bool isMapped(const PropertyEntry* pEntry) const;

    VELORBaseDevice* m_pDevice;
    unsigned m_Property;
    unsigned m_Selector;
    std::pmr::map<unsigned, PropertyEntry*> m_Entries;
    PropertyEntry* m_pDefaultEntry;
};
