// The Windows host's line: a serial port opened with CreateFile, lent to the
// plugin as its transmit function (WriteFile) and receive function
// (ClearCommError's count of bytes waiting, ReadFile without waiting).
#pragma once

#include <string>

#include "exampleline.h"
#include "velorlinkprocs.h"

class SerialLine : public ExampleLine {
public:
    // `registerFile`: where the simulated controller keeps its register
    // image (empty: the example shows no register changes).
    SerialLine(const std::wstring& port, const std::string& registerFile);
    ~SerialLine() override;

    bool ready(std::string& error) const override;
    void lendTo(VELORProtocolHandlerInterface* handler) override;
    std::vector<uint16_t> controllerRegisters(uint16_t start, unsigned count) override;

private:
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);

    void* m_port;  // the port's HANDLE
    std::string m_error;
    std::string m_registerFile;
};
