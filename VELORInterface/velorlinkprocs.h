// The host's serial link, lent to a protocol handler as two functions.
//
// Both use the callee-cleans (stdcall) convention and return an unsigned
// 32-bit word that the plugin reads as signed:
//   - a word with the top bit set is a failure code of the host's choosing;
//     the plugin passes it on unchanged as the result of that attempt;
//   - otherwise it is a count of bytes.
//
// TxHandlerProc(context, data, length): returns the number of bytes accepted.
//   Fewer than `length` is a short write; `length` or more counts as sent.
//
// RxHandlerProc(context, buffer, length):
//   - with a null buffer and length 0: returns the number of bytes waiting
//     (0 = nothing waiting; the plugin pauses and asks again);
//   - otherwise: stores at most `length` bytes at the start of `buffer` and
//     returns how many (0 = nothing read).
//
// `context` is the word given with the function to setTxHandler/setRxHandler,
// passed back unchanged.  The functions are called only on the handler's
// worker thread, one call at a time, with the handler's link mutex held; a
// link function must therefore never call setTxHandler/setRxHandler of the
// same handler.
#pragma once

#define VELOR_STDCALL __attribute__((stdcall))

typedef unsigned int(VELOR_STDCALL* TxHandlerProc)(unsigned int context, const unsigned char* data,
                                                   unsigned int length);
typedef unsigned int(VELOR_STDCALL* RxHandlerProc)(unsigned int context, unsigned char* buffer,
                                                   unsigned int length);
