/*
 * Runs a libmodbus RTU server on a pseudo-terminal pair. The constructor builds terminal, context,
 * register mapping and wake pipe in that order and starts the thread last, so an early return
 * leaves m_running false and the destructor releases whatever exists. Requests reach serve(),
 * which records each one, may drop it, and otherwise lets libmodbus answer from the mapping. In
 * the same process, the host's side goes through the static transmit and receive, which find the
 * object by the context word. m_mutex guards what the serving thread shares with callers, apart
 * from the atomic counter and stop flag.
 */
#include "ptymodbusslave.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "velorprotocolhandlerinterface.h"
#include "velorresultcodes.h"

namespace {
const int kRegisterCount = 65536;
// Once a request has begun to arrive, how long libmodbus waits for it.
const uint32_t kIndicationTimeoutUs = 100000;

// The context word is the object's address, which fits in an unsigned only where pointers are 32
// bits wide.
PtyModbusSlave* fromContext(unsigned context)
{
    return reinterpret_cast<PtyModbusSlave*>(static_cast<uintptr_t>(context));
}
}  // namespace

PtyModbusSlave::PtyModbusSlave(unsigned char slaveId, HostEnd hostEnd) : m_hostEnd(hostEnd)
{
    char name[128] = {};
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    // Raw mode: echo, line editing or newline translation would corrupt binary frames.
    cfmakeraw(&raw);
    if (openpty(&m_hostFd, &m_slaveFd, name, &raw, nullptr) != 0) {
        m_error = std::string("openpty: ") + std::strerror(errno);
        return;
    }
    m_slavePath = name;
    // receive() depends on this: with nothing waiting, read() fails with EAGAIN instead of
    // blocking.
    fcntl(m_hostFd, F_SETFL, fcntl(m_hostFd, F_GETFL) | O_NONBLOCK);

    m_ctx = modbus_new_rtu(m_slavePath.c_str(), 115200, 'N', 8, 1);
    // For another process the terminal stays free: libmodbus takes the
    // master, which is raw already.  The slave end stays open here as well,
    // so that the master never sees a hang-up between that process's runs.
    const bool attached = m_ctx != nullptr && (hostEnd == HostEnd::OtherProcess
                                                   ? modbus_set_socket(m_ctx, m_hostFd) == 0
                                                   : modbus_connect(m_ctx) == 0);
    if (m_ctx == nullptr || modbus_set_slave(m_ctx, slaveId) != 0 || !attached) {
        m_error = std::string("libmodbus: ") + modbus_strerror(errno);
        return;
    }
    modbus_set_indication_timeout(m_ctx, 0, kIndicationTimeoutUs);

    // Only holding registers are allocated here; the input-register table is then pointed at the
    // same memory.
    m_mapping = modbus_mapping_new_start_address(0, 0, 0, 0, 0, kRegisterCount, 0, 0);
    if (m_mapping == nullptr) {
        m_error = "modbus_mapping_new failed";
        return;
    }
    // Input registers (0x04) and holding registers (0x10) are one image.
    m_mapping->tab_input_registers = m_mapping->tab_registers;
    m_mapping->start_input_registers = 0;
    m_mapping->nb_input_registers = kRegisterCount;

    if (pipe(m_wakeFds) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Set before the thread starts, and only once everything serve() uses exists.
    m_running = true;
    m_thread = std::thread(&PtyModbusSlave::serve, this);
}

PtyModbusSlave::~PtyModbusSlave()
{
    // The flag goes first: the wake byte merely sends the thread back to the loop condition, which
    // must then find it set.
    m_stop = true;
    if (m_wakeFds[1] >= 0 && write(m_wakeFds[1], "x", 1) < 0) {
        // The thread then notices the flag with the next request.
    }
    // The join comes before any cleanup, since the thread uses the pipe, the mapping and the
    // context until it ends. After a failed construction there is no thread to join.
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_wakeFds)
        if (fd >= 0)
            close(fd);
    if (m_mapping != nullptr) {
        // Shared with the holding registers: freed once, with them.
        m_mapping->tab_input_registers = nullptr;
        m_mapping->nb_input_registers = 0;
        modbus_mapping_free(m_mapping);
    }
    if (m_ctx != nullptr) {
        // The master is closed below, with the slave end.
        if (m_hostEnd == HostEnd::OtherProcess)
            modbus_set_socket(m_ctx, -1);
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    if (m_slaveFd >= 0)
        close(m_slaveFd);
    if (m_hostFd >= 0)
        close(m_hostFd);
}

void PtyModbusSlave::serve()
{
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    // Idle without waking: the thread's own CPU time counts in the
    // benchmarks, for our engine and libmodbus's master alike.
    struct pollfd fds[2] = {{modbus_get_socket(m_ctx), POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
    while (!m_stop) {
        // No time-out, so the thread sleeps until a request or the wake byte arrives. A failed
        // poll, such as an interrupted one, just goes round again.
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0)
            continue;
        const int length = modbus_receive(m_ctx, query);
        if (length <= 0)
            continue;  // idle time-out, a request for another slave, or a bad frame
        {
            // Held through modbus_reply, which reads and changes the register image, so callers
            // never see a half-applied write. m_drop also runs under it and must not call methods
            // that take the lock, such as registers() or requests(): the mutex is not recursive.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.emplace_back(query, query + length);
            if (m_drop && m_drop(m_requests.back()))
                continue;
            if (modbus_reply(m_ctx, query, length, m_mapping) < 0)
                continue;
            // Counted after the reply has gone out, so a host that already has its answer may
            // briefly still read the old count.
            ++m_served;
        }
        if (m_servedHook)
            m_servedHook();
    }
}

void PtyModbusSlave::dropReplies(std::function<bool(const std::vector<unsigned char>& request)> drop)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drop = std::move(drop);
}

// Values that would pass the last address are ignored: with start 65535 and two values only the
// first is stored. Needs a successfully constructed object, as the mapping must exist.
void PtyModbusSlave::setRegisters(uint16_t start, const std::vector<uint16_t>& values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < values.size() && start + i < kRegisterCount; ++i)
        m_mapping->tab_registers[start + i] = values[i];
}

// Near the end of the address space the result is shorter than `count`: start 65534 with count 4
// gives two words.
std::vector<uint16_t> PtyModbusSlave::registers(uint16_t start, unsigned count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint16_t> values;
    for (unsigned i = 0; i < count && start + i < kRegisterCount; ++i)
        values.push_back(m_mapping->tab_registers[start + i]);
    return values;
}

// Returns 0 when the thread never started or its clock cannot be read. The const_cast is needed
// because native_handle() is not a const member.
double PtyModbusSlave::threadCpuSeconds() const
{
    clockid_t clock;
    timespec ts;
    if (!m_running || pthread_getcpuclockid(const_cast<std::thread&>(m_thread).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::vector<unsigned char>> PtyModbusSlave::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// The handler keeps working with this object's address, so the object must outlive its use of the
// two functions.
void PtyModbusSlave::install(VELORProtocolHandlerInterface* handler)
{
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    handler->setTxHandler(&PtyModbusSlave::transmit, context);
    handler->setRxHandler(&PtyModbusSlave::receive, context);
}

unsigned VELOR_STDCALL PtyModbusSlave::transmit(unsigned context, const unsigned char* data,
                                                unsigned length)
{
    const int fd = fromContext(context)->m_hostFd;
    unsigned sent = 0;
    // The descriptor does not block, so a full terminal buffer gives EAGAIN; the loop then retries
    // at once until every byte is written or a real error occurs.
    while (sent < length) {
        const ssize_t n = write(fd, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<unsigned>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return VELOR_E_FAIL;
        }
    }
    return sent;
}

unsigned VELOR_STDCALL PtyModbusSlave::receive(unsigned context, unsigned char* buffer,
                                               unsigned length)
{
    const int fd = fromContext(context)->m_hostFd;
    // The query form: reports the bytes waiting and leaves them unread.
    if (buffer == nullptr && length == 0) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0)
            return VELOR_E_FAIL;
        return static_cast<unsigned>(waiting);
    }
    const ssize_t n = read(fd, buffer, length);
    // Nothing waiting is not a failure: it is reported as 0 bytes read.
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : VELOR_E_FAIL;
    return static_cast<unsigned>(n);
}
