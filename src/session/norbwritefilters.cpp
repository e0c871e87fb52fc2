#include "norbwritefilters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "fatalassert.h"
#include "norbutil.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned int kValueAspect = 1;

VelorVariant uint8Value(unsigned char v)
{
    VelorVariant value;
    std::memset(&value, 0, sizeof value);
    kzw_set_uint8(&value, v);
    return value;
}

}  // namespace

RequestFilterChain::~RequestFilterChain()
{
    std::for_each(m_filters.begin(), m_filters.end(), pointer_deleter());
}

void RequestFilterChain::install(DeviceRequestFilter* pFilter)
{
    std::unique_ptr<DeviceRequestFilter> owned(pFilter);
    m_filters.push_back(pFilter);
    owned.release();
}

unsigned int RequestFilterChain::filter(unsigned int property, unsigned int aspect, VelorVariant* value,
                                        GetSetDevicePropertyFlags flags) const
{
    for (DeviceRequestFilter* pFilter : m_filters) {
        const unsigned int r = pFilter->filterAspectRequest(property, aspect, value, flags);
        if (r != VELOR_E_FAIL)
            return r;
    }
    return VELOR_E_FAIL;
}

VelorVariant anyActionValue()
{
    VelorVariant value;
    std::memset(&value, 0, sizeof value);
    return value;
}

VelorVariant actionConfirmationValue()
{
    return uint8Value(ACTION_CONFIRMATION_VALUE);
}

DeviceWriteDstateActionFilter::DeviceWriteDstateActionFilter(VELORBaseDevice* pDevice, ActionCommand command,
                                                             unsigned int property, unsigned char action,
                                                             VelorVariant matchValue)
    : m_pDevice(pDevice), m_Property(property), m_action(action), m_command(std::move(command))
{
    ZUNT_ASSERT(pDevice);
    ZUNT_ASSERT(m_command);
    std::memset(&m_matchValue, 0, sizeof m_matchValue);
    kzw_set_words(&m_matchValue, matchValue.type, kzw_low_word(&matchValue), kzw_high_word(&matchValue));
}

unsigned int DeviceWriteDstateActionFilter::screen(unsigned int property, const VelorVariant* value) const
{
    if (property != m_Property)
        return VELOR_E_FAIL;
    if (m_matchValue.type != 0 && (value == nullptr || !kzw_is_equal_value(value, &m_matchValue)))
        return VELOR_E_ACCESS_DENIED;
    return VELOR_S_OK;
}

unsigned int DeviceWriteDstateActionFilter::filterAspectRequest(unsigned int property, unsigned int aspect,
                                                                VelorVariant* value,
                                                                GetSetDevicePropertyFlags flags)
{
    const unsigned int r = screen(property, value);
    if (r != VELOR_S_OK)
        return r;
    return doRequestActions(property, aspect, value, flags, m_action);
}

unsigned int DeviceWriteDstateActionFilter::doRequestActions(unsigned int, unsigned int, VelorVariant*,
                                                             GetSetDevicePropertyFlags, unsigned char action)
{
    return m_command(action);
}

DeviceWriteRMODEActionFilter::DeviceWriteRMODEActionFilter(VELORBaseDevice* pDevice, ActionCommand command,
                                                           unsigned int property, unsigned char action,
                                                           VelorVariant matchValue)
    : DeviceWriteDstateActionFilter(pDevice, std::move(command), property, action, matchValue)
{
}

unsigned int DeviceWriteRMODEActionFilter::filterAspectRequest(unsigned int property, unsigned int aspect,
                                                               VelorVariant* value,
                                                               GetSetDevicePropertyFlags flags)
{
    const unsigned int screened = screen(property, value);
    if (screened != VELOR_S_OK)
        return screened;
    // The caller's own variant receives the mode.
    const unsigned int r = m_pDevice->getPropertyAspect(PROP_RegModeState, kValueAspect, value, GSDP_CACHED_ONLY);
    if (VELOR_FAILED(r))
        return VELOR_E_NO_SOURCE;
    const unsigned char mode = static_cast<unsigned char>(integerReadingOf(value) & 0xFF);
    return doRequestActions(property, aspect, value, flags, static_cast<unsigned char>(m_action + mode));
}

DeviceRSOCActionFilter::DeviceRSOCActionFilter(VELORBaseDevice* pDevice) : m_pDevice(pDevice) {}

unsigned int DeviceRSOCActionFilter::filterAspectRequest(unsigned int property, unsigned int, VelorVariant*,
                                                         GetSetDevicePropertyFlags)
{
    if (property != PROP_ResetSOC)
        return VELOR_E_FAIL;
    VelorVariant capacity;
    std::memset(&capacity, 0, sizeof capacity);
    if (VELOR_FAILED(m_pDevice->getPropertyAspect(PROP_CapacitySetting, kValueAspect, &capacity, GSDP_CACHED_ONLY)))
        return VELOR_E_NO_SOURCE;
    m_pDevice->setPropertyAspect(PROP_SOCCapacity, kValueAspect, &capacity, 0);
    VelorVariant zero = uint8Value(0);
    m_pDevice->setPropertyAspect(PROP_SOCCounter, kValueAspect, &zero, 0);
    return VELOR_S_OK;
}
