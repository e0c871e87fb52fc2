#include "transactiontree.h"

#include <algorithm>
#include <utility>

#include "norbdevicetransaction.h"

TransactionTreeBuilder::TransactionTreeBuilder(unsigned int property) : m_property(property) {}

TransactionTreeBuilder::~TransactionTreeBuilder() = default;

void TransactionTreeBuilder::add(std::unique_ptr<DeviceTransaction> transaction, std::vector<unsigned> rangeIds)
{
    transaction->setProperties(std::vector<unsigned>(1, m_property));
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
        m_parent->addChild(transaction.get());
        transaction.release();
    }
}

DeviceTransaction* TransactionTreeBuilder::release()
{
    if (m_parent)
        m_parent->setProperties(std::move(m_allIds));
    return m_parent.release();
}
