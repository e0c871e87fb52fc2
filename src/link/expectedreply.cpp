#include "expectedreply.h"

#include "modbusframe.h"

namespace {

unsigned short wordAt(const unsigned char* bytes)
{
    return static_cast<unsigned short>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

unsigned ExpectedReply::size() const
{
    return read ? MF_READ_REPLY_SIZE + 2u * count : MF_WRITE_ECHO_SIZE;
}

bool ExpectedReply::sameKindAndSize(const unsigned char* frame) const
{
    const unsigned char function = frame[1];
    const unsigned char* data = frame + MF_DATA_OFFSET;
    if (function == MF_FC_READ_HOLDING_REGISTERS || function == MF_FC_READ_INPUT_REGISTERS)
        return read && data[0] == 2u * count;
    if (function == MF_FC_WRITE_MULTIPLE_REGISTERS)
        return !read && wordAt(data) == start && wordAt(data + 2) == count;
    return false;
}

bool ExpectedReply::answeredBy(const unsigned char* frame) const
{
    if (frame[0] != slave)
        return false;
    return (frame[1] & MF_FC_EXCEPTION_BIT) != 0 || sameKindAndSize(frame);
}
