#include "sequencemodel.h"

#include <algorithm>
#include <cstdio>

namespace sequence {

namespace {

const size_t kNoByte = static_cast<size_t>(-1);
const unsigned kLongestFrame = 255;

// One thing the line hands over: a piece of an element, or a failure.
struct Event {
    size_t placed;
    size_t firstIndex;  // of the piece within its element
    const Bytes* bytes;  // null for a failure
    Take::Kind kind;
    LinkClock::TimePoint due;
};

typedef std::vector<StreamByte> Bytestream;

// The length that the layout of a frame at `at` gives: 0 when too few bytes
// are there to tell, or when its function has no layout or it would be
// longer than a frame can be.
size_t layoutSize(const Bytestream& b, size_t at)
{
    if (at + 1 >= b.size())
        return 0;
    const unsigned char function = b[at + 1].value;
    const bool counted = isReadReply(function);
    if (counted && at + 2 >= b.size())
        return 0;
    return sequence::layoutSize(function, counted ? b[at + 2].value : 0);
}

bool crcClosesAt(const Bytestream& b, size_t at, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = at; i + 2 < at + length; ++i)
        crc = crcStep(crc, b[i].value);
    return crc == (b[at + length - 2].value | b[at + length - 1].value << 8);
}

// Which bytes are noise: read front to back, a whole frame (as long as its
// layout says, CRC valid there) is skipped whole and every other byte is
// noise, so is a frame still arriving at the end.
std::vector<bool> noiseOf(const Bytestream& b)
{
    std::vector<bool> noise(b.size(), false);
    size_t p = 0;
    while (p < b.size()) {
        const size_t size = layoutSize(b, p);
        if (size != 0 && p + size <= b.size() && crcClosesAt(b, p, size)) {
            p += size;
        } else {
            noise[p++] = true;
        }
    }
    return noise;
}

const Placed& placedAt(const Realized& line, const Bytestream& b, size_t at) { return line.placed[b[at].placed]; }

bool isKind(const Placed& p, Kind kind) { return p.element->kind == kind; }

// A damaged copy of an attempt's reply, read before the next transmit, inside
// [from, to) where `from` was read in the same window.
bool holdsOwnDamagedReply(const Realized& line, const Bytestream& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const Placed& p = placedAt(line, b, i);
        if (isKind(p, Kind::Reply) && p.element->damaged && p.readInOwnWindow &&
            p.transmit + 1 == b[from].transmitsBefore)
            return true;
    }
    return false;
}

std::string excerpt(const Bytestream& b, size_t from, size_t to)
{
    Bytes bytes;
    for (size_t i = from; i < to && i < from + 16; ++i)
        bytes.push_back(b[i].value);
    return hex(bytes) + (to > from + 16 ? " ..." : "");
}

std::string longNoiseRun(const Realized& line, const Bytestream& b, unsigned replySize)
{
    const std::vector<bool> noise = noiseOf(b);
    for (size_t from = 0; from < b.size();) {
        if (!noise[from]) {
            ++from;
            continue;
        }
        size_t to = from;
        while (to < b.size() && noise[to])
            ++to;
        for (size_t q = from; q < to; ++q)
            if (b[q].value == kSlave && to - q >= replySize && !holdsOwnDamagedReply(line, b, q, to))
                return "a run of " + std::to_string(to - q) + " noise bytes from the slave's address: " +
                       excerpt(b, q, to);
        from = to;
    }
    return std::string();
}

// Whether a reading of the bytes could start at `at` (see the header).
bool readableFrom(const Realized& line, const Bytestream& b, size_t at)
{
    return !placedAt(line, b, at).element->wholeFrame || b[at].index == 0 || b[at].stepStart;
}

// Whether `at` begins the whole frame that its element is, all of it here.
bool beginsItsWholeFrame(const Realized& line, const Bytestream& b, size_t at, size_t size)
{
    const Placed& p = placedAt(line, b, at);
    if (!p.element->wholeFrame || b[at].index != 0 || p.element->bytes.size() != size || at + size > b.size())
        return false;
    const StreamByte& last = b[at + size - 1];
    return last.placed == b[at].placed && last.index == size - 1;
}

// A CRC-valid frame of the slave at `at` that is none of the frames sent:
// as long as its layout says or longer (a reply's parse takes a longer one),
// or of any length from 4 bytes for a function without a layout.  A frame
// that was sent reads as itself at any length: the CRC over a whole frame and
// a byte 00 behind it closes as well, with the frame's own data in front.
bool frameByChance(const Realized& line, const Bytestream& b, size_t at)
{
    if (b[at].value != kSlave || at + 1 >= b.size())
        return false;
    const bool layout = hasLayout(b[at + 1].value);
    const size_t size = layoutSize(b, at);
    if (layout && (size == 0 || beginsItsWholeFrame(line, b, at, size)))
        return false;
    const size_t shortest = layout ? size : 4;
    const size_t room = std::min<size_t>(kLongestFrame, b.size() - at);
    uint16_t crc = 0xFFFF;
    for (size_t covered = 0; covered + 2 <= room; ++covered) {
        const size_t length = covered + 2;
        const uint16_t stored = static_cast<uint16_t>(b[at + covered].value | b[at + covered + 1].value << 8);
        if (length >= shortest && crc == stored)
            return true;
        crc = crcStep(crc, b[at + covered].value);
    }
    return false;
}

std::string frameOfTheSlaveByChance(const Realized& line, const Bytestream& b)
{
    for (size_t at = 0; at < b.size(); ++at)
        if (readableFrom(line, b, at) && frameByChance(line, b, at))
            return "a frame of the slave that no one sent: " + excerpt(b, at, b.size());
    return std::string();
}

std::string replyTooLate(const Realized& line)
{
    for (const Placed& p : line.placed) {
        if (!isKind(p, Kind::Reply) || !p.element->wholeFrame || !p.arrived)
            continue;
        const long long ms = boost::chrono::duration_cast<LinkClock::Milliseconds>(
                                 p.arrival - line.transmitTimes[p.transmit])
                                 .count();
        if (ms > kLatestArrivalMs)
            return "the reply to R" + std::to_string(p.request) + " attempt " + std::to_string(p.attempt + 1) +
                   " reached the host " + std::to_string(ms) + " ms after its request";
    }
    return std::string();
}

// Where each placed element's bytes stand in the stream, and in which windows
// they were read.
struct Span {
    size_t first = kNoByte;
    size_t last = kNoByte;
    size_t firstWindow = kNoByte;
    size_t lastWindow = 0;
};

std::vector<Span> spansOf(const Realized& line)
{
    std::vector<Span> spans(line.placed.size());
    for (size_t i = 0; i < line.bytes.size(); ++i) {
        Span& s = spans[line.bytes[i].placed];
        if (s.first == kNoByte)
            s.first = i;
        s.last = i;
        s.firstWindow = std::min(s.firstWindow, line.bytes[i].transmitsBefore);
        s.lastWindow = std::max(s.lastWindow, line.bytes[i].transmitsBefore);
    }
    return spans;
}

bool wholeReplyReadIn(const Placed& p, const Span& s, size_t window)
{
    return isKind(p, Kind::Reply) && p.element->wholeFrame && p.taken == p.element->bytes.size() &&
           s.firstWindow == window && s.lastWindow == window;
}

// The reply that answered `request`, read in the window of its last attempt:
// the one whose data it stored, or for a write its own echo.
size_t answering(const Plan& plan, const Realized& line, const std::vector<Span>& spans, unsigned request,
                 const Outcome& outcome)
{
    const size_t window = line.lastTransmitOf[request] + 1;
    for (size_t i = 0; i < line.placed.size(); ++i) {
        const Placed& p = line.placed[i];
        if (!wholeReplyReadIn(p, spans[i], window))
            continue;
        const Bytes& frame = p.element->bytes;
        if (plan.requests[request].write ? p.request == request
                                         : !plan.requests[p.request].write &&
                                               Bytes(frame.begin() + 3, frame.end() - 2) == outcome.payload)
            return i;
    }
    return kNoByte;
}

// The bytes as a worker throws them away: without the gathering of every
// attempt that was answered, from its transmit to the end of its reply.
Bytestream withoutAnsweredGatherings(const Plan& plan, const Realized& line, const std::vector<Outcome>& outcomes)
{
    const std::vector<Span> spans = spansOf(line);
    std::vector<bool> drop(line.bytes.size(), false);
    for (unsigned r = 0; r < outcomes.size(); ++r) {
        if (outcomes[r].result != 0 || line.lastTransmitOf[r] == kNoByte)
            continue;
        const size_t reply = answering(plan, line, spans, r, outcomes[r]);
        if (reply == kNoByte)
            continue;
        const size_t window = line.lastTransmitOf[r] + 1;
        for (size_t i = 0; i <= spans[reply].last; ++i)
            if (line.bytes[i].transmitsBefore == window)
                drop[i] = true;
    }
    Bytestream kept;
    for (size_t i = 0; i < line.bytes.size(); ++i)
        if (!drop[i])
            kept.push_back(line.bytes[i]);
    return kept;
}

}  // namespace

bool realize(const Plan& plan, const std::vector<Transmit>& transmits, const std::vector<Take>& takes,
             Realized& out, std::string& why)
{
    out = Realized();
    out.lastTransmitOf.assign(plan.requests.size(), kNoByte);
    std::vector<Event> events;
    for (size_t k = 0; k < transmits.size(); ++k) {
        const Transmit& t = transmits[k];
        out.transmitTimes.push_back(t.at);
        out.lastTransmitOf[t.request] = k;
        for (const Element& e : plan.requests[t.request].attempts[t.attempt].elements) {
            const size_t placed = out.placed.size();
            Placed p;
            p.element = &e;
            p.request = t.request;
            p.attempt = t.attempt;
            p.transmit = k;
            out.placed.push_back(p);
            if (e.kind == Kind::CountFails || e.kind == Kind::ReadFails) {
                const Take::Kind kind = e.kind == Kind::CountFails ? Take::CountFailure : Take::ReadFailure;
                events.push_back({placed, 0, nullptr, kind, t.at + LinkClock::Milliseconds(e.atMs)});
                continue;
            }
            size_t index = 0;
            for (const Piece& piece : e.pieces) {
                events.push_back({placed, index, &piece.bytes, Take::Data, t.at + LinkClock::Milliseconds(piece.atMs)});
                index += piece.bytes.size();
            }
        }
    }

    size_t next = 0;
    size_t offset = 0;  // bytes of events[next] read so far
    LinkClock::TimePoint previousDone;
    for (const Take& take : takes) {
        if (next >= events.size()) {
            why = "the host read more than was sent";
            return false;
        }
        const Event& e = events[next];
        Placed& p = out.placed[e.placed];
        if (take.kind != e.kind) {
            why = "the host read something other than what came next";
            return false;
        }
        if (offset == 0 && e.firstIndex == 0) {
            p.arrived = true;
            p.arrival = next == 0 ? e.due : std::max(e.due, previousDone);
        }
        if (take.transmitsBefore != p.transmit + 1)
            p.readInOwnWindow = false;
        const size_t size = e.bytes != nullptr ? e.bytes->size() : 0;
        if (e.bytes != nullptr) {
            if (take.bytes.size() > size - offset ||
                !std::equal(take.bytes.begin(), take.bytes.end(), e.bytes->begin() + offset)) {
                why = "the host read other bytes than came next";
                return false;
            }
            for (size_t i = 0; i < take.bytes.size(); ++i)
                out.bytes.push_back({take.bytes[i], e.placed, e.firstIndex + offset + i, i == 0,
                                     take.transmitsBefore});
            p.taken += take.bytes.size();
            offset += take.bytes.size();
        }
        if (offset == size) {
            ++next;
            offset = 0;
            previousDone = take.at;
        }
    }
    return true;
}

std::string outsideModel(const Plan& plan, const Realized& line, const std::vector<Outcome>& outcomes)
{
    std::string why = replyTooLate(line);
    if (!why.empty())
        return why;
    const Bytestream discarded = withoutAnsweredGatherings(plan, line, outcomes);
    for (const Bytestream* b : {&line.bytes, &discarded}) {
        why = frameOfTheSlaveByChance(line, *b);
        if (!why.empty())
            return why;
    }
    return longNoiseRun(line, discarded, plan.shortestReply());
}

bool wholeReplyReadInLastWindow(const Realized& line, unsigned request)
{
    if (line.lastTransmitOf[request] == kNoByte)
        return false;
    const std::vector<Span> spans = spansOf(line);
    for (size_t i = 0; i < line.placed.size(); ++i)
        if (line.placed[i].request == request &&
            wholeReplyReadIn(line.placed[i], spans[i], line.lastTransmitOf[request] + 1))
            return true;
    return false;
}

}  // namespace sequence
