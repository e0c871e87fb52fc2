// Conversion between raw register values and engineering values.
//
// A ScalingFactor converts one step in place; a PropertyScale is an entry's
// ordered chain of factors, applied in order when a raw value is read and
// backwards when an engineering value is written.  Floating results are
// stored as single precision (rounded to nearest) after each factor;
// intermediate arithmetic is done in double so that the stored result is
// the one correctly rounded value.  Truncation to an integer, always toward
// zero, happens only when the raw value is finally taken.
#pragma once

#include <memory_resource>

#include "listview.h"
#include "tablememory.h"
#include "velorbasedevice.h"
#include "velorvariant.h"

class ScalingFactor : public TableAllocated<> {
public:
    // Raw to engineering, in place; 0 or a failure code.
    virtual unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const = 0;
    // Engineering to raw, in place; 0 or a failure code.
    virtual unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const = 0;
    virtual ~ScalingFactor() {}
};

// Raw value in units of 1/d (tenths for d = 10).
class ScalingDivider : public ScalingFactor {
public:
    explicit ScalingDivider(unsigned short divider) : m_Divider(divider) {}
    unsigned short divider() const { return m_Divider; }
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;

private:
    unsigned short m_Divider;
};

class ScalingMultiplier : public ScalingFactor {
public:
    explicit ScalingMultiplier(unsigned short multiplier) : m_Multiplier(multiplier) {}
    unsigned short multiplier() const { return m_Multiplier; }
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;

private:
    unsigned short m_Multiplier;
};

// PWM duty: raw 0 to 255 shown as percent.
class ScalingINFOPWM : public ScalingFactor {
public:
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
};

// Values that follow the system voltage (property 0x20029): raw numbers are
// those of a 12 V system.  With prescale the value itself is left alone and
// only the range limits are scaled.
class ScalingVoltDependent : public ScalingFactor {
public:
    enum Prescale_t { NoPrescale = 0, Prescale = 1 };

    ScalingVoltDependent() : m_Prescale(Prescale) {}
    explicit ScalingVoltDependent(Prescale_t prescale) : m_Prescale(prescale) {}
    Prescale_t prescale() const { return m_Prescale; }
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;

    // Ratio of the system voltage to 12 V for a system-voltage index.
    float multiplierFromVolts(unsigned voltIndex) const;

private:
    unsigned int scale(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV, bool toRaw) const;

    Prescale_t m_Prescale;
};

// Battery capacity code <-> Ah.
class ScalingBCAP : public ScalingFactor {
public:
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
};

// Two-byte time (tenths of hours, minutes) <-> seconds.
class ScalingClock : public ScalingFactor {
public:
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
};

// One byte of tenths of hours <-> seconds.
class ScalingHourClock : public ScalingFactor {
public:
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
};

// Temperature compensation: a signed byte in tenths.  Read only.
class Scaling_APPTCOMP : public ScalingFactor {
public:
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
};

// Battery temperature: a signed byte.  Read only.
class Scaling_BATTEMP : public ScalingFactor {
public:
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const override;
};

// An entry's chain of factors.  Factors added as unique belong to the chain;
// shared ones belong to the property table.  Copying a chain copies the
// pointers only (the table copies entries that own no factor).  The two
// lists live in the memory given, the entry's.
class PropertyScale {
public:
    explicit PropertyScale(std::pmr::memory_resource* pMemory = std::pmr::get_default_resource())
        : m_Factors(pMemory), m_UniqueFactors(pMemory) {}
    PropertyScale(const PropertyScale& other) = default;
    PropertyScale(const PropertyScale& other, std::pmr::memory_resource* pMemory)
        : m_Factors(other.m_Factors, pMemory), m_UniqueFactors(other.m_UniqueFactors, pMemory) {}
    PropertyScale& operator=(const PropertyScale& other) = default;
    ~PropertyScale();

    PropertyScale& addUniqueFactor(ScalingFactor* pFactor);
    PropertyScale& addSharedFactor(ScalingFactor* pFactor);
    // Room for this many factors in all, of which `unique` are the chain's.
    PropertyScale& reserve(unsigned factors, unsigned unique);

    bool isScalingRequired() const { return !m_Factors.empty(); }
    ListView<ScalingFactor*> factors() const { return ListView<ScalingFactor*>(m_Factors); }
    ListView<ScalingFactor*> uniqueFactors() const { return ListView<ScalingFactor*>(m_UniqueFactors); }

    // Raw to engineering value in place.  0, or VELOR_E_CONVERSION when the
    // value does not convert (it becomes float 0.0) or a factor fails (the
    // value stays as it was).
    unsigned int apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const;

    // Engineering value to raw value.  0 with the raw value in `raw`, or
    // VELOR_E_CONVERSION when a factor fails (for instance the system voltage
    // is not known yet) or the result is no finite number below 2^63 in
    // magnitude; `raw` is then 0 and must not be written anywhere.
    unsigned int reverse(VELORBaseDevice* pDevice, unsigned aspect, float v, unsigned int& raw) const;

private:
    std::pmr::vector<ScalingFactor*> m_Factors;        // order of application
    std::pmr::vector<ScalingFactor*> m_UniqueFactors;  // owned
};
