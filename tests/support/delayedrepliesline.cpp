#include "delayedrepliesline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "velorprotocolhandlerinterface.h"
#include "velorresultcodes.h"

namespace {

// How long the reading thread waits for the pty before it looks at its
// stop flag again.
const int kReadPollMs = 5;
// What the line holds for the host at most; beyond it the replies stay in
// the pty until the host reads.
const size_t kMaxBytesOnLine = 4096;
// No reply is longer; a gathering that grows past it is no reply (it goes
// to the host as it is).
const size_t kMaxReply = 256;

// The length of the reply at the front of `bytes` once all of it is there,
// 0 while it is not: an exception, a read's registers, or the echo of a
// write.
size_t completeReplyLength(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 3)
        return 0;
    const unsigned char function = bytes[1];
    size_t length = 8;
    if (function & 0x80)
        length = 5;
    else if (function == 0x03 || function == 0x04)
        length = 5u + bytes[2];
    return bytes.size() >= length ? length : 0;
}

DelayedRepliesLine* fromContext(unsigned context)
{
    return reinterpret_cast<DelayedRepliesLine*>(static_cast<uintptr_t>(context));
}

}  // namespace

DelayedRepliesLine::DelayedRepliesLine(const Timing& timing) : m_timing(timing), m_random(timing.seed) {}

DelayedRepliesLine::~DelayedRepliesLine()
{
    disconnect();
}

void DelayedRepliesLine::connect(PtyModbusSlave& controller, VELORProtocolHandlerInterface* handler)
{
    m_controllerContext = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&controller));
    m_fd = controller.hostFd();
    m_stop = false;
    m_reader = std::thread(&DelayedRepliesLine::readReplies, this);
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    handler->setTxHandler(&DelayedRepliesLine::transmit, context);
    handler->setRxHandler(&DelayedRepliesLine::receive, context);
}

void DelayedRepliesLine::disconnect()
{
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
}

unsigned DelayedRepliesLine::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

unsigned DelayedRepliesLine::heldBack() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldBack;
}

unsigned DelayedRepliesLine::resent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resent;
}

unsigned VELOR_STDCALL DelayedRepliesLine::transmit(unsigned context, const unsigned char* data,
                                                    unsigned length)
{
    return fromContext(context)->onTransmit(data, length);
}

unsigned VELOR_STDCALL DelayedRepliesLine::receive(unsigned context, unsigned char* buffer,
                                                   unsigned length)
{
    return fromContext(context)->onReceive(buffer, length);
}

unsigned DelayedRepliesLine::onTransmit(const unsigned char* data, unsigned length)
{
    {
        // Before the request goes out: its reply may be read at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<unsigned char> request(data, data + length);
        if (request == m_lastSent)
            ++m_resent;
        m_lastSent.swap(request);
        ++m_requests;
        // Both numbers drawn for every request, so that the choice of a
        // request never depends on the delays of those before it.
        const bool held = m_random() % m_timing.heldOneIn == 0;
        const unsigned delayMs =
            m_timing.shortestDelayMs + m_random() % (m_timing.longestDelayMs - m_timing.shortestDelayMs + 1);
        m_request.sent = Clock::now();
        m_request.held = held;
        m_request.delay = std::chrono::milliseconds(delayMs);
        m_request.awaitingReply = true;
    }
    return PtyModbusSlave::transmit(m_controllerContext, data, length);
}

unsigned DelayedRepliesLine::onReceive(unsigned char* buffer, unsigned length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (buffer == nullptr)
        return length == 0 ? static_cast<unsigned>(waitingNow(now)) : VELOR_E_INVALID_ARGUMENT;
    unsigned copied = 0;
    while (copied < length && !m_line.empty() && m_line.front().arrives <= now) {
        Reply& front = m_line.front();
        const size_t n = std::min(static_cast<size_t>(length - copied), front.bytes.size() - front.taken);
        std::memcpy(buffer + copied, front.bytes.data() + front.taken, n);
        front.taken += n;
        copied += static_cast<unsigned>(n);
        m_bytesOnLine -= n;
        if (front.taken == front.bytes.size())
            m_line.pop_front();
    }
    return copied;
}

size_t DelayedRepliesLine::waitingNow(Clock::time_point now) const
{
    size_t waiting = 0;
    for (const Reply& r : m_line) {
        if (r.arrives > now)
            break;
        waiting += r.bytes.size() - r.taken;
    }
    return waiting;
}

bool DelayedRepliesLine::lineFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesOnLine >= kMaxBytesOnLine;
}

void DelayedRepliesLine::readReplies()
{
    std::vector<unsigned char> gathering;
    unsigned char chunk[kMaxReply];
    struct pollfd fd = {m_fd, POLLIN, 0};
    while (!m_stop) {
        const int ready = poll(&fd, 1, kReadPollMs);
        if (ready <= 0)
            continue;
        if ((fd.revents & POLLIN) == 0 || lineFull()) {
            // A hang-up, or a host that reads nothing: wait, do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadPollMs));
            continue;
        }
        const ssize_t n = read(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            continue;
        gathering.insert(gathering.end(), chunk, chunk + n);
        takeReplies(gathering);
    }
}

void DelayedRepliesLine::takeReplies(std::vector<unsigned char>& gathering)
{
    for (;;) {
        size_t length = completeReplyLength(gathering);
        if (length == 0 && gathering.size() > kMaxReply)
            length = gathering.size();
        if (length == 0)
            return;
        putOnLine(std::vector<unsigned char>(gathering.begin(), gathering.begin() + length));
        gathering.erase(gathering.begin(), gathering.begin() + length);
    }
}

void DelayedRepliesLine::putOnLine(std::vector<unsigned char> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Clock::time_point arrives = now;
    // The controller answers at once: what comes off the pty is the reply
    // to the last request sent.
    if (m_request.awaitingReply && m_request.held) {
        arrives = m_request.sent + m_request.delay;
        ++m_heldBack;
    }
    m_request.awaitingReply = false;
    // Behind a reply that has not reached the host yet this one waits on
    // the line, and follows it a turnaround later.
    if (!m_line.empty() && m_line.back().arrives > now)
        arrives = std::max(arrives, m_line.back().arrives + std::chrono::milliseconds(m_timing.turnaroundMs));
    m_bytesOnLine += reply.size();
    m_line.push_back(Reply{arrives, std::move(reply), 0});
}
