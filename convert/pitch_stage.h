// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pitch change: each output segment reads the input `factor` times faster from its own
// start, weighted by the segment window and added in, so the length stays.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/kernels.h"
#include "convert/stage.h"

namespace veltrano::engine {

// ConversionError for a segment length below 2 or a ratio that is not a positive number.
std::unique_ptr<Stage> MakePitchStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel kernels);

// trunc(double(i * factor + s)) with the sum in extended precision; values from 2^33 on
// come back as 2^33, which lies past every sound.
uint64_t PitchReadPosition(uint64_t s, uint32_t i, float factor);

// The pitch read positions of one call, tabulated per segment offset i: s + floor(i * factor),
// except for the few i whose fraction lies so close to 1 that rounding the sum to double
// may carry into the next frame; those are worked out exactly for each segment.
class PitchPositions {
public:
    PitchPositions(float factor, uint32_t count);

    // PitchReadPosition(s, i, factor) for i < count.
    uint64_t At(uint64_t s, uint32_t i) const;
    // How many leading offsets (at most limit <= count) of the segment at s read below `frames`.
    uint32_t Reach(uint64_t s, uint32_t limit, uint32_t frames) const;

    // floor(i * factor), capped at UINT32_MAX.
    const std::vector<uint32_t>& offsets() const { return offsets_; }
    // Ascending offsets whose position may exceed s + offsets()[i].
    const std::vector<uint32_t>& nearCarries() const { return nearCarries_; }

private:
    float factor_;
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> nearCarries_;
};

}  // namespace veltrano::engine
