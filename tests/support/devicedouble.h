// A stand-in for the device session, for tests of the link engine: it
// collects its finished transactions from the handler the way a session
// does, keeps them (and deletes them with itself), and lets a test wait for
// them or act inside the processing on the worker thread.  The binder makes
// such doubles for a handler, with the slave address read from the options.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norbsessionbinder.h"
#include "velorbasedevice.h"

class DeviceTransaction;
class DeviceDoubleBinder;
class NorbProtocolHandler;

class DeviceDouble : public VELORBaseDevice {
public:
    DeviceDouble(DeviceDoubleBinder* binder, NorbProtocolHandler* handler, unsigned short slave,
                 const char16_t* name, const char16_t* options, DeviceSessionOpenFlags flags);
    ~DeviceDouble() override;

    const char16_t* getDeviceName() override;
    void setDeviceName(const char16_t* name, unsigned int length) override;
    const char16_t* getProtoOptions() override;
    DeviceSessionOpenFlags getCreationFlags() override;
    unsigned int clearPropertyCache(unsigned int) override;
    unsigned int getNumProperties(unsigned int* count) override;
    unsigned int getPropertyList(unsigned int*, unsigned int) override;
    unsigned int getNumAspects(unsigned int, unsigned int*) override;
    unsigned int getAspectList(unsigned int, unsigned int*, unsigned int) override;
    unsigned int getPropertyAspect(unsigned int, unsigned int, VelorVariant*,
                                   GetSetDevicePropertyFlags) override;
    unsigned int setPropertyAspect(unsigned int, unsigned int, VelorVariant*,
                                   GetSetDevicePropertyFlags) override;
    VELORProtocolHandlerInterface* getParentProtocol() override;
    unsigned int pollUpdatedProperties(unsigned int*, unsigned int*, unsigned int) override;

    // What the handler calls on the worker thread.
    bool processRecievedTransactions();

    unsigned short slaveAddress() const { return m_slave; }
    NorbProtocolHandler* handler() const { return m_handler; }

    // Runs inside each processing, on the worker thread, before collecting.
    void setOnProcess(std::function<void(DeviceDouble&)> hook);
    // False: the processing leaves the finished transactions where they are.
    void setCollecting(bool collecting);
    // Waits (real time) until `count` transactions were collected.
    bool waitForCollected(size_t count, unsigned timeoutMs = 10000);
    // The collected transactions, in order; still owned by the double.
    std::vector<DeviceTransaction*> collected() const;
    // The same, handed over: the caller deletes them.
    std::vector<DeviceTransaction*> releaseCollected();
    unsigned processings() const;
    std::thread::id processingThread() const;

private:
    DeviceDoubleBinder* m_binder;
    NorbProtocolHandler* m_handler;
    unsigned short m_slave;
    std::u16string m_name;
    std::u16string m_options;
    DeviceSessionOpenFlags m_flags;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void(DeviceDouble&)> m_onProcess;
    std::vector<DeviceTransaction*> m_collected;
    unsigned m_processings = 0;
    size_t m_awaited = 0;  // what a waiter waits for: wake it only then
    bool m_collecting = true;
    std::thread::id m_processingThread;
};

// Holds the worker inside the first processing of a session until opened,
// so that a test can queue work while the worker is known to be busy.
class ProcessingGate {
public:
    // `afterOpen` runs inside that processing once the gate has opened.
    void install(DeviceDouble* device, std::function<void(DeviceDouble&)> afterOpen = {});
    void waitUntilHeld();
    void open();

private:
    void pass(DeviceDouble& device);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void(DeviceDouble&)> m_afterOpen;
    bool m_used = false;
    bool m_held = false;
    bool m_open = false;
};

class DeviceDoubleBinder : public NorbSessionBinder {
public:
    VELORBaseDevice* createSession(NorbProtocolHandler* handler, const char16_t* name,
                                   const char16_t* options, DeviceSessionOpenFlags flags) override;
    unsigned short slaveAddress(VELORBaseDevice* session) override;
    void processRecievedTransactions(VELORBaseDevice* session) override;

    // Makes the next slaveAddress() throw, as a failure inside buildDevice.
    void failNextRegistration() { m_failNext = true; }
    unsigned created() const;
    unsigned deleted() const;
    void noteDeleted();

private:
    mutable std::mutex m_mutex;
    unsigned m_created = 0;
    unsigned m_deleted = 0;
    bool m_failNext = false;
};
