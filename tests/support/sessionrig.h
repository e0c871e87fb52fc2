// A device session over a small table of its own (without rows: over the
// controller's whole map), on a handler that never gets a worker: whatever a
// get queues stays in the pending queue, where a test takes it out, answers
// it from a register image the way the worker would after a good exchange,
// and hands it back for processing, all on the test's own thread.  The
// session's clock is a ManualClock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "manualclock.h"
#include "norbdevice.h"
#include "norbprotocolhandler.h"
#include "propertytabledescriptions.h"

class DeviceTransaction;
class PropertyTable;

// The handler's pending queue, which the host never sees.
class PendingQueueProbe : public NorbProtocolHandler {
public:
    PendingQueueProbe() : NorbProtocolHandler(u"TORVA") {}
    using NorbProtocolHandler::pendingQueue;
};

// Pending transactions taken out of the queue; deleted with the list unless
// handed back.
class TakenTransactions {
public:
    TakenTransactions() = default;
    TakenTransactions(TakenTransactions&&) = default;
    TakenTransactions& operator=(TakenTransactions&&) = default;
    ~TakenTransactions();

    std::vector<DeviceTransaction*>& list() { return m_list; }
    size_t size() const { return m_list.size(); }
    DeviceTransaction* operator[](size_t i) const { return m_list[i]; }
    // Gives up ownership of every transaction.
    std::vector<DeviceTransaction*> release();

private:
    std::vector<DeviceTransaction*> m_list;
};

class SessionRig {
public:
    // Makes the session, for tests that need a session of their own class.
    typedef std::function<NorbDevice*(NorbProtocolHandler*, const NorbDevice::TableRows&)> Factory;

    explicit SessionRig(const NorbDevice::TableRows& rows, const char16_t* options = u"1");
    SessionRig(const NorbDevice::TableRows& rows, const Factory& factory);
    ~SessionRig();

    NorbDevice& device() { return *m_device; }
    PendingQueueProbe& handler() { return m_handler; }
    ManualClock& clock() { return m_clock; }
    unsigned short slave() const { return m_device->getSlaveAddress(); }

    // Register words as the controller holds them.
    void setRegisters(unsigned short start, const std::vector<unsigned short>& words);

    // Every pending transaction of the session's slave, in queue order.
    TakenTransactions takePending();
    // Fills the transaction and its children with the image's words, as the
    // worker does after a good exchange.
    void answer(DeviceTransaction* pTrans);
    // Files the transactions as finished and runs the session's processing,
    // which deletes them.
    void finish(TakenTransactions& taken);
    // Answers and finishes everything pending.
    void serveAll();

    // One request the worker would have sent: a read, or a write with the
    // words it carried.
    struct Sent {
        bool read;
        unsigned short start;
        std::vector<unsigned short> words;
        bool operator==(const Sent& o) const { return read == o.read && start == o.start && words == o.words; }
    };
    // What an exchange ends with: 0 answers a read from the image and
    // confirms a write; anything else is its failure.
    typedef std::function<unsigned(const DeviceTransaction&)> Outcome;
    // Serves everything pending as the worker does, until nothing is left
    // (what a processing queues included): one transaction at a time, by
    // priority, each processed before the next is taken; its children first,
    // in order, a failed one ending the run with its result; a request that
    // cannot be built (a write without its data) is not sent and fails with
    // the builder's result.  Returns the requests sent, in order.
    std::vector<Sent> serveInTurn(const Outcome& outcome);

    // Reports taken by one poll.
    std::vector<std::pair<unsigned, unsigned>> poll(unsigned max = 64);

    // A get of the value aspect.
    unsigned get(unsigned property, VelorVariant& value, GetSetDevicePropertyFlags flags = 0);

private:
    PendingQueueProbe m_handler;
    ManualClock m_clock;
    std::map<unsigned short, unsigned short> m_image;
    std::unique_ptr<NorbDevice> m_device;
};

// Lays down a plain row and returns the table's entry, for the rows a test
// needs: id, access, default type and lifetime; pools are added on the
// result.
PropertyEntry* addTestRow(PropertyTable& table, unsigned property, ReadPerm perm = RW,
                          VelorVariantType defaultType = VVT_UINT16, unsigned lifetime = 3000);
