// Request filters of a device session, and the write actions built on them.
//
// Every get and set of a property aspect is first offered to the session's
// filter chains; a filter that takes a request over answers it, one that
// does not answers VELOR_E_FAIL and the chain asks the next.  The write
// actions give the controller's write-only action properties, which have no
// registers of their own, their meaning: writing one of them writes an
// action code to the action register and then the command that runs it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "velorbasedevice.h"
#include "velorvariant.h"

class DeviceRequestFilter {
public:
    // The answer to the request, or VELOR_E_FAIL when the filter leaves the
    // request to the next filter and the ordinary path.
    virtual unsigned int filterAspectRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                             GetSetDevicePropertyFlags flags) = 0;
    virtual ~DeviceRequestFilter() {}
};

// A session's chain of filters, asked in install order.  It owns its
// filters and deletes them, in install order, with itself.
class RequestFilterChain {
public:
    RequestFilterChain() = default;
    ~RequestFilterChain();

    // Appends the filter, which the chain owns from then on (it is deleted
    // even when appending fails).
    void install(DeviceRequestFilter* pFilter);
    // The answer of the first filter that answers other than VELOR_E_FAIL,
    // with the arguments unchanged; VELOR_E_FAIL when none does.
    unsigned int filter(unsigned int property, unsigned int aspect, VelorVariant* value,
                        GetSetDevicePropertyFlags flags) const;

    size_t size() const { return m_filters.size(); }
    DeviceRequestFilter* at(size_t index) const { return m_filters.at(index); }

private:
    RequestFilterChain(const RequestFilterChain&) = delete;
    RequestFilterChain& operator=(const RequestFilterChain&) = delete;

    std::vector<DeviceRequestFilter*> m_filters;  // owned
};

// Properties and values the write actions use.
constexpr unsigned int PROP_ActionCode = 0x4001E;     // the controller's action register
constexpr unsigned int PROP_Command = 0x201;          // command register 0x1F23
constexpr unsigned char COMMAND_RunAction = 0x67;     // runs the action code held in PROP_ActionCode
constexpr unsigned int PROP_RegModeState = 0x30023;   // regulation mode
constexpr unsigned int PROP_ResetSOC = 0x209;         // the action that restores the state of charge
constexpr unsigned int PROP_CapacitySetting = 0x2002A;
constexpr unsigned int PROP_SOCCapacity = 0x40013;
constexpr unsigned int PROP_SOCCounter = 0x70001;

// The value a host must write to the two actions that are guarded against an
// accidental write (0x206 and 0x207), as an unsigned 8-bit number.  Neither 0
// nor 1, which a careless write would produce.
constexpr unsigned char ACTION_CONFIRMATION_VALUE = 0xA5;

// Match values of the action filters.
VelorVariant anyActionValue();           // type 0: every written value acts
VelorVariant actionConfirmationValue();  // uint8 ACTION_CONFIRMATION_VALUE

// How a session runs an action: the code written to the action register and
// the command that runs it, as one unit, so that the command never goes out
// without its code (it would run whatever code the register held last,
// possibly one of the guarded actions).  0 once queued, else why nothing was.
typedef std::function<unsigned int(unsigned char code)> ActionCommand;

// Writing m_Property (with any aspect and flags) runs the action m_action.
class DeviceWriteDstateActionFilter : public DeviceRequestFilter {
public:
    // A match value of type 0 accepts every value; any other acts only on a
    // value equal to it.  `command` runs the action.
    DeviceWriteDstateActionFilter(VELORBaseDevice* pDevice, ActionCommand command, unsigned int property,
                                  unsigned char action, VelorVariant matchValue);

    // VELOR_E_FAIL for another property; VELOR_E_ACCESS_DENIED for a value
    // that is not the match value (nothing written); else the action's result.
    unsigned int filterAspectRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                     GetSetDevicePropertyFlags flags) override;

    // Runs the action `action` through the command; its answer.
    unsigned int doRequestActions(unsigned int property, unsigned int aspect, VelorVariant* value,
                                  GetSetDevicePropertyFlags flags, unsigned char action);

    unsigned int property() const { return m_Property; }
    unsigned char action() const { return m_action; }
    const VelorVariant& matchValue() const { return m_matchValue; }

protected:
    // VELOR_E_FAIL for another property, VELOR_E_ACCESS_DENIED for a value
    // that fails the match test, else 0: the request is this filter's.
    unsigned int screen(unsigned int property, const VelorVariant* value) const;

    VELORBaseDevice* m_pDevice;  // not owned
    unsigned int m_Property;
    unsigned char m_action;
    VelorVariant m_matchValue;
    ActionCommand m_command;
};

// The action code is m_action plus the regulation mode read now; the mode is
// left in the caller's value.  The code is computed per call and never
// stored, so concurrent writes cannot disturb each other.
class DeviceWriteRMODEActionFilter : public DeviceWriteDstateActionFilter {
public:
    DeviceWriteRMODEActionFilter(VELORBaseDevice* pDevice, ActionCommand command, unsigned int property,
                                 unsigned char action, VelorVariant matchValue);

    // VELOR_E_NO_SOURCE (nothing written) while the regulation mode is
    // neither cached nor in the segment memory.
    unsigned int filterAspectRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                     GetSetDevicePropertyFlags flags) override;
};

// Writing 0x209 copies the capacity setting into 0x40013 and clears the
// counter 0x70001.
class DeviceRSOCActionFilter : public DeviceRequestFilter {
public:
    explicit DeviceRSOCActionFilter(VELORBaseDevice* pDevice);

    // VELOR_E_NO_SOURCE (nothing written) while the capacity setting is
    // neither cached nor in the segment memory; else 0, whatever the writes
    // answer (their outcome is reported with their own properties).
    unsigned int filterAspectRequest(unsigned int property, unsigned int aspect, VelorVariant* value,
                                     GetSetDevicePropertyFlags flags) override;

private:
    VELORBaseDevice* m_pDevice;  // not owned
};
