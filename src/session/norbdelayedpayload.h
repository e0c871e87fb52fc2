// Payload builders of a session's writes: they make the data of a write when
// its request is built, on the worker thread, from the register words known
// at that moment rather than when the write was asked for.  Each builds only
// on words that arrived after it was made, that is after its write was
// queued (norbwordarrivals.h): the reply of the read queued before it, or
// what a write of this session sent since.  Without such a word it gives no
// payload, and the write is not sent.
#pragma once

#include <optional>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbwordarrivals.h"

class DataSegment;
class NorbDevice;
class PropertyEntry;

// Writes a property that holds only some bits of its registers: the new bits
// are merged into each register's present word, so that the other values
// sharing the register keep what the controller holds.
class NorbDelayedPayloadMerger : public TransactionPayloadBuilder {
public:
    // The raw value is written into the entry's pool in the segment.
    NorbDelayedPayloadMerger(NorbDevice* pDevice, PropertyEntry* pPE, const DataSegment* pSeg, unsigned int raw);

    // No payload when some register's present word is unknown (never read,
    // invalidated, or known only from before the merger was made): merging
    // into bits the controller may no longer hold would overwrite the
    // neighbouring values, so such a write must not be sent.
    std::optional<std::vector<unsigned char>> buildPayload() override;
    const VELORBaseDevice* session() const override;

private:
    NorbDevice* m_pDevice;    // not owned
    PropertyEntry* m_pPE;     // not owned
    const DataSegment* m_pSeg;
    unsigned int m_RawValue;
    WordArrival m_since;  // the latest arrival when it was made
};

// Copies the entry's present words of one segment into the registers the
// write goes to (a setting's second copy into its first).
class NorbDelayedPayloadCopier : public TransactionPayloadBuilder {
public:
    NorbDelayedPayloadCopier(NorbDevice* pDevice, PropertyEntry* pPE, const DataSegment* pSeg);

    // The words in the segment, high byte first; no payload when a word is
    // not known from after the copier was made (its read failed, say).
    std::optional<std::vector<unsigned char>> buildPayload() override;
    const VELORBaseDevice* session() const override;

private:
    NorbDevice* m_pDevice;    // not owned
    PropertyEntry* m_pPE;     // not owned
    const DataSegment* m_pSeg;  // the segment copied from
    WordArrival m_since;        // the latest arrival when it was made
};
