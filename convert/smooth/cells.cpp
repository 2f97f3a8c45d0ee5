// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/cells.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "convert/conversion_error.h"
#include "convert/kernels.h"
#include "sound/simd.h"

namespace veltrano::engine::smooth {

namespace {

constexpr int64_t kChunk = 8192;  // middle frames made and resampled at a time

// Position t of a sound `length` frames long mirrored at both ends, so that resampling
// near an end sees the sound carry on rather than stop.
int64_t Reflect(int64_t t, int64_t length) {
    if (length <= 1) return 0;
    const int64_t period = 2 * (length - 1);
    int64_t r = t % period;
    if (r < 0) r += period;
    return r < length ? r : period - r;
}

// sin² rising over `length` frames, sampled at the frame centres: a rise and the matching
// fall add up to 1 at every frame.
std::vector<float> Ramp(int64_t length) {
    std::vector<float> ramp(length);
    for (int64_t i = 0; i < length; ++i) {
        const double s = std::sin(M_PI / 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(length));
        ramp[i] = static_cast<float>(s * s);
    }
    return ramp;
}

// The overlap-add's loops, also built for AVX2.
VELTRANO_WIDE void Accumulate(const float* __restrict w, float* __restrict sum, int64_t count) {
    for (int64_t i = 0; i < count; ++i) sum[i] += w[i];
}

VELTRANO_WIDE void Weigh(const int16_t* __restrict x, const float* __restrict w, float* __restrict y, int64_t count) {
    for (int64_t i = 0; i < count; ++i) y[i] = w[i] * static_cast<float>(x[i]);
}

VELTRANO_WIDE void AddWeighted(const int16_t* __restrict x, const float* __restrict w, float* __restrict y, int64_t count) {
    for (int64_t i = 0; i < count; ++i) y[i] += w[i] * static_cast<float>(x[i]);
}

// A sum of 0 (no piece reaches the frame) gives 1. The choice is made on the bits by
// arithmetic, without a branch, so that the loop vectorises: a float above 0 is one
// whose bits, as an unsigned integer, are neither 0 nor have the top bit set.
VELTRANO_WIDE void Reciprocals(float* __restrict sum, int64_t count) {
    const auto one = std::bit_cast<uint32_t>(1.0f);
    for (int64_t i = 0; i < count; ++i) {
        const auto bits = std::bit_cast<uint32_t>(sum[i]);
        const uint32_t none = 0u - (((bits - 1u) | bits) >> 31);  // all ones unless above 0
        sum[i] = 1.0f / std::bit_cast<float>((bits & ~none) | (one & none));
    }
}

// Frames no piece reaches have no weight (a factor of 1 here) and stay silent.
VELTRANO_WIDE void Scale(float* __restrict y, const float* __restrict factor, int64_t count) {
    for (int64_t i = 0; i < count; ++i) y[i] *= factor[i];
}

}  // namespace

void SoxrDeleter::operator()(soxr* s) const { soxr_delete(s); }

CellWorker::CellWorker(const Layout& layout, const FrameReader& read)
    : layout_(layout),
      input_(layout, read),
      energies_(layout, read, input_),
      anchors_(layout, energies_),
      planner_(layout, input_, anchors_) {
    for (int c = 0; c < layout.channels; ++c) {
        middle_[c].resize(kChunk);
        out_[c].resize(kCellFrames);
    }
    weight_.resize(kChunk);
    if (layout.resample) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler_.reset(soxr_create(static_cast<double>(layout.ratio), 1.0, static_cast<unsigned>(layout.channels), &error, &io,
                                     &quality, &runtime));
        if (!resampler_ || error) throw ConversionError(ConversionFault::ResamplerFailed);
        const int64_t most = static_cast<int64_t>(kChunk / layout.ratio) + 4096;
        for (int c = 0; c < layout.channels; ++c) resampled_[c].resize(most);
    }
}

CellWorker::~CellWorker() = default;

MadeFrames CellWorker::Make(uint32_t first, uint32_t end) {
    const int64_t k = first / kCellFrames;
    if (k != made_) {
        made_ = -1;  // out_ holds no whole cell should this one fail
        Cell(k);
        made_ = k;
    }
    const int64_t start = k * kCellFrames;
    const int64_t stop = std::min<int64_t>({end, start + kCellFrames, layout_.outputFrames});
    MadeFrames made{first, static_cast<uint32_t>(stop - first), {}};
    for (int c = 0; c < layout_.channels; ++c) made.at[c] = out_[c].data() + (first - start);
    return made;
}

int64_t CellWorker::Cell(int64_t k) {
    const Layout& l = layout_;
    const int64_t lo = k * kCellFrames;
    const int64_t hi = std::min<int64_t>(l.outputFrames, lo + kCellFrames);
    if (!l.resample) {
        for (int64_t a = lo; a < hi; a += kChunk) {
            const int64_t b = std::min(hi, a + kChunk);
            Render(a, b);
            for (int c = 0; c < l.channels; ++c)
                RoundToSamples(middle_[c].data(), out_[c].data() + (a - lo), static_cast<uint32_t>(b - a));
            Forget(b);
        }
        return lo;
    }
    const int64_t start = ResampleStart(k);
    const int64_t next = MiddleFrameOf(ResampleStart(k + 1));  // where the next cell starts reading
    soxr_clear(resampler_.get());
    int64_t made = start;  // output frame of the next resampled frame
    for (int64_t a = MiddleFrameOf(start), size = kChunk; made < hi; a += size) {
        // Near the cell's end, only about what the resampler still needs (it holds
        // back some 700 frames), in steps of 1024.
        const auto needed = static_cast<int64_t>(static_cast<long double>(hi - made) * l.ratio) + 2048;
        size = std::min(kChunk, (needed + 1023) / 1024 * 1024);
        Render(a, a + size);
        for (int64_t used = 0; used < size;) {
            const float* in[kMaxChannels];
            float* to[kMaxChannels];
            for (int c = 0; c < l.channels; ++c) {
                in[c] = middle_[c].data() + used;
                to[c] = resampled_[c].data();
            }
            size_t took = 0, gave = 0;
            if (soxr_process(resampler_.get(), in, static_cast<size_t>(size - used), &took, to,
                             resampled_[0].size(), &gave))
                throw ConversionError(ConversionFault::ResamplerFailed);
            // Resampled frames [made, made + gave); those inside the cell are kept.
            const int64_t keepFrom = std::max(made, lo), keepTo = std::min<int64_t>(made + gave, hi);
            for (int c = 0; keepFrom < keepTo && c < l.channels; ++c)
                RoundToSamples(resampled_[c].data() + (keepFrom - made), out_[c].data() + (keepFrom - lo),
                               static_cast<uint32_t>(keepTo - keepFrom));
            used += static_cast<int64_t>(took);
            made += static_cast<int64_t>(gave);
            if (took == 0 && gave == 0) break;
        }
        Forget(std::min(a + size, next));
    }
    return lo;
}

int64_t CellWorker::ResampleStart(int64_t k) const {
    const Layout& l = layout_;
    const int64_t last = k * kCellFrames - l.resampleMargin;
    if (l.ratioDown > 0) return last - ((last % l.ratioDown) + l.ratioDown) % l.ratioDown;
    // The ratio is m / 2^shift with a 24-bit m, so m * frame mod 2^shift, against
    // 2^shift, is how far the frame's middle position lies from a whole frame.
    int exponent = 0;
    const double fraction = std::frexp(static_cast<double>(l.pitch), &exponent);
    const auto m = static_cast<int64_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent;
    if (shift <= 0 || shift > 62) return last;  // whole-numbered, or too small to matter
    const int64_t whole = int64_t{1} << shift;
    int64_t best = last, bestMiss = whole;
    for (int64_t frame = last; frame > last - l.alignSpan; --frame) {
        // Exact: a 34-bit frame times a 24-bit m fits 64 bits.
        int64_t rest = (frame * m) % whole;
        if (rest < 0) rest += whole;
        const int64_t miss = std::min(rest, whole - rest);
        if (miss < bestMiss) {
            bestMiss = miss;
            best = frame;
            if (miss == 0) break;
        }
    }
    return best;
}

int64_t CellWorker::MiddleFrameOf(int64_t outputFrame) const {
    return std::llround(static_cast<long double>(outputFrame) * layout_.ratio);
}

void CellWorker::Forget(int64_t until) {
    // Near the end, the mirrored frames beyond it are made from those before it.
    const int64_t mirror = until + 2 * kChunk > layout_.middleFrames ? 2 * kChunk : 0;
    const int64_t keep = until - mirror - layout_.window;
    planner_.Release(keep);
    if (keep > 0) {
        input_.Release(planner_.InputNeededFrom() - layout_.radius);
        // Quiet points look back half a block for onsets.
        const int64_t back = layout_.block / 2 + layout_.handover + layout_.minGap;
        energies_.Release((std::min(layout_.NominalIn(keep), planner_.SectionStart()) - back) / layout_.frame -
                          4 * layout_.peakReach - 64);
    }
}

void CellWorker::Render(int64_t a, int64_t b) {
    const Layout& l = layout_;
    if (l.middleFrames <= 0) {
        for (int c = 0; c < l.channels; ++c) std::fill(middle_[c].begin(), middle_[c].begin() + (b - a), 0.0f);
        return;
    }
    if (a >= 0 && b <= l.middleFrames) {
        Mix(a, b, middle_);
        return;
    }
    int64_t lo = l.middleFrames, hi = 0;
    for (int64_t t = a; t < b; ++t) {
        const int64_t r = Reflect(t, l.middleFrames);
        lo = std::min(lo, r);
        hi = std::max(hi, r + 1);
    }
    for (int c = 0; c < l.channels; ++c) mirror_[c].resize(hi - lo);
    Mix(lo, hi, mirror_);
    for (int c = 0; c < l.channels; ++c)
        for (int64_t t = a; t < b; ++t) middle_[c][t - a] = mirror_[c][Reflect(t, l.middleFrames) - lo];
}

void CellWorker::Mix(int64_t a, int64_t b, std::vector<float>* to) {
    const Layout& l = layout_;
    planner_.Cover(a, b);
    const int64_t count = b - a;
    if (sum_.size() < static_cast<size_t>(count)) sum_.resize(count);
    if (weight_.size() < static_cast<size_t>(count)) weight_.resize(count);
    // Frames [a, filled) hold what the pieces so far put there; a piece adds to those and
    // writes the frames past them, so nothing is cleared first but the gaps.
    int64_t filled = a;
    const auto clear = [&](int64_t from, int64_t until) {
        for (int c = 0; c < l.channels; ++c) std::fill(to[c].begin() + (from - a), to[c].begin() + (until - a), 0.0f);
        std::fill(sum_.begin() + (from - a), sum_.begin() + (until - a), 0.0f);
    };
    for (const Piece& p : planner_.pieces()) {
        if (p.out >= b) break;
        // Frames outside the sound's input are left out rather than read as silence.
        const int64_t o = std::max({a, p.out, p.out - p.in});
        const int64_t e = std::min({b, p.End(l.fade), p.out - p.in + l.inputFrames});
        if (o >= e) continue;
        input_.Hold(p.in + (o - p.out), p.in + (e - p.out));
        const float* w = Weights(p, o, e);
        if (o > filled) {
            clear(filled, o);
            filled = o;
        }
        const int64_t added = std::min(e, filled);  // [o, added) adds, [added, e) writes
        if (added > o) {
            Accumulate(w, sum_.data() + (o - a), added - o);
            for (int c = 0; c < l.channels; ++c)
                AddWeighted(input_.At(c, p.in + (o - p.out)), w, to[c].data() + (o - a), added - o);
        }
        if (e > added) {
            const float* rest = w + (added - o);
            std::copy(rest, rest + (e - added), sum_.begin() + (added - a));
            for (int c = 0; c < l.channels; ++c)
                Weigh(input_.At(c, p.in + (added - p.out)), rest, to[c].data() + (added - a), e - added);
            filled = e;
        }
    }
    if (b > filled) clear(filled, b);
    // One division a frame, whatever the channels.
    Reciprocals(sum_.data(), count);
    for (int c = 0; c < l.channels; ++c) Scale(to[c].data(), sum_.data(), count);
}

const float* CellWorker::Weights(const Piece& p, int64_t o, int64_t e) {
    const Layout& l = layout_;
    if (p.span == l.window && p.fadeIn == l.fade && p.fadeOut == l.fade && p.cut >= p.span)
        return PieceWeights().data() + (o - p.out);
    const std::vector<float>& rise = RampOf(p.fadeIn);
    const std::vector<float>& fall = RampOf(p.fadeOut);
    // A piece reaches past its cut only when the cut lies inside it.
    const float* cut = p.cut < p.span ? RampOf(l.fade).data() : nullptr;
    float* w = weight_.data();
    for (int64_t t = o; t < e; ++t) {
        const int64_t i = t - p.out;
        float v = 1.0f;
        if (i < p.fadeIn) v = rise[i];
        if (i >= p.span - p.fadeOut) v *= fall[p.span - 1 - i];
        if (i >= p.cut) v *= cut[l.fade - 1 - (i - p.cut)];
        w[t - o] = v;
    }
    return w;
}

const std::vector<float>& CellWorker::PieceWeights() {
    if (!pieceWeights_.empty()) return pieceWeights_;
    const Layout& l = layout_;
    const std::vector<float>& fade = RampOf(l.fade);
    pieceWeights_.assign(l.window, 1.0f);
    for (int64_t i = 0; i < l.fade; ++i) {
        pieceWeights_[i] = fade[i];
        pieceWeights_[l.window - 1 - i] = fade[i];
    }
    return pieceWeights_;
}

const std::vector<float>& CellWorker::RampOf(int64_t length) {
    auto found = ramps_.find(length);
    if (found == ramps_.end()) found = ramps_.emplace(length, Ramp(length)).first;
    return found->second;
}

}  // namespace veltrano::engine::smooth
