// Integer readings of the host's values: the one truncation of a floating
// value and the unchecked 32-bit reading of a whole value.  They sit beside
// the value type because its own conversions use the truncation, and every
// layer above reads selectors and lifetimes this way.
#pragma once

#include <cstdint>

#include "velorvariant.h"

// The one conversion of a floating value to an integer.  A plain cast is
// undefined for NaN, the infinities and magnitudes of 2^63 or more, and such
// values do arrive from the host.  Truncates toward zero into `out` and
// returns true when the value is finite and below 2^63 in magnitude;
// otherwise gives the processor's "integer indefinite" 0x8000000000000000
// (whose low 32 bits are 0) and returns false, so that a write can refuse
// the value instead of sending it.
bool truncateTowardZero(double value, int64_t& out);

// The low 32 bits of truncateTowardZero's result (-1.0 gives 0xFFFFFFFF).
inline uint32_t truncatedLow32(double value)
{
    int64_t wide;
    truncateTowardZero(value, wide);
    return static_cast<uint32_t>(static_cast<uint64_t>(wide));
}

// A value read as an unsigned 32-bit number without any range check; the
// mode and state selectors, the program-dependent permission, the system
// voltage and the lifetime are all read this way:
// - uint32 as it stands;
// - a single or double truncated toward zero (low 32 bits), a floating value
//   of another size by its first four bytes;
// - signed integers of 1 or 2 bytes sign-extended, of 4 bytes unchanged, of
//   any other size 0;
// - unsigned integers of 1 or 2 bytes zero-extended, of any other size by
//   the first four bytes;
// - everything else (enumeration, clock, string, no type) by the first four
//   value bytes.
uint32_t integerReadingOf(const VelorVariant* pV);
