// Gathers the transactions of one pool's register ranges into one tree: the
// first range's transaction is the parent, every later one its child.  Each
// serves the entry's own property and refreshes the other properties its
// range lists; the parent serves every property of every range, so that
// one report after success reaches them all.
#pragma once

#include <memory>
#include <vector>

class DeviceTransaction;

class TransactionTreeBuilder {
public:
    explicit TransactionTreeBuilder(unsigned int property);
    ~TransactionTreeBuilder();

    // Adds the transaction of the next range with the ids its segment lists
    // on that range (one per index item, repeats kept).
    void add(std::unique_ptr<DeviceTransaction> transaction, std::vector<unsigned> rangeIds);
    // The parent, owned by the caller; null when nothing was added.
    DeviceTransaction* release();

private:
    TransactionTreeBuilder(const TransactionTreeBuilder&) = delete;
    TransactionTreeBuilder& operator=(const TransactionTreeBuilder&) = delete;

    unsigned int m_property;
    std::vector<unsigned> m_allIds;
    std::unique_ptr<DeviceTransaction> m_parent;
};

// A tree in which `last` goes out only once each of `first` has, in order:
// they become its children (the worker sends a tree's children first and
// skips the parent after a failed one, which then carries the failure), and
// their primary ids join its own, so that the tree's report covers them all.
// None of them may have children of its own: a tree has one level.
std::unique_ptr<DeviceTransaction> chainedTree(std::vector<std::unique_ptr<DeviceTransaction>> first,
                                               std::unique_ptr<DeviceTransaction> last);
