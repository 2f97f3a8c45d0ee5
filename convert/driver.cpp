// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/driver.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace veltrano::engine {

// Settles how many threads an output is worth, then runs the same work on the caller and its
// helpers. With the default minimum of 65536 frames a thread, 200000 frames give at most 3.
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
            // Set before the lock is taken, so the other threads can stop without waiting for it.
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
    // The helpers use this call's locals by reference, so all must end before it returns or
    // throws.
    for (auto& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace veltrano::engine
