#include "propertyscaling.h"

#include <algorithm>
#include <cstring>

#include "fatalassert.h"
#include "norbutil.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned PROPERTY_SYSTEM_VOLTAGE = 0x20029;
constexpr unsigned ASPECT_VALUE = 1;

// Every arithmetic step is done in double; the single rounding to float
// happens here, when the result is stored.  With SSE arithmetic (never x87)
// that store is an exact round-to-nearest.
void storeFloat(VelorVariant* pV, double result)
{
    kzw_set_float(pV, static_cast<float>(result));
}

// The float factors work on the value as a float; a value that does not
// convert becomes float 0.0.
bool convertedToFloat(VelorVariant* pV)
{
    if (kzw_convert_to_float(pV))
        return true;
    kzw_set_float(pV, 0.0f);
    return false;
}

// The signed byte held in the low byte of a float's integer part.
int signedLowByteOfFloat(const VelorVariant* pV)
{
    return static_cast<int8_t>(static_cast<uint8_t>(truncatedLow32(kzw_float_value(pV))));
}

}  // namespace

// ---- ScalingDivider, ScalingMultiplier, ScalingINFOPWM ----

namespace {

// The common body of the float factors: the value as a float, one step in
// double, one rounding when stored.
template <typename Step>
unsigned int scaleAsFloat(VelorVariant* pV, Step step)
{
    ZUNT_ASSERT(pV);
    if (!convertedToFloat(pV))
        return VELOR_E_CONVERSION;
    storeFloat(pV, step(static_cast<double>(kzw_float_value(pV))));
    return 0;
}

}  // namespace

unsigned int ScalingDivider::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    return scaleAsFloat(pV, [this](double v) { return v / m_Divider; });
}

unsigned int ScalingDivider::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    return scaleAsFloat(pV, [this](double v) { return v * m_Divider; });
}

unsigned int ScalingMultiplier::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    return scaleAsFloat(pV, [this](double v) { return v * m_Multiplier; });
}

unsigned int ScalingMultiplier::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    return scaleAsFloat(pV, [this](double v) { return v / m_Multiplier; });
}

// Divide first, then multiply, both in double: 128 reads 50.196079 (steps
// rounded to float each would give 50.196083).
unsigned int ScalingINFOPWM::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    return scaleAsFloat(pV, [](double v) { return v / 255.0 * 100.0; });
}

unsigned int ScalingINFOPWM::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    return scaleAsFloat(pV, [](double v) { return v / 100.0 * 255.0; });
}

// ---- ScalingVoltDependent ----

float ScalingVoltDependent::multiplierFromVolts(unsigned voltIndex) const
{
    // 32 V over 12 V is the single-precision pattern 0x402AAAAA, one step
    // below 8/3 correctly rounded; scaled settings have always used it.
    static const float k32 = [] {
        const uint32_t bits = 0x402AAAAAu;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }();
    switch (voltIndex) {
    case 0: return 1.0f;  // 12 V
    case 1: return 2.0f;  // 24 V
    case 2: return k32;   // 32 V
    case 3: return 3.0f;  // 36 V
    case 4: return 4.0f;  // 48 V
    default: return 1.0f;
    }
}

unsigned int ScalingVoltDependent::scale(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV,
                                         bool toRaw) const
{
    ZUNT_ASSERT(pV);
    if (!convertedToFloat(pV))
        return VELOR_E_CONVERSION;

    // Reading the value only from cache or segment memory never queues
    // anything; a write asks as a get with no flags, so that a missing
    // system voltage is requested (and the write's conversion fails this
    // time), but as the plugin's own get: the host's report of the voltage
    // stays for the host.
    ZUNT_ASSERT(pDevice);
    VelorVariant volts;
    kzw_set_words(&volts, 0, 0, 0);
    const unsigned int r = pDevice->getPropertyAspect(PROPERTY_SYSTEM_VOLTAGE, ASPECT_VALUE, &volts,
                                                      toRaw ? GSDP_OWN_READ : GSDP_CACHED_ONLY);
    if (VELOR_FAILED(r))
        return r;

    float k = multiplierFromVolts(integerReadingOf(&volts));
    if (m_Prescale == Prescale && aspect == ASPECT_VALUE)
        k = 1.0f;  // only the range limits follow the voltage
    const double v = kzw_float_value(pV);
    storeFloat(pV, toRaw ? v / k : v * k);
    return 0;
}

unsigned int ScalingVoltDependent::apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const
{
    return scale(pDevice, aspect, pV, false);
}

unsigned int ScalingVoltDependent::reverse(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pV) const
{
    return scale(pDevice, aspect, pV, true);
}

// ---- Integer factors ----

unsigned int ScalingBCAP::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    const uint32_t s = integerReadingOf(pV);
    kzw_set_uint32(pV, s <= 50 ? s * 20 : s * 100 - 4000);
    return 0;
}

unsigned int ScalingBCAP::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    const uint32_t s = integerReadingOf(pV);
    kzw_set_uint32(pV, s <= 999 ? s / 20 : (s - 1000) / 100 + 50);
    return 0;
}

unsigned int ScalingClock::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    const uint32_t s = integerReadingOf(pV);
    kzw_set_int32(pV, static_cast<int32_t>(((s >> 8) & 0xFFu) * 360 + (s & 0xFFu) * 60));
    return 0;
}

unsigned int ScalingClock::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    // The tenths of hours go to the LOW byte and the minutes to the high
    // byte, the opposite places from apply: the one property using this
    // factor lists its registers high first while writes hand the words out
    // in ascending register order, which swaps the bytes back.
    const uint32_t s = integerReadingOf(pV);
    const uint32_t low = (s / 360) & 0xFFu;
    const uint32_t high = (s / 60) % 6;
    kzw_set_uint32(pV, high * 256 + low);
    return 0;
}

unsigned int ScalingHourClock::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    kzw_set_int32(pV, static_cast<int32_t>((integerReadingOf(pV) & 0xFFu) * 360));
    return 0;
}

unsigned int ScalingHourClock::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    kzw_set_uint32(pV, (integerReadingOf(pV) / 360) & 0xFFu);
    return 0;
}

// ---- Signed-byte factors (read only) ----
// The chain always hands them a float, so its four bytes are read as one.

unsigned int Scaling_APPTCOMP::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    storeFloat(pV, signedLowByteOfFloat(pV) / 10.0);
    return 0;
}

unsigned int Scaling_APPTCOMP::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    return 0;
}

unsigned int Scaling_BATTEMP::apply(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    storeFloat(pV, signedLowByteOfFloat(pV));
    return 0;
}

unsigned int Scaling_BATTEMP::reverse(VELORBaseDevice*, unsigned, VelorVariant* pV) const
{
    ZUNT_ASSERT(pV);
    return 0;
}

// ---- PropertyScale ----

PropertyScale::~PropertyScale()
{
    std::for_each(m_UniqueFactors.begin(), m_UniqueFactors.end(), pointer_deleter());
}

PropertyScale& PropertyScale::addUniqueFactor(ScalingFactor* pFactor)
{
    ZUNT_ASSERT(pFactor);
    m_Factors.push_back(pFactor);
    m_UniqueFactors.push_back(pFactor);
    return *this;
}

PropertyScale& PropertyScale::reserve(unsigned factors, unsigned unique)
{
    m_Factors.reserve(factors);
    m_UniqueFactors.reserve(unique);
    return *this;
}

PropertyScale& PropertyScale::addSharedFactor(ScalingFactor* pFactor)
{
    ZUNT_ASSERT(pFactor);
    m_Factors.push_back(pFactor);
    return *this;
}

unsigned int PropertyScale::apply(VELORBaseDevice* pDevice, unsigned aspect, VelorVariant* pRetVal) const
{
    if (m_Factors.empty())
        return 0;
    ZUNT_ASSERT(pRetVal);

    VelorVariant work = *pRetVal;
    if (!kzw_convert_to_float(&work)) {
        kzw_set_float(pRetVal, 0.0f);
        return VELOR_E_CONVERSION;
    }
    for (const ScalingFactor* pFactor : m_Factors) {
        if (VELOR_FAILED(pFactor->apply(pDevice, aspect, &work)))
            return VELOR_E_CONVERSION;  // the caller's value stays as it was
    }
    pRetVal->type = work.type;
    pRetVal->value = work.value;
    return 0;
}

unsigned int PropertyScale::reverse(VELORBaseDevice* pDevice, unsigned aspect, float v, unsigned int& raw) const
{
    raw = 0;
    VelorVariant work;
    kzw_set_float(&work, v);
    for (auto it = m_Factors.rbegin(); it != m_Factors.rend(); ++it) {
        if (VELOR_FAILED((*it)->reverse(pDevice, aspect, &work)))
            return VELOR_E_CONVERSION;
    }

    if (work.type == VVT_FLOAT32) {
        int64_t wide;
        if (!truncateTowardZero(kzw_float_value(&work), wide))
            return VELOR_E_CONVERSION;  // NaN, infinity or far out of range
        raw = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    } else if (work.type == VVT_UINT32) {
        raw = kzw_low_word(&work);
    }
    return 0;
}
