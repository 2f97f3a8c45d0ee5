// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/stream_runner.h"

#include "convert/chain_worker.h"

#include <algorithm>
#include <atomic>

namespace veltrano::engine {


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
    ThrowIfCancelled(tuning_);
    report.Finish();
}

void StreamRunner::Run(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress) const {
    if (plan_.smooth) return RunSmooth(*plan_.smooth, read, write, progress, tuning_, FrameOrder::kAny);
    const uint32_t chunk = std::max<uint32_t>(tuning_.streamChunkFrames, 1);
    std::atomic<bool> stop{false};
    const BlockHook keepGoing = [&](uint64_t) { return KeepGoing(tuning_, stop); };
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
    ThrowIfCancelled(tuning_);
    report.Finish();
}

}  // namespace veltrano::engine
