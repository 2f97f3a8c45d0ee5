// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/stage.h"

#include <cmath>

namespace veltrano::engine {

void CheckSegmentLength(uint32_t n) {
    // Keeps the hop n >> 1 at 1 or more; it serves as a divisor and a loop step.
    if (n < 2) throw ConversionError(ConversionFault::SegmentTooShort);
}

void CheckRatio(float factor, ConversionFault fault) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(factor > 0.0f) || std::isinf(factor)) throw ConversionError(fault);
}

}  // namespace veltrano::engine
