// An in-process simulated controller for the test host: a Modbus RTU
// responder (read input registers 0x04, write multiple registers 0x10, with
// CRC-16) over a register image, reached through the host's stdcall
// transmit and receive functions that the host lends the plugin.  Written
// for the host, independently of the plugin's own frame code.
#pragma once

#include "hostabi.h"

namespace simcontroller {

const unsigned char kSlave = 1;
const unsigned int kTxContext = 0x7A110001u;
const unsigned int kRxContext = 0x7A110002u;

void start();  // loads the image

unsigned int HOST_STDCALL transmit(unsigned int context, const unsigned char* data, unsigned int length);
unsigned int HOST_STDCALL receive(unsigned int context, unsigned char* buffer, unsigned int length);

unsigned short registerWord(unsigned short address);
unsigned short crc16(const unsigned char* data, unsigned int length);

// The write frames (0x10) the responder accepted, oldest first.
struct Frame {
    unsigned char bytes[64];
    unsigned int length;
};
unsigned int writeFrames(Frame* out, unsigned int max);

// What the link calls showed.
struct LinkRecord {
    unsigned int transmits;
    unsigned int receives;
    unsigned int countQueries;  // receive with null buffer and length 0
    unsigned int badContexts;   // a context word other than the one lent
    unsigned int callSites;     // distinct return addresses into the plugin
    unsigned int unstableSites; // calls that reached a site with a stack pointer of its own
};
LinkRecord linkRecord();

}  // namespace simcontroller
