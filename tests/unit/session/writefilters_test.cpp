// The write-action filters on their own, over a device stand-in and a
// recorder of the actions they run: which property each filter takes, the
// action code, the confirmation value, the refusals.  How an action reaches
// the controller (its code and command as one unit) is the session's, tested
// with the session's writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norbwritefilters.h"
#include "setrecordingdevice.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

// The enum mode case below needs a description function to pass to varEnum; this one ignores its
// buffer and reports 0.
int descriptionStub(unsigned int, char16_t*, unsigned int)
{
    return 0;
}

// The actions a filter runs, each answered with `answer`.
struct ActionRecorder {
    std::vector<unsigned char> codes;
    unsigned int answer = VELOR_S_OK;
    // The returned command captures this, so the recorder must stay at its address and outlive the
    // filter that holds the command; each test declares it before the filter. The answer is read
    // when the action runs, and the code is recorded first, so a refused action still shows up in
    // codes.
    ActionCommand command()
    {
        return [this](unsigned char code) {
            codes.push_back(code);
            return answer;
        };
    }
};

// One action run with its code, and no write of the filter's own.
void expectAction(const ActionRecorder& actions, const SetRecordingDevice& device, unsigned char code)
{
    // Comparing the whole vector also catches an action that ran twice. Codes pile up over a
    // recorder's life, so a test must clear them before it checks a second run.
    EXPECT_EQ(actions.codes, std::vector<unsigned char>{code});
    EXPECT_TRUE(device.sets().empty());
}

// One row for a filter whose code is fixed. Property 0x208 is left out of the table because its
// code depends on the regulation mode; it has tests of its own below.
struct PlainAction {
    unsigned int property;
    unsigned char action;
    bool confirmed;  // acts only on the confirmation value
};

const PlainAction kPlainActions[] = {
    {0x204, 0x17, false}, {0x205, 0x08, false}, {0x207, 0x61, true},
    {0x206, 0x4C, true},  {0x20A, 0x1F, false}, {0x20B, 0x1C, false},
};

// The filter is given the device's address and a command bound to the recorder, so both arguments
// must outlive the returned filter.
DeviceWriteDstateActionFilter makeFilter(SetRecordingDevice& device, ActionRecorder& actions, const PlainAction& a)
{
    return DeviceWriteDstateActionFilter(&device, actions.command(), a.property, a.action,
                                         a.confirmed ? actionConfirmationValue() : anyActionValue());
}

TEST(WriteFilters, EachActionRunsItsCodeAndLeavesOtherIdsAlone)
{
    for (const PlainAction& a : kPlainActions) {
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << a.property);
        SetRecordingDevice device;
        ActionRecorder actions;
        DeviceWriteDstateActionFilter filter = makeFilter(device, actions, a);

        // The confirmation value satisfies guarded and unguarded rows alike, so one loop can cover
        // the whole table.
        VelorVariant value = varU8(ACTION_CONFIRMATION_VALUE);
        EXPECT_EQ(filter.filterAspectRequest(a.property, 1, &value, 0), VELOR_S_OK);
        expectAction(actions, device, a.action);

        actions.codes.clear();
        // Adding 0x100 gives an id that no row uses, such as 0x304 for 0x204. VELOR_E_FAIL here
        // means that the request is not this filter's, and a chain then asks the next one.
        EXPECT_EQ(filter.filterAspectRequest(a.property + 0x100, 1, &value, 0), VELOR_E_FAIL);
        EXPECT_TRUE(actions.codes.empty());
    }
}

TEST(WriteFilters, GuardedActionsActOnlyOnTheConfirmationValue)
{
    const VelorVariant confirmation = actionConfirmationValue();
    EXPECT_EQ(confirmation.type, VVT_UINT8);
    // 0xA5 is 165 in decimal, which is why the float below is 165.0f.
    EXPECT_EQ(kzw_low_word(&confirmation), 0xA5u);
    for (const PlainAction& a : kPlainActions) {
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << a.property);
        SetRecordingDevice device;
        ActionRecorder actions;
        DeviceWriteDstateActionFilter filter = makeFilter(device, actions, a);
        VelorVariant wrong = varU8(0x5A);
        VelorVariant one = varU8(1);
        VelorVariant asFloat = varF32(165.0f);  // the same number, but not the same value
        if (a.confirmed) {
            EXPECT_EQ(filter.filterAspectRequest(a.property, 1, &wrong, 0), VELOR_E_ACCESS_DENIED);
            EXPECT_EQ(filter.filterAspectRequest(a.property, 1, &one, 0), VELOR_E_ACCESS_DENIED);
            EXPECT_EQ(filter.filterAspectRequest(a.property, 1, &asFloat, 0), VELOR_E_ACCESS_DENIED);
            // Checked before the accepted value is tried, as that run adds a code to the same
            // recorder.
            EXPECT_TRUE(actions.codes.empty()) << "a refused action runs nothing";
            VelorVariant wide = varU16(0xA5);  // integers compare by value
            EXPECT_EQ(filter.filterAspectRequest(a.property, 1, &wide, 0), VELOR_S_OK);
            expectAction(actions, device, a.action);
        } else {
            // The very value that guarded rows refuse is good enough here.
            EXPECT_EQ(filter.filterAspectRequest(a.property, 1, &wrong, 0), VELOR_S_OK);
            expectAction(actions, device, a.action);
        }
    }
}

TEST(WriteFilters, AnyAspectAndAnyFlagsAct)
{
    SetRecordingDevice device;
    ActionRecorder actions;
    DeviceWriteDstateActionFilter filter(&device, actions.command(), 0x20A, 0x1F, anyActionValue());
    VelorVariant value = varU16(7);
    // Neither an aspect other than 1 nor a flag that elsewhere asks for raw or cached access keeps
    // the action from running.
    EXPECT_EQ(filter.filterAspectRequest(0x20A, 2, &value, GSDP_RAW_WRITE | GSDP_CACHED_ONLY), VELOR_S_OK);
    expectAction(actions, device, 0x1F);
}

TEST(WriteFilters, ActionThatCouldNotBeQueuedAnswersWhy)
{
    const unsigned int refusals[] = {VELOR_E_OUT_OF_MEMORY, VELOR_E_ACCESS_DENIED, VELOR_E_NOT_INITIALIZED};
    for (unsigned int refusal : refusals) {
        SetRecordingDevice device;
        ActionRecorder actions;
        actions.answer = refusal;
        DeviceWriteDstateActionFilter filter(&device, actions.command(), 0x204, 0x17, anyActionValue());
        VelorVariant value = varU8(0);
        // The command's answer comes back unchanged. VELOR_E_ACCESS_DENIED is also the answer to a
        // wrong confirmation value; the recorded code tells the two apart, since there nothing
        // runs.
        EXPECT_EQ(filter.filterAspectRequest(0x204, 1, &value, 0), refusal);
        expectAction(actions, device, 0x17);
    }
}

// The code sent is the base code plus the low byte of the mode, kept to eight bits. With base
// 0x01, mode 2 gives 0x03, and 0x1FF gives 0xFF + 0x01 = 0x100, which is cut to 0x00.
TEST(WriteFiltersRegulationMode, AddsTheModeToTheBaseCodeAndHandsTheModeBack)
{
    struct Case {
        VelorVariant mode;
        unsigned char code;
    };
    const Case cases[] = {
        {varEnum(2, descriptionStub), 0x03},
        {varU8(0), 0x01},
        {varU16(0x1FF), 0x00},  // the low byte only, and the sum wraps at 256
        {varF32(2.7f), 0x03},   // a floating mode is truncated first
    };
    for (const Case& c : cases) {
        SetRecordingDevice device;
        ActionRecorder actions;
        device.setValue(PROP_RegModeState, c.mode);
        DeviceWriteRMODEActionFilter filter(&device, actions.command(), 0x208, 0x01, anyActionValue());

        // The 9 is a marker: it must be overwritten by the mode and must not enter the code.
        VelorVariant value = varU8(9);
        EXPECT_EQ(filter.filterAspectRequest(0x208, 1, &value, 0), VELOR_S_OK);
        expectAction(actions, device, c.code);
        EXPECT_EQ(value.type, c.mode.type) << "the caller's value holds the regulation mode";
        // The mode is handed back as the device held it, not as reduced for the sum: 0x1FF comes
        // back whole although its low byte alone was added.
        EXPECT_EQ(kzw_low_word(&value), kzw_low_word(&c.mode));
        EXPECT_EQ(filter.action(), 0x01) << "the base code never changes";
        // One cached read of the mode is all the filter asks of the device.
        ASSERT_EQ(device.calls().size(), 1u);
        EXPECT_EQ(device.calls()[0].property, PROP_RegModeState);
        EXPECT_EQ(device.calls()[0].flags, GSDP_CACHED_ONLY);
    }
}

TEST(WriteFiltersRegulationMode, WithoutAModeNothingIsWritten)
{
    SetRecordingDevice device;
    ActionRecorder actions;
    DeviceWriteRMODEActionFilter filter(&device, actions.command(), 0x208, 0x01, anyActionValue());
    VelorVariant value = varU8(0);
    // The device was given no mode. The answer differs from VELOR_E_FAIL, so in a chain it would
    // end the search instead of passing the request on.
    EXPECT_EQ(filter.filterAspectRequest(0x208, 1, &value, 0), VELOR_E_NO_SOURCE);
    EXPECT_TRUE(actions.codes.empty());
    // The id is checked before the mode is missed: a foreign id gets VELOR_E_FAIL even with no
    // mode to be had.
    EXPECT_EQ(filter.filterAspectRequest(0x204, 1, &value, 0), VELOR_E_FAIL);
}

TEST(WriteFiltersResetSOC, CopiesTheCapacityAndClearsTheCounter)
{
    SetRecordingDevice device;
    device.setValue(PROP_CapacitySetting, varF32(120.0f));
    // The writes' own outcome does not change the answer.
    device.answerSetWith(PROP_SOCCapacity, VELOR_E_OUT_OF_MEMORY);
    DeviceRSOCActionFilter filter(&device);

    VelorVariant value = varU8(0);
    EXPECT_EQ(filter.filterAspectRequest(0x208, 1, &value, 0), VELOR_E_FAIL);
    EXPECT_EQ(filter.filterAspectRequest(PROP_ResetSOC, 1, &value, 0), VELOR_S_OK);
    // The order is part of the check: capacity first, then the counter, which is written even
    // though the capacity's write was answered with an error.
    ASSERT_EQ(device.sets().size(), 2u);
    EXPECT_EQ(device.sets()[0].property, PROP_SOCCapacity);
    // The capacity is passed on in the type it was read in, without conversion to an integer.
    EXPECT_EQ(device.sets()[0].value.type, VVT_FLOAT32);
    EXPECT_EQ(kzw_float_value(&device.sets()[0].value), 120.0f);
    EXPECT_EQ(device.sets()[0].flags, 0u);
    EXPECT_EQ(device.sets()[1].property, PROP_SOCCounter);
    EXPECT_EQ(device.sets()[1].value.type, VVT_UINT8);
    EXPECT_EQ(kzw_low_word(&device.sets()[1].value), 0u);
    EXPECT_EQ(device.calls()[0].flags, GSDP_CACHED_ONLY);
}

TEST(WriteFiltersResetSOC, WithoutTheCapacityNothingIsWritten)
{
    SetRecordingDevice device;
    DeviceRSOCActionFilter filter(&device);
    VelorVariant value = varU8(0);
    EXPECT_EQ(filter.filterAspectRequest(PROP_ResetSOC, 1, &value, 0), VELOR_E_NO_SOURCE);
    // The counter is not cleared on its own when there is no capacity to copy.
    EXPECT_TRUE(device.sets().empty());
}

// Answers every request with one code and logs being asked and deleted.
class ScriptedFilter : public DeviceRequestFilter {
public:
    ScriptedFilter(std::vector<std::string>& log, std::string name, unsigned int answer)
        : m_log(log), m_name(name), m_answer(answer)
    {
    }
    // Deletion is logged through the reference, so the log must outlive the filter and the chain
    // that owns it.
    ~ScriptedFilter() override { m_log.push_back("~" + m_name); }
    unsigned int filterAspectRequest(unsigned int, unsigned int, VelorVariant*, GetSetDevicePropertyFlags) override
    {
        m_log.push_back(m_name);
        return m_answer;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
    unsigned int m_answer;
};

TEST(WriteFiltersChain, FirstAnswerOtherThanFailEndsTheChainAndFiltersGoWithIt)
{
    // 40 is none of the named codes; it shows that the chain stops on whatever differs from
    // VELOR_E_FAIL, not just on success or a known error.
    const unsigned int answers[] = {VELOR_S_OK, 40u, VELOR_E_ACCESS_DENIED, VELOR_E_NO_SOURCE};
    for (unsigned int answer : answers) {
        std::vector<std::string> log;
        {
            // The inner scope destroys the chain while the log still exists, so the deletions can
            // be checked after it.
            RequestFilterChain chain;
            chain.install(new ScriptedFilter(log, "a", VELOR_E_FAIL));
            chain.install(new ScriptedFilter(log, "b", answer));
            chain.install(new ScriptedFilter(log, "c", VELOR_S_OK));
            VelorVariant value = varU8(0);
            EXPECT_EQ(chain.filter(1, 1, &value, 0), answer);
            // Filter c would have answered too, but is not asked once b has.
            EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
        }
        // The chain owns what was installed and deletes it in the order of installation, including
        // c, which was not asked.
        EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "~a", "~b", "~c"}));
    }
    RequestFilterChain empty;
    // With no filter to ask, the answer is the same as when every filter declines, and the null
    // value does no harm.
    EXPECT_EQ(empty.filter(1, 1, nullptr, 0), VELOR_E_FAIL);
}

}  // namespace
