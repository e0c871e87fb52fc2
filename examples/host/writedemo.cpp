#include "writedemo.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "velorresultcodes.h"

namespace {

const unsigned int kValue = 1;
const unsigned int kRawRegister = 0x10000000;  // plus the register address

const unsigned int kBoostVoltage = 0x20018;  // a setting in both copies, 0x2048 and 0x3016
const unsigned short kBoostRegister = 0x2048;
const unsigned int kAction = 0x204;          // a write-only action
const unsigned short kActionRegister = 0x2066;

typedef std::chrono::steady_clock Clock;

// The controller's registers the demonstration may change.
struct Range {
    unsigned short start;
    unsigned count;
};
const Range kWatched[] = {{0x1F20, 0x20}, {0x2000, 0x100}, {0x3000, 0x100}};

std::vector<std::vector<uint16_t>> snapshot(const ControllerRegisters& controller)
{
    std::vector<std::vector<uint16_t>> words;
    for (const Range& r : kWatched)
        words.push_back(controller(r.start, r.count));
    return words;
}

void printChanges(const std::vector<std::vector<uint16_t>>& before, const std::vector<std::vector<uint16_t>>& after)
{
    for (size_t k = 0; k < sizeof kWatched / sizeof kWatched[0]; ++k)
        for (unsigned i = 0; i < kWatched[k].count; ++i)
            if (before[k][i] != after[k][i])
                std::printf("    register 0x%04X: 0x%04X -> 0x%04X\n", kWatched[k].start + i, before[k][i],
                            after[k][i]);
}

// The word the session's memory holds for a register (0xFFFF when it has
// never seen the register).
unsigned short sessionWord(VELORBaseDevice* device, unsigned int anyProperty, unsigned short reg)
{
    VelorVariant v = {};
    device->getPropertyAspect(anyProperty, kRawRegister | reg, &v, 0);
    return static_cast<unsigned short>(kzw_low_word(&v));
}

// Waits until the session's memory shows another word for the register:
// the read that follows a write has come back.
bool waitForNewWord(VELORBaseDevice* device, unsigned int anyProperty, unsigned short reg, unsigned short old,
                    Clock::time_point deadline)
{
    while (sessionWord(device, anyProperty, reg) == old) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A value got the way a host does: get, poll the updated properties until
// the property is reported, get again.
unsigned readValue(VELORBaseDevice* device, unsigned int property, VelorVariant& v, Clock::time_point deadline)
{
    unsigned r = device->getPropertyAspect(property, kValue, &v, 0);
    while (r == VELOR_E_PENDING && Clock::now() < deadline) {
        unsigned ids[32], codes[32];
        unsigned n = device->pollUpdatedProperties(ids, codes, 32);
        bool reported = false;
        for (unsigned i = 0; i < n; ++i)
            reported = reported || ids[i] == property;
        if (reported)
            r = device->getPropertyAspect(property, kValue, &v, 0);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return r;
}

bool changeSetting(VELORBaseDevice* device, const ControllerRegisters& controller, Clock::time_point deadline)
{
    VelorVariant v = {};
    if (VELOR_FAILED(readValue(device, kBoostVoltage, v, deadline))) {
        std::printf("  boost voltage could not be read\n");
        return false;
    }
    const float before = kzw_float_value(&v);
    const float wanted = before + 0.2f;
    const unsigned short oldWord = sessionWord(device, kBoostVoltage, kBoostRegister);
    const auto registersBefore = snapshot(controller);

    VelorVariant value = {};
    kzw_set_float(&value, wanted);
    const unsigned r = device->setPropertyAspect(kBoostVoltage, kValue, &value, 0);
    std::printf("\n  set boost voltage %.2f V -> %.2f V: result 0x%08X\n", before, wanted, r);
    if (r != VELOR_S_OK || !waitForNewWord(device, kBoostVoltage, kBoostRegister, oldWord, deadline))
        return false;
    VelorVariant back = {};
    const unsigned got = readValue(device, kBoostVoltage, back, deadline);
    std::printf("  read back: %.2f V (result 0x%08X)\n", kzw_float_value(&back), got);
    printChanges(registersBefore, snapshot(controller));
    return VELOR_SUCCEEDED(got);
}

bool triggerAction(VELORBaseDevice* device, const ControllerRegisters& controller, Clock::time_point deadline)
{
    const unsigned short oldWord = sessionWord(device, kAction, kActionRegister);
    const auto registersBefore = snapshot(controller);
    VelorVariant value = {};
    kzw_set_uint8(&value, 1);
    const unsigned r = device->setPropertyAspect(kAction, kValue, &value, 0);
    std::printf("\n  trigger action 0x%X: result 0x%08X\n", kAction, r);
    // The action code, then the command, then the read of the action
    // register: when that read is in, the controller has both.
    if (r != VELOR_S_OK || !waitForNewWord(device, kAction, kActionRegister, oldWord, deadline))
        return false;
    printChanges(registersBefore, snapshot(controller));
    return true;
}

}  // namespace

bool demonstrateWriting(VELORBaseDevice* device, const ControllerRegisters& controller, unsigned timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool changed = changeSetting(device, controller, deadline);
    const bool triggered = triggerAction(device, controller, deadline);
    std::fflush(stdout);
    return changed && triggered;
}
