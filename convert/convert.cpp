#include "convert/convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/driver.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace veltrano::engine {

void CheckSegmentLength(uint32_t n) {
    if (n < 2) throw ConversionError("The segment length must be at least 2 samples.");
}

void CheckFactor(float factor, const char* what) {
    if (!(factor > 0.0f) || std::isinf(factor))
        throw ConversionError(std::string("The ") + what + " ratio must be a positive number.");
}

void CheckChannels(const SoundBuffer& input) {
    if (input.channels > kMaxChannels)
        throw ConversionError("A sound may have at most 6 channels.");
}

void AllocOutput(const SoundBuffer& input, uint32_t frames, SoundBuffer& output) {
    try {
        AllocSoundBuffer(static_cast<int16_t>(input.channels), input.rate, frames, output);
    } catch (const std::bad_alloc&) {
        output = SoundBuffer{};
        throw ConversionError("Not enough memory for the converted sound (" +
                              std::to_string(frames) + " frames).");
    }
#if defined(__linux__)
    // A fresh output is touched page by page; with 4 KiB pages the faults cost more than
    // the conversion itself. Ask for huge pages where the arrays span them.
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    for (int c = 0; c < output.channels; ++c) {
        const auto begin = reinterpret_cast<uintptr_t>(output.samples[c]);
        const uintptr_t end = begin + uintptr_t{frames} * sizeof(int16_t);
        const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
        if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
}

namespace {

class ProgressTrail {
public:
    ProgressTrail(const ProgressReceiver& receiver, uint32_t frames, uint32_t h, uint32_t every)
        : receiver_(receiver), frames_(frames), step_(std::lcm<uint64_t>(h, every)) {}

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

unsigned ThreadCount(uint32_t frames, const Options& options) {
    unsigned wanted = options.threads ? options.threads : std::thread::hardware_concurrency();
    wanted = std::clamp(wanted, 1u, 16u);
    const uint64_t byLength = frames / std::max<uint32_t>(options.minFramesPerThread, 1);
    return static_cast<unsigned>(std::clamp<uint64_t>(byLength, 1, wanted));
}

}  // namespace

void RunPieces(uint32_t frames, const Options& options, std::atomic<bool>& stop, const PieceWork& work) {
    // Several pieces per thread, taken in turn: a thread that loses its core to another
    // program leaves the rest of the work to the others.
    const unsigned threads = ThreadCount(frames, options);
    const uint64_t most = frames / std::max<uint32_t>(options.minFramesPerThread, 1);
    const unsigned count = threads == 1 ? 1 : static_cast<unsigned>(std::clamp<uint64_t>(most, threads, threads * 8));
    std::vector<uint32_t> bounds(count + 1);
    for (unsigned k = 0; k < count; ++k)
        bounds[k] = static_cast<uint32_t>(uint64_t{frames} * k / count) & ~uint32_t{63};
    bounds[count] = frames;

    std::atomic<unsigned> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto take = [&](bool onCaller) {
        try {
            for (unsigned k; !stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < count;)
                work(bounds[k], bounds[k + 1], onCaller);
        } catch (...) {
            stop = true;
            const std::lock_guard<std::mutex> lock(failing);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(take, false);
        } catch (const std::system_error&) {
            break;  // the threads already running and this one share the pieces
        }
    }
    take(true);
    for (auto& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

void RunStretches(uint32_t frames, uint32_t h, uint32_t every, const ProgressReceiver& progress,
                  const Options& options, const StretchWork& work) {
    ProgressTrail trail(progress, frames, h, every);
    std::atomic<bool> stop{false};
    const BlockHook keepGoing = [&stop](uint64_t) { return !stop.load(std::memory_order_relaxed); };
    // Progress is reported here, on the calling thread, as far as its own stretches reach.
    const BlockHook report = [&trail](uint64_t s) {
        trail.Through(s);
        return true;
    };
    RunPieces(frames, options, stop, [&](uint32_t lo, uint32_t hi, bool onCaller) {
        work(lo, hi, onCaller ? report : keepGoing);
    });
    trail.Through(frames);
}

}  // namespace veltrano::engine

void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress) {
    veltrano::engine::ConvertPitch(input, output, factor, n, progress, {});
}

void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress) {
    veltrano::engine::ConvertSpeed(input, output, factor, n, progress, {});
}
