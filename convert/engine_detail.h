#pragma once
// Engine internals shared by the two conversions and their tests.
#include <cstdint>
#include <functional>
#include <vector>

#include "convert/convert.h"
#include "convert/kernels.h"

namespace veltrano::engine {

// Entry i of the window for half length h, before rounding to single precision.
double SegmentWindowEntry(uint32_t i, uint32_t h);

// The first `count` window weights for segment length n, as the single-precision
// values that multiply the samples.
std::vector<float> SegmentWeights(uint32_t n, uint32_t count);

struct Options {
    unsigned threads = 0;                    // 0: one per hardware thread
    uint32_t minFramesPerThread = 1u << 16;  // shorter stretches are not worth a thread
    KernelLevel kernels = BestKernelLevel();
    uint32_t streamChunkFrames = 1u << 16;  // output frames a stream converts at a time
};

void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, const Options& options);
void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, const Options& options);

// trunc(double(i * factor + s)) with the sum in extended precision; values from 2^33 on
// come back as 2^33, which lies past every sound.
uint64_t PitchReadPosition(uint64_t s, uint32_t i, float factor);

// The pitch read positions of one call, tabulated per segment offset i: s + floor(i * factor),
// except for the few i whose fraction lies so close to 1 that rounding the sum to double
// may carry into the next frame; those are worked out exactly for each segment.
class PitchPositions {
public:
    PitchPositions(float factor, uint32_t count);

    // PitchReadPosition(s, i, factor) for i < count.
    uint64_t At(uint64_t s, uint32_t i) const;
    // How many leading offsets (at most limit <= count) of the segment at s read below `frames`.
    uint32_t Reach(uint64_t s, uint32_t limit, uint32_t frames) const;

    // floor(i * factor), capped at UINT32_MAX.
    const std::vector<uint32_t>& offsets() const { return offsets_; }
    // Ascending offsets whose position may exceed s + offsets()[i].
    const std::vector<uint32_t>& nearCarries() const { return nearCarries_; }

private:
    float factor_;
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> nearCarries_;
};

// Input frame where speed segment b begins, floor(((b * n) * factor) * 0.5), capped at 2^33.
// Within a sound that fits the conversion, segment b reads frame start + i at offset i.
uint64_t SpeedSegmentStart(uint64_t b, uint32_t n, float factor);

// Output frames of a speed conversion, trunc(frames / factor); ConversionError when the
// factor is not a positive finite number or the result does not fit in 32 bits.
uint32_t SpeedOutputFrames(uint32_t frames, float factor);

}  // namespace veltrano::engine
