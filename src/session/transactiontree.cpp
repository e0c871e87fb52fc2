/*
 * Builds one-level transaction trees whose parent reports for the whole tree. The builder gathers
 * ids on each add and gives them to the parent only on release; chainedTree merges the ids its
 * transactions already carry.
 */
#include "transactiontree.h"

#include <algorithm>
#include <utility>

#include "fatalassert.h"
#include "norbdevicetransaction.h"

TransactionTreeBuilder::TransactionTreeBuilder(unsigned int property) : m_property(property) {}

TransactionTreeBuilder::~TransactionTreeBuilder() = default;

void TransactionTreeBuilder::add(std::unique_ptr<DeviceTransaction> transaction, std::vector<unsigned> rangeIds)
{
    transaction->setProperties(std::vector<unsigned>(1, m_property));
    // Runs before the erase below: with property 7 and ids 7, 7, 9, this list gains all three,
    // while 7, 9 remain as refreshed ones.
    m_allIds.insert(m_allIds.end(), rangeIds.begin(), rangeIds.end());
    // Only the first occurrence goes: a property with several registers in
    // the range stays among the refreshed ones.
    std::vector<unsigned>::iterator own = std::find(rangeIds.begin(), rangeIds.end(), m_property);
    if (own != rangeIds.end())
        rangeIds.erase(own);
    transaction->setIncidentalProperties(std::move(rangeIds));
    if (!m_parent) {
        m_parent = std::move(transaction);
    } else {
        // The unique_ptr keeps ownership until addChild has returned, in case it throws.
        m_parent->addChild(transaction.get());
        transaction.release();
    }
}

DeviceTransaction* TransactionTreeBuilder::release()
{
    // Replaces the single id that add gave the parent, once no further range can contribute.
    if (m_parent)
        m_parent->setProperties(std::move(m_allIds));
    return m_parent.release();
}

std::unique_ptr<DeviceTransaction> chainedTree(std::vector<std::unique_ptr<DeviceTransaction>> first,
                                               std::unique_ptr<DeviceTransaction> last)
{
    ZUNT_ASSERT(last->childCount() == 0);
    // The parent's own ids stay ahead of its children's.
    std::vector<unsigned> ids = last->getProperties();
    for (std::unique_ptr<DeviceTransaction>& t : first) {
        ZUNT_ASSERT(t->childCount() == 0);
        ids.insert(ids.end(), t->getProperties().begin(), t->getProperties().end());
        last->addChild(t.release());
    }
    last->setProperties(std::move(ids));
    return last;
}
