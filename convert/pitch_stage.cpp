// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/pitch_stage.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "sound/simd.h"
#if VELTRANO_X86
#include <immintrin.h>
#endif

#include "convert/window.h"

namespace veltrano::engine {

uint64_t PitchReadPosition(uint64_t s, uint32_t i, float factor) {
    const long double sum = static_cast<long double>(i) * static_cast<long double>(factor) +
                            static_cast<long double>(s);
    const double position = static_cast<double>(sum);
    return position >= 0x1p33 ? uint64_t{1} << 33 : static_cast<uint64_t>(position);
}

PitchPositions::PitchPositions(float factor, uint32_t count) : factor_(factor), offsets_(count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Exact: a 24-bit factor times a 32-bit count fits the 64-bit significand.
        const long double a = static_cast<long double>(i) * static_cast<long double>(factor);
        if (a >= 0x1p32L) {
            offsets_[i] = UINT32_MAX;
            continue;
        }
        const long double whole = std::floor(a);
        offsets_[i] = static_cast<uint32_t>(whole);
        // Below 2^32 a double is within 2^-21 of the sum, so only a fraction this close to 1
        // can round up to the next frame.
        const long double fraction = a - whole;
        if (fraction != 0.0L && 1.0L - fraction <= 0x1p-20L) nearCarries_.push_back(i);
    }
}

uint64_t PitchPositions::At(uint64_t s, uint32_t i) const {
    if (offsets_[i] == UINT32_MAX || std::binary_search(nearCarries_.begin(), nearCarries_.end(), i))
        return PitchReadPosition(s, i, factor_);
    return s + offsets_[i];
}

uint32_t PitchPositions::Reach(uint64_t s, uint32_t limit, uint32_t frames) const {
    if (s >= frames) return 0;
    const uint64_t room = frames - s;
    uint32_t end = static_cast<uint32_t>(
        std::lower_bound(offsets_.begin(), offsets_.begin() + limit, room) - offsets_.begin());
    // Positions never decrease with i, so a carry can only pull the end back.
    while (end > 0 && std::binary_search(nearCarries_.begin(), nearCarries_.end(), end - 1) &&
           At(s, end - 1) >= frames)
        --end;
    return end;
}

namespace {

// Byte shuffles that pick the eight samples of offsets 8g .. 8g + 7 out of the sixteen
// input samples from offsets[8g] on, one mask for each half; 0x80 picks nothing.
struct ShuffleGroup {
    alignas(16) uint8_t low[16];
    alignas(16) uint8_t high[16];
};

// Shuffles for every group of eight offsets whose reads span at most sixteen samples
// (every group, for factors up to 15/7); `usable[g]` says which. Only the first
// kMostPlanned offsets have them: the plan takes four bytes a sample, and segments longer
// than that (10000 ms above 104 kHz) gather the rest one sample at a time, to the same result.
struct GatherPlan {
    static constexpr size_t kMostPlanned = size_t{1} << 20;

    std::vector<ShuffleGroup> groups;
    std::vector<uint8_t> usable;

    GatherPlan(const std::vector<uint32_t>& offsets, bool wanted) {
        if (!wanted) return;
        const size_t count = std::min(offsets.size(), kMostPlanned) / 8;
        groups.resize(count);
        usable.assign(count, 0);
        for (size_t g = 0; g < count; ++g) {
            const uint32_t base = offsets[8 * g];
            if (offsets[8 * g + 7] == UINT32_MAX || offsets[8 * g + 7] - base > 15) continue;
            usable[g] = 1;
            for (int k = 0; k < 8; ++k) {
                const uint32_t at = offsets[8 * g + k] - base;
                const uint8_t lo = at < 8 ? static_cast<uint8_t>(2 * at) : 0x80;
                const uint8_t hi = at < 8 ? 0x80 : static_cast<uint8_t>(2 * (at - 8));
                groups[g].low[2 * k] = lo;
                groups[g].low[2 * k + 1] = lo == 0x80 ? 0x80 : lo + 1;
                groups[g].high[2 * k] = hi;
                groups[g].high[2 * k + 1] = hi == 0x80 ? 0x80 : hi + 1;
            }
        }
    }
};

// out[j] = src[offsets[from + j]] for j < to - from; `frames` is how many samples src holds.
void GatherPlain(const int16_t* src, uint64_t, const uint32_t* offsets, const GatherPlan&,
                 uint32_t from, uint32_t to, int16_t* out) {
    for (uint32_t i = from; i < to; ++i) *out++ = src[offsets[i]];
}

#if VELTRANO_X86
__attribute__((target("ssse3"))) void GatherShuffled(const int16_t* src, uint64_t frames,
                                                     const uint32_t* offsets, const GatherPlan& plan,
                                                     uint32_t from, uint32_t to, int16_t* out) {
    uint32_t i = from;
    for (; i < to && (i & 7) != 0; ++i) *out++ = src[offsets[i]];
    for (; i + 8 <= to; i += 8, out += 8) {
        const uint32_t g = i >> 3, base = offsets[i];
        // The sixteen-sample window must lie inside the input.
        if (g >= plan.usable.size() || !plan.usable[g] || base + uint64_t{16} > frames) {
            for (uint32_t k = 0; k < 8; ++k) out[k] = src[offsets[i + k]];
            continue;
        }
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base + 8));
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.groups[g].low));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.groups[g].high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_shuffle_epi8(w0, low), _mm_shuffle_epi8(w1, high)));
    }
    for (; i < to; ++i) *out++ = src[offsets[i]];
}
#endif

using GatherFunction = void (*)(const int16_t*, uint64_t, const uint32_t*, const GatherPlan&, uint32_t,
                                uint32_t, int16_t*);

GatherFunction GatherFor(KernelLevel level) {
#if VELTRANO_X86
    if (level == KernelLevel::Avx2 && __builtin_cpu_supports("ssse3")) return GatherShuffled;
#endif
    (void)level;
    return GatherPlain;
}

// Gathers the read samples into a short contiguous run, then weights them and adds them
// to the output, or stores them from offset `fresh` on. `src` and `srcFrames` begin at
// the block start, `out` at offset `from` of the block.
void AddPitchRun(const Kernels& kernels, GatherFunction gather, const GatherPlan& plan, const int16_t* src,
                 uint64_t srcFrames, int16_t* out, const uint32_t* offsets, const float* weights,
                 uint32_t from, uint32_t to, uint32_t fresh) {
    constexpr uint32_t kChunk = 512;
    alignas(32) int16_t gathered[kChunk];
    for (uint32_t i = from; i < to; i += kChunk) {
        const uint32_t end = std::min(to, i + kChunk);
        const uint32_t split = std::clamp(fresh, i, end);
        gather(src, srcFrames, offsets, plan, i, end, gathered);
        kernels.addTruncated(gathered, weights + i, out + (i - from), split - i);
        kernels.store(gathered + (split - i), weights + split, out + (split - from), end - split);
    }
}

class PitchStage final : public Stage {
public:
    PitchStage(uint32_t frames, float factor, uint32_t n, KernelLevel level)
        : frames_(frames),
          n_(n),
          h_(n >> 1),
          // Offsets past the output length are never read, so neither table needs more.
          weights_(SegmentWeights(n, std::min(n, frames))),
          positions_(factor, std::min(n, frames)),
          kernels_(KernelsFor(level)),
          gather_(GatherFor(level)),
          plan_(positions_.offsets(), gather_ != GatherPlain) {}

    uint32_t OutputFrames() const override { return frames_; }
    ProgressSteps Progress() const override { return {h_, 500}; }

    std::pair<uint64_t, uint64_t> Reads(uint32_t lo, uint32_t hi) const override {
        const uint64_t first = std::min<uint64_t>(FirstBlock(lo), frames_);
        if (weights_.empty() || hi <= lo) return {first, first};
        // Block s reads s + offsets[i] (or one frame more) for s + i < hi.
        const uint64_t last = uint64_t{hi} + positions_.offsets().back() + 1;
        return {first, std::max(first, std::min<uint64_t>(last, frames_))};
    }

    void Run(const FrameWindow& in, const FrameWindow& out, uint32_t lo, uint32_t hi,
             const BlockHook& atBlock) const override {
        const int channels = in.channels;
        const uint32_t count = static_cast<uint32_t>(weights_.size());
        const uint32_t* offsets = positions_.offsets().data();
        const auto& carries = positions_.nearCarries();
        FirstWrites writes(out, lo);
        for (uint64_t s = FirstBlock(lo); s < hi; s += h_) {
            if (!atBlock(s)) return;
            // Offsets [a, e) of this block, reading s + offsets[i].
            const auto run = [&](uint32_t a, uint32_t e) {
                if (a >= e) return;
                const auto fresh = static_cast<uint32_t>(writes.Begin(s + a, s + e) - s);
                for (int c = 0; c < channels; ++c)
                    AddPitchRun(kernels_, gather_, plan_, in.At(c, s), in.end - s, out.At(c, s + a),
                                offsets, weights_.data(), a, e, fresh);
            };
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(count, frames_ - s));
            const uint32_t reach = positions_.Reach(s, limit, frames_);
            const uint32_t from = lo > s ? static_cast<uint32_t>(lo - s) : 0;
            const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(reach, hi - s));
            if (from >= to) continue;
            uint32_t runStart = from;
            for (auto it = std::lower_bound(carries.begin(), carries.end(), from);
                 it != carries.end() && *it < to; ++it) {
                const uint32_t i = *it;
                const uint64_t r = positions_.At(s, i);
                if (r == s + offsets[i]) continue;
                run(runStart, i);
                const bool fresh = writes.Begin(s + i, s + i + 1) == s + i;
                for (int c = 0; c < channels; ++c)
                    (fresh ? kernels_.store : kernels_.addTruncated)(in.At(c, r), &weights_[i],
                                                                     out.At(c, s + i), 1);
                runStart = i + 1;
            }
            run(runStart, to);
        }
        writes.ClearTo(hi);
    }

private:
    // The first block that reaches output frame lo.
    uint64_t FirstBlock(uint32_t lo) const { return lo > n_ ? uint64_t{(lo - n_) / h_} * h_ : 0; }

    uint32_t frames_;
    uint32_t n_;
    uint32_t h_;
    std::vector<float> weights_;
    PitchPositions positions_;
    Kernels kernels_;
    GatherFunction gather_;
    GatherPlan plan_;
};

}  // namespace

std::unique_ptr<Stage> MakePitchStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel kernels) {
    CheckSegmentLength(n);
    CheckRatio(factor, ConversionFault::BadPitchRatio);
    return std::make_unique<PitchStage>(inputFrames, factor, n, kernels);
}

}  // namespace veltrano::engine
