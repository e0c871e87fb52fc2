// The host's side of the benchmark: the plugin loaded with dlopen, a protocol
// handler asked from it, and a session on the simulated controller, reached
// only through the exports and the two interfaces' virtual slots.
#pragma once

#include <vector>

#include "hostpolling.h"
#include "simulatedtorva.h"
#include "velorprotocolhandlerinterface.h"

// The aspects the benchmark asks for.
constexpr unsigned kAspectValue = 1;
constexpr unsigned kAspectAge = 26;
constexpr unsigned kNoAge = 0xFFFFFFFFu;

// Loads the library (once for the process) and exits when it cannot.
void loadPlugin();

// A protocol handler of the library loaded once for the process; released
// when this goes.
class LoadedHandler {
public:
    LoadedHandler();
    ~LoadedHandler();
    LoadedHandler(const LoadedHandler&) = delete;
    LoadedHandler& operator=(const LoadedHandler&) = delete;

    VELORProtocolHandlerInterface* operator->() const { return m_handler; }
    VELORProtocolHandlerInterface* get() const { return m_handler; }

private:
    VELORProtocolHandlerInterface* m_handler = nullptr;
};

// One session at address 1 of its own simulated controller, on a handler of
// its own.  The link functions lent to the handler are the controller's, with
// one difference that a real line has: a reply takes longer than the
// worker's first look for it (a 37-byte reply alone lasts 19 ms at 19200
// baud), so the waiting count stays 0 for kLineDelay after a transmit.  On
// the pty libmodbus answers in some 50 to 100 us, and whether the worker's
// first look comes sooner or later would otherwise depend on the machine's
// load, and with it the pause and the CPU of an exchange.
class HostSession {
public:
    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    VELORBaseDevice* device() const { return m_device; }
    SimulatedTorva& controller() { return m_controller; }

    std::vector<unsigned> propertyList() const;
    // Gets each value and polls until all are reported, a few rounds for
    // those that a report left unread (a dependency read first, say).
    void readAll(const std::vector<unsigned>& ids);
    // Whether the cache holds a record of the property (its age aspect).
    bool cached(unsigned id) const;
    // A refresh exchange as a host makes it: the get that bypasses cache
    // and register memory, the polls until the property is reported, the
    // get of the value.
    PollOutcome refresh(unsigned id);

    static constexpr std::chrono::microseconds kLineDelay{1000};

private:
    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);

    SimulatedTorva m_controller{1};
    std::chrono::steady_clock::time_point m_lastTransmit;
    LoadedHandler m_handler;
    VELORBaseDevice* m_device = nullptr;
};
