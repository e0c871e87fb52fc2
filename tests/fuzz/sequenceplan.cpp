/*
 * Turns raw fuzz input into a plan: a header fixes the requests, then tagged elements fill the
 * attempts of each request in turn. Any input at least as long as the header decodes, because the
 * reader supplies zeros past the end. Each element is built, damaged if asked and then cut into
 * timed pieces, in that order, since the cut works on the bytes that are left. The rest describes
 * frame layouts, recognises requests and reply data, and prints a plan as text.
 */
#include "sequenceplan.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sequence {

namespace {

// Request i starts at its base plus i * 0x10. A read asks for at most 16 registers, so the ranges
// of two requests never overlap and the start address tells them apart.
const uint16_t kFirstReadStart = 0x3000;
const uint16_t kFirstWriteStart = 0x2000;
const uint16_t kStartStep = 0x10;
// The setup byte, the write mask and a gap byte for each request slot after the first.
const unsigned kHeaderSize = 5;
const unsigned kOffsetUnitMs = 8;
const unsigned kGapUnitMs = 10;
const unsigned kMaxPieces = 8;
// More elements than this in one attempt are read and left out.
const size_t kMaxElements = 12;

// Reads the input front to back; past its end every byte reads as 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}
    bool done() const { return m_at >= m_end; }
    // Never fails at the end of the input; loops that must stop there ask done() instead.
    uint8_t next() { return m_at < m_end ? *m_at++ : 0; }
    Bytes take(size_t n)
    {
        Bytes b;
        for (size_t i = 0; i < n; ++i)
            b.push_back(next());
        return b;
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

// Byte 10 gives 80 ms; large bytes are capped so that no element is planned later than the model
// allows a reply to arrive.
unsigned offsetMs(uint8_t b) { return std::min(b * kOffsetUnitMs, kLatestArrivalMs); }

// [d] and, when d is not 0, [v]: byte (d - 1) of the frame XOR v, or for v 0
// the frame cut short after 1 + (d - 1) % (size - 1) bytes.
struct Damage {
    uint8_t d = 0;
    uint8_t v = 0;
};

Damage readDamage(Reader& in)
{
    Damage damage;
    damage.d = in.next();
    if (damage.d != 0)
        damage.v = in.next();
    return damage;
}

// With d = 3 and v = 01, byte 2 is XORed with 01. With d = 10 and v = 0, a frame of 8 bytes keeps
// 1 + 9 % 7 = 3. Either way the frame really changes: v is not 0 in the first case, and at least
// one byte is lost in the second. The bytes must not be empty when v is set.
void apply(const Damage& damage, Element& e)
{
    Bytes& b = e.bytes;
    if (damage.d == 0 || (damage.v == 0 && b.size() < 2))
        return;
    char text[48];
    if (damage.v != 0) {
        const size_t at = (damage.d - 1u) % b.size();
        b[at] ^= damage.v;
        std::snprintf(text, sizeof text, "byte %zu ^ %02X", at, damage.v);
    } else {
        const size_t keep = 1 + (damage.d - 1u) % (b.size() - 1);
        b.resize(keep);
        std::snprintf(text, sizeof text, "cut to %zu bytes", keep);
    }
    e.damaged = true;
    e.wholeFrame = false;
    e.damage = text;
}

// [c] and two bytes [s][g] for each piece after the first, 1 + c % 8 pieces
// in all: a piece of s bytes (at least 1, never all that is left), g % 50 ms
// after the one before it; the last piece takes the rest.
struct Cut {
    std::vector<std::pair<uint8_t, uint8_t>> steps;  // [s][g] of each piece after the first
};

// All steps are read even if the element turns out too short to use them, so what follows in the
// input does not shift with the element's length.
Cut readCut(Reader& in)
{
    Cut cut;
    const unsigned pieces = 1 + in.next() % kMaxPieces;
    for (unsigned i = 1; i < pieces; ++i) {
        const uint8_t s = in.next();
        const uint8_t g = in.next();
        cut.steps.push_back({s, g});
    }
    return cut;
}

// Eight bytes at 16 ms with steps [3][20] and [0][60] become 3 bytes at 16 ms, 1 byte at 36 ms and
// the last 4 at 46 ms, as 60 % 50 is 10. Each gap stays below kSilenceMs, so no silence falls
// inside an element.
void cutIntoPieces(Element& e, const Cut& cut)
{
    size_t at = 0;
    unsigned time = e.atMs;
    unsigned gap = 0;
    for (const auto& step : cut.steps) {
        const size_t left = e.bytes.size() - at;
        // The last byte is kept for the final piece below, which is therefore never empty for an
        // element that has bytes.
        if (left <= 1)
            break;
        const size_t n = std::min<size_t>(std::max<size_t>(step.first, 1), left - 1);
        time += gap;
        e.pieces.push_back({Bytes(e.bytes.begin() + at, e.bytes.begin() + at + n), time});
        at += n;
        gap = step.second % kSilenceMs;
    }
    time += gap;
    e.pieces.push_back({Bytes(e.bytes.begin() + at, e.bytes.end()), time});
}

Element otherSlaveFrame(Reader& in, unsigned dataSize)
{
    Element e;
    e.kind = Kind::OtherSlave;
    e.atMs = offsetMs(in.next());
    // The damage and the cut are read before the frame they apply to.
    const Damage damage = readDamage(in);
    const Cut cut = readCut(in);
    // The plan's own slave address is replaced, so that this element does not pose as a reply.
    uint8_t slave = in.next();
    if (slave == kSlave)
        slave = 9;
    const uint8_t function = in.next();
    Bytes frame{slave, function};
    const Bytes data = in.take(dataSize);
    frame.insert(frame.end(), data.begin(), data.end());
    e.bytes = withCrc(frame);
    // Whole only where the data fit the layout; a frame longer or shorter
    // than its layout says, CRC valid at its end, is another slave's all the
    // same.
    const bool counted = !isReadReply(function) || !data.empty();
    // Function 04 with data 02 A0 01 makes 7 bytes, which is 5 + 2, hence whole. A function
    // without a layout gives 0 and never matches. This must come before apply, which clears the
    // flag for a damaged frame.
    e.wholeFrame = counted && layoutSize(function, data.empty() ? 0 : data[0]) == e.bytes.size();
    apply(damage, e);
    cutIntoPieces(e, cut);
    return e;
}

// The bytes are taken as they come and may form a frame by chance; outsideModel sorts out such
// runs afterwards.
Element noise(Reader& in, unsigned size)
{
    Element e;
    e.kind = Kind::Noise;
    e.atMs = offsetMs(in.next());
    const Cut cut = readCut(in);
    e.bytes = in.take(size);
    cutIntoPieces(e, cut);
    return e;
}

Element reply(Reader& in, const Plan& plan, unsigned request, unsigned attempt)
{
    Element e;
    e.kind = Kind::Reply;
    e.atMs = offsetMs(in.next());
    e.bytes = plan.requests[request].reply(request, attempt);
    e.wholeFrame = true;
    apply(readDamage(in), e);
    cutIntoPieces(e, readCut(in));
    return e;
}

// A failure has no bytes and no pieces; the line plays it from its kind and atMs alone.
Element failure(Reader& in, Kind kind)
{
    Element e;
    e.kind = kind;
    e.atMs = offsetMs(in.next());
    return e;
}

// The elements of one attempt, up to its end tag or the input's end.
void readAttempt(Reader& in, Plan& plan, unsigned request, unsigned attempt)
{
    // The request must already be in the plan, and the list of requests must not grow while this
    // reference is in use.
    std::vector<Element>& elements = plan.requests[request].attempts[attempt].elements;
    bool replied = false;
    while (!in.done()) {
        const uint8_t tag = in.next();
        Element e;
        // The top two bits choose the element and the low six give a size: 0x45 is noise of 6
        // bytes, 0x83 another slave's frame with 3 data bytes. C0 and C1 are failures, and C2 to
        // FF end the attempt.
        switch (tag >> 6) {
        case 0:
            // Decoded before the check for a second reply, so that a reply left out still uses up
            // its own bytes and they are not taken for tags.
            e = reply(in, plan, request, attempt);
            // A controller answers an attempt once.
            if (replied)
                continue;
            replied = true;
            break;
        case 1:
            e = noise(in, (tag & 0x3Fu) + 1);
            break;
        case 2:
            e = otherSlaveFrame(in, tag & 0x3Fu);
            break;
        default:
            if (tag == 0xC0)
                e = failure(in, Kind::CountFails);
            else if (tag == 0xC1)
                e = failure(in, Kind::ReadFails);
            else
                return;
        }
        if (elements.size() < kMaxElements)
            elements.push_back(e);
    }
}

}  // namespace

bool isReadReply(unsigned char function) { return function == 0x03 || function == 0x04; }

bool hasLayout(unsigned char function) { return (function & 0x80) || function == 0x10 || isReadReply(function); }

// The size includes the address and the CRC. The count matters only for a read reply: 4 gives 9
// bytes, 250 gives 255, and anything above gives 0 because no frame is that long.
size_t layoutSize(unsigned char function, unsigned char count)
{
    if (function & 0x80)
        return 5;
    if (function == 0x10)
        return 8;
    if (!isReadReply(function))
        return 0;
    const size_t size = 5u + count;
    return size <= 255 ? size : 0;
}

// A write's echo is the same for every attempt, while a read's words name the request and the
// attempt they answer.
Bytes Request::reply(unsigned index, unsigned attempt) const
{
    if (write)
        return writeReply(kSlave, start, count);
    std::vector<uint16_t> words;
    for (unsigned i = 0; i < count; ++i)
        words.push_back(replyWord(index, attempt, i));
    return readReply(kSlave, words);
}

unsigned Request::replySize() const { return write ? 8 : 5 + 2u * count; }

// Matches on the start address and on write or read only; the slave, the count and the CRC are not
// compared. A read at 0x3010 is request 1.
int Plan::requestOf(const Bytes& frame) const
{
    if (frame.size() < 4)
        return -1;
    const uint16_t start = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i].start == start && (frame[1] == 0x10) == requests[i].write)
            return static_cast<int>(i);
    return -1;
}

// Starts from the longest frame, which is also the answer for a plan without requests. The model
// uses the result as its limit for a run of noise.
unsigned Plan::shortestReply() const
{
    unsigned shortest = 255;
    for (const Request& r : requests)
        shortest = std::min(shortest, r.replySize());
    return shortest;
}

// Request 2, attempt 1, index 3 gives 0xA943. The fields stay apart only while request and attempt
// are below 4 and index is below 64.
uint16_t replyWord(unsigned request, unsigned attempt, unsigned index)
{
    return static_cast<uint16_t>((0xA0u | request << 2 | attempt) << 8 | (0x40u | index));
}

// The first byte names a request and an attempt, and then every word must be the one replyWord
// gives for them, so data mixed from two replies fail. The outputs may be set even when the answer
// is false.
bool wordsOf(const Bytes& data, unsigned& request, unsigned& attempt)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    request = (data[0] >> 2) & 3u;
    attempt = data[0] & 3u;
    for (size_t i = 0; i < data.size() / 2; ++i) {
        const uint16_t word = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
        if (attempt >= kAttempts || word != replyWord(request, attempt, static_cast<unsigned>(i)))
            return false;
    }
    return true;
}

// Input shorter than the header returns false and leaves the plan untouched.
bool parsePlan(const uint8_t* data, size_t size, Plan& plan)
{
    if (size < kHeaderSize)
        return false;
    Reader in(data, size);
    const uint8_t setup = in.next();
    const uint8_t writes = in.next();
    // A setup byte of 0x0D gives 3 requests, and reads of 4 registers; low bits 2 and 3 both give
    // 4 requests.
    const unsigned requests = 2 + std::min(setup & 3u, 2u);
    const uint16_t readCount = static_cast<uint16_t>(1 + ((setup >> 2) & 0x0Fu));
    uint8_t gaps[kMaxRequests] = {0};
    // Read for every slot, even those without a request, so the elements begin at the same byte
    // whatever the setup says. Request 0 has no gap.
    for (unsigned i = 1; i < kMaxRequests; ++i)
        gaps[i] = in.next();
    plan.requests.clear();
    for (unsigned i = 0; i < requests; ++i) {
        Request r;
        r.write = (writes >> i) & 1u;
        r.start = static_cast<uint16_t>((r.write ? kFirstWriteStart : kFirstReadStart) + i * kStartStep);
        r.count = r.write ? 1 : readCount;
        r.gapMs = gaps[i] * kGapUnitMs;
        if (r.write)
            r.writeData = {0x00, static_cast<unsigned char>(0x10 + i)};
        plan.requests.push_back(r);
    }
    // Runs only after all requests are in place, since readAttempt reaches them by index.
    for (unsigned i = 0; i < requests; ++i)
        for (unsigned a = 0; a < kAttempts; ++a) {
            readAttempt(in, plan, i, a);
            std::vector<Element>& elements = plan.requests[i].attempts[a].elements;
            // The line hands elements over in list order, so they are put in order of time;
            // stable, so that elements due together keep their order in the input. Only starts are
            // compared, and pieces of neighbours may still overlap.
            std::stable_sort(elements.begin(), elements.end(),
                             [](const Element& x, const Element& y) { return x.atMs < y.atMs; });
        }
    return true;
}

std::string hex(const Bytes& bytes)
{
    std::string s;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += b;
    }
    return s;
}

namespace {

std::string describe(const Element& e)
{
    char text[64];
    std::string s;
    switch (e.kind) {
    case Kind::Reply:
        s = e.damaged ? "damaged reply (" + e.damage + ") " + hex(e.bytes) : "reply";
        break;
    case Kind::Noise:
        s = "noise " + hex(e.bytes);
        break;
    case Kind::OtherSlave:
        // Even a frame cut short keeps its first byte, so the slave's address is there to print.
        s = std::string(e.damaged ? "damaged " : "") + "frame of slave " + std::to_string(e.bytes[0]) + " " +
            hex(e.bytes);
        if (e.damaged)
            s += " (" + e.damage + ")";
        break;
    case Kind::CountFails:
        std::snprintf(text, sizeof text, "count query fails (0x%08X)", kHostCountCode);
        s = text;
        break;
    case Kind::ReadFails:
        std::snprintf(text, sizeof text, "read fails (0x%08X)", kHostReadCode);
        s = text;
        break;
    }
    std::snprintf(text, sizeof text, " at %u ms", e.atMs);
    s += text;
    // A single piece arrives at the time already printed.
    if (e.pieces.size() > 1) {
        s += " in pieces of";
        for (const Piece& p : e.pieces) {
            std::snprintf(text, sizeof text, " %zu (%u ms)", p.bytes.size(), p.atMs);
            s += text;
        }
    }
    return s;
}

}  // namespace

std::string describe(const Plan& plan)
{
    std::string s;
    char text[96];
    for (size_t i = 0; i < plan.requests.size(); ++i) {
        const Request& r = plan.requests[i];
        std::snprintf(text, sizeof text, "R%zu: %s of %u at 0x%04X, queued %u ms after the last came back\n", i,
                      r.write ? "write" : "read", r.count, r.start, r.gapMs);
        s += text;
        for (unsigned a = 0; a < kAttempts; ++a) {
            const std::vector<Element>& elements = r.attempts[a].elements;
            // Attempts are printed from 1 and requests from 0, as in the model's messages.
            std::snprintf(text, sizeof text, "  attempt %u:%s\n", a + 1, elements.empty() ? " silence" : "");
            s += text;
            for (const Element& e : elements)
                s += "    " + describe(e) + "\n";
        }
    }
    return s;
}

}  // namespace sequence
