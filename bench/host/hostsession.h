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
// its own.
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

private:
    SimulatedTorva m_controller{1};
    LoadedHandler m_handler;
    VELORBaseDevice* m_device = nullptr;
};
