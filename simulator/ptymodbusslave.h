// A real Modbus RTU slave for tests and benchmarks: libmodbus serving on one
// end of a pseudo-terminal pair, on its own thread, so that frames and CRCs
// are checked by an implementation this project did not write.
//
// The other end of the pair is the host's link: install() puts transmit and
// receive functions on a protocol handler that write to it, answer the
// waiting-count query with FIONREAD, and read from it without blocking.
//
// One register image serves both function 0x04 (input registers) and 0x10
// (holding registers), so what a write stores a later read returns; it
// covers the whole 16-bit address space and can be preloaded and inspected.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velorlinkprocs.h"

class VELORProtocolHandlerInterface;
struct _modbus;
struct _modbus_mapping_t;

class PtyModbusSlave {
public:
    // Who uses the host's end of the pair: this process, through install(),
    // or another process that opens slavePath() as its serial port (a
    // Windows host under wine, say); libmodbus then serves on the master.
    enum class HostEnd { ThisProcess, OtherProcess };

    explicit PtyModbusSlave(unsigned char slaveId = 1, HostEnd hostEnd = HostEnd::ThisProcess);
    ~PtyModbusSlave();

    // False (with error()) when the pty or the libmodbus context failed.
    bool running() const { return m_running; }
    std::string error() const { return m_error; }

    void setRegisters(uint16_t start, const std::vector<uint16_t>& values);
    std::vector<uint16_t> registers(uint16_t start, unsigned count) const;

    // From now on the requests for which `drop` is true get no reply, as
    // from a controller that missed them (they are still recorded); an empty
    // function has every request answered again.  `drop` runs on the serving
    // thread.
    void dropReplies(std::function<bool(const std::vector<unsigned char>& request)> drop);

    // Requests that libmodbus accepted and answered.
    unsigned served() const { return m_served.load(); }
    // CPU time the serving thread has used, so that measurements can leave
    // the controller's share out.
    double threadCpuSeconds() const;
    // The raw requests as libmodbus received them, CRC included.
    std::vector<std::vector<unsigned char>> requests() const;

    // The host's end of the pair (raw, non-blocking).
    int hostFd() const { return m_hostFd; }
    // The terminal another process opens (HostEnd::OtherProcess).
    const std::string& slavePath() const { return m_slavePath; }
    // Called on the serving thread after each answered request, outside the
    // lock of the register image.  Set it before the first request.
    void setServedHook(std::function<void()> hook) { m_servedHook = std::move(hook); }
    void install(VELORProtocolHandlerInterface* handler);

    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data,
                                           unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);

private:
    PtyModbusSlave(const PtyModbusSlave&) = delete;
    PtyModbusSlave& operator=(const PtyModbusSlave&) = delete;

    void serve();

    HostEnd m_hostEnd;
    int m_hostFd = -1;
    int m_slaveFd = -1;
    int m_wakeFds[2] = {-1, -1};  // a pipe that ends the serving thread's wait
    std::string m_slavePath;
    _modbus* m_ctx = nullptr;
    _modbus_mapping_t* m_mapping = nullptr;
    mutable std::mutex m_mutex;  // the register image, the request record and m_drop
    std::vector<std::vector<unsigned char>> m_requests;
    std::function<bool(const std::vector<unsigned char>&)> m_drop;
    std::atomic<unsigned> m_served{0};
    std::function<void()> m_servedHook;
    std::atomic<bool> m_stop{false};
    bool m_running = false;
    std::string m_error;
    std::thread m_thread;
};
