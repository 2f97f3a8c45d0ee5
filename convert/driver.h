// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thread driver: how the work is spread (Tuning), threads that run it and stop
// together, turns they wait for, and the checks between their chunks for a cancel.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "convert/chain.h"
#include "convert/conversion_error.h"
#include "sound/simd.h"

namespace veltrano::engine {

// How the work is spread; tests and benchmarks set it, everyone else takes the defaults.
struct Tuning {
    unsigned threads = 0;                    // 0: one per hardware thread
    uint32_t minFramesPerThread = 1u << 16;  // shorter stretches are not worth a thread
    KernelLevel kernels = BestKernelLevel();
    // Output frames a thread makes at a time, and the grid its runs are cut on.
    uint32_t streamChunkFrames = 1u << 16;
    // Set by another thread to stop the work: every thread stops at its next chunk, and the
    // run ends in ConversionError(Cancelled) with the output left empty.
    const std::atomic<bool>* cancel = nullptr;
};

inline bool CancelRequested(const Tuning& tuning) {
    return tuning.cancel && tuning.cancel->load(std::memory_order_relaxed);
}

// Between chunks: false once the run should stop, a cancel stopping every thread of it.
inline bool KeepGoing(const Tuning& tuning, std::atomic<bool>& stop) {
    if (CancelRequested(tuning)) stop = true;
    return !stop.load(std::memory_order_relaxed);
}

// After the threads: a cancel seen by now may have cut work short, so the run ends in
// Cancelled and the caller finishes nothing.
inline void ThrowIfCancelled(const Tuning& tuning) {
    if (CancelRequested(tuning)) throw ConversionError(ConversionFault::Cancelled);
}

// Numbered turns that threads wait for: a thread passes the turn on when done, and a stop
// wakes every waiter.
class Turns {
public:
    explicit Turns(std::atomic<bool>& stop) : stop_(stop) {}

    // False when the run stops instead.
    bool WaitFor(uint64_t turn) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_.load() || current_ == turn; });
        return !stop_.load();
    }
    // Whether it is `turn`'s turn now, without waiting.
    bool Is(uint64_t turn) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return current_ == turn;
    }
    void Pass() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++current_;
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

private:
    std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t current_ = 0;
};

// The threads worth starting for an output of `frames` frames.
unsigned ThreadsFor(uint32_t frames, const Tuning& tuning);

// Runs work(onCaller) on `threads` threads, the caller's among them. The first exception
// from any thread sets `stop` and reaches the caller once every thread has ended.
void RunThreads(unsigned threads, std::atomic<bool>& stop, const std::function<void(bool onCaller)>& work);

}  // namespace veltrano::engine
