// SPDX-License-Identifier: GPL-3.0-or-later
// Byte order and the 80-bit extended sample rate.
#include <bit>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

uint16_t SwapBytes16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t SwapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

int32_t ExtendedRateToInt(CommonChunk common) {
    // The sign bit stays in the exponent on purpose: a negative rate then
    // doubles every bit out and reads as 0.
    const int shift = static_cast<int>(common.sampleRate[0]) - 16398;
    uint32_t v = common.sampleRate[1];
    if (shift < 0) {
        for (int i = 0; i < -shift && v != 0; ++i) v /= 2;
    } else {
        // Bits carried out of 32 are lost; after 32 doublings nothing is left.
        v = shift >= 32 ? 0 : v << shift;
    }
    return static_cast<int32_t>(v);
}

int MakeExtendedRate(int16_t shift, int32_t rate, CommonChunk& common) {
    common.sampleRate[0] = static_cast<uint16_t>(16398 + shift);
    common.sampleRate[1] = static_cast<uint16_t>(rate & 0xFFFF);
    common.sampleRate[2] = 0;
    common.sampleRate[3] = 0;
    common.sampleRate[4] = 0;
    return 0;
}

namespace aiff_detail {

void MakeWriterRate(int32_t rate, CommonChunk& common) {
    // Below 65536 the plain words keep our files byte-identical to what the
    // program has always written; above, they would keep only the low 16 bits.
    if (rate <= 0xFFFF) {
        MakeExtendedRate(0, rate, common);
        return;
    }
    const auto value = static_cast<uint64_t>(rate);
    const int msb = 63 - std::countl_zero(value);
    const uint64_t mantissa = value << (63 - msb);
    common.sampleRate[0] = static_cast<uint16_t>(16383 + msb);
    common.sampleRate[1] = static_cast<uint16_t>(mantissa >> 48);
    common.sampleRate[2] = static_cast<uint16_t>(mantissa >> 32);
    common.sampleRate[3] = static_cast<uint16_t>(mantissa >> 16);
    common.sampleRate[4] = static_cast<uint16_t>(mantissa);
}

}  // namespace aiff_detail
