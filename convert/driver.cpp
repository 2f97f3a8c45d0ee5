// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/driver.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

namespace veltrano::engine {

namespace {

class ProgressTrail {
public:
    ProgressTrail(const ProgressReceiver& receiver, uint32_t frames, ProgressSteps steps)
        : receiver_(receiver), frames_(frames), step_(std::lcm<uint64_t>(steps.hop, steps.every)) {}

    // Reports every block start up to and including s.
    void Through(uint64_t s) {
        for (; next_ < frames_ && next_ <= s; next_ += step_) {
            // Double, not extended: in extended 500 / (1000 * 0.01) truncates to 49.
            const double position = static_cast<double>(next_) / (static_cast<double>(frames_) * 0.01);
            if (receiver_) receiver_(static_cast<int>(position));
        }
    }

private:
    const ProgressReceiver& receiver_;
    uint64_t frames_;
    uint64_t step_;
    uint64_t next_ = 0;
};

}  // namespace

unsigned ThreadsFor(uint32_t frames, const Tuning& tuning) {
    unsigned wanted = tuning.threads ? tuning.threads : std::thread::hardware_concurrency();
    wanted = std::clamp(wanted, 1u, 16u);
    const uint64_t byLength = frames / std::max<uint32_t>(tuning.minFramesPerThread, 1);
    return static_cast<unsigned>(std::clamp<uint64_t>(byLength, 1, wanted));
}

void RunThreads(unsigned threads, std::atomic<bool>& stop, const std::function<void(bool onCaller)>& work) {
    std::mutex failing;
    std::exception_ptr failure;
    const auto guarded = [&](bool onCaller) {
        try {
            work(onCaller);
        } catch (...) {
            stop = true;
            const std::lock_guard<std::mutex> lock(failing);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(guarded, false);
        } catch (const std::system_error&) {
            break;  // the threads already running do the work
        }
    }
    guarded(true);
    for (auto& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

void RunPieces(uint32_t frames, const Tuning& tuning, std::atomic<bool>& stop, const PieceWork& work) {
    // Several pieces per thread, taken in turn: a thread that loses its core to another
    // program leaves the rest of the work to the others.
    const unsigned threads = ThreadsFor(frames, tuning);
    const uint64_t most = frames / std::max<uint32_t>(tuning.minFramesPerThread, 1);
    const unsigned count = threads == 1 ? 1 : static_cast<unsigned>(std::clamp<uint64_t>(most, threads, threads * 8));
    std::vector<uint32_t> bounds(count + 1);
    for (unsigned k = 0; k < count; ++k)
        bounds[k] = static_cast<uint32_t>(uint64_t{frames} * k / count) & ~uint32_t{63};
    bounds[count] = frames;
    RunPieces(bounds, tuning, stop, work);
}

void RunPieces(const std::vector<uint32_t>& bounds, const Tuning& tuning, std::atomic<bool>& stop,
               const PieceWork& work) {
    const auto count = static_cast<unsigned>(bounds.size() - 1);
    const unsigned threads = std::min(ThreadsFor(bounds.back(), tuning), count);
    std::atomic<unsigned> next{0};
    RunThreads(threads, stop, [&](bool onCaller) {
        for (unsigned k; !stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < count;)
            work(bounds[k], bounds[k + 1], onCaller);
    });
}

void ConvertWhole(const Stage& stage, const SoundBuffer& input, SoundBuffer& output,
                  const ProgressReceiver& progress, const Tuning& tuning) {
    if (input.channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    const SoundBuffer source = input;  // the caller may pass one record as both
    const uint32_t frames = stage.OutputFrames();
    if (progress) progress(0);
    AllocSoundBuffer(static_cast<int16_t>(source.channels), source.rate, frames, output);
    try {
        const FrameWindow in = FrameWindow::Whole(source), out = FrameWindow::Whole(output);
        ProgressTrail trail(progress, frames, stage.Progress());
        std::atomic<bool> stop{false};
        const BlockHook keepGoing = [&](uint64_t) { return KeepGoing(tuning, stop); };
        // Progress is reported here, on the calling thread, as far as its own stretches reach.
        const BlockHook report = [&](uint64_t s) {
            trail.Through(s);
            return KeepGoing(tuning, stop);
        };
        RunPieces(frames, tuning, stop, [&](uint32_t lo, uint32_t hi, bool onCaller) {
            stage.Run(in, out, lo, hi, onCaller ? report : keepGoing);
        });
        // Stretches may have been cut short.
        ThrowIfCancelled(tuning);
        trail.Through(frames);
    } catch (...) {
        FreeSoundBuffer(output);
        throw;
    }
}

}  // namespace veltrano::engine
