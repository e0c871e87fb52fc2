// Feeds arbitrary gatherings of link bytes to the reply parser of a
// transaction.  Whatever arrives, the parse must stay inside the bytes it was
// given, answer one of its result codes, and take only a reply of its own
// request's kind and size: a read exactly the words it asked for, a write its
// own echo and no data.  What the parse refuses as another request's reply
// must be a complete frame whose length the stray search gives; a gathering
// that is one whole stray, with the whole reply behind it, loses exactly the
// stray's bytes to the stray search and leaves the reply to parse.
//
// Input layout: byte 0 chooses the case, the rest is the gathering.
//   bit 0     append a valid CRC to the gathering (a fuzzer would almost
//             never find one, and without it every parse stops at the CRC)
//   bit 1     the transaction is a write, else a read
//   bits 2-7  the register count requested (0 to 63)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mb_crc.h"
#include "norbdevicetransaction.h"
#include "velorresultcodes.h"

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "reply parser broke a promise: %s\n", what);
        std::abort();
    }
}

bool isParseResult(unsigned result)
{
    switch (result) {
    case VELOR_S_OK:
    case VELOR_E_CRC:
    case VELOR_E_BAD_RESPONSE:
    case VELOR_E_NOT_AVAILABLE:
    case VELOR_E_OUT_OF_RANGE:
    case VELOR_E_PENDING:
    case VELOR_E_UNEXPECTED:
        return true;
    default:
        return false;
    }
}

// The reply to `t` (slave 1), as the controller sends it.
std::vector<unsigned char> replyTo(const DeviceTransaction& t)
{
    std::vector<unsigned char> reply = {0x01};
    if (t.isRead()) {
        reply.push_back(0x04);
        reply.push_back(static_cast<unsigned char>(2u * t.sizeRequested()));
        for (unsigned i = 0; i < 2u * t.sizeRequested(); ++i)
            reply.push_back(static_cast<unsigned char>(0xA0 + i));
    } else {
        const unsigned char fields[] = {0x10, static_cast<unsigned char>(t.address() >> 8),
                                        static_cast<unsigned char>(t.address() & 0xFFu),
                                        static_cast<unsigned char>(t.sizeRequested() >> 8),
                                        static_cast<unsigned char>(t.sizeRequested() & 0xFFu)};
        reply.insert(reply.end(), fields, fields + sizeof fields);
    }
    const unsigned short crc = crc16(reply.data(), static_cast<unsigned short>(reply.size()));
    reply.push_back(static_cast<unsigned char>(crc & 0xFFu));
    reply.push_back(static_cast<unsigned char>(crc >> 8));
    return reply;
}

// A whole stray in front of the whole reply: the stray search takes the
// stray's bytes and no more, whatever runs inside the stray close with a
// valid CRC, and the reply behind it parses as the reply.
void requireTheReplyBehindTheStray(const DeviceTransaction& t, const std::vector<unsigned char>& stray)
{
    if (2u * t.sizeRequested() > DeviceTransaction::MAX_PAYLOAD_SIZE)
        return;
    const std::vector<unsigned char> reply = replyTo(t);
    std::vector<unsigned char> gathering = stray;
    gathering.insert(gathering.end(), reply.begin(), reply.end());
    require(t.leadingStraySize(gathering) == stray.size(), "a stray delimited otherwise with the reply behind it");
    std::vector<unsigned char> data;
    require(t.parsePayloadData(gathering, data) == VELOR_E_CRC, "a stray and the reply taken for one reply");
    const std::vector<unsigned char> rest(gathering.begin() + static_cast<std::ptrdiff_t>(stray.size()),
                                          gathering.end());
    require(t.parsePayloadData(rest, data) == VELOR_S_OK, "the reply behind a stray not taken");
    require(data.size() == (t.isRead() ? 2u * t.sizeRequested() : 0u), "the reply behind a stray of another size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned control = input[0];
    const bool appendCrc = (control & 0x01u) != 0;
    const auto type = (control & 0x02u) != 0 ? DeviceTransaction::Write : DeviceTransaction::Read;
    const auto count = static_cast<unsigned short>(control >> 2);

    // An exactly sized vector, so that the address sanitizer sees any read
    // beyond the gathering.
    std::vector<unsigned char> raw(input + 1, input + size);
    if (appendCrc && raw.size() <= 0xFFFFu) {
        const unsigned short crc = crc16(raw.data(), static_cast<unsigned short>(raw.size()));
        raw.push_back(static_cast<unsigned char>(crc & 0xFFu));
        raw.push_back(static_cast<unsigned char>(crc >> 8));
        raw.shrink_to_fit();
    }

    DeviceTransaction transaction(type, 1, 0x3000, count);
    std::vector<unsigned char> data = {0xEE};
    const unsigned result = transaction.parsePayloadData(raw, data);

    require(isParseResult(result), "unknown result code");
    require(result == VELOR_S_OK || data.empty(), "data handed back with a failure");
    require(data.size() <= DeviceTransaction::MAX_PAYLOAD_SIZE, "more data than a transaction holds");
    require(data.size() <= 2u * count, "more data than requested");
    if (result == VELOR_S_OK)
        require(data.size() == (type == DeviceTransaction::Read ? 2u * count : 0u), "a reply of another size");
    const unsigned stray = transaction.leadingStraySize(raw);
    require(stray <= raw.size() && (stray == 0 || stray >= 4), "a stray inside the gathering");
    if (stray == raw.size() && stray > 0) {
        require(result == VELOR_E_CRC, "a stray taken for the reply");
        requireTheReplyBehindTheStray(transaction, raw);
    }
    if (result != VELOR_E_CRC)
        require(raw.size() >= 4 && raw.size() <= 255, "a non-frame taken for a reply");
    if (!data.empty()) {
        // Read reply: the data are the bytes after the byte count, in order.
        require(raw[2] >= data.size() && 3 + data.size() + 2 <= raw.size(), "data beyond the frame");
        for (size_t i = 0; i < data.size(); ++i)
            require(data[i] == raw[3 + i], "data not taken from the reply");
    }

    // What the worker does with a successful parse must hold as well.
    if (result == VELOR_S_OK)
        transaction.setPayloadData(data);
    return 0;
}
