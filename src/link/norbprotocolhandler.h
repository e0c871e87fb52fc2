// The protocol handler of "TORVA": one per link of the host.  It holds the
// host's transmit and receive functions, the device sessions built on it
// (keyed by slave address), the pending and completed transaction queues,
// the transaction-id counter and the one link worker.  Sessions hand it new
// transactions; the worker hands it finished ones, which it passes back to
// the session of their slave address.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "linkclock.h"
#include "norbtransactionqueue.h"
#include "velorprotocolhandlerinterface.h"

class DeviceTransaction;
class NorbSessionBinder;
class ProtocolQueueProcessor;

class NorbProtocolHandler : public VELORProtocolHandlerInterface {
public:
    // `binder` makes the sessions and `clock` times the worker; null gives the
    // binder new handlers use (norbSessionBinder: the library's own sessions
    // once the plugin object has installed them) and the platform's steady
    // clock.
    explicit NorbProtocolHandler(const char16_t* protocol, NorbSessionBinder* binder = nullptr,
                                 LinkClock* clock = nullptr);
    // Stops and joins the worker.  Deletes no session, but detaches every
    // session it built that still lives, so that none calls it afterwards;
    // deletes the transactions left in either queue, which nobody can
    // collect any more.
    ~NorbProtocolHandler() override;

    // The host's interface.  None of them lets an exception out.
    const char16_t* getProtocolString() override;
    unsigned int setTxHandler(TxHandlerProc proc, unsigned int context) override;
    unsigned int setRxHandler(RxHandlerProc proc, unsigned int context) override;
    VELORBaseDevice* buildDevice(const char16_t* name, const char16_t* options,
                                 DeviceSessionOpenFlags flags) override;
    unsigned int destroyDevice(VELORBaseDevice* device) override;

    // For the sessions and the worker.
    // Numbers the transaction (1 to 0xFFFFFFFF, then 1 again) and queues it;
    // `urgent` gives it the urgent priority.  A write the host asked for
    // first raises the earlier pending writes of its registers that it would
    // overtake (TransactionQueue::enqueueInWriteOrder).  Returns the id.
    unsigned int addTransaction(DeviceTransaction* transaction, bool urgent);
    // Worker thread only: files an executed transaction and runs its
    // session's processing, recorded as running for as long as it does.
    void addCompletedTransaction(DeviceTransaction* transaction);
    // Moves every completed transaction of `slave` to the back of `out`.
    bool getCompletedTransactions(unsigned short slave, std::vector<DeviceTransaction*>& out);
    bool isTransactionReady(unsigned short slave);
    bool isPropertyInPendingQueue(unsigned short slave, const unsigned int& property);
    bool promoteTransactionProperty(unsigned short slave, unsigned int property);
    VELORBaseDevice* getDeviceBySlaveAddress(unsigned short slave);
    // A session built here is being deleted (by destroyDevice or directly by
    // the host): forgets it and, while it is still registered, does what
    // destroyDevice does but the delete; registered or replaced, waits while
    // the worker runs a processing of the session that it looked up before
    // the session was erased or replaced, and takes out the pending writes
    // whose data would be made from its memory, those that processing
    // queued included.  So nothing reaches it afterwards.  Deleted from
    // inside a link function (on the worker) it does the same without
    // waiting, and the worker ends the session's transaction in flight.
    void sessionGone(VELORBaseDevice* device);

    // What the worker uses of its handler, and nothing more: the host's link
    // functions, each call under the link mutex, and the next pending
    // transaction.  The worker hands finished transactions back through
    // addCompletedTransaction.
    class WorkerLink {
    public:
        explicit WorkerLink(NorbProtocolHandler& handler) : m_handler(handler) {}
        // The host's transmit function; VELOR_E_NOT_INITIALIZED when none is
        // set.  Otherwise its result as it stands (a count or a failure).
        unsigned transmit(const unsigned char* bytes, unsigned length);
        // Which of the host's link functions are set, read in one hold of
        // the link mutex.  Without a transmit function nothing goes out and
        // the receive side is left alone; without a receive function no
        // reply could be read, so nothing goes out either.
        struct Installed {
            bool transmit;
            bool receive;
        };
        Installed installed();
        // One receive step: the host's waiting count and, when something is
        // waiting, a read of at most `maxStep` bytes into `buffer`, both in
        // one hold of the link mutex so that the host cannot swap its
        // functions in between.  Returns the host's read result, the count
        // query's failure, VELOR_E_NO_DATA when nothing waits, or
        // VELOR_E_NOT_INITIALIZED when no receive function is set.
        int receiveStep(std::vector<unsigned char>& buffer, unsigned maxStep);
        // The pending transaction of highest priority, waiting at most the
        // queue's idle time; null when none came.
        DeviceTransaction* takeNextTransaction(const TransactionQueue::TakeHook& onTake);
        LinkClock& clock() { return *m_handler.m_pClock; }

    private:
        NorbProtocolHandler& m_handler;
    };

    // For the plugin object.
    bool isWorkerThread() const;
    // Process detach: makes the worker fail every exchange at once without
    // calling the host, and stop after its current transaction.
    void beginDetach();
    // Waits for the worker to end until `deadline`; false when it did not,
    // in which case the handler must be leaked, not deleted.
    bool finishDetach(LinkClock::TimePoint deadline);

protected:
    // Where the id counter stands; lets a test reach the wrap-around.
    void presetNextTransactionID(unsigned int id);
    // The worker, null until the first session is built.
    ProtocolQueueProcessor* queueProcessor() const { return m_pQueueProcessor; }
    // What waits for the worker; lets a test look at what a session queued.
    TransactionQueue& pendingQueue() { return m_PendingQueue; }
    // How many deletes wait for the worker's processing of their session;
    // lets a test act while a delete is known to wait.
    unsigned deletesWaitingForProcessing();

private:
    NorbProtocolHandler(const NorbProtocolHandler&) = delete;
    NorbProtocolHandler& operator=(const NorbProtocolHandler&) = delete;

    VELORBaseDevice* buildDeviceUnguarded(const char16_t* name, const char16_t* options,
                                          DeviceSessionOpenFlags flags);
    unsigned int destroyDeviceUnguarded(VELORBaseDevice* device);
    // destroyDevice without the log line and the delete.
    unsigned int unregisterDevice(VELORBaseDevice* device);
    // sessionGone on the worker thread.
    void leaveWithoutWaiting(VELORBaseDevice* device);
    // Erases the session's entry in the map; false when it has none.
    bool eraseRegistration(VELORBaseDevice* device, unsigned short& slave);
    // Deletes the finished transactions of `slave` that wait for collection.
    void purgeCompletedOf(unsigned short slave);
    // Takes the departing slave's pending transactions out until the worker
    // is neither on that slave nor can reach one of its transactions.
    void purgePendingOf(unsigned short slave);
    // Takes out the pending transactions whose payload builders read from
    // the departing session, and waits while the worker is on one.
    void purgePayloadsOf(VELORBaseDevice* device);
    // The session registered under `slave`, or null; m_DevicesMutex held.
    VELORBaseDevice* registeredAt(unsigned short slave) const;
    // Worker: looks up the session of `slave` and records it as processed,
    // in one hold; null (and nothing recorded) when the slave has none.
    VELORBaseDevice* beginProcessingOf(unsigned short slave);
    // Worker: the processing of `slave`'s session `device` is over,
    // whichever way it ended.  When no session is registered there any more
    // (it was deleted while it was processed), the slave's pending
    // transactions go too; when it was replaced and its delete waits, the
    // writes made from its memory.
    void endProcessing(unsigned short slave, const VELORBaseDevice* device);
    // Returns once the worker does not process `device`; true when it had
    // to wait.
    bool waitWhileProcessing(const VELORBaseDevice* device);

    std::u16string m_protocolString;
    boost::mutex m_LinkMutex;
    TxHandlerProc m_TxHandler;
    unsigned int m_TxContext;
    RxHandlerProc m_RxHandler;
    unsigned int m_RxContext;
    TransactionQueue m_PendingQueue;
    TransactionQueue m_CompletedQueue;
    // Guarded by m_DevicesMutex, held only for lookup, insert and erase and
    // for the processing record: never while a session's processing runs or
    // destroyDevice waits, and released while a delete waits for the record
    // to change.
    std::map<unsigned short, VELORBaseDevice*> m_Devices;
    // Every session built here and not yet deleted, replaced ones included.
    std::set<VELORBaseDevice*> m_LiveSessions;
    boost::mutex m_DevicesMutex;
    // The session whose processing the worker runs, null between them.  Set
    // in the hold in which the worker looks the session up: a session erased
    // or replaced before that lookup is never processed, and a delete of one
    // looked up before waits on m_ProcessingEnded until the record is
    // cleared.
    VELORBaseDevice* m_ProcessedSession;
    // Deletes waiting on m_ProcessingEnded; the worker notifies only then.
    unsigned m_ProcessingWaiters;
    boost::condition_variable m_ProcessingEnded;
    ProtocolQueueProcessor* m_pQueueProcessor;
    unsigned int m_NextTransactionID;
    boost::mutex m_TransactionIDMutex;
    NorbSessionBinder* m_pBinder;
    LinkClock* m_pClock;
};
