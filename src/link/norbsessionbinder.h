// How a protocol handler meets its device sessions: it makes them, learns
// their slave address, and hands them their finished transactions.  The
// handler holds its sessions through their host interface (and deletes them
// through its virtual destructor); everything it needs beyond that goes
// through a binder, so the handler stays free of the session's own type.
#pragma once

#include "velorbasedevice.h"
#include "velorflags.h"

class NorbProtocolHandler;

class NorbSessionBinder {
public:
    virtual ~NorbSessionBinder() {}

    // A new session on `handler`; null when no session can be made.  An
    // exception (allocation) leaves nothing behind.
    virtual VELORBaseDevice* createSession(NorbProtocolHandler* handler, const char16_t* name,
                                           const char16_t* options,
                                           DeviceSessionOpenFlags flags) = 0;
    // The address under which the handler registers the session.
    virtual unsigned short slaveAddress(VELORBaseDevice* session) = 0;
    // On the worker thread: the session collects and processes its finished
    // transactions.
    virtual void processRecievedTransactions(VELORBaseDevice* session) = 0;
    // The handler is going away while the session lives on: the session
    // must not call it any more.
    virtual void detachSession(VELORBaseDevice* session) {}
};

// The binder that new handlers use unless they are given one: the library's
// own sessions.
NorbSessionBinder& norbSessionBinder();
// Makes `binder` (null: the library's own) the one new handlers use and
// returns the one used before; for running the link engine, handlers made by
// the plugin object included, with other sessions (tests, tools).
NorbSessionBinder* replaceSessionBinder(NorbSessionBinder* binder);
