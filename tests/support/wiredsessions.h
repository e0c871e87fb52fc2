// Device sessions on a real protocol handler and worker, talking through the
// host's link functions to the simulated controller (a libmodbus slave on a
// pseudo-terminal): the whole road of a request, on the wire.
//
// The sessions either carry the controller's whole register map or a small
// table of the test's own.  Slave 1 is the controller; slave 2 has a session
// too but no controller, so a read of it keeps the worker busy for the
// length of one unanswered exchange (two attempts of 800 ms): what a test
// queues meanwhile is then served strictly in queue order.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "norbdevice.h"
#include "norbprotocolhandler.h"
#include "norbsessionbinder.h"
#include "scriptedlink.h"
#include "simulatedtorva.h"

class VELORProtocolHandlerInterface;

// A host link of a test's own between the handler and the controller (a
// line that holds replies back, say).  The sessions connect it once the
// controller runs, in place of the controller's own link functions, and
// disconnect it once the handler and its worker are gone, before the
// controller closes its end of the pseudo-terminal.
class WiredLine {
public:
    virtual ~WiredLine() = default;
    virtual void connect(PtyModbusSlave& controller, VELORProtocolHandlerInterface* handler) = 0;
    virtual void disconnect() = 0;
};

// One request as the controller received it.
struct WireRequest {
    unsigned char function = 0;
    unsigned short start = 0;
    unsigned short count = 0;
    std::vector<unsigned short> data;  // the words of a write

    bool isRead(unsigned short s, unsigned short n) const { return function == 0x04 && start == s && count == n; }
    bool isWrite(unsigned short s, const std::vector<unsigned short>& words) const
    {
        return function == 0x10 && start == s && count == words.size() && data == words;
    }
};
WireRequest decodeRequest(const std::vector<unsigned char>& frame);

class WiredSessions {
public:
    // With rows: sessions over that table; without: over the whole map.
    explicit WiredSessions(const NorbDevice::TableRows& rows = NorbDevice::TableRows());
    // The same, talking to a scripted link instead of the controller (for
    // what the controller never does).
    WiredSessions(const NorbDevice::TableRows& rows, ScriptedLink& link);
    // The same, the controller behind a line of the test's own.
    WiredSessions(const NorbDevice::TableRows& rows, WiredLine& line);
    ~WiredSessions();

    NorbDevice& device() { return *m_device; }
    // Hands the session of slave 1 to the caller, who deletes it (after
    // which device() must not be used).
    NorbDevice* takeDevice();
    SimulatedTorva& controller() { return m_controller; }

    // Puts the worker on an unanswered exchange and returns once it is on it.
    void holdWorker();
    // Returns once nothing of slave 1 is queued or being exchanged (at most
    // `timeoutMs`); false on time-out.
    bool settle(unsigned timeoutMs = 15000);

    // Where the controller's record of requests stands now.
    size_t mark() const;
    std::vector<WireRequest> requestsSince(size_t mark) const;

private:
    class Handler;
    class Binder;

    void buildSessions();

    std::unique_ptr<Binder> m_binder;
    std::unique_ptr<Handler> m_handler;
    SimulatedTorva m_controller{1};
    NorbDevice* m_device = nullptr;
    NorbDevice* m_absent = nullptr;  // slave 2, which nobody answers
    WiredLine* m_line = nullptr;
};
