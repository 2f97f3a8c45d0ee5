// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The input frames a studio worker reads as it moves through the sound, as floats, with
// silence outside the sound.
#include <cstdint>
#include <vector>

#include "convert/chain.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine::studio {

class InputFrames {
public:
    InputFrames(int channels, int64_t frames, const FrameReader& read)
        : channels_(channels), frames_(frames), read_(read) {}

    // Frames [a, b) of every channel in place. Frames between what is held and b are read
    // too; a request before what is held starts afresh.
    void Hold(int64_t a, int64_t b);
    const float* At(int c, int64_t frame) const { return samples_[c].data() + (frame - base_); }
    // Frames before `before` will not be asked for again.
    void Release(int64_t before);

private:
    static constexpr int64_t kReadBlock = 8192;

    // Reads frames [end_, b) into place.
    void Extend(int64_t b);

    int channels_;
    int64_t frames_;
    const FrameReader& read_;
    std::vector<float> samples_[kMaxChannels];
    std::vector<int16_t> scratch_[kMaxChannels];
    int64_t base_ = 0;  // the frame stored first
    int64_t end_ = 0;   // frames [base_, end_) are held
};

}  // namespace veltrano::engine::studio
