// Texts of enumerated values, units and permission labels and type names.
//
// A description function travels to the host inside every enumeration value
// (type 0x1004), and the host may call it from any thread at any time while
// the library is loaded, also after the device session that produced the
// value is gone.  So everything here is stateless: each text is a static
// UTF-16 literal, nothing allocates, and no exception ever leaves a function.
#pragma once

#include "velorvariant.h"

// Units of a property entry, reported through its units-label aspect.
// Scoped, because labels such as "min" and "none" would otherwise collide
// with common names; the values are those the register map is written in.
enum class TableUnits : unsigned int {
    none = 0,
    Volt = 1,
    Amp = 2,
    Ah = 3,
    sec = 4,
    min = 5,
    hour = 6,
    day = 7,
    percent = 8,
    degC = 9,
};

// Access right of a property entry; the numbers travel to the host as the
// value of the read-permission aspect.
enum ReadPerm : unsigned int {
    RO = 0,  // read only
    RW = 1,  // read and write
    WO = 2,  // write only
};

// A text function: the static text of a value, or null for a value that the
// enumeration does not have.
typedef const char16_t* (*TextFunction)(unsigned int value);

// The common body of every description function: copies the value's text,
// or "Unknown" (result 0) when there is none, into `buffer` of `length`
// characters, always terminated and zero-filled to `length`.  A length of 0
// or a null buffer writes nothing; the result stays the same.
int GenericCallbackHandler(TextFunction textFunction, unsigned int value, char16_t* buffer,
                           unsigned int length) noexcept;

// Description functions (DescriptionProc), one per enumeration.
int VoltEnumDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int ReadPermEnumDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int LoadStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int AlarmStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int RegModeStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int GeneratorStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int EventStateDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int ChargeProtectStateDescriptionFunc(unsigned int value, char16_t* buffer,
                                      unsigned int length) noexcept;
int LoadProtectStateDescriptionFunc(unsigned int value, char16_t* buffer,
                                    unsigned int length) noexcept;
int GENEXDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int EventFlagDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int LOCKOUTDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int GSETDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int LSETDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int BSETDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int PWMDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int STOPDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int STRTDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int TMODDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int EMODDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int GMODDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int PROGDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;
int SWFunctionDescriptionFunc(unsigned int value, char16_t* buffer, unsigned int length) noexcept;

// Description function of the data-type aspect: the value is a type word.
// Every type word has a name, so the result is always 1.
int VelorVariantDescription(unsigned int value, char16_t* buffer, unsigned int length) noexcept;

// Name of a value type ("uint16", "float", "enum", ..., "default"); never null.
const char16_t* VelorVariantTypeToString(VelorVariantType type) noexcept;

// Label lookups.  The units and permission labels are never null: a value
// without a label gives the empty text.
const char16_t* LookupUnitsLabel(TableUnits units) noexcept;
const char16_t* LookupReadPermLabel(ReadPerm perm) noexcept;
const char16_t* LookupVoltRegLabel(unsigned int index) noexcept;  // system voltage index

// Text functions of the enumerations (null for a value without a text,
// unless noted).
const char16_t* LoadStateToString(unsigned int value) noexcept;
const char16_t* AlarmStateToString(unsigned int value) noexcept;
const char16_t* RegModeStateToString(unsigned int value) noexcept;
const char16_t* GeneratorStateToString(unsigned int value) noexcept;
const char16_t* EventStateToString(unsigned int value) noexcept;
const char16_t* ChargeProtectStateToString(unsigned int value) noexcept;
const char16_t* LoadProtectStateToString(unsigned int value) noexcept;
const char16_t* GENEXDescToString(unsigned int value) noexcept;      // never null
const char16_t* EventFlagDescToString(unsigned int value) noexcept;  // never null
const char16_t* LOCKOUTDescToString(unsigned int value) noexcept;
const char16_t* GSETToString(unsigned int value) noexcept;
const char16_t* LSETToString(unsigned int value) noexcept;
const char16_t* BSETDescToString(unsigned int value) noexcept;
const char16_t* PWMDescToString(unsigned int value) noexcept;
const char16_t* STOPDescToString(unsigned int value) noexcept;
const char16_t* STRTDescToString(unsigned int value) noexcept;
const char16_t* TMODDescToString(unsigned int value) noexcept;
const char16_t* EMODDescToString(unsigned int value) noexcept;
const char16_t* GMODDescToString(unsigned int value) noexcept;
const char16_t* PROGDescToString(unsigned int value) noexcept;
const char16_t* SWFunctionDescToString(unsigned int value) noexcept;
