#include "simcontroller.h"

#include "kernel32.h"

namespace simcontroller {
namespace {

unsigned short g_image[0x10000];

struct Block {
    unsigned short start;
    unsigned short count;
    unsigned short words[16];
};

// A 12 V system of version 40: the live values, and the charge and mode
// settings in both copies.
const Block kImage[] = {
    {0x1000, 16, {0x0000, 0x0003, 0x0050, 0x0017, 0x0087, 0x0000, 0x0089, 0x000C, 0x0003, 0x004B,
                  0x0057, 0x008C, 0x007E, 0x0080, 0x0028, 0x00FA}},
    {0x2043, 12, {0x001E, 0x0014, 0x0073, 0x0082, 0x000A, 0x0090, 0x0007, 0x000A, 0x0005, 0x008A,
                  0x0014, 0x0093}},
    {0x3011, 12, {0x001E, 0x0014, 0x0073, 0x0082, 0x000A, 0x0090, 0x0007, 0x000A, 0x0005, 0x008A,
                  0x0014, 0x0093}},
    {0x2058, 7, {0x0012, 0x0001, 0x0000, 0x0000, 0x0000, 0x0040, 0x000A}},
    {0x3026, 7, {0x0012, 0x0001, 0x0000, 0x0000, 0x0000, 0x0040, 0x000A}},
};

HostCriticalSection g_lock;
unsigned char g_reply[256];
unsigned int g_replyLength = 0;
unsigned int g_replyRead = 0;

const unsigned int kMaxFrames = 16;
Frame g_frames[kMaxFrames];
unsigned int g_frameCount = 0;

const unsigned int kPathsPerSite = 4;
struct Site {
    void* returnAddress;
    void* frames[kPathsPerSite];
    unsigned int paths;
};
const unsigned int kMaxSites = 16;
Site g_sites[kMaxSites];
LinkRecord g_record;

class Locked {
public:
    Locked() { EnterCriticalSection(&g_lock); }
    ~Locked() { LeaveCriticalSection(&g_lock); }
};

// The plugin calls its link functions from a few places of its worker, each
// reached along one or two paths (the receive step serves both the drain
// before a request and the gathering of its reply).  At each place the stack
// pointer at entry takes the same few values every time only when both sides
// agree on who removes the arguments; a mismatch moves it by the argument
// bytes at every call, so a place that shows more than kPathsPerSite values
// is unstable.
void noteCallSite(void* returnAddress, void* frame)
{
    for (unsigned int i = 0; i < g_record.callSites; ++i) {
        Site& site = g_sites[i];
        if (site.returnAddress != returnAddress)
            continue;
        for (unsigned int k = 0; k < site.paths; ++k)
            if (site.frames[k] == frame)
                return;
        if (site.paths < kPathsPerSite)
            site.frames[site.paths++] = frame;
        else
            ++g_record.unstableSites;
        return;
    }
    if (g_record.callSites < kMaxSites) {
        Site& site = g_sites[g_record.callSites++];
        site.returnAddress = returnAddress;
        site.frames[0] = frame;
        site.paths = 1;
    }
}

unsigned short word(const unsigned char* p) { return static_cast<unsigned short>(p[0] << 8 | p[1]); }

void putWord(unsigned char* p, unsigned short w)
{
    p[0] = static_cast<unsigned char>(w >> 8);
    p[1] = static_cast<unsigned char>(w);
}

void finishReply(unsigned int length)
{
    unsigned short crc = crc16(g_reply, length);
    g_reply[length] = static_cast<unsigned char>(crc);
    g_reply[length + 1] = static_cast<unsigned char>(crc >> 8);
    g_replyLength = length + 2;
    g_replyRead = 0;
}

void answerRead(const unsigned char* request)
{
    unsigned short start = word(request + 2);
    unsigned short count = word(request + 4);
    g_reply[0] = kSlave;
    if (count == 0 || count > 125) {
        g_reply[1] = static_cast<unsigned char>(request[1] | 0x80);
        g_reply[2] = 3;
        finishReply(3);
        return;
    }
    g_reply[1] = 0x04;
    g_reply[2] = static_cast<unsigned char>(count * 2);
    for (unsigned int i = 0; i < count; ++i)
        putWord(g_reply + 3 + 2 * i, g_image[static_cast<unsigned short>(start + i)]);
    finishReply(3 + count * 2);
}

void answerWrite(const unsigned char* request, unsigned int length)
{
    unsigned short start = word(request + 2);
    unsigned short count = word(request + 4);
    if (length != 9u + request[6] || request[6] != count * 2)
        return;
    for (unsigned int i = 0; i < count; ++i)
        g_image[static_cast<unsigned short>(start + i)] = word(request + 7 + 2 * i);
    if (g_frameCount < kMaxFrames && length <= sizeof g_frames[0].bytes) {
        Frame& f = g_frames[g_frameCount++];
        for (unsigned int i = 0; i < length; ++i)
            f.bytes[i] = request[i];
        f.length = length;
    }
    for (unsigned int i = 0; i < 6; ++i)
        g_reply[i] = request[i];
    finishReply(6);
}

}  // namespace

unsigned short crc16(const unsigned char* data, unsigned int length)
{
    unsigned short crc = 0xFFFF;
    for (unsigned int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<unsigned short>((crc >> 1) ^ 0xA001) : static_cast<unsigned short>(crc >> 1);
    }
    return crc;
}

void start()
{
    InitializeCriticalSection(&g_lock);
    for (const Block& b : kImage)
        for (unsigned int i = 0; i < b.count; ++i)
            g_image[b.start + i] = b.words[i];
}

unsigned int HOST_STDCALL transmit(unsigned int context, const unsigned char* data, unsigned int length)
{
    Locked lock;
    noteCallSite(__builtin_return_address(0), __builtin_frame_address(0));
    ++g_record.transmits;
    if (context != kTxContext)
        ++g_record.badContexts;
    g_replyLength = 0;
    if (length < 4 || data[0] != kSlave)
        return length;
    unsigned short crc = crc16(data, length - 2);
    if (data[length - 2] != static_cast<unsigned char>(crc) || data[length - 1] != static_cast<unsigned char>(crc >> 8))
        return length;
    if (data[1] == 0x04 && length == 8)
        answerRead(data);
    else if (data[1] == 0x10 && length >= 9)
        answerWrite(data, length);
    return length;
}

unsigned int HOST_STDCALL receive(unsigned int context, unsigned char* buffer, unsigned int length)
{
    Locked lock;
    noteCallSite(__builtin_return_address(0), __builtin_frame_address(0));
    ++g_record.receives;
    if (context != kRxContext)
        ++g_record.badContexts;
    unsigned int waiting = g_replyLength - g_replyRead;
    if (buffer == nullptr && length == 0) {
        ++g_record.countQueries;
        return waiting;
    }
    unsigned int n = length < waiting ? length : waiting;
    for (unsigned int i = 0; i < n; ++i)
        buffer[i] = g_reply[g_replyRead + i];
    g_replyRead += n;
    return n;
}

unsigned short registerWord(unsigned short address)
{
    Locked lock;
    return g_image[address];
}

unsigned int writeFrames(Frame* out, unsigned int max)
{
    Locked lock;
    unsigned int n = g_frameCount < max ? g_frameCount : max;
    for (unsigned int i = 0; i < n; ++i)
        out[i] = g_frames[i];
    return n;
}

LinkRecord linkRecord()
{
    Locked lock;
    return g_record;
}

}  // namespace simcontroller
