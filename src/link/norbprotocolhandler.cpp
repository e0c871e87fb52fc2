#include "norbprotocolhandler.h"

#include <algorithm>

#include <boost/thread/lock_types.hpp>

#include "debugprint.h"
#include "hostentryguard.h"
#include "norbdevicetransaction.h"
#include "norbprotocolqueueprocessor.h"
#include "norbsessionbinder.h"
#include "protocollogger.h"
#include "velorresultcodes.h"

namespace {
[[maybe_unused]] const int g_ProtocolDebugLevel = 10;

void deleteTransactions(std::vector<DeviceTransaction*>& transactions)
{
    for (DeviceTransaction* t : transactions)
        delete t;
    transactions.clear();
}
}  // namespace

NorbProtocolHandler::NorbProtocolHandler(const char16_t* protocol, NorbSessionBinder* binder,
                                         LinkClock* clock)
    : m_protocolString(protocol),
      m_TxHandler(nullptr),
      m_TxContext(0),
      m_RxHandler(nullptr),
      m_RxContext(0),
      m_ProcessedSession(nullptr),
      m_ProcessingWaiters(0),
      m_pQueueProcessor(nullptr),
      m_NextTransactionID(1),
      m_pBinder(binder != nullptr ? binder : norbSessionBinder()),
      m_pClock(clock != nullptr ? clock : &steadyLinkClock())
{
}

NorbProtocolHandler::~NorbProtocolHandler()
{
    DebugPrint(5, "~NorbProtocolHandler");
    ProtocolLogger::inst()->message(5, "~NorbProtocolHandler");
    if (m_pQueueProcessor != nullptr) {
        m_pQueueProcessor->stop();
        delete m_pQueueProcessor;
        m_pQueueProcessor = nullptr;
    }
    std::set<VELORBaseDevice*> live;
    {
        boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
        live.swap(m_LiveSessions);
    }
    for (VELORBaseDevice* session : live)
        m_pBinder->detachSession(session);
    // With the worker gone nobody can collect these any more.
    std::vector<DeviceTransaction*> left;
    m_PendingQueue.takeEverything(left);
    m_CompletedQueue.takeEverything(left);
    deleteTransactions(left);
}

const char16_t* NorbProtocolHandler::getProtocolString()
{
    return guardedHostPointer<const char16_t>([this] { return m_protocolString.c_str(); });
}

namespace {
// Installs one direction of the link.  A worker inside a host call or a
// receive step holds the link mutex, so the swap waits for that to end.
template <typename Proc>
unsigned int installLinkFunction(boost::mutex& linkMutex, Proc& slot, unsigned int& contextSlot,
                                 Proc proc, unsigned int context)
{
    return guardedHostCall([&] {
        boost::unique_lock<boost::mutex> lock(linkMutex);
        contextSlot = context;
        slot = proc;
        return 0u;
    });
}
}  // namespace

unsigned int NorbProtocolHandler::setTxHandler(TxHandlerProc proc, unsigned int context)
{
    return installLinkFunction(m_LinkMutex, m_TxHandler, m_TxContext, proc, context);
}

unsigned int NorbProtocolHandler::setRxHandler(RxHandlerProc proc, unsigned int context)
{
    return installLinkFunction(m_LinkMutex, m_RxHandler, m_RxContext, proc, context);
}

unsigned NorbProtocolHandler::WorkerLink::transmit(const unsigned char* bytes, unsigned length)
{
    boost::unique_lock<boost::mutex> lock(m_handler.m_LinkMutex);
    if (m_handler.m_TxHandler == nullptr)
        return VELOR_E_NOT_INITIALIZED;
    return m_handler.m_TxHandler(m_handler.m_TxContext, bytes, length);
}

NorbProtocolHandler::WorkerLink::Installed NorbProtocolHandler::WorkerLink::installed()
{
    boost::unique_lock<boost::mutex> lock(m_handler.m_LinkMutex);
    return {m_handler.m_TxHandler != nullptr, m_handler.m_RxHandler != nullptr};
}

int NorbProtocolHandler::WorkerLink::receiveStep(std::vector<unsigned char>& buffer, unsigned maxStep)
{
    buffer.clear();
    boost::unique_lock<boost::mutex> lock(m_handler.m_LinkMutex);
    RxHandlerProc receive = m_handler.m_RxHandler;
    const unsigned context = m_handler.m_RxContext;
    if (receive == nullptr)
        return static_cast<int>(VELOR_E_NOT_INITIALIZED);
    const int waiting = static_cast<int>(receive(context, nullptr, 0));
    if (waiting < 0)
        return waiting;
    if (waiting == 0)
        return static_cast<int>(VELOR_E_NO_DATA);
    buffer.resize(std::min(static_cast<unsigned>(waiting), maxStep));
    return static_cast<int>(receive(context, buffer.data(), static_cast<unsigned>(buffer.size())));
}

DeviceTransaction* NorbProtocolHandler::WorkerLink::takeNextTransaction(
    const TransactionQueue::TakeHook& onTake)
{
    return m_handler.m_PendingQueue.takeNextTransaction(onTake);
}

VELORBaseDevice* NorbProtocolHandler::buildDevice(const char16_t* name, const char16_t* options,
                                                  DeviceSessionOpenFlags flags)
{
    return guardedHostPointer<VELORBaseDevice>(
        [&] { return buildDeviceUnguarded(name, options, flags); });
}

VELORBaseDevice* NorbProtocolHandler::buildDeviceUnguarded(const char16_t* name,
                                                           const char16_t* options,
                                                           DeviceSessionOpenFlags flags)
{
    if (m_pBinder == nullptr)
        return nullptr;
    VELORBaseDevice* device = m_pBinder->createSession(this, name, options, flags);
    if (device == nullptr)
        return nullptr;
    try {
        const unsigned short slave = m_pBinder->slaveAddress(device);
        // The worker comes first: a session that could not be served must
        // not be registered, nor displace the session it would replace.
        if (m_pQueueProcessor == nullptr) {
            ProtocolLogger::inst()->message(5, "Creating transaction queue processor");
            m_pQueueProcessor = new ProtocolQueueProcessor(this);
        }
        boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
        auto found = m_Devices.find(slave);
        if (found != m_Devices.end()) {
            ProtocolLogger::inst()->message(1, "Creating device with an already used slave address");
            found->second = device;
        } else {
            m_Devices.emplace(slave, device);
        }
        m_LiveSessions.insert(device);
    } catch (...) {
        delete device;
        throw;
    }
    return device;
}

unsigned int NorbProtocolHandler::destroyDevice(VELORBaseDevice* device)
{
    return guardedHostCall([&] { return destroyDeviceUnguarded(device); });
}

unsigned int NorbProtocolHandler::destroyDeviceUnguarded(VELORBaseDevice* device)
{
    ProtocolLogger::inst()->message(9, "Destroying device");
    unsigned int result = unregisterDevice(device);
    if (result != 0)
        return result;
    delete device;
    return 0;
}

void NorbProtocolHandler::sessionGone(VELORBaseDevice* device)
{
    {
        boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
        m_LiveSessions.erase(device);
    }
    if (isWorkerThread()) {
        leaveWithoutWaiting(device);
        return;
    }
    unregisterDevice(device);
    // A session replaced under its slave address is not registered, so the
    // purge of its slave does not happen: its reads stay queued for the
    // session that replaced it.  Its writes whose data is made from its own
    // register memory when they are sent must go with it.  Nor does the wait
    // for the worker on its slave: the worker may have looked it up before
    // the replacement and be processing it now, and that processing may
    // queue more such writes (the copy of a changed generator mode's
    // settings), so they are taken out again once it is over.  No new
    // processing of the session can start once it is erased or replaced.
    do {
        purgePayloadsOf(device);
    } while (waitWhileProcessing(device));
}

bool NorbProtocolHandler::waitWhileProcessing(const VELORBaseDevice* device)
{
    boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
    bool waited = false;
    ++m_ProcessingWaiters;
    while (device != nullptr && m_ProcessedSession == device) {
        waited = true;
        m_ProcessingEnded.wait(lock);
    }
    --m_ProcessingWaiters;
    return waited;
}

void NorbProtocolHandler::purgePayloadsOf(VELORBaseDevice* device)
{
    // On the worker the wait could never end (see unregisterDevice).
    if (isWorkerThread())
        return;
    std::vector<DeviceTransaction*> purged;
    bool serving = false;
    // Checked in the hold in which they are taken out, as for a slave.
    m_PendingQueue.takeIf([device](const DeviceTransaction* t) { return t->payloadSession() == device; },
                          purged, [&] {
                              serving = m_pQueueProcessor != nullptr &&
                                        m_pQueueProcessor->isServingPayloadsOf(device);
                          });
    deleteTransactions(purged);
    if (serving)
        m_pQueueProcessor->waitWhileServingPayloadsOf(device);
}

void NorbProtocolHandler::leaveWithoutWaiting(VELORBaseDevice* device)
{
    // The host deleted the session from inside one of its link functions,
    // on the worker thread: waiting for the worker would never end, and
    // there is nothing to wait for, since this thread is the worker and is
    // in no processing.  Everything queued of the session goes now; what the
    // worker holds of it, it drops itself.
    unsigned short slave = 0;
    const bool registered = eraseRegistration(device, slave);
    std::vector<DeviceTransaction*> purged;
    if (registered)
        m_PendingQueue.takeAll(slave, purged);
    m_PendingQueue.takeIf([device](const DeviceTransaction* t) { return t->payloadSession() == device; },
                          purged, [] {});
    deleteTransactions(purged);
    if (registered)
        purgeCompletedOf(slave);
    m_pQueueProcessor->dropServedTransactionOf(registered ? static_cast<int>(slave) : -1, device);
}

unsigned int NorbProtocolHandler::unregisterDevice(VELORBaseDevice* device)
{
    // From inside a link function or a session's processing the wait for
    // the worker could never end.
    if (isWorkerThread())
        return VELOR_E_UNEXPECTED;

    unsigned short slave = 0;
    // Erased first: from here on no new processing of the session starts.
    if (!eraseRegistration(device, slave))
        return VELOR_E_UNKNOWN_DEVICE;
    purgePendingOf(slave);
    purgeCompletedOf(slave);
    return 0;
}

bool NorbProtocolHandler::eraseRegistration(VELORBaseDevice* device, unsigned short& slave)
{
    boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
    auto it = m_Devices.begin();
    while (it != m_Devices.end() && it->second != device)
        ++it;
    if (it == m_Devices.end())
        return false;
    slave = it->first;
    m_Devices.erase(it);
    return true;
}

void NorbProtocolHandler::purgeCompletedOf(unsigned short slave)
{
    if (!isTransactionReady(slave))
        return;
    ProtocolLogger::inst()->message(9, "Purging transactions");
    std::vector<DeviceTransaction*> completed;
    getCompletedTransactions(slave, completed);
    deleteTransactions(completed);
}

void NorbProtocolHandler::purgePendingOf(unsigned short slave)
{
    for (;;) {
        std::vector<DeviceTransaction*> purged;
        bool serving = false;
        // Whether the worker is on the slave is read in the same hold of the
        // queue's mutex in which its pending transactions are taken out, and
        // the worker records the slave in the hold in which it takes: so when
        // it is not serving the slave now, it can never reach one of its
        // transactions later.
        m_PendingQueue.takeAll(slave, purged, [&] {
            serving = m_pQueueProcessor != nullptr && m_pQueueProcessor->isServing(slave);
        });
        deleteTransactions(purged);
        if (!serving)
            return;
        // The session's processing of that transaction may queue follow-ups;
        // the next round takes them out.
        m_pQueueProcessor->waitWhileServing(slave);
    }
}

unsigned int NorbProtocolHandler::addTransaction(DeviceTransaction* transaction, bool urgent)
{
    unsigned int id;
    {
        boost::unique_lock<boost::mutex> lock(m_TransactionIDMutex);
        if (m_NextTransactionID == 0)
            m_NextTransactionID = 1;
        id = m_NextTransactionID++;
    }
    transaction->setTransactionID(id);
    // The host's writes of one register reach the controller in the order
    // it made them, whatever their priorities.
    m_PendingQueue.enqueueInWriteOrder(transaction, urgent);
    return id;
}

void NorbProtocolHandler::addCompletedTransaction(DeviceTransaction* transaction)
{
    // Read before the hand-over: once queued, the transaction may be taken
    // and deleted by another thread.
    const unsigned short slave = transaction->slaveAddress();
    m_CompletedQueue.enqueue(transaction, false);
    VELORBaseDevice* device = beginProcessingOf(slave);
    if (device == nullptr)
        return;
    // The worker catches what the processing throws; a delete waiting for
    // the record must still be woken.
    try {
        m_pBinder->processRecievedTransactions(device);
    } catch (...) {
        endProcessing(slave, device);
        throw;
    }
    endProcessing(slave, device);
}

VELORBaseDevice* NorbProtocolHandler::beginProcessingOf(unsigned short slave)
{
    boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
    m_ProcessedSession = registeredAt(slave);
    return m_ProcessedSession;
}

void NorbProtocolHandler::endProcessing(unsigned short slave, const VELORBaseDevice* device)
{
    bool waited = false;
    bool orphaned = false;
    bool replaced = false;
    {
        boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
        m_ProcessedSession = nullptr;
        // Only the delete of this very session waits for its processing.
        waited = m_ProcessingWaiters > 0;
        const VELORBaseDevice* registered = registeredAt(slave);
        orphaned = registered == nullptr;
        replaced = registered != device;
    }
    // The session was deleted while it was processed: what the processing
    // queued meanwhile (the copy of a changed generator mode's settings, say)
    // goes with it here, before the worker can take any of it; the delete
    // that waits for the worker would only find it taken.  A replaced one
    // keeps its reads for the session that replaced it; only the writes made
    // from its own memory go.
    std::vector<DeviceTransaction*> purged;
    if (orphaned)
        m_PendingQueue.takeAll(slave, purged);
    else if (replaced && waited)
        m_PendingQueue.takeIf([device](const DeviceTransaction* t) { return t->payloadSession() == device; },
                              purged, TransactionQueue::LockedHook());
    deleteTransactions(purged);
    // Nearly always nobody waits: no notification on every exchange.
    if (waited)
        m_ProcessingEnded.notify_all();
}

bool NorbProtocolHandler::getCompletedTransactions(unsigned short slave,
                                                   std::vector<DeviceTransaction*>& out)
{
    m_CompletedQueue.takeAll(slave, out);
    return true;
}

bool NorbProtocolHandler::isTransactionReady(unsigned short slave)
{
    return m_CompletedQueue.isSlaveInQueue(slave);
}

bool NorbProtocolHandler::isPropertyInPendingQueue(unsigned short slave, const unsigned int& property)
{
    return m_PendingQueue.isPropertyInQueue(slave, property);
}

bool NorbProtocolHandler::promoteTransactionProperty(unsigned short slave, unsigned int property)
{
    return m_PendingQueue.promoteToPrimaryProperty(slave, property);
}

VELORBaseDevice* NorbProtocolHandler::getDeviceBySlaveAddress(unsigned short slave)
{
    boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
    return registeredAt(slave);
}

VELORBaseDevice* NorbProtocolHandler::registeredAt(unsigned short slave) const
{
    auto found = m_Devices.find(slave);
    return found != m_Devices.end() ? found->second : nullptr;
}

bool NorbProtocolHandler::isWorkerThread() const
{
    return m_pQueueProcessor != nullptr && m_pQueueProcessor->isWorkerThread();
}

void NorbProtocolHandler::beginDetach()
{
    if (m_pQueueProcessor != nullptr)
        m_pQueueProcessor->abandonLink();
}

bool NorbProtocolHandler::finishDetach(LinkClock::TimePoint deadline)
{
    return m_pQueueProcessor == nullptr || m_pQueueProcessor->joinUntil(deadline);
}

unsigned NorbProtocolHandler::deletesWaitingForProcessing()
{
    boost::unique_lock<boost::mutex> lock(m_DevicesMutex);
    return m_ProcessingWaiters;
}

void NorbProtocolHandler::presetNextTransactionID(unsigned int id)
{
    boost::unique_lock<boost::mutex> lock(m_TransactionIDMutex);
    m_NextTransactionID = id;
}
