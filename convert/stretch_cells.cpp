// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/stretch_cells.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "convert/conversion_error.h"
#include "convert/kernels.h"
#include "convert/speed_stage.h"
#include "convert/stage.h"

namespace veltrano::engine {

namespace {

// up / down, with down at most 1024, within a millionth of x: the last continued-fraction
// convergent of x with such a denominator, if it is that close.
bool SmallFraction(float x, int64_t& up, int64_t& down) {
    // Factors such as 1.2f are not exact: the float is about 1.20000005. The expansion runs
    // through 1/1, 5/4 and 6/5, then meets a huge term that pushes k past 1024, so 6/5 is kept.
    const long double target = x;
    long double rest = target;
    int64_t h0 = 1, h1 = 0, k0 = 0, k1 = 1;  // convergents h/k, the latest first
    for (int step = 0; step < 64; ++step) {
        const long double whole = std::floor(rest);
        // Bounds the term before it is cast to an integer.
        if (whole > 1e12L) break;
        const auto a = static_cast<int64_t>(whole);
        const int64_t h = a * h0 + h1, k = a * k0 + k1;
        if (k > 1024) break;
        h1 = h0, h0 = h, k1 = k0, k0 = k;
        if (rest == whole) break;
        rest = 1.0L / (rest - whole);
    }
    // Refuses a tiny x: 0.0001 gives 0/1 and then 1/10000, whose denominator is too large, which
    // leaves h0 at 0. The outputs stay untouched on failure.
    if (k0 <= 0 || h0 <= 0) return false;
    const long double value = static_cast<long double>(h0) / static_cast<long double>(k0);
    if (std::fabs(value - target) > target * 1e-6L) return false;
    up = h0;
    down = k0;
    return true;
}

// Position t of a sound `length` frames long mirrored at both ends, so that resampling
// near an end sees the sound carry on rather than stop.
int64_t Reflect(int64_t t, int64_t length) {
    // A single frame has a period of 0, which cannot divide.
    if (length <= 1) return 0;
    const int64_t period = 2 * (length - 1);
    // The end frames are not repeated: with length 5 the period is 8, so -1 maps to 1 and 5 maps
    // to 3. The remainder of a negative t is negative in C++, hence the shift by one period.
    int64_t r = t % period;
    if (r < 0) r += period;
    return r < length ? r : period - r;
}

}  // namespace

// Sets the three lengths and the ratios that link them. The sound is first stretched to
// middleFrames, then resampled at ratio middle frames per output frame. 48000 frames with pitch
// 1.5 and speed 2 give 24000 output frames, a stretch of 0.75 and 36000 middle frames. Without a
// pitch change, l.pitch keeps the value the grid came with.
void SetStretchLengths(StretchGrid& l, uint32_t inputFrames, const ConversionChain& chain) {
    l.inputFrames = inputFrames;
    l.outputFrames = inputFrames;
    if (chain.pitch) {
        CheckRatio(chain.pitch->factor, ConversionFault::BadPitchRatio);
        l.pitch = chain.pitch->factor;
    }
    float speedFactor = 1.0f;
    if (chain.speed) {
        l.outputFrames = SpeedOutputFrames(inputFrames, chain.speed->factor);
        speedFactor = chain.speed->factor;
    }
    l.resample = l.pitch != 1.0f;
    l.ratio = l.pitch;
    // Stays 0 when no small fraction fits, which is how ResampleStart tells the two cases apart.
    l.ratioDown = 0;
    if (SmallFraction(l.pitch, l.ratioUp, l.ratioDown))
        l.ratio = static_cast<long double>(l.ratioUp) / static_cast<long double>(l.ratioDown);
    l.stretch = l.ratio / static_cast<long double>(speedFactor);
    const long double middle = static_cast<long double>(inputFrames) * l.stretch;
    if (middle >= 0x1p33L) throw ConversionError(ConversionFault::StretchTooLong);
    l.middleFrames = l.resample ? std::llround(middle) : l.outputFrames;
    // Rounding can give 0 for a very short sound, and Render would then produce silence.
    if (l.resample && inputFrames > 0) l.middleFrames = std::max<int64_t>(l.middleFrames, 1);
}

// A lower bound on the middle frame where the cell's work begins. It steps back by the margin plus
// the whole alignment span, which the search in ResampleStart never uses up, and by 2 more for
// rounding. The result can be negative for the first cells.
int64_t FirstMiddleOfCell(const StretchGrid& l, uint32_t outputFrame) {
    const int64_t cell = outputFrame / kCellFrames * int64_t{kCellFrames};
    if (!l.resample) return cell;
    return static_cast<int64_t>(std::floor(static_cast<long double>(cell - l.resampleMargin - l.alignSpan) * l.ratio)) - 2;
}

void SoxrDeleter::operator()(soxr* s) const { soxr_delete(s); }

StretchCells::StretchCells(const StretchGrid& grid) : grid_(grid) {
    for (int c = 0; c < grid.channels; ++c) {
        middle_[c].resize(kChunk);
        out_[c].resize(kCellFrames);
    }
    if (grid.resample) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        // The input rate is ratio and the output rate 1, so about ratio middle frames go in for
        // each output frame.
        resampler_.reset(soxr_create(static_cast<double>(grid.ratio), 1.0, static_cast<unsigned>(grid.channels), &error,
                                     &io, &quality, &runtime));
        if (!resampler_ || error) throw ConversionError(ConversionFault::ResamplerFailed);
        const int64_t most = static_cast<int64_t>(kChunk / grid.ratio) + 4096;
        for (int c = 0; c < grid.channels; ++c) resampled_[c].resize(most);
    }
}

StretchCells::~StretchCells() = default;

// Returns frames from first up to end, the end of its cell or the end of the output, whichever
// comes first, so a caller may get fewer than it asked for. The pointers lead into out_, which is
// overwritten when another cell is made. first must lie below both end and the output length, or
// the count would wrap.
MadeFrames StretchCells::Make(uint32_t first, uint32_t end) {
    const int64_t k = first / kCellFrames;
    if (k != made_) {
        made_ = -1;  // out_ holds no whole cell should this one fail
        Cell(k);
        made_ = k;
    }
    const int64_t start = k * kCellFrames;
    const int64_t stop = std::min<int64_t>({end, start + kCellFrames, grid_.outputFrames});
    MadeFrames made{first, static_cast<uint32_t>(stop - first), {}};
    for (int c = 0; c < grid_.channels; ++c) made.at[c] = out_[c].data() + (first - start);
    return made;
}

void StretchCells::Cell(int64_t k) {
    const StretchGrid& l = grid_;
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
        return;
    }
    // Starts at least resampleMargin frames before the cell, so the resampler's run-in falls on
    // frames that are dropped below.
    const int64_t start = ResampleStart(l, k);
    const int64_t next = MiddleFrameOf(ResampleStart(l, k + 1));  // where the next cell starts reading
    // Drops what the resampler holds from the cell made before, so that the result does not depend
    // on the order in which cells are asked for.
    soxr_clear(resampler_.get());
    int64_t made = start;  // output frame of the next resampled frame
    for (int64_t a = MiddleFrameOf(start), size = kChunk; made < hi; a += size) {
        // Near the cell's end, only about what the resampler still needs (it holds
        // back some 700 frames), in steps of 1024.
        const auto needed = static_cast<int64_t>(static_cast<long double>(hi - made) * l.ratio) + 2048;
        // With 1000 output frames left at ratio 1.5, needed is 3548 and the size becomes 4096,
        // unless kChunk is smaller. The loop then steps by this size.
        size = std::min(kChunk, (needed + 1023) / 1024 * 1024);
        Render(a, a + size);
        // The resampler may take less than it is offered, so the rest is offered again from used
        // on.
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
            // Neither side moved, so another call with the same input could loop forever.
            if (took == 0 && gave == 0) break;
        }
        // This cell reads on past the point where the next one starts, so the mark is held at next
        // to spare the frames that will be read again.
        Forget(std::min(a + size, next));
    }
}

// Picks an output frame whose middle position is whole, or as near to whole as can be found,
// because MiddleFrameOf rounds it and the remainder would shift the cell in time.
int64_t StretchCells::ResampleStart(const StretchGrid& l, int64_t k) {
    const int64_t last = k * kCellFrames - l.resampleMargin;
    // Rounds down to a multiple of ratioDown, for negative frames too: with 3/2 and last = -5 this
    // gives -6, whose middle position is exactly -9.
    if (l.ratioDown > 0) return last - ((last % l.ratioDown) + l.ratioDown) % l.ratioDown;
    // The ratio is m / 2^shift with a 24-bit m, so m * frame mod 2^shift, against
    // 2^shift, is how far the frame's middle position lies from a whole frame.
    int exponent = 0;
    const double fraction = std::frexp(static_cast<double>(l.pitch), &exponent);
    // A float holds 24 significant bits, so m is exact. For 1.5 the fraction is 0.75 and the
    // exponent 1, giving m = 12582912 and shift = 23.
    const auto m = static_cast<int64_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent;
    if (shift <= 0 || shift > 62) return last;  // whole-numbered, or too small to matter
    const int64_t whole = int64_t{1} << shift;
    int64_t best = last, bestMiss = whole;
    // Searches backwards and replaces only on a strictly smaller miss, so among equals the latest
    // frame wins and the run-in stays short.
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

int64_t StretchCells::MiddleFrameOf(int64_t outputFrame) const {
    return std::llround(static_cast<long double>(outputFrame) * grid_.ratio);
}

// Fills the start of middle_ with middle frames [a, b), which may reach outside the sound on
// either side. b - a must not exceed kChunk, the size of those arrays.
void StretchCells::Render(int64_t a, int64_t b) {
    const StretchGrid& l = grid_;
    if (l.middleFrames <= 0) {
        for (int c = 0; c < l.channels; ++c) std::fill(middle_[c].begin(), middle_[c].begin() + (b - a), 0.0f);
        return;
    }
    if (a >= 0 && b <= l.middleFrames) {
        Mix(a, b, middle_);
        return;
    }
    // Finds the span of real frames the mirrored range touches, so that it is mixed once, in
    // order. With 100 middle frames, [-3, 5) needs only frames 0 to 4.
    int64_t lo = l.middleFrames, hi = 0;
    for (int64_t t = a; t < b; ++t) {
        const int64_t r = Reflect(t, l.middleFrames);
        lo = std::min(lo, r);
        hi = std::max(hi, r + 1);
    }
    for (int c = 0; c < l.channels; ++c) mirror_[c].resize(hi - lo);
    Mix(lo, hi, mirror_);
    // Lays the mixed frames out in mirrored order; in that example position -3 takes frame 3.
    for (int c = 0; c < l.channels; ++c)
        for (int64_t t = a; t < b; ++t) middle_[c][t - a] = mirror_[c][Reflect(t, l.middleFrames) - lo];
}

}  // namespace veltrano::engine
