#include "workermaster.h"

#include <modbus/modbus.h>

LibmodbusMaster::LibmodbusMaster(int fd, int slave, uint16_t start, uint16_t count)
    : m_slave(slave), m_start(start), m_count(count)
{
    m_ctx = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
    modbus_set_slave(m_ctx, slave);
    modbus_set_socket(m_ctx, fd);
    modbus_set_response_timeout(m_ctx, 1, 0);
}

LibmodbusMaster::~LibmodbusMaster()
{
    // The descriptor belongs to the simulated controller.
    modbus_set_socket(m_ctx, -1);
    modbus_free(m_ctx);
}

bool LibmodbusMaster::read()
{
    return modbus_read_input_registers(m_ctx, m_start, m_count, m_registers) == m_count;
}

bool LibmodbusMaster::readWithPause(std::chrono::milliseconds pause)
{
    const uint8_t request[] = {static_cast<uint8_t>(m_slave), 0x04,
                               static_cast<uint8_t>(m_start >> 8), static_cast<uint8_t>(m_start),
                               static_cast<uint8_t>(m_count >> 8), static_cast<uint8_t>(m_count)};
    if (modbus_send_raw_request(m_ctx, request, sizeof request) < 0)
        return false;
    std::this_thread::sleep_for(pause);
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    // Address, function, byte count, the words, the CRC.
    const int n = modbus_receive_confirmation(m_ctx, reply);
    if (n != 5 + 2 * m_count || reply[2] != 2 * m_count)
        return false;
    for (unsigned i = 0; i < m_count; ++i)
        m_registers[i] = static_cast<uint16_t>(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
    return true;
}

WorkerMaster::WorkerMaster(LibmodbusMaster& master, std::chrono::milliseconds pause)
    : m_master(master), m_pause(pause), m_thread(&WorkerMaster::run, this)
{
}

WorkerMaster::~WorkerMaster()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void WorkerMaster::submit()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
    }
    m_wake.notify_one();
}

bool WorkerMaster::takeCompletion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_completed == 0)
        return false;
    --m_completed;
    return !m_failed;
}

void WorkerMaster::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending > 0; });
        if (m_stop)
            return;
        --m_pending;
        lock.unlock();
        const bool ok = m_master.readWithPause(m_pause);
        lock.lock();
        m_failed = m_failed || !ok;
        ++m_completed;
    }
}
