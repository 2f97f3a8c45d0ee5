// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The segment window both conversions weight their segments with: a raised cosine over
// about +-126 degrees of phase, so that it never falls to zero.
#include <cstdint>
#include <vector>

namespace veltrano::engine {

// The N weights, in double precision. ConversionError for N < 2 or no memory.
std::vector<double> BuildSegmentWindow(uint32_t n);

// Entry i of the window for half length h, before rounding to single precision.
double SegmentWindowEntry(uint32_t i, uint32_t h);

// The first `count` weights for segment length n, as the single-precision values that
// multiply the samples.
std::vector<float> SegmentWeights(uint32_t n, uint32_t count);

}  // namespace veltrano::engine
