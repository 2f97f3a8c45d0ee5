// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "convert/smooth/smooth.h"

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

// Each thread works through one run of the stretches between restart points, which cost
// little to start, and a thread whose run is done takes the later half of what is left of
// the longest other run: a start per thread and a few at the end, rather than one per
// piece, and the threads still finish together whatever share of the cores each gets.
class Runs {
public:
    Runs(std::vector<uint32_t> bounds, unsigned threads) : bounds_(std::move(bounds)), runs_(threads) {
        const size_t stretches = bounds_.size() - 1;
        for (unsigned t = 0; t < threads; ++t) {
            runs_[t].at = bounds_[stretches * t / threads];
            runs_[t].end = bounds_[stretches * (t + 1) / threads];
        }
    }

    // The output frames thread t is to make next: its own run first, then what it takes
    // from another. False when nothing is left worth a start.
    bool Next(unsigned t, uint32_t& lo, uint32_t& hi) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Run& mine = runs_[t];
        if (!mine.started) {
            mine.started = true;
            if (mine.at < mine.end) return Give(mine, lo, hi);
        }
        // A run whose thread has not begun (or could not be made) is taken whole.
        for (Run& r : runs_)
            if (!r.started && r.at < r.end) {
                r.started = true;
                mine = {r.at, r.end, true};
                r.end = r.at;
                return Give(mine, lo, hi);
            }
        Run* longest = &mine;
        for (Run& r : runs_)
            if (r.end - r.at > longest->end - longest->at) longest = &r;
        // Its thread is making the cell from `at` on; the cut lies past that, after half of
        // what is left: at a restart point where there is one, else on the cell grid.
        const uint32_t left = longest->end - longest->at;
        const uint64_t past = uint64_t{longest->at} + std::max<uint32_t>(left / 2, SmoothConversion::kCellFrames);
        constexpr uint32_t kCell = SmoothConversion::kCellFrames;
        const auto restart = std::lower_bound(bounds_.begin(), bounds_.end(), past);
        uint64_t cut = restart != bounds_.end() ? *restart : past;
        if (cut >= longest->end) cut = (past + kCell - 1) / kCell * kCell;
        if (cut >= longest->end) return false;
        mine = {static_cast<uint32_t>(cut), longest->end, true};
        longest->end = static_cast<uint32_t>(cut);
        return Give(mine, lo, hi);
    }

    // Thread t has made its frames up to `at`; false once its run, cut by another, ends there.
    bool Goes(unsigned t, uint32_t at) {
        const std::lock_guard<std::mutex> lock(mutex_);
        runs_[t].at = at;
        return at < runs_[t].end;
    }

private:
    struct Run {
        uint32_t at = 0;   // the output frame it has got to
        uint32_t end = 0;  // and ends before
        bool started = false;
    };

    static bool Give(const Run& r, uint32_t& lo, uint32_t& hi) {
        lo = r.at;
        hi = r.end;
        return true;
    }

    const std::vector<uint32_t> bounds_;  // 0, the restart points, the output's end
    std::vector<Run> runs_;
    std::mutex mutex_;
};

void RunAnyOrder(const SmoothConversion& conversion, const FrameReader& read, const FrameWriter& write,
                 const ProgressReceiver& progress, const Tuning& tuning) {
    ShareReport report(progress, conversion.OutputFrames());
    std::atomic<bool> stop{false};
    std::vector<uint32_t> bounds = conversion.PieceBounds();
    const auto stretches = static_cast<unsigned>(bounds.size() - 1);
    const unsigned threads = std::min(ThreadsFor(conversion.OutputFrames(), tuning), stretches);
    Runs runs(std::move(bounds), threads);
    std::atomic<unsigned> nextThread{0};
    RunThreads(threads, stop, [&](bool onCaller) {
        const unsigned t = nextThread.fetch_add(1);
        for (uint32_t lo, hi; !stop.load(std::memory_order_relaxed) && runs.Next(t, lo, hi);) {
            uint32_t at = lo;
            conversion.Run(lo, hi, read, write, [&](uint32_t written) {
                report.Add(written, onCaller);
                at += written;
                return KeepGoing(tuning, stop) && runs.Goes(t, at);
            });
        }
    });
    // Cells were left out: the writer must not finish what it was given.
    ThrowIfCancelled(tuning);
    report.Finish();
}

// Pieces go to the threads in turn; each is written once the piece before it was, what
// it made before then kept in memory.
void RunInOrder(const SmoothConversion& conversion, int channels, uint32_t inputFrames, const FrameReader& read,
                const FrameWriter& write, const ProgressReceiver& progress, const Tuning& tuning) {
    // Each stretch between restart points in halves on the cell grid: what the pieces
    // running at once read, and what one of them holds until its turn, is about a stretch
    // less, for a second start in each stretch.
    std::vector<uint32_t> bounds = {0};
    {
        const std::vector<uint32_t> stretches = conversion.PieceBounds();
        constexpr uint32_t kCell = SmoothConversion::kCellFrames;
        for (size_t k = 1; k < stretches.size(); ++k) {
            const uint32_t cells = (stretches[k] - stretches[k - 1] + kCell - 1) / kCell;
            if (cells >= 2) bounds.push_back(stretches[k - 1] + cells / 2 * kCell);
            bounds.push_back(stretches[k]);
        }
    }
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
