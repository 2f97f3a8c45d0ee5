// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/runner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "convert/progress.h"

namespace veltrano::engine {

namespace {

// The source read strictly in order, one call at a time, and kept from the earliest frame
// a running piece may still ask for: the pieces read it in any order, from any thread.
class InOrderSource {
public:
    // `room`: the frames it is expected to hold at most, made room for at once (growing
    // past it later would hold the old arrays and the new ones at the same time). Reads
    // run at least `ahead` frames past what was asked for.
    InOrderSource(int channels, uint32_t frames, const FrameReader& read, uint64_t room, uint32_t ahead)
        : channels_(channels), frames_(frames), read_(read), ahead_(ahead), held_(channels) {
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
        if (first < first_ || end > frames_) throw std::logic_error("a conversion read outside its input floor");
        if (end > end_) Fetch(end);
        for (int c = 0; c < channels_; ++c) std::memcpy(to[c], held_[c].data() + (first - first_), count * sizeof(int16_t));
    }

private:
    // Reads on to `end` at least, after dropping what no piece needs.
    void Fetch(uint64_t end) {
        // Floors rise with the pieces, and the next piece's is at least the latest one's.
        const uint64_t keepFrom = std::min(floors_.empty() ? latest_ : floors_.begin()->second, end_);
        if (keepFrom > first_) {
            const size_t drop = keepFrom - first_, kept = end_ - keepFrom;
            for (auto& h : held_) std::memmove(h.data(), h.data() + drop, kept * sizeof(int16_t));
            first_ = keepFrom;
        }
        const uint64_t to = std::min<uint64_t>(frames_, std::max<uint64_t>(end, end_ + ahead_));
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
    uint32_t ahead_;
    std::mutex mutex_;
    std::map<unsigned, uint64_t> floors_;  // of the running pieces
    uint64_t latest_ = 0;                  // of the piece that started last
    std::vector<std::vector<int16_t>> held_;
    uint64_t first_ = 0;
    uint64_t end_ = 0;
};

// Each thread works through one run of the pieces, which cost little to start, and a
// thread whose run is done takes the later half of what is left of the longest other run:
// a start per thread and a few at the end, rather than one per piece, and the threads
// still finish together whatever share of the cores each gets.
class Runs {
public:
    // A run is cut at a piece bound where there is one, else on the grid of `chunk`, the
    // most its thread makes at a time.
    Runs(std::vector<uint32_t> bounds, unsigned threads, uint32_t chunk)
        : bounds_(std::move(bounds)), chunk_(chunk), runs_(threads) {
        const size_t pieces = bounds_.size() - 1;
        for (unsigned t = 0; t < threads; ++t) {
            runs_[t].at = bounds_[pieces * t / threads];
            runs_[t].end = bounds_[pieces * (t + 1) / threads];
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
        return TakeHalf(mine, lo, hi);
    }

    // Thread t has made its frames up to `at`; returns where its run ends, which another
    // may have cut short.
    uint32_t Goes(unsigned t, uint32_t at) {
        const std::lock_guard<std::mutex> lock(mutex_);
        runs_[t].at = at;
        return runs_[t].end;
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

    // The later half of the longest run, into `mine`.
    bool TakeHalf(Run& mine, uint32_t& lo, uint32_t& hi) {
        Run* longest = &mine;
        for (Run& r : runs_)
            if (r.end - r.at > longest->end - longest->at) longest = &r;
        // Its thread is making a chunk from `at` on; the cut lies past that, after half of
        // what is left.
        const uint32_t left = longest->end - longest->at;
        const uint64_t past = uint64_t{longest->at} + std::max<uint32_t>(left / 2, chunk_);
        const auto bound = std::lower_bound(bounds_.begin(), bounds_.end(), past);
        uint64_t cut = bound != bounds_.end() ? *bound : past;
        if (cut >= longest->end) cut = (past + chunk_ - 1) / chunk_ * chunk_;
        if (cut >= longest->end) return false;
        mine = {static_cast<uint32_t>(cut), longest->end, true};
        longest->end = static_cast<uint32_t>(cut);
        return Give(mine, lo, hi);
    }

    const std::vector<uint32_t> bounds_;  // 0, the piece bounds, the output's end
    const uint32_t chunk_;
    std::vector<Run> runs_;
    std::mutex mutex_;
};

void RunAnyOrder(const Conversion& conversion, const FrameReader& read, const InPlace& inPlace,
                 const FrameWriter& write, ProgressRule& progress, const Tuning& tuning) {
    const uint32_t chunk = std::max<uint32_t>(tuning.streamChunkFrames, 1);
    std::vector<uint32_t> bounds = conversion.PieceBounds(tuning.minFramesPerThread);
    const auto pieces = static_cast<unsigned>(bounds.size() - 1);
    const unsigned threads = std::min(ThreadsFor(conversion.OutputFrames(), tuning), pieces);
    Runs runs(std::move(bounds), threads, chunk);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> nextThread{0};
    RunThreads(threads, stop, [&](bool onCaller) {
        const unsigned t = nextThread.fetch_add(1);
        for (uint32_t at, end; KeepGoing(tuning, stop) && runs.Next(t, at, end);) {
            const std::unique_ptr<ConversionWorker> worker = conversion.Worker(read, inPlace);
            while (at < end && KeepGoing(tuning, stop)) {
                const MadeFrames made = worker->Make(at, static_cast<uint32_t>(std::min<uint64_t>(end, uint64_t{at} + chunk)));
                write(made.first, made.count, made.at);
                progress.Written(made.first, made.count, onCaller);
                at += made.count;
                end = runs.Goes(t, at);
            }
        }
    });
    // Chunks were left out: the writer must not finish what it was given.
    ThrowIfCancelled(tuning);
    progress.Finish();
}

// In order, pieces wait for their turn to be written: each piece of two chunks or more in
// halves on the chunk grid, so that what the pieces running at once read, and what one of
// them holds until its turn, is about half as much, for a second start in each.
std::vector<uint32_t> InOrderBounds(const std::vector<uint32_t>& pieces, uint32_t chunk) {
    std::vector<uint32_t> bounds = {0};
    for (size_t k = 1; k < pieces.size(); ++k) {
        const uint64_t chunks = (uint64_t{pieces[k]} - pieces[k - 1] + chunk - 1) / chunk;
        if (chunks >= 2) bounds.push_back(static_cast<uint32_t>(pieces[k - 1] + chunks / 2 * chunk));
        bounds.push_back(pieces[k]);
    }
    return bounds;
}

// A piece's frames, held from its first until its turn to be written comes.
class HeldFrames {
public:
    explicit HeldFrames(int channels) : arrays_(channels) {}

    void Add(const MadeFrames& made, uint32_t room) {
        for (size_t c = 0; c < arrays_.size(); ++c) {
            if (arrays_[c].empty()) arrays_[c].reserve(room);
            arrays_[c].insert(arrays_[c].end(), made.at[c], made.at[c] + made.count);
        }
    }
    // All of them as frames from `first` on, then nothing held.
    MadeFrames From(uint32_t first) const {
        MadeFrames all{first, static_cast<uint32_t>(arrays_[0].size()), {}};
        for (size_t c = 0; c < arrays_.size(); ++c) all.at[c] = arrays_[c].data();
        return all;
    }
    void Release() {
        for (auto& a : arrays_) std::vector<int16_t>().swap(a);
    }

private:
    std::vector<std::vector<int16_t>> arrays_;
};

// Pieces go to the threads in turn, each through a worker of its own; a piece is written
// once the piece before it was, what it made before then kept in memory, and from then on
// its frames go straight out.
class InOrderRun {
public:
    InOrderRun(const Conversion& conversion, const FrameReader& read, const FrameWriter& write, ProgressRule& progress,
               const Tuning& tuning)
        : conversion_(conversion),
          write_(write),
          progress_(progress),
          tuning_(tuning),
          chunk_(std::max<uint32_t>(tuning.streamChunkFrames, 1)),
          bounds_(InOrderBounds(conversion.PieceBounds(chunk_), chunk_)),
          pieces_(static_cast<unsigned>(bounds_.size() - 1)),
          threads_(std::min(ThreadsFor(conversion.OutputFrames(), tuning), pieces_)),
          source_(conversion.Channels(), conversion.InputFrames(), read, Room() + 2 * uint64_t{chunk_}, chunk_),
          shared_([this](uint64_t first, uint32_t count, int16_t* const* to) { source_.Read(first, count, to); }),
          turns_(stop_) {}

    void Run() {
        RunThreads(threads_, stop_, [this](bool onCaller) { Thread(onCaller); });
        ThrowIfCancelled(tuning_);
        progress_.Finish();
    }

private:
    // A piece reads from its floor to about the input its last frame stands for; the pieces
    // running at once hold the input from the earliest one's floor on.
    uint64_t Room() const {
        const uint64_t total = std::max<uint32_t>(conversion_.OutputFrames(), 1);
        uint64_t room = 0;
        for (unsigned k = 0; k < pieces_; ++k) {
            const uint64_t floor = conversion_.InputFloor(bounds_[k]);
            const uint64_t reach = uint64_t{bounds_[std::min(k + threads_, pieces_)]} * conversion_.InputFrames() / total;
            if (reach > floor) room = std::max(room, reach - floor);
        }
        return room;
    }

    void Thread(bool onCaller) {
        HeldFrames held(conversion_.Channels());
        try {
            for (unsigned k; Take(k);) {
                MakePiece(k, held, onCaller);
                source_.Close(k);
                if (!turns_.WaitFor(k)) return;
                Send(held.From(bounds_[k]), onCaller);
                held.Release();
                turns_.Pass();
            }
        } catch (...) {
            turns_.Stop();
            throw;
        }
    }

    // The next piece for a thread to make, its input floor made known; false when none is
    // left or the run stops.
    bool Take(unsigned& k) {
        const std::lock_guard<std::mutex> lock(taking_);
        if (stop_.load(std::memory_order_relaxed) || next_ >= pieces_) return false;
        k = next_++;
        source_.Open(k, conversion_.InputFloor(bounds_[k]));
        return true;
    }

    // Makes piece k: held until its turn, then sent.
    void MakePiece(unsigned k, HeldFrames& held, bool onCaller) {
        const uint32_t lo = bounds_[k], hi = bounds_[k + 1];
        const std::unique_ptr<ConversionWorker> worker = conversion_.Worker(shared_);
        bool turn = false;
        for (uint32_t at = lo; at < hi;) {
            const MadeFrames made = worker->Make(at, static_cast<uint32_t>(std::min<uint64_t>(hi, uint64_t{at} + chunk_)));
            turn = turn || turns_.Is(k);
            if (turn) {
                Send(held.From(lo), onCaller);
                held.Release();
                Send(made, onCaller);
            } else {
                held.Add(made, hi - lo);
            }
            at += made.count;
            // A cancel wakes the threads that wait for their turn.
            if (CancelRequested(tuning_)) turns_.Stop();
            if (stop_.load(std::memory_order_relaxed)) return;
        }
    }

    void Send(const MadeFrames& made, bool onCaller) {
        if (made.count == 0) return;
        write_(made.first, made.count, made.at);
        progress_.Written(made.first, made.count, onCaller);
    }

    const Conversion& conversion_;
    const FrameWriter& write_;
    ProgressRule& progress_;
    const Tuning& tuning_;
    const uint32_t chunk_;
    const std::vector<uint32_t> bounds_;
    const unsigned pieces_;
    const unsigned threads_;
    InOrderSource source_;
    const FrameReader shared_;
    std::atomic<bool> stop_{false};
    Turns turns_;
    std::mutex taking_;
    unsigned next_ = 0;  // the piece a thread takes next; taken under `taking_`
};

}  // namespace

void RunConversion(const Conversion& conversion, const FrameReader& read, const FrameWriter& write,
                   const ProgressReceiver& progress, FrameOrder order, const Tuning& tuning) {
    ReportingMemory([&] {
        ShareReport report(progress, conversion.OutputFrames());
        if (order == FrameOrder::kInOrder)
            InOrderRun(conversion, read, write, report, tuning).Run();
        else
            RunAnyOrder(conversion, read, {}, write, report, tuning);
    });
}

void ConvertWhole(const Conversion& conversion, const SoundBuffer& input, SoundBuffer& output,
                  const ProgressReceiver& progress, const Tuning& tuning) {
    if (input.channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    const SoundBuffer source = input;  // the caller may pass one record as both
    const std::unique_ptr<ProgressRule> rule = conversion.WholeProgress(progress);
    AllocSoundBuffer(static_cast<int16_t>(source.channels), source.rate, conversion.OutputFrames(), output);
    try {
        const FrameReader read = [&source](uint64_t first, uint32_t count, int16_t* const* to) {
            for (int c = 0; c < source.channels; ++c) std::copy_n(source.samples[c] + first, count, to[c]);
        };
        // Frames made in place are where they belong already.
        const FrameWriter write = [&output](uint64_t first, uint32_t count, const int16_t* const* from) {
            for (int c = 0; c < output.channels; ++c)
                if (from[c] != output.samples[c] + first) std::copy_n(from[c], count, output.samples[c] + first);
        };
        RunAnyOrder(conversion, read, InPlace{&source, &output}, write, *rule, tuning);
    } catch (...) {
        FreeSoundBuffer(output);
        throw;
    }
}

}  // namespace veltrano::engine
