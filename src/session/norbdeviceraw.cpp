// Raw register access: the host reads what the segment memory holds for a
// register or a run of registers, with each word's age, asks for registers
// to be read again, and writes a single register.
#include "norbdevice.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <boost/thread/lock_guard.hpp>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "velorresultcodes.h"

namespace {

// The age the segment memory gives a register without a valid word (never
// read, or invalidated).
constexpr int kNoValidWord = -1;

// The register a raw aspect names.
unsigned short rawRegisterOf(unsigned int aspect)
{
    return static_cast<unsigned short>((aspect & ~ASP_RawRegister) & 0xFFFF);
}

// The 16-bit word a single value writes into a raw register.  A floating
// value is its first four bytes as a single float cut toward zero as a
// 32-bit conversion does (the low 16 bits of that); every other value its
// integer reading.  False for a floating value with no integer part at all.
bool rawRegisterWord(const VelorVariant* value, unsigned short& word)
{
    if (value->type & VVT_FLOAT) {
        int64_t wide;
        if (!truncateTowardZero(kzw_float_value(value), wide))
            return false;
        const int32_t narrow = wide < INT32_MIN || wide > INT32_MAX ? INT32_MIN : static_cast<int32_t>(wide);
        word = static_cast<unsigned short>(static_cast<uint32_t>(narrow) & 0xFFFF);
        return true;
    }
    word = static_cast<unsigned short>(integerReadingOf(value) & 0xFFFF);
    return true;
}

}  // namespace

unsigned int NorbDevice::segmentMemoryAspectWrite(unsigned int, unsigned int aspect, VelorVariant* value,
                                                  GetSetDevicePropertyFlags)
{
    try {
        boost::lock_guard<SessionGuard> lock(m_guard);
        const unsigned short Addr = rawRegisterOf(aspect);
        // A register outside every segment is written all the same.
        if (const DataSegment* pSeg = m_pPropertyTable->segment(Addr))
            ZUNT_ASSERT(Addr >= pSeg->address());
        std::vector<unsigned short> words;
        if ((value->type & VVT_BUFFER) == 0) {
            unsigned short word = 0;
            if (!rawRegisterWord(value, word))
                return VELOR_E_CONVERSION;
            words.push_back(word);
        }
        NorbProtocolHandler* pProtocol = protocol();
        if (pProtocol == nullptr)
            return VELOR_E_NOT_INITIALIZED;
        std::unique_ptr<DeviceTransaction> pWrite(
            new DeviceTransaction(DeviceTransaction::Write, getSlaveAddress(), Addr, 1));
        pWrite->setPayloadData(convertVecToBytes(words));
        // Nothing serves the old word until the register is read again.
        m_segmentMemory.invalidateValue(Addr);
        queueTransaction(pProtocol, pWrite.release(), false);
        return VELOR_S_OK;
    } catch (...) {
        return VELOR_E_OUT_OF_MEMORY;
    }
}

unsigned int NorbDevice::segmentMemoryAspectRequest(unsigned int, unsigned int aspect, VelorVariant* value,
                                                    GetSetDevicePropertyFlags flags)
{
    try {
        boost::lock_guard<SessionGuard> lock(m_guard);
        const unsigned short Addr = rawRegisterOf(aspect);
        const DataSegment* pSeg = m_pPropertyTable->segment(Addr);
        if (pSeg != nullptr)
            ZUNT_ASSERT(Addr >= pSeg->address());
        if (value->type & VVT_BUFFER)
            return readRegisterBlock(Addr, pSeg, value, flags);

        if (flags & GSDP_REFRESH) {
            NorbProtocolHandler* pProtocol = protocol();
            if (pProtocol == nullptr)
                return VELOR_E_NOT_INITIALIZED;
            std::unique_ptr<DeviceTransaction> pRead(
                new DeviceTransaction(DeviceTransaction::Read, getSlaveAddress(), Addr, 1));
            m_segmentMemory.invalidateValue(Addr);
            queueTransaction(pProtocol, pRead.release(), false);
            return VELOR_S_OK;
        }
        // The stored word whatever its age or validity (0xFFFF beyond the
        // end of the store).
        unsigned short word = 0xFFFF;
        m_segmentMemory.getValue(Addr, word);
        kzw_set_uint16(value, word);
        return VELOR_S_OK;
    } catch (...) {
        return VELOR_E_OUT_OF_MEMORY;
    }
}

unsigned int NorbDevice::readRegisterBlock(unsigned short start, const DataSegment* pSeg, VelorVariant* value,
                                           GetSetDevicePropertyFlags flags)
{
    constexpr unsigned kMaxRegisters = 1024;
    constexpr unsigned kRegisterSpace = 0x10000;
    constexpr unsigned kRefreshBlock = 16;
    const unsigned n = std::min<unsigned>(kzw_buffer_capacity(value) / 4, kMaxRegisters);
    // Counted in 32 bits: a block that would run past register 0xFFFF stops
    // there instead of wrapping round to register 0.  The segment's end cuts
    // it only when the register lies inside that segment (one in a gap finds
    // the segment below, which ends before it).
    unsigned end = std::min<unsigned>(start + n, kRegisterSpace);
    if (pSeg != nullptr) {
        const unsigned segmentEnd = static_cast<unsigned>(pSeg->address()) + pSeg->size();
        if (start < segmentEnd)
            end = std::min(end, segmentEnd);
    }

    if (flags & GSDP_REFRESH) {
        for (unsigned a = start; a < end; a += kRefreshBlock) {
            // Asked anew each time: the guard is let go while queueing.
            NorbProtocolHandler* pProtocol = protocol();
            if (pProtocol == nullptr)
                return VELOR_E_NOT_INITIALIZED;
            const unsigned short count = static_cast<unsigned short>(std::min(kRefreshBlock, end - a));
            std::unique_ptr<DeviceTransaction> pRead(new DeviceTransaction(
                DeviceTransaction::Read, getSlaveAddress(), static_cast<unsigned short>(a), count));
            queueTransaction(pProtocol, pRead.release(), false);
        }
        return n * 4;
    }

    void* pBuffer = kzw_buffer_pointer(value);
    if (pBuffer == nullptr && n > 0)
        return VELOR_E_INVALID_ARGUMENT;
    // One entry per register: the word, and above it its age in ms (0xFFFE
    // for anything older, 0xFFFF for no valid word).  An age below zero is a
    // valid word stamped before the clock was set back: taken unsigned, it
    // counts as old, never as unread.  Only the entries counted here are
    // copied; the host's buffer beyond them is left alone.
    uint32_t entries[kMaxRegisters];
    unsigned count = 0;
    for (unsigned a = start; a < end; ++a, ++count) {
        unsigned short word = 0xFFFF;
        const int age = m_segmentMemory.getValue(static_cast<unsigned short>(a), word);
        const uint32_t ageField =
            age == kNoValidWord ? 0xFFFFu : std::min<uint32_t>(static_cast<uint32_t>(age), 0xFFFEu);
        entries[count] = word | ageField << 16;
    }
    if (count > 0)
        std::memcpy(pBuffer, entries, count * sizeof entries[0]);
    return n * 4;
}
