// A device session's complete description of its controller: every property
// id with the dispatcher that serves it, the 271 register segments and the
// scaling factors that many entries share.
#pragma once

#include <map>
#include <memory_resource>
#include <vector>

#include "datasegment.h"
#include "norbentrydispatchers.h"
#include "propertyentry.h"
#include "propertyscaling.h"
#include "velorbasedevice.h"

// The controller's register segments, created once and never changed; held
// by value and ordered by start register.
class SegmentMap {
public:
    // The map, the segments and their indexes are kept in `pMemory`.
    explicit SegmentMap(std::pmr::memory_resource* pMemory = std::pmr::get_default_resource());

    // The segment whose start is the greatest start not above the address,
    // provided some segment starts above it; the size is not consulted (an
    // address in a gap yields the segment below the gap).  Null otherwise.
    const DataSegment* segment(unsigned short address) const;
    // The segment that starts exactly at the key of code and record index:
    // 0x4000 + 16 * (index / 2) for the history family, 0x1200 + 16 * (5 -
    // index / 2) for the special-block family (records run backwards), the
    // code itself otherwise.  Null when no segment starts there.
    const DataSegment* segment(SegmentCode code, int index) const;

    size_t count() const { return m_Segments.size(); }

private:
    void addSegment(unsigned short address, unsigned short size);

    std::pmr::map<unsigned short, DataSegment> m_Segments;
};

// Position of special-block record i (0 to 11) among the per-record
// registers of the 0x2000 segment, which hold the records in reverse order.
inline int RAMOffset(int record) { return 11 - record; }

class PropertyTable {
public:
    enum SharedScaler_t { ScaleDiv10 = 0, ScaleMul10 = 1, ScaleVolt = 2 };

    // Tag of the constructor that leaves the table empty.
    struct EmptyTable {};

    // Creates the segments and lays down the controller's whole register map.
    explicit PropertyTable(VELORBaseDevice* pDevice);
    // Creates the segments only; rows are added with addEntry.  For tables
    // assembled by hand.
    PropertyTable(VELORBaseDevice* pDevice, EmptyTable);
    // Deletes every dispatcher (with its entries, whose pools leave their
    // segments' indexes), then the shared factors, and last the segments.
    ~PropertyTable();

    // The entry that serves the id now, or null for an id not in the table.
    // For the selecting ids this reads the selector through the device.
    PropertyEntry* findEntry(const unsigned& property) const;
    // The id of every row, in order of insertion (a new vector every call).
    std::vector<unsigned> propertyList() const;

    // Adds a row served by a new single-entry dispatcher and returns the
    // table's copy of the entry, on which the row's setters continue.  The
    // copy shares the pointers of the given entry, which therefore must own
    // no pool, rule or factor yet.  A duplicate id is logged and its present
    // entry returned; the table stays unchanged.
    PropertyEntry* addEntry(const PropertyEntry& entry);
    // Adds a dispatcher and takes ownership of it.  An id already mapped
    // keeps its earlier dispatcher for lookups.
    void addEntry(PropertyEntryDispatcherInterface* pDispatcher);

    // The current entry of the dispatcher at a position of the property
    // list; throws std::out_of_range past the end.
    PropertyEntry* entry(unsigned position);
    const PropertyEntry* entry(unsigned position) const;

    const DataSegment* segment(unsigned short address) const { return m_Segments.segment(address); }
    const DataSegment* segment(SegmentCode code, int index) const { return m_Segments.segment(code, index); }

    // Fills every entry's list of depending properties from the depends-on
    // lists; run once, last, by buildTable.
    void buildDepencenciesXRef();

    // Shared factors: the table owns them and deletes them after every
    // entry.  `sharedScaler` gives null for a key not registered.
    void addSharedScaler(SharedScaler_t key, ScalingFactor* pFactor);
    ScalingFactor* sharedScaler(SharedScaler_t key) const;

    VELORBaseDevice* device() const { return m_pDevice; }

    // The table's own memory, in which its builders make every entry, pool,
    // dispatcher and factor (see tablememory.h).  Not thread-safe: the
    // table grows only while it is built and under the session's guard.
    std::pmr::memory_resource* memory() const { return &m_Arena; }

    // The builders of the register map, run by the building constructor
    // through buildTable; a test may lay down one builder's rows into an
    // empty table.
    void buildTable();
    void buildSettings();
    void buildEventSettings();
    void buildESETx(unsigned property, unsigned short reg2000, unsigned short reg3000, unsigned selector);
    void buildESET3(unsigned property, unsigned short reg2000, unsigned short reg3000, unsigned selector);
    void buildSpecialBlocks();
    void buildHistory();
    void buildActions();
    void buildCalibration();
    void buildZUNT();
    void buildCommonEntries();

private:
    PropertyTable(const PropertyTable&) = delete;
    PropertyTable& operator=(const PropertyTable&) = delete;

    PropertyTable(VELORBaseDevice* pDevice, std::size_t arenaBytes, std::size_t rows);

    // Deletes every dispatcher, then the shared factors: the destructor's
    // work, which a failing build reaches too.
    void destroyContents();

    // First, so that it outlives every member whose memory it holds.  The
    // builders of a const table allocate from it too.
    mutable std::pmr::monotonic_buffer_resource m_Arena;
    SegmentMap m_Segments;
    std::pmr::vector<PropertyEntryDispatcherInterface*> m_Dispatchers;           // owned
    std::pmr::map<unsigned, PropertyEntryDispatcherInterface*> m_DispatcherMap;  // by id
    std::pmr::vector<ScalingFactor*> m_SharedScalers;                            // owned
    std::pmr::map<SharedScaler_t, ScalingFactor*> m_SharedScalerMap;             // by key
    VELORBaseDevice* m_pDevice;
};
