// Processing finished transactions, on the handler's worker thread: the
// words of successful reads go into the segment memory, changed properties
// are copied into equivalent segments and compared with their cached values,
// what depends on a changed value is invalidated, and every transaction's
// properties are reported with its result code.
#include "norbdevice.h"

#include <algorithm>
#include <utility>

#include <boost/thread/lock_guard.hpp>

#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "velorresultcodes.h"

namespace {

// Deletes the collected transactions however the processing ends.
class CollectedTransactions {
public:
    ~CollectedTransactions() { std::for_each(m_list.begin(), m_list.end(), pointer_deleter()); }
    std::vector<DeviceTransaction*>& list() { return m_list; }

private:
    std::vector<DeviceTransaction*> m_list;
};

}  // namespace

std::vector<unsigned short> convertVecToWords(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned short> words;
    words.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        words.push_back(static_cast<unsigned short>((bytes[i] << 8) | bytes[i + 1]));
    return words;
}

bool NorbDevice::processRecievedTransactions()
{
    NorbProtocolHandler* pProtocol = protocol();
    if (pProtocol == nullptr)
        return false;
    const unsigned short slave = getSlaveAddress();
    if (!pProtocol->isTransactionReady(slave))
        return false;
    CollectedTransactions collected;
    pProtocol->getCompletedTransactions(slave, collected.list());
    for (DeviceTransaction* pTrans : collected.list()) {
        // Writing values and actions: what a write sent is known before the
        // next transaction is built.
        noteWrittenWords(pTrans);
        std::vector<unsigned> report;
        if (VELOR_FAILED(pTrans->errorCode())) {
            report = pTrans->getProperties();
        } else {
            std::vector<unsigned> changed;
            report = updateSegmentMemory(pTrans, changed);
        }
        addUpdatedProperties(report, pTrans->errorCode(), !pTrans->isRead());
    }
    return true;
}

std::vector<unsigned> NorbDevice::updateSegmentMemory(DeviceTransaction* pTrans, std::vector<unsigned>& changed)
{
    // Each changed property with the value it had in the cache, for its
    // reactions.
    std::vector<std::pair<unsigned, VelorVariant>> compared;
    std::vector<unsigned> result;
    {
        // Storing, comparing, dropping and invalidating in one hold: a get
        // let in between would cache a new value first, the comparison would
        // then find nothing changed and the dependents would stay stale.
        boost::lock_guard<SessionGuard> lock(m_guard);
        // Every word of the tree is stored before any value is compared.
        std::vector<unsigned> changedIds = updateSingleSegmentMemory(pTrans);
        for (unsigned int i = 0; i < pTrans->childCount(); ++i) {
            std::vector<unsigned> more = updateSingleSegmentMemory(pTrans->child(i));
            changedIds.insert(changedIds.end(), more.begin(), more.end());
        }
        changed.insert(changed.end(), changedIds.begin(), changedIds.end());
        result = pTrans->getAllProperties();
        compared.reserve(changedIds.size());
        for (unsigned int p : changedIds)
            compared.emplace_back(p, compareWithCache(p));
    }
    // Reactions may get values and queue transactions: they run with the
    // guard free, like any other caller of the session, once every value of
    // the transaction has been compared.
    SessionGuard::Released unguarded(m_guard);
    for (const auto& c : compared)
        propertyChanging(c.first, nullptr, &c.second);
    return result;
}

VelorVariant NorbDevice::compareWithCache(unsigned int property)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    VelorVariant oldValue = {};
    getCacheValue(property, &oldValue);
    VelorVariant newValue = {};
    const unsigned int r = readPropertyFromSegmentMemory(findEntry(property), &newValue, 0);
    if (VELOR_FAILED(r) || !kzw_is_equal_value(&newValue, &oldValue)) {
        invalidateDependentsOf(property);
        doClearPropertyCache(property, false);
    }
    return oldValue;
}

std::vector<unsigned> NorbDevice::updateSingleSegmentMemory(DeviceTransaction* pTrans)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    const unsigned short start = pTrans->address();
    const std::vector<unsigned short> words = convertVecToWords(pTrans->payloadData());
    const std::vector<unsigned short> changedBits = m_segmentMemory.findChangedValues(start, words);
    m_segmentMemory.setValues(start, words);
    forgetWrittenWords(start, words.size());  // writing values and actions: the reply supersedes
    m_wordArrivals.noteRead(start, words.size(), pTrans->arrival());
    const DataSegment* pSeg = m_pPropertyTable->segment(start);
    if (pSeg == nullptr)
        return std::vector<unsigned>();
    std::vector<unsigned> ids = checkForChangingProperties(pSeg, start, changedBits);
    syncEquivalentSegmentMemory(ids, pSeg);
    return ids;
}

std::vector<unsigned> NorbDevice::checkForChangingProperties(const DataSegment* pSeg, unsigned short start,
                                                             const std::vector<unsigned short>& changedBits)
{
    std::vector<unsigned> result;
    if (pSeg == nullptr)
        return result;
    boost::lock_guard<SessionGuard> lock(m_guard);
    const DataSegment* pSettingsCopy = m_pPropertyTable->segment(SEG_3000, 0);
    for (size_t i = 0; i < changedBits.size(); ++i) {
        if (changedBits[i] == 0)
            continue;
        // changedBits never reaches past register 0xFFFF.
        const unsigned short reg = static_cast<unsigned short>(start + i);
        const std::vector<unsigned> ids = pSeg->getPropertiesInIndexRange(reg, reg);
        for (unsigned int id : ids) {
            PropertyEntry* pE = findEntry(id);
            if (pE == nullptr)
                continue;
            PropertyAddress* pPool = pE->addressPoolForSegment(pSeg);
            if (pPool == nullptr)
                continue;
            const std::vector<unsigned short> regs = pPool->indicies();
            std::vector<unsigned short>::const_reverse_iterator at = std::find(regs.rbegin(), regs.rend(), reg);
            if (at == regs.rend())
                continue;
            const size_t k = static_cast<size_t>(regs.rend() - at) - 1;
            if ((pPool->masks()[k] & changedBits[i]) == 0)
                continue;
            // A setting seen in its second copy is reported by its first.
            if (pE->numAddressPools() > 1 && pSeg == pSettingsCopy)
                continue;
            result.push_back(id);
        }
    }
    return result;
}

bool NorbDevice::syncEquivalentSegmentMemory(const std::vector<unsigned>& properties, const DataSegment* pSeg)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    for (unsigned int id : properties) {
        PropertyEntry* pE = findEntry(id);
        std::vector<unsigned short> values;
        if (pE == nullptr || VELOR_FAILED(getEntryValuesFromSegment(pE, pSeg, values)))
            return false;
        // The registers the words were read from and the property's masks
        // there, in the order of `values`.
        const PropertyAddress* pFrom = pE->addressPoolForSegment(pSeg);
        const std::vector<unsigned short> from = pFrom->indicies();
        const std::vector<unsigned short> fromMasks = pFrom->masks();
        for (unsigned int i = 0; PropertyAddress* pAddrPool = pE->addressPool(i); ++i) {
            const DataSegment* pOther = pAddrPool->segment();
            if (pOther == pSeg || !isEquivalentSegments(pSeg->address(), pOther->address()))
                continue;
            ZUNT_ASSERT(pAddrPool->indicies().size() == values.size());
            const std::vector<unsigned short> regs = pAddrPool->indicies();
            const std::vector<unsigned short> masks = pAddrPool->masks();
            for (size_t j = 0; j < regs.size(); ++j)
                copyIntoEquivalentRegister(from[j], fromMasks[j], regs[j], masks[j]);
        }
    }
    return true;
}

void NorbDevice::copyIntoEquivalentRegister(unsigned short from, unsigned short fromMask, unsigned short to,
                                            unsigned short toMask)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    // Only the property's own bits: the rest of a shared register holds
    // other values, which this read did not bring.  A copy is no newer than
    // what it is made of: a word of this read is stamped now, one read long
    // ago keeps its age.
    if (!m_segmentMemory.copyBits(from, fromMask, to, toMask))
        return;
    // Writing values and actions: a copy of the whole word supersedes what a
    // write sent there; a copied field replaces only its own bits of it.
    if (toMask == 0xFFFF) {
        forgetWrittenWords(to, 1);
        return;
    }
    unsigned short word = 0;
    m_segmentMemory.getValue(to, word);
    m_writtenWords.takeBits(to, word, toMask);
}

bool NorbDevice::isEquivalentSegments(unsigned short a, unsigned short b)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    const DataSegment* pSettingsCopy = m_pPropertyTable->segment(SEG_3000, 0);
    return m_pPropertyTable->segment(a) != pSettingsCopy && m_pPropertyTable->segment(b) != pSettingsCopy;
}
