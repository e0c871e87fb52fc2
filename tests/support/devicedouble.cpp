/*
 * Stands in for a device session so that tests can watch and steer what happens on the handler's
 * worker thread. The binder creates a double for a handler and forwards processing calls to it;
 * each processing runs the test's hook, then moves finished transactions from the handler into the
 * double's own list, where a waiting test thread finds them. The gate is built on that hook and
 * blocks the worker inside one processing until the test opens it. State shared between the
 * threads is read and changed under each object's own mutex.
 */
#include "devicedouble.h"

#include <chrono>
#include <stdexcept>

#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "u16string.h"
#include "velorresultcodes.h"

DeviceDouble::DeviceDouble(DeviceDoubleBinder* binder, NorbProtocolHandler* handler,
                           unsigned short slave, const char16_t* name, const char16_t* options,
                           DeviceSessionOpenFlags flags)
    : m_binder(binder),
      m_handler(handler),
      m_slave(slave),
      m_name(name != nullptr ? name : u""),
      m_options(options != nullptr ? options : u""),
      m_flags(flags)
{
}

DeviceDouble::~DeviceDouble()
{
    // Transactions handed out by releaseCollected have left the list, so they are not deleted a
    // second time here.
    for (DeviceTransaction* t : m_collected)
        delete t;
    // The binder is called back here, so it must outlive the doubles it made.
    if (m_binder != nullptr)
        m_binder->noteDeleted();
}

const char16_t* DeviceDouble::getDeviceName() { return m_name.c_str(); }
void DeviceDouble::setDeviceName(const char16_t* name, unsigned int length)
{
    m_name.assign(name, u16nlen(name, length));
}
const char16_t* DeviceDouble::getProtoOptions() { return m_options.c_str(); }
DeviceSessionOpenFlags DeviceDouble::getCreationFlags() { return m_flags; }
unsigned int DeviceDouble::clearPropertyCache(unsigned int) { return 0; }
unsigned int DeviceDouble::getNumProperties(unsigned int* count)
{
    *count = 0;
    return 0;
}
unsigned int DeviceDouble::getPropertyList(unsigned int*, unsigned int) { return 0; }
unsigned int DeviceDouble::getNumAspects(unsigned int, unsigned int*)
{
    return VELOR_E_UNKNOWN_PROPERTY;
}
unsigned int DeviceDouble::getAspectList(unsigned int, unsigned int*, unsigned int)
{
    return VELOR_E_UNKNOWN_PROPERTY;
}
unsigned int DeviceDouble::getPropertyAspect(unsigned int, unsigned int, VelorVariant*,
                                             GetSetDevicePropertyFlags)
{
    return VELOR_E_UNKNOWN_PROPERTY;
}
unsigned int DeviceDouble::setPropertyAspect(unsigned int, unsigned int, VelorVariant*,
                                             GetSetDevicePropertyFlags)
{
    return VELOR_E_UNKNOWN_PROPERTY;
}
VELORProtocolHandlerInterface* DeviceDouble::getParentProtocol() { return m_handler; }
unsigned int DeviceDouble::pollUpdatedProperties(unsigned int*, unsigned int*, unsigned int)
{
    return 0;
}

bool DeviceDouble::processRecievedTransactions()
{
    // Both settings are copied under the lock and used after it is released: a hook may then call
    // the locking methods of this double, such as collected(), without deadlocking. A hook that
    // calls setCollecting changes the next processing, not this one.
    std::function<void(DeviceDouble&)> hook;
    bool collecting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_processings;
        m_processingThread = std::this_thread::get_id();
        hook = m_onProcess;
        collecting = m_collecting;
    }
    if (hook)
        hook(*this);
    if (!collecting || !m_handler->isTransactionReady(m_slave))
        return false;
    std::vector<DeviceTransaction*> taken;
    m_handler->getCompletedTransactions(m_slave, taken);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_collected.insert(m_collected.end(), taken.begin(), taken.end());
        // With a test waiting for 3, the collections that bring the list to 1 and 2 wake nobody
        // and the one that reaches 3 does. When nobody waits, m_awaited is 0 and the notify has no
        // effect.
        wake = m_collected.size() >= m_awaited;
    }
    if (wake)
        m_changed.notify_all();
    return true;
}

void DeviceDouble::setOnProcess(std::function<void(DeviceDouble&)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onProcess = std::move(hook);
}

void DeviceDouble::setCollecting(bool collecting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_collecting = collecting;
}

bool DeviceDouble::waitForCollected(size_t count, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Set under the lock that collecting also takes, so no arrival slips between the check and the
    // sleep. The field holds one count, which allows one waiting thread at a time. Enough
    // transactions already collected return true at once; a timeout returns false.
    m_awaited = count;
    const bool reached = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [&] { return m_collected.size() >= count; });
    m_awaited = 0;
    return reached;
}

std::vector<DeviceTransaction*> DeviceDouble::collected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_collected;
}

std::vector<DeviceTransaction*> DeviceDouble::releaseCollected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DeviceTransaction*> released;
    // The swap leaves the list empty, so later waits count from zero again.
    released.swap(m_collected);
    return released;
}

unsigned DeviceDouble::processings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_processings;
}

std::thread::id DeviceDouble::processingThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_processingThread;
}

void ProcessingGate::install(DeviceDouble* device, std::function<void(DeviceDouble&)> afterOpen)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_afterOpen = std::move(afterOpen);
    }
    // The hook keeps a pointer to this gate, which must live as long as the device may still
    // process.
    device->setOnProcess([this](DeviceDouble& d) { pass(d); });
}

void ProcessingGate::pass(DeviceDouble& device)
{
    std::function<void(DeviceDouble&)> afterOpen;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A gate holds once: later processings return here and skip afterOpen too.
        if (m_used)
            return;
        m_used = true;
        m_held = true;
        m_changed.notify_all();
        // Waiting releases the mutex, which lets waitUntilHeld and open get in. If open came
        // first, m_open is already true and the worker passes without stopping.
        m_changed.wait(lock, [this] { return m_open; });
        afterOpen = m_afterOpen;
    }
    if (afterOpen)
        afterOpen(device);
}

void ProcessingGate::waitUntilHeld()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held; });
}

void ProcessingGate::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

VELORBaseDevice* DeviceDoubleBinder::createSession(NorbProtocolHandler* handler,
                                                   const char16_t* name, const char16_t* options,
                                                   DeviceSessionOpenFlags flags)
{
    // Null options give address 0. The cast keeps the low 16 bits, so a parsed 65537 becomes 1.
    const unsigned short slave =
        options != nullptr ? static_cast<unsigned short>(u16tol(options, nullptr)) : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_created;
    }
    return new DeviceDouble(this, handler, slave, name, options, flags);
}

unsigned short DeviceDoubleBinder::slaveAddress(VELORBaseDevice* session)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failNext) {
            // Cleared before the throw, so one request fails one call and the next succeeds.
            m_failNext = false;
            throw std::runtime_error("registration refused");
        }
    }
    // The cast relies on the session having come from createSession.
    return static_cast<DeviceDouble*>(session)->slaveAddress();
}

void DeviceDoubleBinder::processRecievedTransactions(VELORBaseDevice* session)
{
    static_cast<DeviceDouble*>(session)->processRecievedTransactions();
}

unsigned DeviceDoubleBinder::created() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_created;
}

unsigned DeviceDoubleBinder::deleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deleted;
}

void DeviceDoubleBinder::noteDeleted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_deleted;
}
