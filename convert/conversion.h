// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one shape of every method of conversion. A conversion is set up for an input of a
// given length and makes any stretch of its output from the input that stretch needs: the
// same samples however the output is split between threads, pieces or a player's fills.
// The runner (runner.h), the stream, the whole-buffer conversions and the live player all
// work through it, and MakeConversion is the one place that picks the method.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "sound/simd.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

class ProgressRule;

// Output frames a worker made: frames [first, first + count), channel c's from at[c].
struct MadeFrames {
    uint32_t first = 0;
    uint32_t count = 0;
    const int16_t* at[kMaxChannels] = {};
};

// One way through a conversion's output, on one thread. It keeps what the next stretch
// still needs, so that stretches that each begin where the one before ended cost no more
// than one run over them all.
class ConversionWorker {
public:
    virtual ~ConversionWorker() = default;
    // Makes output frames from `first` on: at least one, and none at or past `end`
    // (first < end <= OutputFrames()). They stay where `at` points until the next call.
    virtual MadeFrames Make(uint32_t first, uint32_t end) = 0;
};

// A whole sound in memory, which a worker may use instead of its reader and its writer:
// the frames it would read lie in `source`, and the frames it makes may be made straight
// in `result` (MadeFrames then points into it). Either may be missing.
struct InPlace {
    const SoundBuffer* source = nullptr;
    const SoundBuffer* result = nullptr;
};

// After each chunk of a run: how many frames were written; false stops the run.
using ChunkHook = std::function<bool(uint32_t written)>;

class Conversion {
public:
    virtual ~Conversion() = default;

    virtual int Channels() const = 0;
    virtual uint32_t InputFrames() const = 0;
    virtual uint32_t OutputFrames() const = 0;

    // A worker that reads the source through `read`, from the thread that calls Make, or
    // in place as `inPlace` says.
    virtual std::unique_ptr<ConversionWorker> Worker(const FrameReader& read, const InPlace& inPlace = {}) const = 0;

    // Bounds of pieces of the output for runs of their own: 0, rising frames, then
    // OutputFrames(). Each is one of the cheapest places for a run to start; where a start
    // costs the same anywhere, no piece is longer than `longest` frames.
    virtual std::vector<uint32_t> PieceBounds(uint32_t longest) const = 0;

    // The first input frame that making output frames from `outputFrame` on may read.
    virtual uint64_t InputFloor(uint32_t outputFrame) const = 0;

    // How a run over a whole buffer reports progress to `progress` (which must outlive the
    // rule): the share of the output written, unless the method has a rule of its own.
    virtual std::unique_ptr<ProgressRule> WholeProgress(const ProgressReceiver& progress) const;

    // Makes output frames [lo, hi), any range, on the calling thread: they come to `write`
    // in order, a chunk at a time, exactly as a whole run gives them, from the input read
    // through `read` in any order. After each chunk `afterChunk` hears how many frames were
    // written; false from it stops. ConversionError, or what the reader or the writer
    // throw, reach the caller.
    void Run(uint32_t lo, uint32_t hi, const FrameReader& read, const FrameWriter& write,
             const ChunkHook& afterChunk = {}) const;
};

// The conversion `chain` asks for, of a source of `channels` channels and `frames` frames:
// the one place that picks the method. With no change in the chain the source passes
// unchanged. `rate` times what a method measures in seconds (0: 44.1 kHz); `kernels` picks
// the hand-written loops, which never change a sample. ConversionError for settings the
// method refuses.
std::unique_ptr<Conversion> MakeConversion(int channels, int32_t rate, uint32_t frames, const ConversionChain& chain,
                                           KernelLevel kernels = BestKernelLevel());

// The conversions a whole buffer goes through for `chain`, each over the result of the one
// before: one for the whole chain, or, for a method that keeps its pitch change's result
// for its speed change, one for each change.
std::vector<ConversionChain> WholeSteps(const ConversionChain& chain);

}  // namespace veltrano::engine
