// One controller property: id, units, access right, raw range, scaling
// chain, lifetime, priority, default value, its register pools and the
// properties it depends on or that depend on it.
//
// An entry answers the descriptive aspects of its property (units label,
// data type, range, lifetime, read permission) and plans the register
// ranges of its pools; the value itself is the device session's business.
// Entries are configured by chained setters right after creation and only
// read afterwards.
#pragma once

#include <memory_resource>
#include <vector>

#include "datasegment.h"
#include "listview.h"
#include "propertyscaling.h"
#include "propertytabledescriptions.h"
#include "tablememory.h"
#include "velorbasedevice.h"
#include "velorvariant.h"

class PropertyAddress;

// Decides the read permission that the host is shown for an entry whose
// permission follows the controller's state.
class ReadPermHandler : public TableAllocated<> {
public:
    virtual ReadPerm getPermissions(VELORBaseDevice* pDevice) const = 0;
    virtual ~ReadPermHandler() {}
};

class GenericReadPerm : public ReadPermHandler {
public:
    explicit GenericReadPerm(ReadPerm perm) : m_Perm(perm) {}
    ReadPerm getPermissions(VELORBaseDevice* /*pDevice*/) const override { return m_Perm; }

private:
    ReadPerm m_Perm;
};

// RW while the program preset PROG (0x20028) reads 4 (user configured); RO
// for any other program and while PROG is not known.
class PROGDependentReadPerm : public ReadPermHandler {
public:
    ReadPerm getPermissions(VELORBaseDevice* pDevice) const override;
};

class PropertyEntry : public TableAllocated<alignof(VelorVariant)> {
public:
    // An inclusive range of absolute register addresses.
    struct QueryRange {
        unsigned short start;
        unsigned short finish;
    };

    // Id, units, access right and raw range; no rule, no pools, empty chain,
    // lifetime 10 days, priority 10, default value uint16 0.  The entry's
    // lists, pools, rule and own factors are made in `pMemory` (a table's
    // entries in the table's).
    PropertyEntry(unsigned property, TableUnits units, ReadPerm perm, unsigned rangeMin, unsigned rangeMax,
                  std::pmr::memory_resource* pMemory = std::pmr::get_default_resource());
    // Copies every member, pointers included, without duplicating what they
    // point to (see PropertyTable::addEntry); the first with the lists on
    // the heap, the second with them in `pMemory`.
    PropertyEntry(const PropertyEntry&) = default;
    PropertyEntry(const PropertyEntry& other, std::pmr::memory_resource* pMemory);
    PropertyEntry& operator=(const PropertyEntry&) = default;
    // Deletes the pools (each leaves its segment's index), the rule and the
    // chain's own factors.
    virtual ~PropertyEntry();

    virtual unsigned getAspectCount() const;
    virtual std::vector<unsigned> getAspectList() const;
    // Writes the answer of a descriptive aspect into *pV; aspects the entry
    // does not serve (the value among them) give VELOR_E_UNKNOWN_ASPECT.
    virtual unsigned int getAspectValue(VELORBaseDevice* pDevice, const unsigned& aspect, VelorVariant* pV) const;
    // Decided by the fixed access right alone; the rule is not asked.
    virtual bool isReadAble() const;
    virtual bool isWriteAble() const;
    virtual unsigned priority() const { return m_Priority; }

    // Chaining setters.
    PropertyEntry& setLifetime(unsigned milliseconds);
    PropertyEntry& setPriority(unsigned priority);
    PropertyEntry& setDefaultData(const VelorVariant& value);
    PropertyEntry& setRange(unsigned rangeMin, unsigned rangeMax);
    // Takes ownership of the rule.
    PropertyEntry& setReadPermHandler(ReadPermHandler* pHandler);
    // Appends a pool in the segment: first register and mask, then up to
    // three further pairs (-1, -1 for an absent pair).  The first pair holds
    // the most significant bits.
    PropertyEntry& addAddress(const DataSegment* pSegment, unsigned short index1, unsigned short mask1,
                              int index2 = -1, int mask2 = -1, int index3 = -1, int mask3 = -1,
                              int index4 = -1, int mask4 = -1);
    // Appends the id even when it is already listed.
    PropertyEntry& addDependsOnProperty(unsigned property);
    // Room for this many pools and depends-on ids in all, for a builder that
    // knows the row: the lists then take exactly what they hold.
    PropertyEntry& reserve(unsigned pools, unsigned dependsOn);
    // Lists the id once; filled by the table's cross-reference.
    void addDependingProperty(unsigned property);

    PropertyScale& scaling() { return m_Scaling; }
    const PropertyScale& scaling() const { return m_Scaling; }

    unsigned property() const { return m_Property; }
    TableUnits units() const { return m_Units; }
    ReadPerm readPerm() const { return m_ReadPerm; }
    unsigned rangeMin() const { return m_RangeMin; }
    unsigned rangeMax() const { return m_RangeMax; }
    unsigned lifetime() const { return m_Lifetime; }
    const ReadPermHandler* readPermHandler() const { return m_pReadPermHandler; }
    VelorVariant defaultData() const { return m_DefaultData; }
    ListView<unsigned> dependsOnProperties() const { return ListView<unsigned>(m_DependsOn); }
    ListView<unsigned> dependingProperties() const { return ListView<unsigned>(m_Depending); }

    // Where the entry makes its lists, pools, rule and factors.
    std::pmr::memory_resource* memory() const { return m_AddressPools.get_allocator().resource(); }

    unsigned numAddressPools() const { return static_cast<unsigned>(m_AddressPools.size()); }
    // The pool of that index, or null.  Pool 0 is the one values are read from.
    PropertyAddress* addressPool(unsigned index) const;
    // The first pool in that very segment object, or null.
    PropertyAddress* addressPoolForSegment(const DataSegment* pSegment) const;
    // The INDEX of the first pool in the segment that starts at the code, or
    // numAddressPools() when there is none; the second argument is unused.
    unsigned addressPool(SegmentCode code, int unused) const;

    // The register ranges that cover one pool, ascending and disjoint.  Reads
    // (contiguous false) group every register within one read block of the
    // range's start, gaps included; writes (contiguous true) take runs of
    // consecutive registers, however long.  Empty for a missing pool.
    std::vector<QueryRange> determineQueryRanges(int poolIndex, bool contiguous) const;

private:
    friend class PropertyTable;

    // The cross-reference's append: lists the id unless it is the last one
    // listed.  That test suffices only where the ids come one dispatcher at
    // a time, so that a repeat can only follow directly (the table decides
    // when); it spares the long lists (every history row depends on one
    // property) a search of the whole list per id.
    void appendDependingFromXRef(unsigned property);

    unsigned int getUnitsLabel(VelorVariant* pV) const;
    unsigned int getRangeLimit(VELORBaseDevice* pDevice, unsigned aspect, unsigned raw, VelorVariant* pV) const;

    unsigned m_Property;
    TableUnits m_Units;
    ReadPermHandler* m_pReadPermHandler;  // owned, may be null
    ReadPerm m_ReadPerm;
    unsigned m_RangeMin;
    unsigned m_RangeMax;
    PropertyScale m_Scaling;
    unsigned m_Lifetime;
    unsigned m_Priority;
    VelorVariant m_DefaultData;
    std::pmr::vector<PropertyAddress*> m_AddressPools;  // owned
    std::pmr::vector<unsigned> m_DependsOn;
    std::pmr::vector<unsigned> m_Depending;
};

// Puts a raw register value into the type of the preferred value: integers
// cut to their width, clocks as 0x404, enumerations as uint32 (so that the
// session turns them into the property's enumeration).  False, with nothing
// written, for any other type.
bool interpretSegmentMemoryAsPreferredDataType(unsigned raw, const VelorVariant* pPreferred, VelorVariant* pOut);
