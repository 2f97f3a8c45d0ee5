#include "convert/stream_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace veltrano::engine {

namespace {

// Frames [first, end) of one side of the chain, kept as a worker moves through its piece:
// what the next chunk still needs stays, the rest is dropped, and the arrays are reused.
class SlidingWindow {
public:
    SlidingWindow(int channels, uint32_t length) : channels_(channels), length_(length), arrays_(channels) {}

    // Makes the window hold frames [first, end): what it already holds of them stays, and
    // fill(from, end) makes the rest, which always lies at the end.
    template <class Fill>
    void Hold(uint64_t first, uint64_t end, const Fill& fill) {
        Keep(first);
        const uint64_t from = std::max(end_, first);
        Extend(end);
        if (from < end) fill(from, end);
    }

    FrameWindow View() const {
        FrameWindow w;
        for (int c = 0; c < channels_; ++c) w.samples[c] = const_cast<int16_t*>(arrays_[c].data());
        w.channels = channels_;
        w.first = first_;
        w.end = end_;
        w.length = length_;
        return w;
    }

private:
    // Drops the frames before `first`; everything, when `first` lies outside what is held.
    void Keep(uint64_t first) {
        if (first < first_ || first >= end_) {
            first_ = end_ = first;
            return;
        }
        const size_t drop = first - first_, kept = end_ - first;
        if (drop > 0)
            for (auto& a : arrays_) std::memmove(a.data(), a.data() + drop, kept * sizeof(int16_t));
        first_ = first;
    }

    // Holds frames up to `end` as well; the new ones are not yet filled.
    void Extend(uint64_t end) {
        if (end <= end_) return;
        const size_t needed = end - first_;
        if (needed > arrays_[0].size())
            for (auto& a : arrays_) a.resize(std::max(needed, a.size() + a.size() / 2));
        end_ = end;
    }

    int channels_;
    uint32_t length_;  // frames of the whole sound this side stands for
    std::vector<std::vector<int16_t>> arrays_;
    uint64_t first_ = 0;
    uint64_t end_ = 0;
};

// Pointers to frame `at` of every channel of a window.
struct ChannelPointers {
    int16_t* at[kMaxChannels] = {};
    ChannelPointers(const FrameWindow& w, uint64_t frame) {
        for (int c = 0; c < w.channels; ++c) at[c] = w.At(c, frame);
    }
};

// One thread's way through its pieces of the output: each side of the chain keeps what
// the next chunk still needs, and only what is missing is read or converted.
class ChainWorker {
public:
    ChainWorker(const StreamRunner::Plan& plan, const FrameReader& read, const BlockHook& keepGoing)
        : plan_(plan),
          read_(read),
          keepGoing_(keepGoing),
          source_(plan.channels, plan.frames),
          pitched_(plan.channels, plan.frames),
          result_(plan.channels, plan.outputFrames) {}

    // Result frames [a, b), in the window returned.
    FrameWindow Convert(uint32_t a, uint32_t b) {
        if (!plan_.pitch && !plan_.speed) return HoldSource(a, b);  // passed on as it came
        const Stage& last = plan_.speed ? *plan_.speed : *plan_.pitch;
        result_.Hold(a, b, [&](uint64_t from, uint64_t to) {
            const auto [first, end] = last.Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            const FrameWindow in = plan_.pitch && plan_.speed ? HoldPitched(first, end) : HoldSource(first, end);
            last.Run(in, result_.View(), static_cast<uint32_t>(from), static_cast<uint32_t>(to), keepGoing_);
        });
        return result_.View();
    }

private:
    FrameWindow HoldSource(uint64_t first, uint64_t end) {
        source_.Hold(first, end, [&](uint64_t from, uint64_t to) {
            read_(from, static_cast<uint32_t>(to - from), ChannelPointers(source_.View(), from).at);
        });
        return source_.View();
    }

    // The pitch change's output, worked out as far as the speed change reads it.
    FrameWindow HoldPitched(uint64_t first, uint64_t end) {
        pitched_.Hold(first, end, [&](uint64_t from, uint64_t to) {
            const auto [a, e] = plan_.pitch->Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            plan_.pitch->Run(HoldSource(a, e), pitched_.View(), static_cast<uint32_t>(from),
                             static_cast<uint32_t>(to), keepGoing_);
        });
        return pitched_.View();
    }

    const StreamRunner::Plan& plan_;
    const FrameReader& read_;
    const BlockHook& keepGoing_;
    SlidingWindow source_, pitched_, result_;
};

// Progress as the share of output frames written, reported on the calling thread only.
class ShareReport {
public:
    ShareReport(const ProgressReceiver& progress, uint32_t total) : progress_(progress), total_(total) {
        if (progress_) progress_(0);
    }
    void Add(uint32_t frames, bool onCaller) {
        const uint64_t done = done_ += frames;
        if (!onCaller || !progress_) return;
        const int position = static_cast<int>(done * 100 / std::max<uint32_t>(total_, 1));
        if (position > shown_) progress_(shown_ = position);
    }
    void Finish() {
        if (progress_ && shown_ < 100) progress_(100);
    }

private:
    const ProgressReceiver& progress_;
    uint32_t total_;
    std::atomic<uint64_t> done_{0};
    int shown_ = 0;
};

// Numbered turns that threads wait for: a thread passes its turn on when done, and a stop
// wakes every waiter.
class Turns {
public:
    explicit Turns(std::atomic<bool>& stop) : stop_(stop) {}

    // False when the run stops instead.
    bool WaitFor(uint64_t turn, uint64_t Turns::*which) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_.load() || this->*which == turn; });
        return !stop_.load();
    }
    void Pass(uint64_t Turns::*which) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++(this->*which);
        }
        changed_.notify_all();
    }
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }

    uint64_t reading = 0;  // the run whose read comes next
    uint64_t writing = 0;  // the run whose write comes next

private:
    std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

void StreamRunner::RunInOrder(const FrameReader& read, const FrameWriter& write,
                              const ProgressReceiver& progress) const {
    if (plan_.smooth) return RunSmooth(*plan_.smooth, read, write, progress, tuning_, FrameOrder::kInOrder);
    // Runs no longer than a chunk: their arrays stay in the processor's caches, which is worth
    // more than the context each run reads again around it.
    const uint32_t run = std::max<uint32_t>(tuning_.streamChunkFrames, 1);
    const uint64_t runs = (uint64_t{plan_.outputFrames} + run - 1) / run;
    std::atomic<bool> stop{false};
    Turns turns(stop);
    // A cancel wakes the threads that wait for their turn.
    const BlockHook keepGoing = [&](uint64_t) {
        if (CancelRequested(tuning_)) turns.Stop();
        return !stop.load(std::memory_order_relaxed);
    };
    ShareReport report(progress, plan_.outputFrames);
    std::atomic<uint64_t> next{0};
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(ThreadsFor(plan_.outputFrames, tuning_), runs));

    RunThreads(std::max(threads, 1u), stop, [&](bool onCaller) {
        uint64_t k = 0;
        bool readDone = false;
        // A run reads its source once, when it starts (its worker keeps nothing of the run
        // before, which another thread converted).
        const FrameReader inTurn = [&](uint64_t first, uint32_t count, int16_t* const* to) {
            if (!turns.WaitFor(k, &Turns::reading)) return;
            readDone = true;
            try {
                read(first, count, to);
            } catch (...) {
                turns.Stop();
                throw;
            }
            turns.Pass(&Turns::reading);
        };
        ChainWorker worker(plan_, inTurn, keepGoing);
        try {
            while (!stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < runs) {
                const auto a = static_cast<uint32_t>(k * run);
                const auto b = static_cast<uint32_t>(std::min<uint64_t>(plan_.outputFrames, uint64_t{a} + run));
                readDone = false;
                const FrameWindow out = worker.Convert(a, b);
                if (!readDone) {
                    if (!turns.WaitFor(k, &Turns::reading)) return;
                    turns.Pass(&Turns::reading);
                }
                if (!keepGoing(a) || !turns.WaitFor(k, &Turns::writing)) return;
                write(a, b - a, ChannelPointers(out, a).at);
                report.Add(b - a, onCaller);
                turns.Pass(&Turns::writing);
            }
        } catch (...) {
            turns.Stop();
            throw;
        }
    });
    // Runs were left out: the writer must not finish what it was given.
    if (CancelRequested(tuning_)) throw ConversionError(ConversionFault::Cancelled);
    report.Finish();
}

void StreamRunner::Run(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress) const {
    if (plan_.smooth) return RunSmooth(*plan_.smooth, read, write, progress, tuning_, FrameOrder::kAny);
    const uint32_t chunk = std::max<uint32_t>(tuning_.streamChunkFrames, 1);
    std::atomic<bool> stop{false};
    const BlockHook keepGoing = [&](uint64_t) {
        if (CancelRequested(tuning_)) stop = true;
        return !stop.load(std::memory_order_relaxed);
    };
    ShareReport report(progress, plan_.outputFrames);

    const auto piece = [&](uint32_t lo, uint32_t hi, bool onCaller) {
        ChainWorker worker(plan_, read, keepGoing);
        for (uint32_t a = lo; a < hi;) {
            const uint32_t b = static_cast<uint32_t>(std::min<uint64_t>(hi, uint64_t{a} + chunk));
            const FrameWindow out = worker.Convert(a, b);
            if (!keepGoing(a)) return;
            write(a, b - a, ChannelPointers(out, a).at);
            report.Add(b - a, onCaller);
            a = b;
        }
    };
    RunPieces(plan_.outputFrames, tuning_, stop, piece);
    // Chunks were left out: the writer must not finish what it was given.
    if (CancelRequested(tuning_)) throw ConversionError(ConversionFault::Cancelled);
    report.Finish();
}

}  // namespace veltrano::engine
