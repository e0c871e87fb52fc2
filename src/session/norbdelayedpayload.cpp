#include "norbdelayedpayload.h"

#include <algorithm>

#include "bitmaskalgo.h"
#include "fatalassert.h"
#include "norbdevice.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "propertyentry.h"

NorbDelayedPayloadMerger::NorbDelayedPayloadMerger(NorbDevice* pDevice, PropertyEntry* pPE,
                                                   const DataSegment* pSeg, unsigned int raw)
    : m_pDevice(pDevice), m_pPE(pPE), m_pSeg(pSeg), m_RawValue(raw), m_since(pDevice->latestWordArrival())
{
    ZUNT_ASSERT(m_pSeg);
}

std::optional<std::vector<unsigned char>> NorbDelayedPayloadMerger::buildPayload()
{
    PropertyAddress* pAddrPool = m_pPE->addressPoolForSegment(m_pSeg);
    ZUNT_ASSERT(pAddrPool);
    // The split words come in the order the pool's pairs were given, and the
    // write hands them to its registers from the lowest upwards; each word
    // is merged, inside the mask of the field it carries, into the present
    // word of the register it goes to.
    std::vector<unsigned short> masks = pAddrPool->masks();
    std::vector<unsigned short> words = split_according_to_masks<unsigned, unsigned short>(m_RawValue, masks);
    std::reverse(masks.begin(), masks.end());
    std::vector<unsigned short> registers = pAddrPool->indicies();
    std::sort(registers.begin(), registers.end());

    std::vector<unsigned short> present(registers.size(), 0);
    for (size_t i = 0; i < registers.size(); ++i)
        if (!m_pDevice->presentWordSince(registers[i], m_since, present[i]))
            return std::nullopt;
    mergeByMask(words, present, masks);
    return convertVecToBytes(words);
}

const VELORBaseDevice* NorbDelayedPayloadMerger::session() const
{
    return m_pDevice;
}

NorbDelayedPayloadCopier::NorbDelayedPayloadCopier(NorbDevice* pDevice, PropertyEntry* pPE, const DataSegment* pSeg)
    : m_pDevice(pDevice), m_pPE(pPE), m_pSeg(pSeg), m_since(pDevice->latestWordArrival())
{
    ZUNT_ASSERT(m_pPE);
    ZUNT_ASSERT(m_pSeg);
}

std::optional<std::vector<unsigned char>> NorbDelayedPayloadCopier::buildPayload()
{
    PropertyAddress* pAddrPool = m_pPE->addressPoolForSegment(m_pSeg);
    if (pAddrPool == nullptr)
        return std::nullopt;
    // Whole words, in the order of the pool's registers.
    const std::vector<unsigned short> registers = pAddrPool->indicies();
    std::vector<unsigned short> words(registers.size(), 0);
    for (size_t i = 0; i < registers.size(); ++i)
        if (!m_pDevice->presentWordSince(registers[i], m_since, words[i]))
            return std::nullopt;
    return convertVecToBytes(words);
}

const VELORBaseDevice* NorbDelayedPayloadCopier::session() const
{
    return m_pDevice;
}
