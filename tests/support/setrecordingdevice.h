// A device stand-in that also records every setPropertyAspect call, with a
// copy of the value, and answers each with a result chosen per property (0
// unless told otherwise).  Gets are answered as by FakeDevice.
#pragma once

#include <map>
#include <vector>

#include "fakedevice.h"

class SetRecordingDevice : public FakeDevice {
public:
    struct Set {
        unsigned int property;
        unsigned int aspect;
        VelorVariant value;
        GetSetDevicePropertyFlags flags;
    };

    void answerSetWith(unsigned int property, unsigned int result) { m_setResults[property] = result; }
    const std::vector<Set>& sets() const { return m_sets; }
    void clearSets() { m_sets.clear(); }

    unsigned int setPropertyAspect(unsigned int property, unsigned int aspect, VelorVariant* value,
                                   GetSetDevicePropertyFlags flags) override;

private:
    std::map<unsigned int, unsigned int> m_setResults;
    std::vector<Set> m_sets;
};
