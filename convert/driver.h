// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thread driver: splits an output into pieces that run on one thread per core, and
// runs a stage over a whole buffer with the progress a plain block loop would report.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion_error.h"
#include "convert/kernels.h"
#include "convert/stage.h"

namespace veltrano::engine {

// How the work is spread; tests and benchmarks set it, everyone else takes the defaults.
struct Tuning {
    unsigned threads = 0;                    // 0: one per hardware thread
    uint32_t minFramesPerThread = 1u << 16;  // shorter stretches are not worth a thread
    KernelLevel kernels = BestKernelLevel();
    // Output frames a stream converts at a time; in order, also what a thread takes in turn.
    uint32_t streamChunkFrames = 1u << 16;
    // Set by another thread to stop the work: every thread stops at its next block or chunk,
    // and the run ends in ConversionError(Cancelled) with the output left empty.
    const std::atomic<bool>* cancel = nullptr;
};

inline bool CancelRequested(const Tuning& tuning) {
    return tuning.cancel && tuning.cancel->load(std::memory_order_relaxed);
}

// Between blocks: false once the run should stop, a cancel stopping every thread of it.
inline bool KeepGoing(const Tuning& tuning, std::atomic<bool>& stop) {
    if (CancelRequested(tuning)) stop = true;
    return !stop.load(std::memory_order_relaxed);
}

// After the threads: a cancel seen by now may have cut work short, so the run ends in
// Cancelled and the caller finishes nothing.
inline void ThrowIfCancelled(const Tuning& tuning) {
    if (CancelRequested(tuning)) throw ConversionError(ConversionFault::Cancelled);
}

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
    // Whether it is `turn`'s turn now, without waiting.
    bool Is(uint64_t turn, uint64_t Turns::*which) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return this->*which == turn;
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

    uint64_t reading = 0;  // the piece whose read comes next
    uint64_t writing = 0;  // the piece whose write comes next

private:
    std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Progress as the share of output frames written, reported on the calling thread only;
// threads that are not the caller's add their frames silently.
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

// The threads worth starting for an output of `frames` frames.
unsigned ThreadsFor(uint32_t frames, const Tuning& tuning);

// Runs work(onCaller) on `threads` threads, the caller's among them. The first exception
// from any thread sets `stop` and reaches the caller once every thread has ended.
void RunThreads(unsigned threads, std::atomic<bool>& stop, const std::function<void(bool onCaller)>& work);

// Runs `work(lo, hi, onCaller)` over [0, frames) split into pieces, on up to one thread per
// core. The first exception from any thread sets `stop`, which keeps further pieces from
// starting, and reaches the caller once every thread has ended.
using PieceWork = std::function<void(uint32_t lo, uint32_t hi, bool onCaller)>;
void RunPieces(uint32_t frames, const Tuning& tuning, std::atomic<bool>& stop, const PieceWork& work);
// The same over the pieces [bounds[k], bounds[k + 1]), taken in order.
void RunPieces(const std::vector<uint32_t>& bounds, const Tuning& tuning, std::atomic<bool>& stop,
               const PieceWork& work);

// Fills `output` anew with the stage's result for the whole of `input`, reporting progress
// on the calling thread exactly as the plain block loop would. On failure (std::bad_alloc
// and cancellation among others) the output is left empty.
void ConvertWhole(const Stage& stage, const SoundBuffer& input, SoundBuffer& output,
                  const ProgressReceiver& progress, const Tuning& tuning);

}  // namespace veltrano::engine
