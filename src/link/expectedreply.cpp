#include "expectedreply.h"

bool ExpectedReply::answeredBy(const unsigned char* frame) const
{
    if (frame[0] != slave)
        return false;
    return (frame[1] & MF_FC_EXCEPTION_BIT) != 0 || sameKindAndSize(frame);
}
