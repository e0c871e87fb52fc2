// The device session: one object per controller, addressed by its Modbus
// slave address, behind the host's device interface.  It owns the
// controller's property table, a cache of computed property values, the
// segment memory of the registers last read and the list of updated
// properties that the host polls.  Transactions travel through the protocol
// handler, which it does not own.
//
// Sources by concern:
//   norbdevice.cpp                 object, names and options, property and
//                                  aspect lists, handler link
//   norbdeviceread.cpp             getting values, dependency reads, queueing
//   norbdevicereadtransaction.cpp  building reads
//   norbdevicecache.cpp            cache, cache age, invalidation
//   norbdeviceupdated.cpp          list of updated properties
//   norbdeviceprocess.cpp          finished transactions: store, copy, compare
//   norbdevicereactions.cpp        reactions to changes (version, generator mode)
//   norbdevicewrite.cpp            setting values, write transactions, filters,
//                                  record of written words
//   norbdeviceaction.cpp           the write actions' code and command
//   norbdeviceraw.cpp              raw register reads and writes
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "norbsegmentmemorystore.h"
#include "norbsessionguard.h"
#include "norbtimesource.h"
#include "norbwordarrivals.h"
#include "norbwritefilters.h"
#include "norbwrittenwords.h"
#include "propertystorage.h"
#include "velorbasedevice.h"

class DataSegment;
class DeviceTransaction;
class NorbProtocolHandler;
class PropertyEntry;
class PropertyTable;

// Aspect ids a session serves or asks for.
constexpr unsigned int ASP_Value = 1;
constexpr unsigned int ASP_Units = 2;
constexpr unsigned int ASP_RangeMin = 18;
constexpr unsigned int ASP_RangeMax = 19;
constexpr unsigned int ASP_Lifetime = 22;
constexpr unsigned int ASP_Age = 26;
constexpr unsigned int ASP_RawRegister = 0x10000000;  // plus a register address

// Property ids the session itself looks at.
constexpr unsigned int PROP_Version = 0x100;  // the controller's version number

// Cache search: the record of one property id.
struct matches_property {
    explicit matches_property(unsigned int property) : m_Property(property) {}
    bool operator()(const PropertyStorage& record) const { return record.m_Property == m_Property; }
    unsigned int m_Property;
};

class NorbDevice : public VELORBaseDevice {
public:
    // One report for the host: a property and the outcome of the transaction
    // that carried it, or VELOR_E_INVALIDATED for a dropped dependent.
    struct UpdatedPropertiesInfo {
        unsigned int property;
        unsigned int status;
    };
    typedef std::function<void(PropertyTable&)> TableRows;

    // ---- object (norbdevice.cpp) ----
    // Null name or options count as empty strings (options without a number
    // give slave address 0).  Builds the whole property table.
    NorbDevice(NorbProtocolHandler* pProtocol, const char16_t* name, const char16_t* options,
               DeviceSessionOpenFlags flags);
    // The same over a table of other rows: `rows` fills an empty table of the
    // controller's segments, which the dependency cross-reference then
    // completes.  For sessions over a small table of their own (tests).
    NorbDevice(NorbProtocolHandler* pProtocol, const char16_t* name, const char16_t* options,
               DeviceSessionOpenFlags flags, const TableRows& rows);
    // A session still known to its handler first leaves it (its transactions
    // are purged after the worker is done with it), so that a host that
    // deletes a session directly leaves nothing pointing at it.
    ~NorbDevice() override;

    // ---- host interface ----
    // Every operation answers with a result code, never with an exception,
    // and nothing a host passes in makes it read or write outside the
    // caller's arrays.
    // norbdevice.cpp:
    const char16_t* getDeviceName() override;
    void setDeviceName(const char16_t* name, unsigned int length) override;
    const char16_t* getProtoOptions() override;
    DeviceSessionOpenFlags getCreationFlags() override;
    unsigned int clearPropertyCache(unsigned int property) override;
    unsigned int getNumProperties(unsigned int* count) override;
    unsigned int getPropertyList(unsigned int* ids, unsigned int max) override;
    unsigned int getNumAspects(unsigned int property, unsigned int* count) override;
    unsigned int getAspectList(unsigned int property, unsigned int* aspects, unsigned int max) override;
    VELORProtocolHandlerInterface* getParentProtocol() override;
    // norbdeviceread.cpp:
    unsigned int getPropertyAspect(unsigned int property, unsigned int aspect, VelorVariant* value,
                                   GetSetDevicePropertyFlags flags) override;
    // norbdevicewrite.cpp:
    unsigned int setPropertyAspect(unsigned int property, unsigned int aspect, VelorVariant* value,
                                   GetSetDevicePropertyFlags flags) override;
    // norbdeviceupdated.cpp:
    unsigned int pollUpdatedProperties(unsigned int* ids, unsigned int* results,
                                       unsigned int max) override;

    // ---- the handler's side (norbdevice.cpp, norbdeviceprocess.cpp) ----
    // The decimal number at the start of the options, cut to 16 bits.
    unsigned short getSlaveAddress() const;
    // Worker thread, from the handler: collects, stores, reports and deletes
    // this slave's finished transactions.  False when none were waiting.
    virtual bool processRecievedTransactions();
    // The handler is going away: from now on the session queues and collects
    // nothing and answers VELOR_E_NOT_INITIALIZED where it would need it.
    void detachFromProtocol();

    PropertyTable* propertyTable() { return m_pPropertyTable; }
    // The clock by which cache and segment memory are stamped (tests).
    void setTimeSource(const TimeSource& clock);

    // ---- reading (norbdeviceread.cpp, norbdevicereadtransaction.cpp) ----
    // The words of the entry's first pool in the segment, oldest age in ms;
    // VELOR_E_NOT_AVAILABLE without a pool there, VELOR_E_INVALIDATED for a
    // register without a value.
    virtual unsigned int getEntryValuesFromSegment(PropertyEntry* pE, const DataSegment* pSeg,
                                                   std::vector<unsigned short>& values);
    // The property's value computed from the segment memory; the age in ms of
    // its oldest register or a failure code.
    virtual unsigned int readPropertyFromSegmentMemory(PropertyEntry* pE, VelorVariant* pRetVal,
                                                       GetSetDevicePropertyFlags flags);
    // Queues urgent reads of what the entry depends on and is neither cached
    // nor pending.
    virtual void ensureDependentsInCache(PropertyEntry* pE);
    // A read of one pool of the entry, widened to read blocks, with its
    // further ranges as children; null when nothing can be read.
    virtual DeviceTransaction* buildTransaction(PropertyEntry* pPE, unsigned int pool);

    // ---- cache (norbdevicecache.cpp) ----
    // The cached value: remaining lifetime in ms when fresh, 0 for a stale
    // value under GSDP_CACHED_ONLY, else VELOR_E_NOT_AVAILABLE.
    virtual unsigned int readPropertyFromCache(PropertyEntry* pE, VelorVariant* pRetVal,
                                               GetSetDevicePropertyFlags flags);
    // The cache-age aspect.
    virtual unsigned int cacheAspectRequest(unsigned int property, unsigned int aspect,
                                            VelorVariant* value, GetSetDevicePropertyFlags flags);
    // Age in ms of the property's cache record; 0xFFFFFFFF without a valid one.
    virtual unsigned int determineAge(unsigned int property, unsigned int unused);
    // Stores a value; a changed value first invalidates the dependents.
    virtual bool setCacheValue(unsigned int property, const VelorVariant* value);
    virtual bool getCacheValue(unsigned int property, VelorVariant* value);
    // Drops the cached dependents of the property (with their registers) and
    // reports each with VELOR_E_INVALIDATED; one level deep.
    virtual void invalidateDependentsOf(unsigned int property);

    // ---- list of updated properties (norbdeviceupdated.cpp) ----
    virtual void addUpdatedProperty(unsigned int property, unsigned int status);
    virtual bool removeUpdatedProperty(unsigned int property, unsigned int& status);
    // What a plain get takes: the same, except that a write's failure of
    // VELOR_E_PENDING stays listed for the poll.
    bool takeReportForGet(unsigned int property, unsigned int& status);

    // ---- processing of finished transactions (norbdeviceprocess.cpp) ----
    // Stores a successful read tree, finds, copies and compares the changed
    // properties (appended to `changed`); returns the ids to report.
    virtual std::vector<unsigned> updateSegmentMemory(DeviceTransaction* pTrans,
                                                      std::vector<unsigned>& changed);
    // Neither segment is the 0x3000 segment.
    virtual bool isEquivalentSegments(unsigned short a, unsigned short b);

    // ---- reactions (norbdevicereactions.cpp) ----
    // Called on the worker for each changed property, with the guard NOT
    // held, so that a reaction may get values and queue transactions freely;
    // every changed property of the transaction has been compared by then.
    virtual void propertyChanging(unsigned int property, VelorVariant* newValue,
                                  const VelorVariant* oldValue);
    // Records the controller's version once and adds the rows of newer
    // controllers.
    virtual void adjustForTorvaVersion(unsigned int version);

    // ---- writing (norbdevicewrite.cpp) ----
    // A write of one pool of the entry: one transaction per run of
    // consecutive registers (never widened), the first the parent and the
    // others its children; the words are handed out in list order from the
    // lowest register up.  Null when the pool has no registers.
    virtual DeviceTransaction* buildWriteTransaction(PropertyEntry* pPE, std::vector<unsigned short> words,
                                                     unsigned int pool);
    // The session owns an installed filter from then on.
    virtual void installGetRequestFilter(DeviceRequestFilter* pFilter);
    virtual void installSetRequestFilter(DeviceRequestFilter* pFilter);
    // The first filter's answer other than VELOR_E_FAIL, else VELOR_E_FAIL.
    virtual unsigned int filterGetRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                          GetSetDevicePropertyFlags flags);
    virtual unsigned int filterSetRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                          GetSetDevicePropertyFlags flags);
    // The word of a register that a write built at send time takes (merged
    // into, or copied): what the last successful write sent there, while no
    // read of the register has been stored since, else the segment memory's
    // valid word; either only when it arrived after `since` (see
    // norbwordarrivals.h).  False when there is no such word.
    bool presentWordSince(unsigned short reg, WordArrival since, unsigned short& word);
    // The latest word arrival: a write that builds on words read for it
    // takes it when it is queued.
    WordArrival latestWordArrival();
    // Worker thread, for every finished transaction, failed or not: records
    // the words that each successful write of the tree sent.
    void noteWrittenWords(const DeviceTransaction* pTrans);
    // Words read from the controller were stored from `start` on: what
    // earlier writes sent there is superseded.
    void forgetWrittenWords(unsigned short start, size_t count);
    // A write action (norbdeviceaction.cpp): `code` to the action register
    // and the command that runs it, queued urgent as one unit, the command
    // the parent and the code's write its child, so that the command goes
    // out only once the code is written; a failed code write fails both, and
    // both report their registers' properties.  The code's read-back is
    // queued behind.  0 once queued, else why nothing was queued.
    unsigned int writeActionCommand(unsigned char code);

    // ---- raw registers (norbdeviceraw.cpp) ----
    virtual unsigned int segmentMemoryAspectRequest(unsigned int property, unsigned int aspect,
                                                    VelorVariant* value, GetSetDevicePropertyFlags flags);
    // Writes one raw register word (a set with GSDP_RAW_WRITE).
    virtual unsigned int segmentMemoryAspectWrite(unsigned int property, unsigned int aspect, VelorVariant* value,
                                                  GetSetDevicePropertyFlags flags);

private:
    NorbDevice(const NorbDevice&) = delete;
    NorbDevice& operator=(const NorbDevice&) = delete;

    typedef std::vector<PropertyStorage>::iterator CacheIterator;

    // ---- object (norbdevice.cpp) ----
    // Everything but the table, which the public constructors then build.
    struct WithoutTable {};
    NorbDevice(NorbProtocolHandler* pProtocol, const char16_t* name, const char16_t* options,
               DeviceSessionOpenFlags flags, WithoutTable);
    NorbProtocolHandler* protocol();
    PropertyEntry* findEntry(unsigned int property);

    // ---- reading (norbdeviceread.cpp) ----
    unsigned int getValueAspect(PropertyEntry* pE, unsigned int property, VelorVariant* value,
                                GetSetDevicePropertyFlags flags);
    unsigned int requestFromController(PropertyEntry* pE, unsigned int property,
                                       GetSetDevicePropertyFlags flags);
    // Hands a transaction to the handler with the guard released; returns
    // the id the handler gave it.
    unsigned int queueTransaction(NorbProtocolHandler* pProtocol, DeviceTransaction* pTrans, bool urgent);
    unsigned int lifetimeOf(PropertyEntry* pE);

    // ---- cache (norbdevicecache.cpp) ----
    CacheIterator findCacheEntry(unsigned int property);
    void doClearPropertyCache(unsigned int property, bool withRegisters);
    void clearSegmentCache(unsigned int property);
    // setCacheValue's work, the record stamped with `stamp`.
    void storeCacheValue(unsigned int property, const VelorVariant* value, time_t stamp);

    // ---- processing (norbdeviceprocess.cpp) ----
    bool syncEquivalentSegmentMemory(const std::vector<unsigned>& properties, const DataSegment* pSeg);
    // Copies the property's field of one register into its register in an
    // equivalent segment (see ZuntMemoryStore::copyBits).
    void copyIntoEquivalentRegister(unsigned short from, unsigned short fromMask, unsigned short to,
                                    unsigned short toMask);
    std::vector<unsigned> checkForChangingProperties(const DataSegment* pSeg, unsigned short start,
                                                     const std::vector<unsigned short>& changedBits);
    std::vector<unsigned> updateSingleSegmentMemory(DeviceTransaction* pTrans);
    // Compares a changed property's value in the segment memory with its
    // cached one; when they differ (or the new one cannot be formed), drops
    // its cached dependents and its own record.  Returns the cached value
    // (empty without one).
    VelorVariant compareWithCache(unsigned int property);

    // ---- list of updated properties (norbdeviceupdated.cpp) ----
    // A report, or the record a property keeps between its reports; the
    // listed ones are chained in the list's order by their places in
    // m_updatedRecords.
    struct UpdatedRecord {
        UpdatedPropertiesInfo report;
        unsigned int previous;
        unsigned int next;
        bool listed;
        // A failed write's report: no later report replaces it while it is
        // listed, so that the host learns of the failure (a read-back that
        // succeeds would otherwise report the value as if it were written).
        bool writeFailure;
    };
    static constexpr unsigned int kNoUpdatedRecord = 0xFFFFFFFFu;
    // The reports of one finished transaction, in order: what as many calls
    // of addUpdatedProperty leave, under one hold of the list's mutex; of a
    // write (`write`) whose status is a failure, reports that stay listed
    // as they are until taken.
    void addUpdatedProperties(const std::vector<unsigned>& properties, unsigned int status, bool write);
    // addUpdatedProperty's work, with m_updatedMutex held.
    void addUpdatedPropertyLocked(unsigned int property, unsigned int status, bool write);
    // Chains the record at the end of the list, or takes it out.
    void listUpdatedRecord(unsigned int place);
    void unlistUpdatedRecord(unsigned int place);
    // Keeps at most kSpareUpdatedRecords records of properties without a
    // report: beyond that only the listed ones stay, in the list's order.
    void trimSpareUpdatedRecords();
    // Takes the property's report out of the list; with `leaveWritePending`
    // a write's failure of VELOR_E_PENDING stays listed.
    bool takeUpdatedReport(unsigned int property, unsigned int& status, bool leaveWritePending);

    // ---- reactions (norbdevicereactions.cpp) ----
    // Copies the settings that follow the generator mode from their second
    // copy into their first, on the controller.
    void copyGeneratorModeSettings();
    // The second-copy read, the copying write and the first-copy read of one
    // setting that follows the mode, appended to `out` (all three or none).
    void buildGeneratorModeCopy(unsigned int property, const DataSegment* pSecondCopy,
                                std::vector<std::unique_ptr<DeviceTransaction>>& out);

    // ---- writing (norbdevicewrite.cpp) ----
    // The eight write actions, in their fixed order (constructors).
    void installActionFilters();
    // A transaction of the set path, with how it is to be queued.
    struct HeldTransaction {
        std::unique_ptr<DeviceTransaction> transaction;
        bool urgent;
        bool readBack;
    };
    // The set path after the filters and the raw register write.  With
    // `held`, what it would queue is appended there instead, in order.
    unsigned int writePropertyValue(unsigned int property, unsigned int aspect, const VelorVariant* value,
                                    GetSetDevicePropertyFlags flags,
                                    std::vector<HeldTransaction>* held = nullptr);
    // The raw value a host value stands for; VELOR_E_CONVERSION when it has
    // none, so that nothing is written.
    unsigned int rawValueForWrite(PropertyEntry* pE, unsigned int aspect, const VelorVariant* value,
                                  unsigned int& raw);

    // ---- raw registers (norbdeviceraw.cpp) ----
    // The block form of a raw register read (a value of type 0x4000).
    unsigned int readRegisterBlock(unsigned short start, const DataSegment* pSeg, VelorVariant* value,
                                   GetSetDevicePropertyFlags flags);

    static constexpr unsigned kNameLength = 30;

    // ---- state ----
    DeviceSessionOpenFlags m_creationFlags;
    NorbProtocolHandler* m_pProtocol;  // not owned; null once the handler is gone
    char16_t m_deviceName[kNameLength + 1];
    char16_t m_protoOptions[kNameLength + 1];
    std::vector<PropertyStorage> m_propertyCache;
    ZuntMemoryStore m_segmentMemory;
    // The list of updated properties: the records of the properties reported
    // since their records were made, the listed ones chained from the first
    // to the last report, and an index of the records sorted by property,
    // so that a report neither searches the list nor, once its property has
    // a record, allocates; both in one block each, few cache lines for a
    // block's reports.
    std::vector<UpdatedRecord> m_updatedRecords;
    std::vector<std::pair<unsigned int, unsigned int>> m_updatedIndex;  // property, place
    unsigned int m_firstUpdated = kNoUpdatedRecord;
    unsigned int m_lastUpdated = kNoUpdatedRecord;
    // Written under m_updatedMutex; read without it by a plain get, which
    // need not take the mutex to learn that no report waits.
    std::atomic<size_t> m_listedUpdated{0};
    boost::mutex m_updatedMutex;  // leaf lock of the list alone
    PropertyTable* m_pPropertyTable;  // owned
    unsigned int m_version;
    const TimeSource* m_pClock;
    // Guards the table, the segment indexes, the cache, the segment memory,
    // m_version, m_writtenWords, m_wordArrivals and m_pProtocol (see
    // norbsessionguard.h).
    SessionGuard m_guard;
    RequestFilterChain m_getFilters;  // none is installed
    RequestFilterChain m_setFilters;
    WrittenWordsRecord m_writtenWords;  // under m_guard
    WordArrivals m_wordArrivals;        // under m_guard
};

// Converts a value in place to the type of the entry's default value
// (norbdeviceread.cpp).
bool convertToPreferredDataType(PropertyEntry* pE, VelorVariant* pRetVal);
// Register words from reply bytes, high byte first; an odd last byte is
// dropped (norbdeviceprocess.cpp).
std::vector<unsigned short> convertVecToWords(const std::vector<unsigned char>& bytes);
// Payload bytes from register words, high byte first (norbdevicewrite.cpp).
std::vector<unsigned char> convertVecToBytes(const std::vector<unsigned short>& words);
