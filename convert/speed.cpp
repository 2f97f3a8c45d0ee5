/*
 * Changes a sound's speed by copying overlapping segments at the input's own rate and blending
 * them into the output. ConvertSpeed checks the settings, works out the output length, allocates
 * the output and hands a SpeedJob to RunStretches. For a stretch [lo, hi) the job walks blocks
 * spaced n >> 1 output frames apart, finds where each begins in the input with SpeedSegmentStart
 * and weights its frames. Frames an earlier block of the stretch has written are added to; the
 * others are stored.
 */
#include <algorithm>
#include <new>
#include <string>

#include "convert/driver.h"

namespace veltrano::engine {

uint32_t SpeedOutputFrames(uint32_t frames, float factor) {
    CheckFactor(factor, "speed");
    const long double length = static_cast<long double>(frames) / static_cast<long double>(factor);
    // Tested before the cast, because converting a floating value that does not fit in 32 bits is
    // undefined. 1000 frames at 1.5 give 666.67, cut to 666.
    if (length >= 0x1p32L)
        throw ConversionError("The speed ratio is too small for this sound: the result would be longer than 4294967295 frames.");
    return static_cast<uint32_t>(length);
}

uint64_t SpeedSegmentStart(uint64_t b, uint32_t n, float factor) {
    const long double start =
        (static_cast<long double>(b * n) * static_cast<long double>(factor)) * 0.5L;
    return start >= 0x1p33L ? uint64_t{1} << 33 : static_cast<uint64_t>(start);
}

namespace {

struct SpeedJob {
    const SoundBuffer& input;
    SoundBuffer& output;
    float factor;
    uint32_t n;
    uint32_t h;
    const std::vector<float>& weights;
    Kernels kernels;

    void operator()(uint32_t lo, uint32_t hi, const BlockHook& atBlock) const {
        const int channels = input.channels;
        const uint32_t count = static_cast<uint32_t>(weights.size());
        FirstWrites writes(output, lo);
        // The division can land one block early: with n = 1000, h = 500 and lo = 1600 it gives
        // block 1, which ends at 1500. That block comes out with from >= to and is skipped.
        const uint64_t firstBlock = lo > n ? (lo - n) / h : 0;
        for (uint64_t b = firstBlock, s = b * h; s < hi; ++b, s += h) {
            if (!atBlock(s)) return;
            // Within a sound this conversion accepts, start + i is exact in extended precision
            // for every position below the input length, so the block reads frames start + i.
            const uint64_t start = SpeedSegmentStart(b, n, factor);
            // The blocks after this one still go through atBlock, so the hook sees each block
            // start up to hi.
            if (start >= input.frames) continue;
            const uint64_t limit = std::min<uint64_t>(count, output.frames - s);
            const uint64_t reach = std::min<uint64_t>(limit, input.frames - start);
            const uint64_t from = lo > s ? lo - s : 0;
            const uint64_t to = std::min<uint64_t>(reach, hi - s);
            if (from >= to) continue;
            const uint64_t fresh = writes.Begin(s + from, s + to) - s;
            for (int c = 0; c < channels; ++c) {
                const int16_t* in = input.samples[c] + start;
                int16_t* out = output.samples[c] + s;
                kernels.accumulate(in + from, weights.data() + from, out + from,
                                   static_cast<uint32_t>(fresh - from));
                kernels.store(in + fresh, weights.data() + fresh, out + fresh, static_cast<uint32_t>(to - fresh));
            }
        }
        writes.ClearTo(hi);
    }
};

}  // namespace

void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, const Options& options) {
    CheckSegmentLength(n);
    CheckChannels(input);
    const SoundBuffer source = input;  // the caller may pass one record as both
    const uint32_t frames = SpeedOutputFrames(source.frames, factor);
    if (progress) progress(0);
    AllocOutput(source, frames, output);
    // From here on the output is allocated, so whatever is thrown must free it before leaving.
    try {
        const uint32_t count = std::min(n, frames);
        const std::vector<float> weights = SegmentWeights(n, count);
        const SpeedJob job{source, output, factor, n, n >> 1, weights, KernelsFor(options.kernels)};
        RunStretches(frames, n >> 1, 200, progress, options, job);
    } catch (const std::bad_alloc&) {
        FreeSoundBuffer(output);
        throw ConversionError("Not enough memory to convert the speed.");
    } catch (...) {
        FreeSoundBuffer(output);
        throw;
    }
}

}  // namespace veltrano::engine
