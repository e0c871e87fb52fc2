// Read transactions: one Modbus read per register range of a pool, each
// widened to its segment's read block so that one reply also refreshes the
// neighbouring properties, the first range the parent, the others its
// children.
#include "norbdevice.h"

#include <memory>

#include <boost/thread/lock_guard.hpp>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "transactiontree.h"

DeviceTransaction* NorbDevice::buildTransaction(PropertyEntry* pPE, unsigned int pool)
{
    ZUNT_ASSERT(pPE);
    boost::lock_guard<SessionGuard> lock(m_guard);
    // Callers leave before this once the handler has gone.
    ZUNT_ASSERT(m_pProtocol);
    try {
        const std::vector<PropertyEntry::QueryRange> ranges = pPE->determineQueryRanges(pool, false);
        if (ranges.empty())
            return nullptr;
        const DataSegment* pSeg = pPE->addressPool(pool)->segment();
        TransactionTreeBuilder tree(pPE->property());
        for (const PropertyEntry::QueryRange& range : ranges) {
            unsigned short first = range.start;
            unsigned short last = range.finish;
            pSeg->adjustToPreferredRange(first, last);
            std::unique_ptr<DeviceTransaction> t(new DeviceTransaction(
                DeviceTransaction::Read, getSlaveAddress(), first, static_cast<unsigned short>(last - first + 1)));
            t->setPriority(pPE->priority());
            tree.add(std::move(t), pSeg->getPropertiesInIndexRange(first, last));
        }
        return tree.release();
    } catch (...) {
        return nullptr;
    }
}
