// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/studio/input.h"

#include <algorithm>

namespace veltrano::engine::studio {

void InputFrames::Hold(int64_t a, int64_t b) {
    if (a < base_ || a > end_ + 4 * kReadBlock) {
        base_ = end_ = a;
        for (int c = 0; c < channels_; ++c) samples_[c].clear();
    }
    if (b > end_) Extend(std::max(b, end_ + kReadBlock));
}

void InputFrames::Extend(int64_t b) {
    for (int c = 0; c < channels_; ++c) samples_[c].resize(static_cast<size_t>(b - base_), 0.0f);
    // Only what lies inside the sound is read; the rest stays silent.
    const int64_t lo = std::clamp<int64_t>(end_, 0, frames_), hi = std::clamp<int64_t>(b, 0, frames_);
    if (hi > lo) {
        int16_t* to[kMaxChannels] = {};
        for (int c = 0; c < channels_; ++c) {
            scratch_[c].resize(static_cast<size_t>(hi - lo));
            to[c] = scratch_[c].data();
        }
        read_(static_cast<uint64_t>(lo), static_cast<uint32_t>(hi - lo), to);
        for (int c = 0; c < channels_; ++c)
            std::transform(scratch_[c].begin(), scratch_[c].end(), samples_[c].begin() + (lo - base_),
                           [](int16_t s) { return static_cast<float>(s); });
    }
    end_ = b;
}

void InputFrames::Release(int64_t before) {
    const int64_t drop = std::min(before, end_) - base_;
    // Only once a good part is stale, so that the copying stays a small share of the work.
    if (drop < 4 * kReadBlock || drop * 2 < end_ - base_) return;
    for (int c = 0; c < channels_; ++c) samples_[c].erase(samples_[c].begin(), samples_[c].begin() + drop);
    base_ += drop;
}

}  // namespace veltrano::engine::studio
