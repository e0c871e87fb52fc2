#include "faultyline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "testframes.h"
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

const size_t kDamageKinds = static_cast<size_t>(ReplyDamage::CutFrameInFront) + 1;

// A byte's worth of changed bits, never none.
unsigned char flipMask(unsigned detail)
{
    return static_cast<unsigned char>(1 + (detail >> 8) % 255);
}

// Damages a reply as `kind` says, where and how `detail` says.
void damageReply(std::vector<unsigned char>& reply, ReplyDamage kind, unsigned detail)
{
    const size_t length = reply.size();
    if (length < 5)
        return;
    switch (kind) {
    case ReplyDamage::FlippedByte: {
        // A read's data is its registers: its byte count is left alone, so
        // that the frame keeps its length.
        const bool read = reply[1] == 0x03 || reply[1] == 0x04;
        const size_t first = read && length > 5 ? 3 : 2;
        reply[first + detail % (length - 2 - first)] ^= flipMask(detail);
        break;
    }
    case ReplyDamage::BadCrc:
        reply[length - 1] ^= flipMask(detail);
        break;
    case ReplyDamage::NoiseInFront: {
        std::minstd_rand noise(detail);
        std::vector<unsigned char> bytes(1 + detail % 8);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(noise());
        reply.insert(reply.begin(), bytes.begin(), bytes.end());
        break;
    }
    case ReplyDamage::CutFrameInFront: {
        const std::vector<unsigned char> front(reply.begin(), reply.begin() + 3 + detail % (length - 3));
        reply.insert(reply.begin(), front.begin(), front.end());
        break;
    }
    }
}

// Whether a frame with a valid CRC begins at one of the first `front` bytes
// of `bytes` and ends inside them.
bool frameStartsIn(const std::vector<unsigned char>& bytes, size_t front)
{
    const size_t shortestFrame = 4;  // address, function, CRC
    for (size_t start = 0; start < front; ++start)
        for (size_t end = start + shortestFrame; end <= bytes.size(); ++end) {
            const Bytes frame = withCrc(Bytes(bytes.begin() + start, bytes.begin() + (end - 2)));
            if (std::equal(frame.end() - 2, frame.end(), bytes.begin() + (end - 2)))
                return true;
        }
    return false;
}

// Puts 1 to 3 bytes of noise in front of `reply`, drawn from `detail`: the
// first is not the slave's address, and no frame with a valid CRC begins at
// any of them, so that the noise cannot be taken for a frame of the slave,
// nor take the front of the reply into a frame of its own.
void putNoiseInFront(std::vector<unsigned char>& reply, unsigned detail)
{
    std::minstd_rand noise(detail);
    const size_t count = 1 + detail % 3;
    const std::vector<unsigned char> asSent = reply;
    do {
        reply = asSent;
        for (size_t i = 0; i < count; ++i)
            reply.insert(reply.begin(), static_cast<unsigned char>(noise()));
    } while (reply[0] == asSent[0] || frameStartsIn(reply, count));
}

FaultyLine* fromContext(unsigned context)
{
    return reinterpret_cast<FaultyLine*>(static_cast<uintptr_t>(context));
}

}  // namespace

LineFaults LineFaults::lateReplies()
{
    LineFaults faults;
    faults.heldOneIn = 4;
    return faults;
}

LineFaults LineFaults::lateRepliesBehindNoise()
{
    LineFaults faults;
    // Its draws bring, within the first seconds and again later, a reply
    // behind noise that reaches the retry after its request's deadline,
    // with the retry's own reply late as well: the hardest case for telling
    // what is still owed, met by a short run too.
    faults.seed = 16256;
    faults.heldOneIn = 3;
    faults.longestDelayMs = 1400;
    faults.heldBehindNoisePercent = 67;
    return faults;
}

LineFaults LineFaults::damagedReplies(std::vector<ReplyDamage> kinds)
{
    LineFaults faults;
    faults.damagedOneIn = 5;
    faults.damage = std::move(kinds);
    return faults;
}

FaultyLine::FaultyLine(const LineFaults& faults)
    : m_faults(faults),
      m_heldRandom(faults.seed),
      m_damageRandom(faults.seed + 1),
      m_noiseRandom(faults.seed + 2),
      m_damaged(kDamageKinds, 0)
{
}

FaultyLine::~FaultyLine()
{
    disconnect();
}

void FaultyLine::connect(PtyModbusSlave& controller, VELORProtocolHandlerInterface* handler)
{
    m_controllerContext = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&controller));
    m_fd = controller.hostFd();
    m_stop = false;
    m_reader = std::thread(&FaultyLine::readReplies, this);
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    handler->setTxHandler(&FaultyLine::transmit, context);
    handler->setRxHandler(&FaultyLine::receive, context);
}

void FaultyLine::disconnect()
{
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
}

unsigned FaultyLine::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<unsigned>(m_sent.size());
}

unsigned FaultyLine::heldBack() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldBack;
}

unsigned FaultyLine::behindNoise() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_behindNoise;
}

FaultyLine::Clock::duration FaultyLine::latestReply() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latestReply;
}

unsigned FaultyLine::damaged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::accumulate(m_damaged.begin(), m_damaged.end(), 0u);
}

unsigned FaultyLine::damaged(ReplyDamage kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_damaged[static_cast<size_t>(kind)];
}

unsigned FaultyLine::resent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<unsigned>(
        std::count_if(m_sent.begin(), m_sent.end(), [](const Sent& s) { return s.repeated; }));
}

std::vector<FaultyLine::Sent> FaultyLine::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

FaultyLine::QuietSpells FaultyLine::quietSpells(Clock::time_point from, Clock::time_point to,
                                                Clock::duration threshold) const
{
    const std::vector<Sent> all = sent();
    // The requests in the span, each with whether its exchange met damage
    // to a reply's address byte; `to` as one more request.
    std::vector<std::pair<Clock::time_point, bool>> requests;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].at >= from && all[i].at <= to) {
            const bool retry = all[i].repeated && i > 0;
            requests.emplace_back(all[i].at, all[i].addressDamaged || (retry && all[i - 1].addressDamaged));
        }
    requests.emplace_back(to, false);
    QuietSpells spells;
    for (size_t i = 1; i < requests.size(); ++i) {
        const Clock::duration spell = requests[i].first - requests[i - 1].first;
        spells.longest = std::max(spells.longest, spell);
        if (spell >= threshold) {
            ++spells.atLeast;
            spells.atLeastAfterAddressDamage += requests[i - 1].second;
        }
    }
    return spells;
}

unsigned VELOR_STDCALL FaultyLine::transmit(unsigned context, const unsigned char* data, unsigned length)
{
    return fromContext(context)->onTransmit(data, length);
}

unsigned VELOR_STDCALL FaultyLine::receive(unsigned context, unsigned char* buffer, unsigned length)
{
    return fromContext(context)->onReceive(buffer, length);
}

unsigned FaultyLine::onTransmit(const unsigned char* data, unsigned length)
{
    {
        // Before the request goes out: its reply may be read at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<unsigned char> request(data, data + length);
        Sent sent;
        sent.at = Clock::now();
        sent.repeated = request == m_lastSent;
        m_sent.push_back(sent);
        m_lastSent.swap(request);
        m_request.sent = sent.at;
        drawFaults(m_request);
        m_request.awaitingReply = true;
    }
    return PtyModbusSlave::transmit(m_controllerContext, data, length);
}

void FaultyLine::drawFaults(Request& request)
{
    // Every number of a fault drawn for every request, so that the choice of
    // a request never depends on what was drawn for those before it.
    request.held = false;
    if (m_faults.heldOneIn != 0) {
        request.held = m_heldRandom() % m_faults.heldOneIn == 0;
        const unsigned delayMs = m_faults.shortestDelayMs +
                                 m_heldRandom() % (m_faults.longestDelayMs - m_faults.shortestDelayMs + 1);
        request.delay = std::chrono::milliseconds(delayMs);
    }
    request.damaged = false;
    if (m_faults.damagedOneIn != 0 && !m_faults.damage.empty()) {
        request.damaged = m_damageRandom() % m_faults.damagedOneIn == 0;
        request.damage = m_faults.damage[m_damageRandom() % m_faults.damage.size()];
        request.damageDetail = static_cast<unsigned>(m_damageRandom());
    }
    request.behindNoise = false;
    if (m_faults.heldBehindNoisePercent != 0) {
        request.behindNoise = m_noiseRandom() % 100 < m_faults.heldBehindNoisePercent && request.held;
        request.noiseDetail = static_cast<unsigned>(m_noiseRandom());
    }
}

unsigned FaultyLine::onReceive(unsigned char* buffer, unsigned length)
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

size_t FaultyLine::waitingNow(Clock::time_point now) const
{
    size_t waiting = 0;
    for (const Reply& r : m_line) {
        if (r.arrives > now)
            break;
        waiting += r.bytes.size() - r.taken;
    }
    return waiting;
}

bool FaultyLine::lineFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesOnLine >= kMaxBytesOnLine;
}

void FaultyLine::readReplies()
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

void FaultyLine::takeReplies(std::vector<unsigned char>& gathering)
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

void FaultyLine::putOnLine(std::vector<unsigned char> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Clock::time_point arrives = now;
    // The controller answers at once: what comes off the pty is the reply
    // to the last request sent.
    const bool answers = m_request.awaitingReply;
    m_request.awaitingReply = false;
    if (answers && m_request.held) {
        arrives = m_request.sent + m_request.delay;
        ++m_heldBack;
    }
    if (answers && m_request.damaged) {
        const std::vector<unsigned char> asSent = reply;
        damageReply(reply, m_request.damage, m_request.damageDetail);
        ++m_damaged[static_cast<size_t>(m_request.damage)];
        // The kinds that put bytes in front leave the reply itself at the
        // end, whole.
        m_sent.back().addressDamaged = reply[reply.size() - asSent.size()] != asSent[0];
    }
    if (answers && m_request.behindNoise) {
        putNoiseInFront(reply, m_request.noiseDetail);
        ++m_behindNoise;
    }
    // Behind a reply that has not reached the host yet this one waits on
    // the line, and follows it a turnaround later.
    if (!m_line.empty() && m_line.back().arrives > now)
        arrives = std::max(arrives, m_line.back().arrives + std::chrono::milliseconds(m_faults.turnaroundMs));
    if (answers)
        m_latestReply = std::max(m_latestReply, arrives - m_request.sent);
    m_bytesOnLine += reply.size();
    m_line.push_back(Reply{arrives, std::move(reply), 0});
}
