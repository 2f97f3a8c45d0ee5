// Running the smooth method over a whole sound: in any order on every core, or with the
// source read and the result written in order, and into a whole buffer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "convert/driver.h"
#include "convert/smooth.h"

namespace veltrano::engine {

namespace {

// The source read strictly in order, one call at a time, and kept from the earliest frame
// a running piece may still ask for: the pieces read it in any order, from any thread.
class InOrderSource {
public:
    // `room`: the frames it is expected to hold at most, made room for at once (growing
    // past it later would hold the old arrays and the new ones at the same time).
    InOrderSource(int channels, uint32_t frames, const FrameReader& read, uint64_t room)
        : channels_(channels), frames_(frames), read_(read), held_(channels) {
        for (auto& h : held_) h.resize(std::min<uint64_t>(room, frames));
    }

    // A piece that reads from input frame `floor` on starts; pieces start in order.
    void Open(unsigned piece, uint64_t floor) {
        const std::lock_guard<std::mutex> lock(mutex_);
        floors_[piece] = latest_ = floor;
    }
    void Close(unsigned piece) {
        const std::lock_guard<std::mutex> lock(mutex_);
        floors_.erase(piece);
    }

    void Read(uint64_t first, uint32_t count, int16_t* const* to) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t end = first + count;
        if (first < first_ || end > frames_) throw std::logic_error("the smooth method read outside its input floor");
        if (end > end_) Fetch(end);
        for (int c = 0; c < channels_; ++c) std::memcpy(to[c], held_[c].data() + (first - first_), count * sizeof(int16_t));
    }

private:
    // Reads on to `end` at least, in steps of a cell, after dropping what no piece needs.
    void Fetch(uint64_t end) {
        // Floors rise with the pieces, and the next piece's is at least the latest one's.
        const uint64_t keepFrom = std::min(floors_.empty() ? latest_ : floors_.begin()->second, end_);
        if (keepFrom > first_) {
            const size_t drop = keepFrom - first_, kept = end_ - keepFrom;
            for (auto& h : held_) std::memmove(h.data(), h.data() + drop, kept * sizeof(int16_t));
            first_ = keepFrom;
        }
        const uint64_t to = std::min<uint64_t>(frames_, std::max<uint64_t>(end, end_ + SmoothConversion::kCellFrames));
        const size_t needed = to - first_;
        if (needed > held_[0].size())
            for (auto& h : held_) h.resize(std::max(needed, h.size() + h.size() / 2));
        int16_t* into[kMaxChannels];
        for (int c = 0; c < channels_; ++c) into[c] = held_[c].data() + (end_ - first_);
        read_(end_, static_cast<uint32_t>(to - end_), into);
        end_ = to;
    }

    int channels_;
    uint64_t frames_;
    const FrameReader& read_;
    std::mutex mutex_;
    std::map<unsigned, uint64_t> floors_;  // of the running pieces
    uint64_t latest_ = 0;                  // of the piece that started last
    std::vector<std::vector<int16_t>> held_;
    uint64_t first_ = 0;
    uint64_t end_ = 0;
};

void RunAnyOrder(const SmoothConversion& conversion, const FrameReader& read, const FrameWriter& write,
                 const ProgressReceiver& progress, const Tuning& tuning) {
    ShareReport report(progress, conversion.OutputFrames());
    std::atomic<bool> stop{false};
    const unsigned threads = ThreadsFor(conversion.OutputFrames(), tuning);
    RunPieces(conversion.PieceBounds(threads), tuning, stop, [&](uint32_t lo, uint32_t hi, bool onCaller) {
        conversion.Run(lo, hi, read, write, [&](uint32_t written) {
            report.Add(written, onCaller);
            return KeepGoing(tuning, stop);
        });
    });
    // Cells were left out: the writer must not finish what it was given.
    ThrowIfCancelled(tuning);
    report.Finish();
}

// Pieces go to the threads in turn; each is written once the piece before it was, what
// it made before then kept in memory.
void RunInOrder(const SmoothConversion& conversion, int channels, uint32_t inputFrames, const FrameReader& read,
                const FrameWriter& write, const ProgressReceiver& progress, const Tuning& tuning) {
    const std::vector<uint32_t> bounds = conversion.PieceBounds(0);
    const auto pieces = static_cast<unsigned>(bounds.size() - 1);
    ShareReport report(progress, conversion.OutputFrames());
    // A piece reads from its floor to about the input its last frame stands for; the pieces
    // running at once hold the input from the earliest one's floor on.
    const unsigned threads = std::min(ThreadsFor(conversion.OutputFrames(), tuning), std::max(pieces, 1u));
    const auto inputOf = [&](uint32_t outputFrame) {
        return uint64_t{outputFrame} * inputFrames / std::max<uint32_t>(conversion.OutputFrames(), 1);
    };
    uint64_t room = 0;
    for (unsigned k = 0; k < pieces; ++k) {
        const uint64_t floor = conversion.InputFloor(bounds[k]), reach = inputOf(bounds[std::min(k + threads, pieces)]);
        if (reach > floor) room = std::max(room, reach - floor);
    }
    // Reads run up to a cell past what was asked for.
    InOrderSource source(channels, inputFrames, read, room + 2 * uint64_t{SmoothConversion::kCellFrames});
    const FrameReader shared = [&source](uint64_t first, uint32_t count, int16_t* const* to) {
        source.Read(first, count, to);
    };
    std::atomic<bool> stop{false};
    Turns turns(stop);
    std::mutex taking;
    unsigned next = 0;  // the piece a thread takes next; taken under `taking`
    RunThreads(threads, stop, [&](bool onCaller) {
        // A piece's frames wait here until its turn to be written comes; from then on they go
        // straight out, so that only the pieces ahead of the one being written are held.
        std::vector<std::vector<int16_t>> held(channels);
        const auto release = [&held] {
            for (auto& h : held) std::vector<int16_t>().swap(h);
        };
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                unsigned k;
                {
                    const std::lock_guard<std::mutex> lock(taking);
                    if (next >= pieces) return;
                    k = next++;
                    source.Open(k, conversion.InputFloor(bounds[k]));
                }
                const uint32_t lo = bounds[k], hi = bounds[k + 1];
                bool turn = false;
                const auto send = [&](uint64_t first, uint32_t count, const int16_t* const* from) {
                    if (count == 0) return;
                    write(first, count, from);
                    report.Add(count, onCaller);
                };
                // What is held always begins at the piece's first frame.
                const auto sendHeld = [&] {
                    const int16_t* from[kMaxChannels];
                    for (int c = 0; c < channels; ++c) from[c] = held[c].data();
                    send(lo, static_cast<uint32_t>(held[0].size()), from);
                    release();
                };
                conversion.Run(lo, hi, shared,
                               [&](uint64_t first, uint32_t count, const int16_t* const* from) {
                                   turn = turn || turns.Is(k, &Turns::writing);
                                   if (turn) {
                                       sendHeld();
                                       send(first, count, from);
                                       return;
                                   }
                                   for (int c = 0; c < channels; ++c) {
                                       if (held[c].empty()) held[c].reserve(hi - lo);
                                       held[c].insert(held[c].end(), from[c], from[c] + count);
                                   }
                               },
                               [&](uint32_t) {
                                   // A cancel wakes the threads that wait for their turn.
                                   if (CancelRequested(tuning)) turns.Stop();
                                   return !stop.load(std::memory_order_relaxed);
                               });
                source.Close(k);
                if (!turns.WaitFor(k, &Turns::writing)) return;
                sendHeld();
                turns.Pass(&Turns::writing);
            }
        } catch (...) {
            turns.Stop();
            throw;
        }
    });
    ThrowIfCancelled(tuning);
    report.Finish();
}

}  // namespace

void RunSmooth(const SmoothConversion& conversion, const FrameReader& read, const FrameWriter& write,
               const ProgressReceiver& progress, const Tuning& tuning, FrameOrder order) {
    ReportingMemory([&] {
        if (order == FrameOrder::kInOrder)
            RunInOrder(conversion, conversion.Channels(), conversion.InputFrames(), read, write, progress, tuning);
        else
            RunAnyOrder(conversion, read, write, progress, tuning);
    });
}

void ConvertSmooth(const SoundBuffer& input, SoundBuffer& output, const ConversionChain& chain,
                   const ProgressReceiver& progress, const Tuning& tuning) {
    if (input.channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    const SoundBuffer source = input;  // the caller may pass one record as both
    std::optional<SmoothConversion> conversion;
    uint32_t frames = source.frames;
    if (chain.Changes() && source.channels > 0)
        conversion.emplace(source.channels, source.rate, source.frames, chain, tuning.kernels);
    if (conversion) frames = conversion->OutputFrames();
    if (progress) progress(0);
    AllocSoundBuffer(source.channels, source.rate, frames, output);
    try {
        if (!conversion) {
            for (int c = 0; c < source.channels; ++c) std::copy_n(source.samples[c], frames, output.samples[c]);
            if (progress) progress(100);
            return;
        }
        RunSmooth(
            *conversion,
            [&](uint64_t first, uint32_t count, int16_t* const* to) {
                for (int c = 0; c < source.channels; ++c) std::copy_n(source.samples[c] + first, count, to[c]);
            },
            [&](uint64_t first, uint32_t count, const int16_t* const* from) {
                for (int c = 0; c < source.channels; ++c) std::copy_n(from[c], count, output.samples[c] + first);
            },
            // Progress 0 was reported above.
            [&](int position) {
                if (progress && position > 0) progress(position);
            },
            tuning);
    } catch (...) {
        FreeSoundBuffer(output);
        throw;
    }
}

}  // namespace veltrano::engine
