// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth method's view of its input: a window of the frames a worker reads as it moves
// through the sound, with their mono mix and its energy, and the energy of each onset frame.
#include <cstdint>
#include <vector>

#include "convert/chain.h"
#include "convert/smooth/layout.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine::smooth {

// Input frames [first, end) of every channel and their mono mix, read as a worker moves
// through the sound, with running sums of the mix's squares. Frames outside the sound are
// silence.
class InputWindow {
public:
    InputWindow(const Layout& layout, const FrameReader& read) : layout_(layout), read_(read) {}

    // Frames between what is held and what is asked for are read too: the pieces in between
    // need them soon. Only a request far away starts the window afresh.
    void Hold(int64_t a, int64_t b);

    void Release(int64_t before);

    int64_t first() const { return first_; }
    int64_t end() const { return end_; }
    const int16_t* At(int c, int64_t frame) const { return samples_[c].data() + (frame - base_); }
    const float* MonoAt(int64_t frame) const { return mono_.data() + (frame - base_); }

    // The sum of the mix's squares over frames [a, b), held ones: exact, whatever the
    // window has been through.
    double MonoEnergy(int64_t a, int64_t b) const {
        const double scale = 1.0 / (static_cast<double>(layout_.channels) * layout_.channels);
        return static_cast<double>(sums_[b - base_] - sums_[a - base_]) * scale;
    }

private:
    void Reserve(int64_t frames);

    // Reads on to a whole block past b: fewer, larger reads.
    void Extend(int64_t b);

    static constexpr int64_t kReadBlock = 8192;

    void Prepend(int64_t a);

    // Reads frames [a, b) into place and mixes them down.
    void Fill(int64_t a, int64_t b);

    // Carries the running sums over frames [a, b), which are in place.
    void Sum(int64_t a, int64_t b);

    const Layout& layout_;
    const FrameReader& read_;
    std::vector<int16_t> samples_[kMaxChannels];
    std::vector<float> mono_;
    std::vector<int64_t> sums_;  // sums_[i]: of the squares of frames [base_, base_ + i)
    std::vector<int32_t> mix_;
    int64_t base_ = 0;           // the frame stored first
    int64_t first_ = 0;
    int64_t end_ = 0;
};

// Energy of each onset frame: the squares of every channel's samples in input frames
// [f * frame, (f + 1) * frame), summed. Frames just ahead of the input window are read into
// it, to be used again; others (looking back for an anchor) are read on their own.
class FrameEnergies {
public:
    FrameEnergies(const Layout& layout, const FrameReader& read, InputWindow& window)
        : layout_(layout), read_(read), window_(window) {}

    double At(int64_t f) const { return energy_[f - first_]; }

    // `nearby`: the frames lie just ahead of the input window, which may read them.
    void Cover(int64_t fa, int64_t fb, bool nearby = true);

    // Where the attack that frame f detects starts: the first input frame in the frames
    // around it that reaches a hundredth of their peak, less a few frames to spare.
    int64_t AttackStart(int64_t f);

    void Release(int64_t before);

private:
    int64_t Count() const { return static_cast<int64_t>(energy_.size()); }

    void Compute(int64_t fa, int64_t fb, double* out);

    const Layout& layout_;
    const FrameReader& read_;
    InputWindow& window_;
    std::vector<double> energy_;
    int64_t first_ = 0;
    std::vector<int16_t> scratch_[kMaxChannels];
};

}  // namespace veltrano::engine::smooth
