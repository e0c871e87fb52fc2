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
    virtual void detachSession(VELORBaseDevice* /*session*/) {}
};

// Which binder new handlers use unless they are given one.  The link layer
// knows no session type of its own: the plugin object installs the binder of
// the library's sessions (installSessionBinder), and a replacement takes its
// place while one is set.
void installSessionBinder(NorbSessionBinder* binder);
// The replacement while one is set, else the installed binder; null when
// neither is (a handler then builds no session).
NorbSessionBinder* norbSessionBinder();
// Makes `binder` the replacement (null: none) and returns the replacement
// set before (null when there was none); for running the link engine,
// handlers made by the plugin object included, with other sessions (tests,
// tools).
NorbSessionBinder* replaceSessionBinder(NorbSessionBinder* binder);
