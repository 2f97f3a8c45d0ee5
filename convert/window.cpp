// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/window.h"

#include <cmath>

#include "convert/conversion_error.h"

namespace veltrano::engine {

double SegmentWindowEntry(uint32_t i, uint32_t h) {
    // 0.7 x 3.14159265358979, a little below 0.7 pi; the table depends on these digits.
    constexpr double kPhaseSpan = 2.199114857512853;
    // Signed before subtracting, since entries left of the middle have i < h and would wrap
    // around.
    const int32_t d = static_cast<int32_t>(i) - static_cast<int32_t>(h);
    const long double product = static_cast<long double>(d) * static_cast<long double>(kPhaseSpan);
    const double x = static_cast<double>(product / static_cast<long double>(h));
    const long double y = std::cos(static_cast<long double>(x));
    // The raised cosine peaks at 0.707 where i equals h and stops short of zero at the edge: for i
    // = 0 it is about 0.146.
    return static_cast<double>(((y + 1.0L) * 0.5L) * static_cast<long double>(0.707));
}

// The curve is centred by n while `count` sets how many entries are made.
std::vector<float> SegmentWeights(uint32_t n, uint32_t count) {
    std::vector<float> weights(count);
    const uint32_t h = n >> 1;
    for (uint32_t i = 0; i < count; ++i) weights[i] = static_cast<float>(SegmentWindowEntry(i, h));
    return weights;
}

std::vector<double> BuildSegmentWindow(uint32_t n) {
    // A shorter segment would make h zero, and each entry is divided by h.
    if (n < 2) throw ConversionError(ConversionFault::SegmentTooShort);
    std::vector<double> window;
    ReportingMemory([&] { window.resize(n); });
    const uint32_t h = n >> 1;
    for (uint32_t i = 0; i < n; ++i) window[i] = SegmentWindowEntry(i, h);
    return window;
}

}  // namespace veltrano::engine
