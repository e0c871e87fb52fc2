// Every function the host calls answers with a result code or a null
// pointer, never with an exception: the host is a C caller, and an exception
// unwinding into it is undefined.
#pragma once

#include <new>

#include "velorresultcodes.h"

// Runs `body` and returns its result code; an allocation failure becomes
// VELOR_E_OUT_OF_MEMORY, any other exception VELOR_E_UNEXPECTED.
template <typename F>
unsigned int guardedHostCall(F body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VELOR_E_OUT_OF_MEMORY;
    } catch (...) {
        return VELOR_E_UNEXPECTED;
    }
}

// Runs `body` and returns its pointer; null after any exception.
template <typename T, typename F>
T* guardedHostPointer(F body)
{
    try {
        return body();
    } catch (...) {
        return nullptr;
    }
}
