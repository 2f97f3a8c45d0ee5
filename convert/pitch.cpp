/*
 * Shifts a sound's pitch at unchanged length: blocks of n frames start every n >> 1 frames, and
 * offset i of the block at s reads the input near s + i * factor, is weighted and added to the
 * output. ConvertPitch builds the weight and offset tables all blocks share and hands a PitchJob
 * to RunStretches. The job asks PitchPositions which reads stay inside the input and which round
 * up a frame, and adds the runs between those in bulk.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "convert/driver.h"

namespace veltrano::engine {

// Rounding the sum to double before truncating can lift it to the next frame: with factor 1 -
// 2^-24 and i = 1, s = 0 gives 0, but s = 2^31 gives 2^31 + 1.
uint64_t PitchReadPosition(uint64_t s, uint32_t i, float factor) {
    const long double sum = static_cast<long double>(i) * static_cast<long double>(factor) +
                            static_cast<long double>(s);
    const double position = static_cast<double>(sum);
    // The cap keeps the cast defined for huge positions and lies beyond any 32-bit frame count.
    return position >= 0x1p33 ? uint64_t{1} << 33 : static_cast<uint64_t>(position);
}

PitchPositions::PitchPositions(float factor, uint32_t count) : factor_(factor), offsets_(count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Exact: a 24-bit factor times a 32-bit count fits the 64-bit significand.
        const long double a = static_cast<long double>(i) * static_cast<long double>(factor);
        if (a >= 0x1p32L) {
            // Marks an offset past 32 bits: At computes it in full, and Reach leaves it out, as
            // room never exceeds UINT32_MAX.
            offsets_[i] = UINT32_MAX;
            continue;
        }
        const long double whole = std::floor(a);
        offsets_[i] = static_cast<uint32_t>(whole);
        // Below 2^32 a double is within 2^-21 of the sum, so only a fraction this close to 1
        // can round up to the next frame.
        const long double fraction = a - whole;
        // Ascending i keeps the list sorted for the binary searches.
        if (fraction != 0.0L && 1.0L - fraction <= 0x1p-20L) nearCarries_.push_back(i);
    }
}

uint64_t PitchPositions::At(uint64_t s, uint32_t i) const {
    if (offsets_[i] == UINT32_MAX || std::binary_search(nearCarries_.begin(), nearCarries_.end(), i))
        return PitchReadPosition(s, i, factor_);
    return s + offsets_[i];
}

// Counts the leading offsets whose reads fall inside the input. With factor 1.5 the offsets are 0,
// 1, 3, 4; s = 6 of 10 frames leaves room 4, so the result is 3, for frames 6, 7 and 9. The search
// needs offsets that never decrease.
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

// Gathers the read samples into a short contiguous run, then weights and adds them.
void AddPitchRun(const Kernels& kernels, const int16_t* src, int16_t* out, const uint32_t* offsets,
                 const float* weights, uint32_t from, uint32_t to) {
    constexpr uint32_t kChunk = 512;
    int16_t gathered[kChunk];
    for (uint32_t i = from; i < to; i += kChunk) {
        const uint32_t count = std::min(kChunk, to - i);
        for (uint32_t j = 0; j < count; ++j) gathered[j] = src[offsets[i + j]];
        kernels.addTruncated(gathered, weights + i, out + i, count);
    }
}

// Renders output frames [lo, hi) and writes none outside them, so a block crossing a border is
// added in parts, one by each range.
struct PitchJob {
    const SoundBuffer& input;
    SoundBuffer& output;
    uint32_t n;
    uint32_t h;
    const PitchPositions& positions;
    const std::vector<float>& weights;
    Kernels kernels;

    void operator()(uint32_t lo, uint32_t hi, const BlockHook& atBlock) const {
        const uint32_t frames = output.frames;
        const int channels = input.channels;
        // The blocks add to what is there, so the range must start from silence.
        for (int c = 0; c < channels; ++c) std::fill(output.samples[c] + lo, output.samples[c] + hi, 0);
        if (lo >= hi) return;
        const uint32_t count = static_cast<uint32_t>(weights.size());
        const uint32_t* offsets = positions.offsets().data();
        const auto& carries = positions.nearCarries();
        // May start a block early: n = 1000, h = 500, lo = 2300 gives s = 1000, which ends at
        // frame 1999 and is skipped by from >= to.
        for (uint64_t s = lo > n ? uint64_t{(lo - n) / h} * h : 0; s < hi; s += h) {
            if (!atBlock(s)) return;
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(count, frames - s));
            const uint32_t reach = positions.Reach(s, limit, input.frames);
            const uint32_t from = lo > s ? static_cast<uint32_t>(lo - s) : 0;
            const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(reach, hi - s));
            if (from >= to) continue;
            uint32_t runStart = from;
            for (auto it = std::lower_bound(carries.begin(), carries.end(), from);
                 it != carries.end() && *it < to; ++it) {
                const uint32_t i = *it;
                const uint64_t r = positions.At(s, i);
                // A near carry rounds up only for some s; otherwise it stays in the bulk run.
                if (r == s + offsets[i]) continue;
                for (int c = 0; c < channels; ++c) {
                    AddPitchRun(kernels, input.samples[c] + s, output.samples[c] + s, offsets,
                                weights.data(), runStart, i);
                    kernels.addTruncated(&input.samples[c][r], &weights[i], &output.samples[c][s + i], 1);
                }
                runStart = i + 1;
            }
            for (int c = 0; c < channels; ++c)
                AddPitchRun(kernels, input.samples[c] + s, output.samples[c] + s, offsets,
                            weights.data(), runStart, to);
        }
    }
};

}  // namespace

void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, const Options& options) {
    CheckSegmentLength(n);
    CheckFactor(factor, "pitch");
    CheckChannels(input);
    const SoundBuffer source = input;  // the caller may pass one record as both
    if (progress) progress(0);
    AllocOutput(source, source.frames, output);
    try {
        // Offsets past the output length are never read, so neither table needs more.
        const uint32_t count = std::min(n, source.frames);
        const std::vector<float> weights = SegmentWeights(n, count);
        const PitchPositions positions(factor, count);
        const PitchJob job{source, output, n, n >> 1, positions, weights, KernelsFor(options.kernels)};
        RunStretches(output.frames, n >> 1, 500, progress, options, job);
    } catch (const std::bad_alloc&) {
        // The output is already allocated here, so it is released before the error leaves.
        FreeSoundBuffer(output);
        throw ConversionError("Not enough memory to convert the pitch.");
    } catch (...) {
        FreeSoundBuffer(output);
        throw;
    }
}

}  // namespace veltrano::engine
