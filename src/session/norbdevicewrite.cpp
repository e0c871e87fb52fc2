// Writing property values: the host's engineering value turned back into the
// raw value of the registers, one write per pool in the writable segments,
// read-modify-write of shared registers with the merge done at send time,
// invalidation of what depends on the property and a read-back; the request
// filters with the write actions; the record of the words writes sent.
#include "norbdevice.h"

#include <memory>

#include <boost/thread/lock_guard.hpp>

#include "bitmaskalgo.h"
#include "hostentryguard.h"
#include "norbdelayedpayload.h"
#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "transactiontree.h"
#include "velorresultcodes.h"

namespace {

// The segments a property is written in, in the order its pools are written.
const SegmentCode kWriteSegments[] = {SEG_3000, SEG_2000, SEG_1F21, SEG_1F23};

struct PoolToWrite {
    PropertyAddress* pool;
    unsigned int index;
};

// NaN, the infinities and magnitudes of 2^63 or more stand for no integer;
// writing the processor's substitute for them would put a made-up number
// into a setting of the controller.
bool hasIntegerPart(const VelorVariant* value)
{
    int64_t ignored;
    if (value->type == VVT_FLOAT32)
        return truncateTowardZero(kzw_float_value(value), ignored);
    if (value->type == VVT_FLOAT64)
        return truncateTowardZero(kzw_double_value(value), ignored);
    return true;
}

// The data bytes of a write request frame: slave, function, start and count
// (two bytes each), byte count, data, CRC.  False for anything else.
bool writeRequestData(const std::vector<unsigned char>& frame, std::vector<unsigned char>& data)
{
    constexpr size_t kHeader = 7;
    constexpr size_t kCrc = 2;
    if (frame.size() < kHeader + kCrc || frame[1] != 0x10 || kHeader + frame[6] + kCrc != frame.size())
        return false;
    data.assign(frame.begin() + kHeader, frame.end() - kCrc);
    return true;
}

}  // namespace

std::vector<unsigned char> convertVecToBytes(const std::vector<unsigned short>& words)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(words.size() * 2);
    for (unsigned short w : words) {
        bytes.push_back(static_cast<unsigned char>(w >> 8));
        bytes.push_back(static_cast<unsigned char>(w & 0xFF));
    }
    return bytes;
}

unsigned int NorbDevice::setPropertyAspect(unsigned int property, unsigned int aspect, VelorVariant* value,
                                           GetSetDevicePropertyFlags flags)
{
    return guardedHostCall([&] {
        if (value == nullptr)
            return VELOR_E_INVALID_ARGUMENT;
        // The write-only actions end here; so does any other request a
        // filter takes over, raw register writes included.
        const unsigned int filtered = filterSetRequest(property, aspect, value, flags);
        if (filtered != VELOR_E_FAIL)
            return filtered;
        if (flags & GSDP_RAW_WRITE)
            return segmentMemoryAspectWrite(property, aspect, value, flags);
        return writePropertyValue(property, aspect, value, flags);
    });
}

unsigned int NorbDevice::writePropertyValue(unsigned int property, unsigned int aspect, const VelorVariant* value,
                                            GetSetDevicePropertyFlags flags, std::vector<HeldTransaction>* held)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    // The id the handler gave a queued transaction; 0 for one held back.
    auto put = [&](NorbProtocolHandler* pProtocol, DeviceTransaction* pTrans, bool urgent,
                   bool readBack) -> unsigned int {
        if (held == nullptr)
            return queueTransaction(pProtocol, pTrans, urgent);
        held->push_back(HeldTransaction{std::unique_ptr<DeviceTransaction>(pTrans), urgent, readBack});
        return 0;
    };
    // Entries live as long as the table, so pE and its pools stay good across
    // the nested gets of the scaling and the released guard of the queueing.
    PropertyEntry* pE = findEntry(property);
    if (pE == nullptr)
        return VELOR_E_UNKNOWN_PROPERTY;
    if (!pE->isWriteAble())
        return VELOR_E_ACCESS_DENIED;
    unsigned int raw = 0;
    const unsigned int converted = rawValueForWrite(pE, aspect, value, raw);
    if (VELOR_FAILED(converted))
        return converted;

    std::vector<PoolToWrite> pools;
    for (SegmentCode code : kWriteSegments) {
        const unsigned int index = pE->addressPool(code, 0);
        if (PropertyAddress* pPool = pE->addressPool(index))
            pools.push_back(PoolToWrite{pPool, index});
    }
    if (pools.empty())
        return VELOR_E_ACCESS_DENIED;
    const bool urgent = (flags & GSDP_URGENT) != 0;
    for (const PoolToWrite& w : pools) {
        // Asked anew each time: the guard is let go while queueing, and the
        // handler may leave the session meanwhile.
        NorbProtocolHandler* pProtocol = protocol();
        if (pProtocol == nullptr)
            return VELOR_E_NOT_INITIALIZED;
        if (pE->isReadAble() && w.pool->hasSharedAddress()) {
            // The register is read first (one priority step above its write,
            // so it is served first) and the write merges into what is known
            // of it when it is sent.  A later write of the register that
            // raises this one takes the read along.
            std::unique_ptr<DeviceTransaction> read(buildTransaction(pE, w.index));
            std::unique_ptr<DeviceTransaction> write(
                buildWriteTransaction(pE, std::vector<unsigned short>(), w.index));
            if (!read || !write)
                return VELOR_E_OUT_OF_MEMORY;
            write->setPayloadBuilder(new NorbDelayedPayloadMerger(this, pE, w.pool->segment(), raw));
            read->setPriority(write->priority() + 1);
            write->setPrecedingRead(put(pProtocol, read.release(), urgent, false));
            put(pProtocol, write.release(), urgent, false);
        } else {
            const std::vector<unsigned short> words =
                split_according_to_masks<unsigned, unsigned short>(raw, w.pool->masks());
            if (DeviceTransaction* pWrite = buildWriteTransaction(pE, words, w.index))
                put(pProtocol, pWrite, urgent, false);
        }
    }

    invalidateDependentsOf(property);
    if (pE->isReadAble()) {
        doClearPropertyCache(pE->property(), false);
        NorbProtocolHandler* pProtocol = protocol();
        if (pProtocol == nullptr)
            return VELOR_E_NOT_INITIALIZED;
        // The read-back of the pool values are read from; never urgent.
        if (DeviceTransaction* pReadBack = buildTransaction(pE, 0))
            put(pProtocol, pReadBack, false, true);
    }
    return VELOR_S_OK;
}

unsigned int NorbDevice::rawValueForWrite(PropertyEntry* pE, unsigned int aspect, const VelorVariant* value,
                                          unsigned int& raw)
{
    if (!hasIntegerPart(value))
        return VELOR_E_CONVERSION;
    if (pE->scaling().isScalingRequired()) {
        // A value that is no number (a string, a buffer, an enumeration) has
        // no engineering value to scale back; its bytes are not one either.
        VelorVariant number = *value;
        if (!kzw_convert_to_float(&number))
            return VELOR_E_CONVERSION;
        // A chain that cannot scale now (the system voltage is not known
        // yet) writes nothing; the voltage read it queued stays queued, so a
        // later attempt can succeed.
        if (VELOR_FAILED(pE->scaling().reverse(this, aspect, kzw_float_value(&number), raw)))
            return VELOR_E_CONVERSION;
        return VELOR_S_OK;
    }
    if (value->type & (VVT_WSTRING | VVT_BUFFER))
        return VELOR_E_CONVERSION;
    raw = value->type == VVT_FLOAT32 ? truncatedLow32(kzw_float_value(value)) : kzw_get_uint32(value, nullptr);
    return VELOR_S_OK;
}

DeviceTransaction* NorbDevice::buildWriteTransaction(PropertyEntry* pPE, std::vector<unsigned short> words,
                                                     unsigned int pool)
{
    ZUNT_ASSERT(pPE);
    boost::lock_guard<SessionGuard> lock(m_guard);
    ZUNT_ASSERT(m_pProtocol);
    try {
        const std::vector<PropertyEntry::QueryRange> ranges = pPE->determineQueryRanges(pool, true);
        if (ranges.empty())
            return nullptr;
        const DataSegment* pSeg = pPE->addressPool(pool)->segment();
        size_t position = 0;
        TransactionTreeBuilder tree(pPE->property());
        for (const PropertyEntry::QueryRange& range : ranges) {
            const unsigned short count = static_cast<unsigned short>(range.finish - range.start + 1);
            std::unique_ptr<DeviceTransaction> t(
                new DeviceTransaction(DeviceTransaction::Write, getSlaveAddress(), range.start, count));
            t->setPriority(pPE->priority());
            const size_t taken = std::min<size_t>(count, words.size() - position);
            t->setPayloadData(convertVecToBytes(std::vector<unsigned short>(
                words.begin() + position, words.begin() + position + taken)));
            position += taken;
            tree.add(std::move(t), pSeg->getPropertiesInIndexRange(range.start, range.finish));
        }
        return tree.release();
    } catch (...) {
        return nullptr;
    }
}

void NorbDevice::installGetRequestFilter(DeviceRequestFilter* pFilter)
{
    m_getFilters.install(pFilter);
}

void NorbDevice::installSetRequestFilter(DeviceRequestFilter* pFilter)
{
    m_setFilters.install(pFilter);
}

unsigned int NorbDevice::filterGetRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                          GetSetDevicePropertyFlags flags)
{
    return m_getFilters.filter(property, aspect, value, flags);
}

unsigned int NorbDevice::filterSetRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                          GetSetDevicePropertyFlags flags)
{
    return m_setFilters.filter(property, aspect, value, flags);
}

void NorbDevice::installActionFilters()
{
    const VelorVariant any = anyActionValue();
    const VelorVariant confirmed = actionConfirmationValue();
    const ActionCommand command = [this](unsigned char code) { return writeActionCommand(code); };
    installSetRequestFilter(new DeviceWriteDstateActionFilter(this, command, 0x204, 0x17, any));
    installSetRequestFilter(new DeviceWriteDstateActionFilter(this, command, 0x205, 0x08, any));
    installSetRequestFilter(new DeviceWriteRMODEActionFilter(this, command, 0x208, 0x01, any));
    installSetRequestFilter(new DeviceWriteDstateActionFilter(this, command, 0x207, 0x61, confirmed));
    installSetRequestFilter(new DeviceWriteDstateActionFilter(this, command, 0x206, 0x4C, confirmed));
    installSetRequestFilter(new DeviceWriteDstateActionFilter(this, command, 0x20A, 0x1F, any));
    installSetRequestFilter(new DeviceWriteDstateActionFilter(this, command, 0x20B, 0x1C, any));
    installSetRequestFilter(new DeviceRSOCActionFilter(this));
}

bool NorbDevice::presentWordSince(unsigned short reg, WordArrival since, unsigned short& word)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    unsigned short found = 0;
    WordArrival written = 0;
    // On record means that no read of the register was stored since that
    // write: the segment memory's word is older still.
    if (m_writtenWords.word(reg, found, written)) {
        if (written <= since)
            return false;
        word = found;
        return true;
    }
    if (m_segmentMemory.getValue(reg, found) < 0 || m_wordArrivals.readArrival(reg) <= since)
        return false;
    word = found;
    return true;
}

WordArrival NorbDevice::latestWordArrival()
{
    return DeviceTransaction::latestArrival();
}

void NorbDevice::noteWrittenWords(const DeviceTransaction* pTrans)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    // Each exchange of the tree counts on its own: a child that went out
    // before a failing one still changed the controller's registers.
    for (unsigned int i = 0; i <= pTrans->childCount(); ++i) {
        const DeviceTransaction* t = i < pTrans->childCount() ? pTrans->child(i) : pTrans;
        std::vector<unsigned char> data;
        if (!t->isRead() && t->errorCode() == VELOR_S_OK && writeRequestData(t->packetData(), data))
            m_writtenWords.noteWritten(t->address(), convertVecToWords(data), t->arrival());
    }
}

void NorbDevice::forgetWrittenWords(unsigned short start, size_t count)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    m_writtenWords.forget(start, count);
}
