/*
 * Opens a serial port, sets it up and lends it to a protocol handler as a pair of static
 * functions. The constructor stores the handle in m_port only after opening and configuring
 * succeeded; otherwise m_error holds the reason and ready() reports it. The handle itself travels
 * as the context word, so transmit and receive need no SerialLine object, but the line must
 * outlive the handler's use of it because the destructor closes the port. Register words take
 * another path: they come from the image file, not over the port.
 */
#include "serialline.h"

#include <cstdint>
#include <fstream>

#include <windows.h>

#include "velorprotocolhandlerinterface.h"
#include "velorresultcodes.h"

namespace {

std::string lastError(const char* what)
{
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

// 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
bool configure(HANDLE port, std::string& error)
{
    // The current state is read first, so that fields not assigned below keep the driver's values.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        error = lastError("GetCommState");
        return false;
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (!SetCommState(port, &dcb)) {
        error = lastError("SetCommState");
        return false;
    }
    // A read returns at once with what has arrived: the plugin asks for the
    // count first and paces its own polling.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    // In milliseconds. The per-byte multiplier stays zero, so the limit is one second whatever the
    // length of the write.
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port, &timeouts)) {
        error = lastError("SetCommTimeouts");
        return false;
    }
    return true;
}

HANDLE portOf(unsigned context)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(context));
}

}  // namespace

SerialLine::SerialLine(const std::wstring& port, const std::string& registerFile)
    : m_port(INVALID_HANDLE_VALUE), m_registerFile(registerFile)
{
    // The device prefix is what lets CreateFile open ports above COM9 too. The share mode of 0
    // below keeps the port exclusive while it is open.
    const std::wstring device = L"\\\\.\\" + port;
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = lastError("opening the serial port");
        return;
    }
    // configure() has already put the error code into m_error, so CloseHandle cannot disturb it.
    if (!configure(h, m_error)) {
        CloseHandle(h);
        return;
    }
    // Bytes left over from earlier traffic would otherwise be read as the start of the first
    // answer.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    m_port = h;
}

SerialLine::~SerialLine()
{
    if (m_port != INVALID_HANDLE_VALUE)
        CloseHandle(m_port);
}

bool SerialLine::ready(std::string& error) const
{
    error = m_error;
    return m_port != INVALID_HANDLE_VALUE;
}

// Call it only after ready() returned true: without an open port the context would be
// INVALID_HANDLE_VALUE.
void SerialLine::lendTo(VELORProtocolHandlerInterface* handler)
{
    // The context word is the port's handle (32 bits on this platform).
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_port));
    handler->setTxHandler(&SerialLine::transmit, context);
    handler->setRxHandler(&SerialLine::receive, context);
}

unsigned VELOR_STDCALL SerialLine::transmit(unsigned context, const unsigned char* data, unsigned length)
{
    DWORD written = 0;
    if (!WriteFile(portOf(context), data, length, &written, nullptr))
        return VELOR_E_FAIL;
    // May be less than `length` when the write timeout ran out; the caller gets the count actually
    // written.
    return written;
}

unsigned VELOR_STDCALL SerialLine::receive(unsigned context, unsigned char* buffer, unsigned length)
{
    // A null buffer with length 0 is the query for the number of waiting bytes; it takes nothing
    // from the queue.
    if (buffer == nullptr && length == 0) {
        DWORD errors = 0;
        COMSTAT status = {};
        if (!ClearCommError(portOf(context), &errors, &status))
            return VELOR_E_FAIL;
        return status.cbInQue;
    }
    DWORD read = 0;
    if (!ReadFile(portOf(context), buffer, length, &read, nullptr))
        return VELOR_E_FAIL;
    return read;
}

// Opens the file anew on each call, so an image replaced in the meantime is seen. Words that
// cannot be read, because the file is missing or too short, come back as 0.
std::vector<uint16_t> SerialLine::controllerRegisters(uint16_t start, unsigned count)
{
    std::vector<uint16_t> words(count, 0);
    std::ifstream image(m_registerFile, std::ios::binary);
    if (!image || !image.seekg(2 * static_cast<std::streamoff>(start)))
        return words;
    std::vector<unsigned char> bytes(2 * count, 0);
    image.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Low byte first: with start 16 the read begins at byte 32, and bytes 0x34 0x12 there give
    // words[0] = 0x1234.
    for (unsigned i = 0; i < count; ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}
