#include "modbusframe.h"

#include "fatalassert.h"
#include "mb_crc.h"

namespace {

unsigned char* dataStart(mf_frame* frame) { return frame->bytes + MF_DATA_OFFSET; }
const unsigned char* dataStart(const mf_frame* frame) { return frame->bytes + MF_DATA_OFFSET; }

// A store of `size` bytes at `at` must stay inside the record and must not
// wrap the one-byte length: either would corrupt whatever lies beside the
// record.
void checkStore(const mf_frame* frame, const unsigned char* at, unsigned size)
{
    ZUNT_ASSERT(at >= frame->bytes && at + size <= frame->bytes + MF_MAX_FRAME_SIZE);
    ZUNT_ASSERT(frame->length + size <= MF_MAX_FRAME_SIZE);
}

// Reads stay inside the record whatever a cursor was moved to.
void checkRead(const mf_frame* frame, const unsigned char* at, unsigned size)
{
    ZUNT_ASSERT(at >= frame->bytes && at + size <= frame->bytes + MF_MAX_FRAME_SIZE);
}

const unsigned char* readPosition(const mf_frame* frame, const unsigned char** cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return dataStart(frame);
    return *cursor;
}

}  // namespace

void mf_reset(mf_frame* frame) { frame->length = 0; }

void mf_set_address(mf_frame* frame, unsigned char address)
{
    checkStore(frame, frame->bytes, 1);
    frame->bytes[0] = address;
    ++frame->length;
}

void mf_set_functioncode(mf_frame* frame, unsigned char functionCode)
{
    checkStore(frame, frame->bytes + 1, 1);
    frame->bytes[1] = functionCode;
    ++frame->length;
}

unsigned char* mf_push_byte(mf_frame* frame, unsigned char* position, unsigned char byte)
{
    unsigned char* at = position ? position : dataStart(frame);
    checkStore(frame, at, 1);
    at[0] = byte;
    ++frame->length;
    return at + 1;
}

unsigned char* mf_push_word(mf_frame* frame, unsigned char* position, unsigned short word)
{
    unsigned char* at = position ? position : dataStart(frame);
    checkStore(frame, at, 2);
    at[0] = static_cast<unsigned char>(word >> 8);
    at[1] = static_cast<unsigned char>(word & 0xFFu);
    frame->length = static_cast<unsigned char>(frame->length + 2);
    return at + 2;
}

void mf_increase_frame_size(mf_frame* frame, unsigned count)
{
    frame->length = static_cast<unsigned char>((frame->length + count) & 0xFFu);
}

unsigned char mf_address(const mf_frame* frame) { return frame->bytes[0]; }

unsigned char mf_functioncode(const mf_frame* frame) { return frame->bytes[1]; }

unsigned char* mf_data_ptr(mf_frame* frame) { return dataStart(frame); }

const unsigned char* mf_data_ptr(const mf_frame* frame) { return dataStart(frame); }

unsigned char mf_get_next_byte(const mf_frame* frame, const unsigned char** cursor)
{
    const unsigned char* at = readPosition(frame, cursor);
    checkRead(frame, at, 1);
    if (cursor != nullptr)
        *cursor = at + 1;
    return at[0];
}

unsigned short mf_get_next_word(const mf_frame* frame, const unsigned char** cursor)
{
    const unsigned char* at = readPosition(frame, cursor);
    checkRead(frame, at, 2);
    if (cursor != nullptr)
        *cursor = at + 2;
    return static_cast<unsigned short>((at[0] << 8) | at[1]);
}

unsigned char* mf_frame_ptr(mf_frame* frame) { return frame->bytes; }

const unsigned char* mf_frame_ptr(const mf_frame* frame) { return frame->bytes; }

unsigned char mf_frame_size(const mf_frame* frame) { return frame->length; }

const unsigned char* mf_get_frame_end_ptr(const mf_frame* frame)
{
    return frame->bytes + frame->length;
}

const unsigned char* mf_get_crc_ptr(const mf_frame* frame)
{
    // A frame too short to hold a CRC has none; its start is the only
    // address inside the record to give.
    if (frame->length < MF_CRC_SIZE)
        return frame->bytes;
    return frame->bytes + frame->length - MF_CRC_SIZE;
}

void mf_append_crc(mf_frame* frame)
{
    const unsigned short crc = crc16(frame->bytes, frame->length);
    unsigned char* end = frame->bytes + frame->length;
    checkStore(frame, end, MF_CRC_SIZE);
    end[0] = static_cast<unsigned char>(crc & 0xFFu);
    end[1] = static_cast<unsigned char>(crc >> 8);
    frame->length = static_cast<unsigned char>(frame->length + MF_CRC_SIZE);
}

namespace {

// The CRC stored at `at`, low byte first.
unsigned short storedCrc(const unsigned char* at)
{
    return static_cast<unsigned short>(at[0] | (at[1] << 8));
}

// Whether the last two of `length` bytes are the CRC of those before them.
bool crcClosesAt(const unsigned char* bytes, unsigned length)
{
    const unsigned covered = length - MF_CRC_SIZE;
    return crc16(bytes, static_cast<unsigned short>(covered)) == storedCrc(bytes + covered);
}

}  // namespace

bool mf_check_crc(const mf_frame* frame)
{
    return frame->length > MF_CRC_SIZE && crcClosesAt(frame->bytes, frame->length);
}

namespace {

// The shortest run that closes with its CRC, for a function code whose
// layout is unknown.
mf_leading shortestFrame(const unsigned char* bytes, unsigned size)
{
    // One running CRC over the growing run: each length is tested against
    // the two bytes that follow it.
    unsigned short crc = crc16(bytes, MF_DATA_OFFSET);
    for (unsigned covered = MF_DATA_OFFSET; covered + MF_CRC_SIZE <= size; ++covered) {
        if (crc == storedCrc(bytes + covered))
            return {MF_LEADING_FRAME, covered + MF_CRC_SIZE};
        crc = running_crc16(crc, bytes[covered]);
    }
    if (size >= MF_MAX_FRAME_SIZE)
        return {MF_LEADING_NO_FRAME, 0};
    return {MF_LEADING_INCOMPLETE, 0};
}

// The frame at `bytes` whose layout says it is `length` bytes long.
mf_leading layoutFrame(const unsigned char* bytes, unsigned size, unsigned length)
{
    if (length > MF_MAX_FRAME_SIZE)
        return {MF_LEADING_NO_FRAME, 0};
    if (size < length)
        return {MF_LEADING_INCOMPLETE, 0};
    if (!crcClosesAt(bytes, length))
        return {MF_LEADING_NO_FRAME, 0};
    return {MF_LEADING_FRAME, length};
}

// The frame at `bytes` by the layout of its function code; false in `laidOut`
// when the code has none.
mf_leading leadingByLayout(const unsigned char* bytes, unsigned size, bool& laidOut)
{
    laidOut = true;
    if (size < MF_DATA_OFFSET)
        return {MF_LEADING_INCOMPLETE, 0};
    const unsigned char function = bytes[1];
    if (function & MF_FC_EXCEPTION_BIT)
        return layoutFrame(bytes, size, MF_EXCEPTION_REPLY_SIZE);
    if (function == MF_FC_WRITE_MULTIPLE_REGISTERS)
        return layoutFrame(bytes, size, MF_WRITE_ECHO_SIZE);
    if (function == MF_FC_READ_HOLDING_REGISTERS || function == MF_FC_READ_INPUT_REGISTERS) {
        // A read reply's length is known once its byte count is there.
        if (size <= MF_DATA_OFFSET)
            return {MF_LEADING_INCOMPLETE, 0};
        return layoutFrame(bytes, size, MF_READ_REPLY_SIZE + bytes[MF_DATA_OFFSET]);
    }
    laidOut = false;
    return {MF_LEADING_NO_FRAME, 0};
}

}  // namespace

mf_leading mf_leading_frame(const unsigned char* bytes, unsigned size)
{
    bool laidOut = false;
    const mf_leading leading = leadingByLayout(bytes, size, laidOut);
    return laidOut ? leading : shortestFrame(bytes, size);
}

mf_leading mf_leading_layout_frame(const unsigned char* bytes, unsigned size)
{
    bool laidOut = false;
    return leadingByLayout(bytes, size, laidOut);
}

unsigned mf_leading_frame_size(const unsigned char* bytes, unsigned size)
{
    const mf_leading leading = mf_leading_frame(bytes, size);
    return leading.kind == MF_LEADING_FRAME ? leading.size : 0;
}
