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
