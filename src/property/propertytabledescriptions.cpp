#include "propertytabledescriptions.h"

#include <cstddef>

#include "u16string.h"

namespace {

const char16_t kUnknown[] = u"Unknown";
const char16_t kEmpty[] = u"";

// The text of `value` in a table indexed from 0, or null beyond its end.
template <std::size_t N>
const char16_t* textAt(const char16_t* const (&texts)[N], unsigned int value) noexcept
{
    return value < N ? texts[value] : nullptr;
}

// At most length - 1 characters, then zeros up to `length`: the host gets a
// terminated text whatever the buffer size, and nothing beyond `length`
// characters is touched.
void copyText(const char16_t* text, char16_t* buffer, unsigned int length) noexcept
{
    if (buffer == nullptr || length == 0)
        return;
    u16ncpy(buffer, text, length - 1);
    buffer[length - 1] = 0;
}

const char16_t* readPermText(unsigned int value) noexcept
{
    return LookupReadPermLabel(static_cast<ReadPerm>(value));
}

const char16_t* typeNameText(unsigned int value) noexcept
{
    return VelorVariantTypeToString(value);
}

const char16_t* const kUnitsLabels[] = {
    kEmpty, u"Volt", u"Amp", u"Ah", u"sec", u"min", u"hour", u"day", u"%", u"\u00B0C",
};

const char16_t* const kReadPermLabels[] = {u"RO", u"RW", u"WO"};

const char16_t* const kVoltRegLabels[] = {u"12V", u"24V", u"32V", u"36V", u"48V"};

const char16_t* const kLoadStateTexts[] = {u"Connected", u"Disconnected"};
const char16_t* const kOffActiveTexts[] = {u"Off", u"Active"};
const char16_t* const kGeneratorStateTexts[] = {u"Off", u"Running"};
const char16_t* const kProtectStateTexts[] = {u"OK", u"Tripped"};
const char16_t* const kLockoutTexts[] = {u"Settings Locked", u"Settings Adjustable"};

const char16_t* const kRegModeStateTexts[] = {
    u"BOOST", u"EQUALIZATION", u"ABSORPTION", u"FLOAT",
};

const char16_t* const kLsetTexts[] = {
    u"Terminal ON when function wants to disconnect battery",
    u"Terminal OFF when function wants to disconnect battery",
    u"Terminal ON when function wants to run generator",
    u"Terminal OFF when function wants to run generator",
    u"Terminal ON when event is on",
    u"Terminal OFF when event is on",
    u"Terminal ON when battery 2 should charge",
    u"Terminal OFF when battery 2 should charge",
    u"Alarm OFF when battery voltage < alarm setting",
    u"Alarm ON when battery voltage < alarm setting",
    u"Shunt control, OFF when function wants to disconnect shunt load",
    u"Shunt control, ON when function wants to disconnect shunt load",
};

const char16_t* const kStrtTexts[] = {
    u"Always starts",
    u"Time GREATER than {setting}",
    u"Solar panel voltage (open circuit) GREATER than {setting}",
    u"Solar panel voltage (open circuit) LESS than {setting}",
    u"External voltage (VEXT) GREATER than {setting}",
    u"External voltage (VEXT) LESS than {setting}",
    u"Push button is ON and time > {setting}",
    u"Push button is OFF and time > {setting}",
    u"Repeat start at 10 min intervals if time > {setting}",
    u"Repeat start at 30 min intervals if time > {setting}",
    u"Repeat start at 1 hour intervals if time > {setting}",
    u"Repeat start at 2 hour intervals if time > {setting}",
    u"Battery voltage GREATER than {setting}",
    u"Battery voltage LESS than {setting}",
    u"Repeat start at a rate in minutes",
    u"Repeat start at a rate in hours",
};

const char16_t* const kStopTexts[] = {
    u"NEVER stops",
    u"Time GREATER than {setting}",
    u"Solar panel voltage (open circuit) GREATER than {setting}",
    u"Solar panel voltage (open circuit) LESS than {setting}",
    u"External voltage (VEXT) GREATER than {setting}",
    u"External voltage (VEXT) LESS than {setting}",
    u"Push button is ON and time GREATER than {setting}",
    u"Push button is OFF and time GREATER than {setting}",
    u"Repeat stop at 1 min intervals if time GREATER than {setting}",
    u"Repeat start at 3 min intervals if time GREATER than {setting}",
    u"Repeat start at 6 min intervals if time GREATER than {setting}",
    u"Repeat start at 12 min intervals if time GREATER than {setting}",
    u"Battery voltage GREATER than {setting}",
    u"Battery voltage LESS than {setting}",
    u"Stop after run time of {setting} minutes",
    u"Stop after run time of {setting} hours",
};

const char16_t* const kTmodTexts[] = {
    u"Always active",
    u"Temperature > {setting}",
    u"Temperature < {setting}",
    u"Battery voltage > {setting}",
    u"Battery voltage < {setting}",
    u"VEXT > {setting}",
    u"VEXT < {setting}",
    u"Time > {setting}",
    u"Time < {setting}",
};

const char16_t* const kEmodTexts[] = {
    u"Always active",
    u"Active when Torva is in float mode",
    u"Active when it's night",
    u"Active when it's day",
    u"External Device input is active",
    u"Active when Torva is in float AND it's night",
    u"Active when Torva is in float AND it's day",
    u"Active when Torva is in float AND External Device is active",
    u"Always active (No LBD)",
    u"Active when Torva is in float mode (No LBD)",
    u"Active when it's night (No LBD)",
    u"Active when it's day (No LBD)",
    u"External Device input is active (No LBD)",
    u"Active when Torva is in float AND it's night (No LBD)",
    u"Active when Torva is in float AND it's day (No LBD)",
    u"Active when Torva is in float AND External Device is active (No LBD)",
};

const char16_t* const kGmodTexts[] = {
    u"On when battery V <= GON {for GDEL}. Off when battery V > GOFF. (Quiet time applies)",
    u"On when State of Charge <= GON. Off when battery V > GOFF {for GDEL}. (Quiet time applies)",
    u"On when State of Charge <= GON. Off when SOC > GOFF {for GDEL}. (Quiet time applies)",
    u"Manual start",
    u"On when battery V <= GON {for GDEL}. Off when battery V > GOFF",
    u"On when State of Charge <= GON. Off when battery V > GOFF {for GDEL}",
    u"On when State of Charge <= GON. Off when SOC > GOFF {for GDEL}",
};

const char16_t* const kProgTexts[] = {
    u"Flooded Battery. NO night light. Low battery disconnect",
    u"Sealed Battery. NO night light. Low battery disconnect",
    u"Flooded Battery. Night light. Low battery disconnect",
    u"Sealed Battery. Night light. Low battery disconnect",
    u"User configured settings",
};

const char16_t* const kPwmTexts[] = {
    u"No PWM used",
    u"PWM on SOL terminal only",
    u"PWM on LOAD terminal only",
    u"PWM on SOL and LOAD terminal",
};

const char16_t* const kBsetTexts[] = {
    u"B+ input used for battery positive sensing",
    u"2nd battery voltage sensing",
    u"External input VEXT, used by controller",
};

// The double blanks after "ON" (and after the last "OFF") belong to the
// texts the host shows; they are kept as they are.
const char16_t* const kSwFunctionTexts[] = {
    u"Charge - ON  when device wants to charge",
    u"Charge - OFF when device wants to charge",
    u"Load disconnect - ON  when device should be connected",
    u"Load disconnect - OFF when device should be connected",
    u"Alarm - ON  when function wants alarm to be active",
    u"Alarm - OFF when function wants alarm to be active",
    u"Event - ON  when event is active",
    u"Event - OFF  when event is active",
};

struct TypeName {
    VelorVariantType type;
    const char16_t* name;
};

const TypeName kExactTypeNames[] = {
    {VVT_UINT8, u"uint8"}, {VVT_UINT16, u"uint16"}, {VVT_UINT32, u"uint32"},
    {VVT_INT8, u"int8"},   {VVT_INT16, u"int16"},   {VVT_INT32, u"int32"},
};

// Checked in this order: the first bit a type word holds names it.
const TypeName kTypeFamilyNames[] = {
    {VVT_FLOAT, u"float"}, {VVT_FIXED, u"fixed"}, {VVT_WSTRING, u"string"},
    {VVT_ENUM, u"enum"},   {VVT_CLOCK, u"clock"},
};

}  // namespace

int GenericCallbackHandler(TextFunction textFunction, unsigned int value, char16_t* buffer,
                           unsigned int length) noexcept
{
    // The host calls this through a plain C function pointer: whatever a
    // text function might throw ends here as "no text".
    const char16_t* text = nullptr;
    try {
        if (textFunction != nullptr)
            text = textFunction(value);
    } catch (...) {
        text = nullptr;
    }
    if (text == nullptr) {
        copyText(kUnknown, buffer, length);
        return 0;
    }
    copyText(text, buffer, length);
    return 1;
}

int VoltEnumDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(LookupVoltRegLabel, value, buffer, length);
}
int ReadPermEnumDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(readPermText, value, buffer, length);
}
int LoadStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(LoadStateToString, value, buffer, length);
}
int AlarmStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(AlarmStateToString, value, buffer, length);
}
int RegModeStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(RegModeStateToString, value, buffer, length);
}
int GeneratorStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(GeneratorStateToString, value, buffer, length);
}
int EventStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(EventStateToString, value, buffer, length);
}
int ChargeProtectStateDescriptionFunc(unsigned int value, char16_t* buffer,
                                      unsigned int length) noexcept
{
    return GenericCallbackHandler(ChargeProtectStateToString, value, buffer, length);
}
int LoadProtectStateDescriptionFunc(unsigned int value, char16_t* buffer,
                                    unsigned int length) noexcept
{
    return GenericCallbackHandler(LoadProtectStateToString, value, buffer, length);
}
int GENEXDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(GENEXDescToString, value, buffer, length);
}
int EventFlagDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(EventFlagDescToString, value, buffer, length);
}
int LOCKOUTDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(LOCKOUTDescToString, value, buffer, length);
}
int GSETDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(GSETToString, value, buffer, length);
}
int LSETDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(LSETToString, value, buffer, length);
}
int BSETDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(BSETDescToString, value, buffer, length);
}
int PWMDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(PWMDescToString, value, buffer, length);
}
int STOPDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(STOPDescToString, value, buffer, length);
}
int STRTDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(STRTDescToString, value, buffer, length);
}
int TMODDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(TMODDescToString, value, buffer, length);
}
int EMODDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(EMODDescToString, value, buffer, length);
}
int GMODDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(GMODDescToString, value, buffer, length);
}
int PROGDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(PROGDescToString, value, buffer, length);
}
int SWFunctionDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(SWFunctionDescToString, value, buffer, length);
}

int VelorVariantDescription(unsigned int value, char16_t* buffer, unsigned int length) noexcept
{
    return GenericCallbackHandler(typeNameText, value, buffer, length);
}

const char16_t* VelorVariantTypeToString(VelorVariantType type) noexcept
{
    for (const TypeName& exact : kExactTypeNames) {
        if (type == exact.type)
            return exact.name;
    }
    for (const TypeName& family : kTypeFamilyNames) {
        if (type & family.type)
            return family.name;
    }
    return u"default";  // also the other integer codes, such as 0x108 and 0x118
}

const char16_t* LookupUnitsLabel(TableUnits units) noexcept
{
    const char16_t* label = textAt(kUnitsLabels, static_cast<unsigned int>(units));
    return label != nullptr ? label : kEmpty;
}

const char16_t* LookupReadPermLabel(ReadPerm perm) noexcept
{
    const char16_t* label = textAt(kReadPermLabels, static_cast<unsigned int>(perm));
    return label != nullptr ? label : kEmpty;
}

const char16_t* LookupVoltRegLabel(unsigned int index) noexcept
{
    return textAt(kVoltRegLabels, index);
}

const char16_t* LoadStateToString(unsigned int value) noexcept
{
    return textAt(kLoadStateTexts, value);
}
const char16_t* AlarmStateToString(unsigned int value) noexcept
{
    return textAt(kOffActiveTexts, value);
}
const char16_t* RegModeStateToString(unsigned int value) noexcept
{
    return textAt(kRegModeStateTexts, value);
}
const char16_t* GeneratorStateToString(unsigned int value) noexcept
{
    return textAt(kGeneratorStateTexts, value);
}
const char16_t* EventStateToString(unsigned int value) noexcept
{
    return textAt(kOffActiveTexts, value);
}
const char16_t* ChargeProtectStateToString(unsigned int value) noexcept
{
    return textAt(kProtectStateTexts, value);
}
const char16_t* LoadProtectStateToString(unsigned int value) noexcept
{
    return textAt(kProtectStateTexts, value);
}

// Every value has a text (possibly empty), so these description functions
// always report success.
const char16_t* GENEXDescToString(unsigned int value) noexcept
{
    return value == 1 ? u"Exercising" : kEmpty;
}
const char16_t* EventFlagDescToString(unsigned int value) noexcept
{
    return value == 0 ? u"Active" : u"Not active";
}

const char16_t* LOCKOUTDescToString(unsigned int value) noexcept
{
    return textAt(kLockoutTexts, value);
}
const char16_t* LSETToString(unsigned int value) noexcept
{
    return textAt(kLsetTexts, value);
}
const char16_t* GSETToString(unsigned int value) noexcept
{
    // The generator terminal's alarm settings are the load terminal's with
    // 8 and 9 exchanged; every other value reads the same.
    if (value == 8 || value == 9)
        value ^= 1u;
    return textAt(kLsetTexts, value);
}
const char16_t* BSETDescToString(unsigned int value) noexcept
{
    return textAt(kBsetTexts, value);
}
const char16_t* PWMDescToString(unsigned int value) noexcept
{
    return textAt(kPwmTexts, value);
}
const char16_t* STOPDescToString(unsigned int value) noexcept
{
    return textAt(kStopTexts, value);
}
const char16_t* STRTDescToString(unsigned int value) noexcept
{
    return textAt(kStrtTexts, value);
}
const char16_t* TMODDescToString(unsigned int value) noexcept
{
    return textAt(kTmodTexts, value);
}
const char16_t* EMODDescToString(unsigned int value) noexcept
{
    return textAt(kEmodTexts, value);
}
const char16_t* GMODDescToString(unsigned int value) noexcept
{
    return textAt(kGmodTexts, value);
}
const char16_t* PROGDescToString(unsigned int value) noexcept
{
    return textAt(kProgTexts, value);
}
const char16_t* SWFunctionDescToString(unsigned int value) noexcept
{
    return textAt(kSwFunctionTexts, value);
}
