// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "convert/kernels.h"

namespace veltrano::engine::smooth {

namespace {

// Full scale on six channels adds up to 196608, so the sum needs 32-bit integers but comes nowhere
// near their limit.
void AddInto(const int16_t* __restrict x, int32_t* __restrict mix, int64_t count) {
    for (int64_t i = 0; i < count; ++i) mix[i] += x[i];
}

// Sums this small convert to float without rounding, so the mix stays exact until Fill scales it.
void MixDown(const int16_t* __restrict x, const int16_t* __restrict y, float* __restrict m, int64_t count) {
    for (int64_t i = 0; i < count; ++i) m[i] = static_cast<float>(int32_t{x[i]} + y[i]);
}

void AddTo(const int16_t* __restrict x, float* __restrict m, int64_t count) {
    for (int64_t i = 0; i < count; ++i) m[i] += static_cast<float>(x[i]);
}

}  // namespace

// Keeps the held frames one unbroken range, growing at either end. Storage may move or be
// reallocated here, so pointers from At and MonoAt must be fetched again after each call that may
// hold or release frames.
void InputWindow::Hold(int64_t a, int64_t b) {
    if (a >= b) return;
    constexpr int64_t kFar = 1 << 20;
    // An empty window has nothing to join up with, so it starts afresh wherever the request lies.
    if (end_ <= first_ || a > end_ + kFar || b < first_ - kFar) {
        base_ = first_ = end_ = a;
        if (sums_.empty()) sums_.resize(1);
        // Fill and Sum carry on from the sum stored at their first frame, so a fresh window needs
        // this entry before anything is read.
        sums_[0] = 0;
    } else if (a < first_) {
        Prepend(a);
    }
    if (b > end_) Extend(b);
}

// Frames released stay in storage between base_ and first_ until a later call moves the rest down.
// Releasing past the end leaves the window empty.
void InputWindow::Release(int64_t before) {
    if (before <= first_) return;
    first_ = std::min(before, end_);
    const int64_t drop = first_ - base_, kept = end_ - first_;
    // A move waits for at least 32768 dropped frames, and no fewer than are kept: with 40000
    // dropped and 50000 kept, nothing moves yet. Copying thus costs no more than the frames
    // dropped.
    if (drop < (1 << 15) || drop < kept) return;  // move the samples down only once in a while
    for (int c = 0; c < layout_.channels; ++c)
        std::memmove(samples_[c].data(), samples_[c].data() + drop, kept * sizeof(int16_t));
    std::memmove(mono_.data(), mono_.data() + drop, kept * sizeof(float));
    // There is one more sum than there are frames, as the last frame's energy needs the sum after
    // it.
    std::memmove(sums_.data(), sums_.data() + drop, (kept + 1) * sizeof(int64_t));
    if (sums_[0] > (int64_t{1} << 60)) {  // only differences count; keep them far from overflowing
        const int64_t from = sums_[0];
        for (int64_t i = 0; i <= kept; ++i) sums_[i] -= from;
    }
    base_ = first_;
}

// The vectors' sizes are room, not content; what is held is told by base_, first_ and end_.
// Growing by at least half keeps reallocations rare.
void InputWindow::Reserve(int64_t frames) {
    if (frames <= static_cast<int64_t>(mono_.size())) return;
    const size_t size = std::max<size_t>(frames, mono_.size() + mono_.size() / 2);
    for (int c = 0; c < layout_.channels; ++c) samples_[c].resize(size);
    mono_.resize(size);
    sums_.resize(size + 1);
}

void InputWindow::Extend(int64_t b) {
    // A request up to frame 10000 reads on to 16384. This may pass the sound's end, where Fill
    // writes silence.
    b = (b + kReadBlock - 1) / kReadBlock * kReadBlock;
    Reserve(b - base_);
    Fill(end_, b);
    end_ = b;
}

// The kept samples and mix move up by `shift`, and the new frames are read in below them. The old
// base_ locates the source of the moves, so it must change after them.
void InputWindow::Prepend(int64_t a) {
    const int64_t shift = first_ - a, kept = end_ - first_;
    Reserve(kept + shift);
    for (int c = 0; c < layout_.channels; ++c)
        std::memmove(samples_[c].data() + shift, samples_[c].data() + (first_ - base_), kept * sizeof(int16_t));
    std::memmove(mono_.data() + shift, mono_.data() + (first_ - base_), kept * sizeof(float));
    base_ = first_ = a;
    end_ = a + shift + kept;
    // The sums now count from a new first frame, so they are rebuilt rather than moved: Fill
    // carries them over the new frames, then Sum over the kept ones. That order matters, as each
    // starts from the last sum before it.
    sums_[0] = 0;
    Fill(a, a + shift);
    Sum(a + shift, end_);
}

void InputWindow::Fill(int64_t a, int64_t b) {
    const int channels = layout_.channels;
    // The reader is asked for frames inside the sound alone; a range wholly outside it leaves inA
    // equal to inB, and nothing is read.
    const int64_t inA = std::clamp<int64_t>(a, 0, layout_.inputFrames);
    const int64_t inB = std::clamp<int64_t>(b, 0, layout_.inputFrames);
    for (int c = 0; c < channels; ++c) {
        int16_t* s = samples_[c].data() - base_;
        std::fill(s + a, s + std::max(a, inA), int16_t{0});
        std::fill(s + std::min(b, std::max(a, inB)), s + b, int16_t{0});
    }
    for (int64_t at = inA; at < inB;) {
        const auto count = static_cast<uint32_t>(std::min<int64_t>(inB - at, 1 << 16));
        int16_t* to[kMaxChannels];
        for (int c = 0; c < channels; ++c) to[c] = samples_[c].data() + (at - base_);
        read_(static_cast<uint64_t>(at), count, to);
        at += count;
    }
    float* m = mono_.data() - base_;
    // The stereo kernel writes the mix and carries the running sums as well, so Sum is not called
    // on this path.
    if (channels == 2) {  // nearly every file: one pass
        layout_.mixStereo(samples_[0].data() + (a - base_), samples_[1].data() + (a - base_), m + a,
                          sums_.data() + (a - base_), static_cast<uint32_t>(b - a));
        return;
    }
    Sum(a, b);
    if (channels == 1) {
        const int16_t* s = samples_[0].data() - base_;
        for (int64_t i = a; i < b; ++i) m[i] = s[i];
        return;
    }
    // The mix is the channels' average, while the sums keep the squares of their plain total;
    // MonoEnergy divides by the channel count squared to match.
    const float scale = 1.0f / static_cast<float>(channels);
    MixDown(samples_[0].data() + (a - base_), samples_[1].data() + (a - base_), m + a, b - a);
    for (int c = 2; c < channels; ++c) AddTo(samples_[c].data() + (a - base_), m + a, b - a);
    for (int64_t i = a; i < b; ++i) m[i] *= scale;
}

// Needs the sum at frame a to be in place already. Channels of 1000, 2000 and -500 mix to 2500 and
// add 6250000, which MonoEnergy scales by 1/9.
void InputWindow::Sum(int64_t a, int64_t b) {
    int64_t* sum = sums_.data() - base_;
    mix_.resize(b - a);
    int32_t* mix = mix_.data();  // of at most 6 channels: the square fits 36 bits
    std::fill(mix, mix + (b - a), 0);
    for (int c = 0; c < layout_.channels; ++c) AddInto(samples_[c].data() + (a - base_), mix, b - a);
    for (int64_t i = a; i < b; ++i) sum[i + 1] = sum[i] + int64_t{mix[i - a]} * mix[i - a];
}

void FrameEnergies::Cover(int64_t fa, int64_t fb, bool nearby) {
    if (fa >= fb) return;
    // Ranges that overlap or touch are joined; a gap on either side discards what is held, since
    // energy_ must stay contiguous.
    if (energy_.empty() || fb < first_ || fa > first_ + Count()) {
        energy_.clear();
        first_ = fa;
    } else if (fa < first_) {
        std::vector<double> front(first_ - fa);
        Compute(fa, first_, front.data());
        energy_.insert(energy_.begin(), front.begin(), front.end());
        first_ = fa;
    }
    const int64_t end = first_ + Count();
    if (fb > end) {
        energy_.resize(fb - first_);
        const int64_t k = layout_.frame;
        // The window is used if it starts no later than the frames wanted, so Hold need not
        // prepend, and if they end at most 131072 input frames past its end. Both paths count
        // input beyond the sound as zero, so the energies agree.
        if (nearby && window_.first() <= end * k && fb * k <= window_.end() + (int64_t{1} << 17)) {
            window_.Hold(end * k, fb * k);
            for (int64_t f = end; f < fb; ++f) {
                uint64_t sum = 0;
                for (int c = 0; c < layout_.channels; ++c)
                    sum += SumOfSquares(window_.At(c, f * k), static_cast<uint32_t>(k));
                energy_[f - first_] = static_cast<double>(sum);  // exact: below 2^53
            }
        } else {
            Compute(end, fb, energy_.data() + (end - first_));
        }
    }
}

int64_t FrameEnergies::AttackStart(int64_t f) {
    // Three onset frames are searched, f and one on each side, clipped to the sound: for f = 10
    // and 128 input frames each, 1152 to 1536.
    const int64_t k = layout_.frame, from = std::max<int64_t>(0, (f - 1) * k);
    const int64_t to = std::min(layout_.inputFrames, (f + 2) * k);
    if (from >= to) return from;
    const auto count = static_cast<uint32_t>(to - from);
    int16_t* into[kMaxChannels];
    for (int c = 0; c < layout_.channels; ++c) {
        scratch_[c].resize(count);
        into[c] = scratch_[c].data();
    }
    read_(static_cast<uint64_t>(from), count, into);
    int peak = 0;
    for (int c = 0; c < layout_.channels; ++c)
        for (uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int{scratch_[c][i]}));
    // Time is the outer loop, so the earliest frame wins whichever channel it is in. With a peak
    // of 5000 the first sample of 50 or more counts; in pure silence the first frame passes and
    // `from` is returned.
    for (uint32_t i = 0; i < count; ++i)
        for (int c = 0; c < layout_.channels; ++c)
            if (100 * std::abs(int{scratch_[c][i]}) >= peak) return std::max(from, from + i - layout_.attackLead);
    return from;
}

void FrameEnergies::Release(int64_t before) {
    const int64_t drop = std::min(before - first_, Count());
    // Erasing shifts all that remains, so it is done in batches; a `before` at or below first_
    // gives no positive drop and ends here too.
    if (drop < 4096) return;
    energy_.erase(energy_.begin(), energy_.begin() + drop);
    first_ += drop;
}

void FrameEnergies::Compute(int64_t fa, int64_t fb, double* out) {
    const int64_t k = layout_.frame;
    std::fill(out, out + (fb - fa), 0.0);
    // Rounded up to take in a partial last frame: 1000 input frames at 128 each make 8, the last
    // holding 104. Frames outside the sound keep the zero filled in above.
    const int64_t first = std::max<int64_t>(fa, 0), last = std::min(fb, (layout_.inputFrames + k - 1) / k);
    constexpr int64_t kFrames = 256;  // frames read at a time
    for (int c = 0; c < layout_.channels; ++c) scratch_[c].resize(kFrames * k);
    for (int64_t f = first; f < last; f += kFrames) {
        const int64_t frames = std::min(kFrames, last - f);
        const int64_t count = std::min(frames * k, layout_.inputFrames - f * k);
        int16_t* to[kMaxChannels];
        for (int c = 0; c < layout_.channels; ++c) to[c] = scratch_[c].data();
        read_(static_cast<uint64_t>(f * k), static_cast<uint32_t>(count), to);
        for (int64_t g = 0; g < frames; ++g) {
            // Cuts the sum short in that partial frame, where scratch_ holds no fresh samples past
            // `count`.
            const auto n = static_cast<uint32_t>(std::clamp<int64_t>(count - g * k, 0, k));
            uint64_t sum = 0;
            for (int c = 0; c < layout_.channels; ++c) sum += SumOfSquares(scratch_[c].data() + g * k, n);
            out[f + g - fa] = static_cast<double>(sum);  // exact: below 2^53
        }
    }
}

}  // namespace veltrano::engine::smooth
