// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/cells.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "convert/conversion_error.h"
#include "convert/kernels.h"
#include "sound/simd.h"

namespace veltrano::engine::smooth {

namespace {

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

CellWorker::CellWorker(const Layout& layout, const FrameReader& read)
    : StretchCells(layout),
      layout_(layout),
      input_(layout, read),
      energies_(layout, read, input_),
      anchors_(layout, energies_),
      planner_(layout, input_, anchors_) {
    weight_.resize(kChunk);
}

CellWorker::~CellWorker() = default;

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
