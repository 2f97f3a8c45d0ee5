// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inner loops of the two conversions, in plain, SSE2 and AVX2 forms that give the same
// samples. A 16-bit sample times a float weight has at most 40 significant bits and, plus a
// 16-bit sum, at most 42, so double arithmetic is exact and truncates as extended would.
#include <cstdint>

#include "sound/simd.h"

namespace veltrano::engine {

struct Kernels {
    // out[i] = saturate(out[i] + trunc(samples[i] * weights[i]))   (pitch)
    void (*addTruncated)(const int16_t* samples, const float* weights, int16_t* out, uint32_t count);
    // out[i] = saturate(trunc(samples[i] * weights[i] + out[i]))   (speed)
    void (*accumulate)(const int16_t* samples, const float* weights, int16_t* out, uint32_t count);
    // out[i] = trunc(samples[i] * weights[i]): either of the above on an output still 0
    void (*store)(const int16_t* samples, const float* weights, int16_t* out, uint32_t count);
};

Kernels KernelsFor(KernelLevel level);

// out[j] = sum over i < length of a[i] * b[j + i], for j < lags: eight running sums, sum k
// taking the i with i % 8 == k in order, added up in one fixed order at the end. Every level
// gives the same floats, so a search picks the same splice on every processor.
using CorrelateFunction = void (*)(const float* a, const float* b, uint32_t length, uint32_t lags, float* out);
CorrelateFunction CorrelateFor(KernelLevel level);

// m[i] = (x[i] + y[i]) / 2 and sum[i + 1] = sum[i] + (x[i] + y[i])^2, for i < count: a
// stereo sound's mix down and the running sums of its squares. Exact at every level.
using MixStereoFunction = void (*)(const int16_t* x, const int16_t* y, float* m, int64_t* sum, uint32_t count);
MixStereoFunction MixStereoFor(KernelLevel level);

// out[i] = in[i] rounded to the nearest integer (ties to even) and clipped to 16 bits.
void RoundToSamples(const float* in, int16_t* out, uint32_t count);

// The sum of x[i]^2 over i < count, exactly.
uint64_t SumOfSquares(const int16_t* x, uint32_t count);

}  // namespace veltrano::engine
