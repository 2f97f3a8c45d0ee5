// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The speed change: segments copied at the input's own rate from positions that advance
// `factor` times as fast as the output, weighted and added in with clipping at +-16383.
#include <cstdint>
#include <memory>

#include "convert/kernels.h"
#include "convert/stage.h"

namespace veltrano::engine {

// ConversionError for a segment length below 2, a ratio that is not a positive number, or
// a result longer than 4294967295 frames.
std::unique_ptr<Stage> MakeSpeedStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel kernels);

// Output frames of a speed change, trunc(frames / factor); ConversionError when the
// factor is not a positive finite number or the result does not fit in 32 bits.
uint32_t SpeedOutputFrames(uint32_t frames, float factor);

// Input frame where speed segment b begins, floor(((b * n) * factor) * 0.5), capped at 2^33.
// Within a sound that fits the conversion, segment b reads frame start + i at offset i.
uint64_t SpeedSegmentStart(uint64_t b, uint32_t n, float factor);

}  // namespace veltrano::engine
