// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/speed_stage.h"

#include <algorithm>
#include <new>
#include <vector>

#include "convert/window.h"

namespace veltrano::engine {

uint32_t SpeedOutputFrames(uint32_t frames, float factor) {
    CheckRatio(factor, ConversionFault::BadSpeedRatio);
    const long double length = static_cast<long double>(frames) / static_cast<long double>(factor);
    if (length >= 0x1p32L) throw ConversionError(ConversionFault::ResultTooLong);
    return static_cast<uint32_t>(length);
}

// The product stays unrounded until the end, so rounding does not build up from block to block: n
// = 1000 and factor 1.25 put block 3 at 1875. The cap of 2^33 keeps the cast defined and still
// lies beyond any 32-bit input length, so callers see such a block as past the end.
uint64_t SpeedSegmentStart(uint64_t b, uint32_t n, float factor) {
    const long double start =
        (static_cast<long double>(b * n) * static_cast<long double>(factor)) * 0.5L;
    return start >= 0x1p33L ? uint64_t{1} << 33 : static_cast<uint64_t>(start);
}

namespace {

class SpeedStage final : public Stage {
public:
    // The initialisers depend on member order: weights_ reads frames_, so frames_ must stay
    // declared before it. n must already be at least 2, or h_ would be 0 and FirstBlock would
    // divide by it.
    SpeedStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel level)
        : inputFrames_(inputFrames),
          frames_(SpeedOutputFrames(inputFrames, factor)),
          factor_(factor),
          n_(n),
          h_(n >> 1),
          weights_(SegmentWeights(n, std::min(n, frames_))),
          kernels_(KernelsFor(level)) {}

    uint32_t OutputFrames() const override { return frames_; }
    // With n = 1000 the hop is 500, and the block starts that are multiples of 200 are 0, 1000,
    // 2000 and so on.
    ProgressSteps Progress() const override { return {h_, 200}; }

    std::pair<uint64_t, uint64_t> Reads(uint32_t lo, uint32_t hi) const override {
        const uint64_t first = std::min<uint64_t>(SpeedSegmentStart(FirstBlock(lo), n_, factor_), inputFrames_);
        // An empty stretch returns early, since hi - 1 would wrap around when hi is 0.
        if (hi <= lo) return {first, first};
        // Block starts never move backwards as b grows, so the last block starting before hi reads
        // furthest. With n = 1000 and factor 2, output [1600, 2000) gives blocks 1 to 3 and input
        // [1000, 4000), then cut to the input length.
        const uint64_t last = SpeedSegmentStart((hi - 1) / h_, n_, factor_) + weights_.size();
        return {first, std::max(first, std::min<uint64_t>(last, inputFrames_))};
    }

    void Run(const FrameWindow& in, const FrameWindow& out, uint32_t lo, uint32_t hi,
             const BlockHook& atBlock) const override {
        const int channels = in.channels;
        const uint32_t count = static_cast<uint32_t>(weights_.size());
        FirstWrites writes(out, lo);
        for (uint64_t b = FirstBlock(lo), s = b * h_; s < hi; ++b, s += h_) {
            if (!atBlock(s)) return;
            // Within a sound this conversion accepts, start + i is exact in extended precision
            // for every position below the input length, so the block reads frames start + i.
            const uint64_t start = SpeedSegmentStart(b, n_, factor_);
            if (start >= inputFrames_) continue;
            const uint64_t limit = std::min<uint64_t>(count, frames_ - s);
            const uint64_t reach = std::min<uint64_t>(limit, inputFrames_ - start);
            const uint64_t from = lo > s ? lo - s : 0;
            const uint64_t to = std::min<uint64_t>(reach, hi - s);
            if (from >= to) continue;
            // Splits the block at fresh: [from, fresh) overlaps earlier blocks and is added,
            // [fresh, to) is stored. With n = 1000 and h = 500, block 1 adds at 500 to 999 and
            // stores 1000 to 1499.
            const uint64_t fresh = writes.Begin(s + from, s + to) - s;
            for (int c = 0; c < channels; ++c) {
                const int16_t* src = in.At(c, start + from);
                int16_t* dst = out.At(c, s + from);
                kernels_.accumulate(src, weights_.data() + from, dst, static_cast<uint32_t>(fresh - from));
                kernels_.store(src + (fresh - from), weights_.data() + fresh, dst + (fresh - from),
                               static_cast<uint32_t>(to - fresh));
            }
        }
        writes.ClearTo(hi);
    }

private:
    // The first block that reaches output frame lo.
    uint64_t FirstBlock(uint32_t lo) const { return lo > n_ ? (lo - n_) / h_ : 0; }

    uint32_t inputFrames_;
    uint32_t frames_;
    float factor_;
    uint32_t n_;
    uint32_t h_;
    std::vector<float> weights_;
    Kernels kernels_;
};

}  // namespace

std::unique_ptr<Stage> MakeSpeedStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel kernels) {
    // Must come before construction, which already divides n into hops and builds the weights.
    CheckSegmentLength(n);
    // The ratio is checked where the output length is worked out.
    return std::make_unique<SpeedStage>(inputFrames, factor, n, kernels);
}

}  // namespace veltrano::engine
