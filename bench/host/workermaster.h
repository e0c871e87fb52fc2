// libmodbus's own RTU master on the host's end of the simulated controller's
// pty, reading the same block of input registers as the plugin: the
// reference against which the plugin's exchange is measured.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct _modbus;

// One read of `count` input registers from `start` on the descriptor.
class LibmodbusMaster {
public:
    LibmodbusMaster(int fd, int slave, uint16_t start, uint16_t count);
    ~LibmodbusMaster();
    LibmodbusMaster(const LibmodbusMaster&) = delete;
    LibmodbusMaster& operator=(const LibmodbusMaster&) = delete;

    // modbus_read_input_registers, back to back.
    bool read();
    // The same read with the plugin worker's pause between request and
    // reply: on a line whose reply takes longer than the first look (see
    // HostSession) the worker finds nothing at once and sleeps its poll
    // pause before it reads the reply.
    bool readWithPause(std::chrono::milliseconds pause);

private:
    _modbus* m_ctx = nullptr;
    int m_slave;
    uint16_t m_start;
    uint16_t m_count;
    uint16_t m_registers[125];  // the words of the last reply
};

// The master behind a worker thread, handed requests the way a session hands
// transactions to the plugin's worker: the host thread queues a request and
// wakes the worker (condition variable), the worker reads with the plugin's
// poll pause and lists the completion, the host thread polls that list.
class WorkerMaster {
public:
    WorkerMaster(LibmodbusMaster& master, std::chrono::milliseconds pause);
    ~WorkerMaster();

    void submit();
    // Takes a listed completion; true when there was one (and it succeeded).
    bool takeCompletion();

private:
    void run();

    LibmodbusMaster& m_master;
    const std::chrono::milliseconds m_pause;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    unsigned m_pending = 0;
    unsigned m_completed = 0;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};
