#include "hostpolling.h"

#include <chrono>
#include <thread>

#include "velorresultcodes.h"

std::map<unsigned, unsigned> pollUntilReported(VELORBaseDevice* device, const std::vector<unsigned>& properties,
                                               unsigned timeoutMs)
{
    std::map<unsigned, unsigned> reports;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto allIn = [&] {
        for (unsigned p : properties)
            if (reports.find(p) == reports.end())
                return false;
        return true;
    };
    while (!allIn() && std::chrono::steady_clock::now() < deadline) {
        unsigned ids[64], codes[64];
        unsigned n = device->pollUpdatedProperties(ids, codes, 64);
        for (unsigned i = 0; i < n; ++i)
            reports[ids[i]] = codes[i];
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reports;
}

unsigned getWhenReady(VELORBaseDevice* device, unsigned property, VelorVariant& value, unsigned timeoutMs)
{
    unsigned r = device->getPropertyAspect(property, 1, &value, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A value that depends on others may need more than one round.
    while (r == VELOR_E_PENDING && std::chrono::steady_clock::now() < deadline) {
        std::map<unsigned, unsigned> reports = pollUntilReported(device, {property}, timeoutMs);
        auto it = reports.find(property);
        if (it != reports.end() && VELOR_FAILED(it->second) && it->second != VELOR_E_PENDING)
            return it->second;
        r = device->getPropertyAspect(property, 1, &value, 0);
    }
    return r;
}
