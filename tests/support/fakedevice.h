// A device session stand-in for the property model's tests: it answers
// getPropertyAspect for the value aspect from a map of values it was given,
// and fails (VELOR_E_NOT_AVAILABLE, as a session does when neither cache nor
// segment memory holds the value) for everything else.  It records every
// getPropertyAspect call.
#pragma once

#include <map>
#include <vector>

#include "velorbasedevice.h"
#include "velorresultcodes.h"

class FakeDevice : public VELORBaseDevice {
public:
    struct Call {
        unsigned int property;
        unsigned int aspect;
        GetSetDevicePropertyFlags flags;
    };

    // The value answered for a property's value aspect.
    void setValue(unsigned int property, const VelorVariant& value);
    void setUint32(unsigned int property, unsigned int value);
    // The property is no longer known: reads fail again.
    void forget(unsigned int property);
    // Reads of the property fail with this code (a known value included).
    void failWith(unsigned int property, unsigned int code);

    const std::vector<Call>& calls() const { return m_calls; }
    unsigned int readsOf(unsigned int property) const;
    void clearCalls() { m_calls.clear(); }

    const char16_t* getDeviceName() override { return u""; }
    void setDeviceName(const char16_t*, unsigned int) override {}
    const char16_t* getProtoOptions() override { return u""; }
    DeviceSessionOpenFlags getCreationFlags() override { return 0; }
    unsigned int clearPropertyCache(unsigned int) override { return 0; }
    unsigned int getNumProperties(unsigned int* count) override;
    unsigned int getPropertyList(unsigned int*, unsigned int) override { return 0; }
    unsigned int getNumAspects(unsigned int, unsigned int* count) override;
    unsigned int getAspectList(unsigned int, unsigned int*, unsigned int) override { return 0; }
    unsigned int getPropertyAspect(unsigned int property, unsigned int aspect, VelorVariant* value,
                                   GetSetDevicePropertyFlags flags) override;
    unsigned int setPropertyAspect(unsigned int, unsigned int, VelorVariant*, GetSetDevicePropertyFlags) override
    {
        return VELOR_E_FAIL;
    }
    VELORProtocolHandlerInterface* getParentProtocol() override { return nullptr; }
    unsigned int pollUpdatedProperties(unsigned int*, unsigned int*, unsigned int) override { return 0; }

private:
    std::map<unsigned int, VelorVariant> m_values;
    std::map<unsigned int, unsigned int> m_failures;
    std::vector<Call> m_calls;
};
