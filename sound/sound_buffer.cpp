// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sound_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace {

// A fresh array is touched page by page; with 4 KiB pages the faults cost more than the
// loading or converting that fills it. Ask for huge pages where the array spans them.
void PreferHugePages(int16_t* array, uint32_t frames) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<uintptr_t>(array);
    const uintptr_t end = begin + uintptr_t{frames} * sizeof(int16_t);
    // Rounds the start up and the end down to 2 MiB boundaries, so the advice never reaches memory
    // outside the array. An array from 3 MiB to 9 MiB is advised from 4 to 8; one that spans no
    // whole huge page is skipped.
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)array;
    (void)frames;
#endif
}

}  // namespace

int AllocSoundBuffer(int16_t channels, int32_t rate, uint32_t frames, SoundBuffer& buffer) {
    if (channels < 0 || channels > kMaxChannels)
        throw std::invalid_argument("a sound buffer holds 0 to 6 channels");
    // Collected here first, so that a failure part way can free exactly the arrays already made.
    int16_t* arrays[kMaxChannels] = {};
    for (int k = 0; k < channels; ++k) {
        arrays[k] = new (std::nothrow) int16_t[frames];
        if (!arrays[k]) {
            for (int j = 0; j < k; ++j) delete[] arrays[j];
            buffer = SoundBuffer{};
            throw std::bad_alloc();
        }
        PreferHugePages(arrays[k], frames);
    }
    // Arrays the buffer held before are overwritten, not freed: release them before calling.
    buffer.rate = rate;
    buffer.channels = static_cast<uint16_t>(channels);
    buffer.frames = frames;
    buffer.startFrame = 0;
    buffer.endFrame = frames;
    for (int k = 0; k < kMaxChannels; ++k) buffer.samples[k] = arrays[k];
    return 0;
}

int FreeSoundBuffer(SoundBuffer& buffer) {
    // Channels is zeroed below, so a second call finds nothing to free.
    for (int k = 0; k < buffer.channels && k < kMaxChannels; ++k) {
        delete[] buffer.samples[k];
        buffer.samples[k] = nullptr;
    }
    buffer.rate = 0;
    buffer.channels = 0;
    buffer.frames = 0;
    buffer.startFrame = 0;
    buffer.endFrame = 0;
    return 0;
}

SoundResult ReadInPieces(const FrameRead& read, uint64_t first, uint32_t count, int channels, int16_t* const* to,
                         const LoadStop& stop) {
    // The second condition lets a count of 0 through once, so `stop` and `read` are still asked
    // and their result is returned.
    for (uint32_t done = 0; done < count || done == 0;) {
        if (stop && stop()) return SoundResult::kCancelled;
        // A count of 600000 is read as 262144, 262144 and 75712 frames. Pieces read before a stop
        // or failure stay in `to`.
        const uint32_t piece = std::min(kLoadPieceFrames, count - done);
        int16_t* at[kMaxChannels] = {};
        for (int c = 0; c < channels && c < kMaxChannels; ++c) at[c] = to[c] + done;
        if (const SoundResult failed = read(first + done, piece, at); failed != SoundResult::kOk) return failed;
        // Without this, a count of 0 would loop for ever, since done would stay 0.
        if (piece == 0) break;
        done += piece;
    }
    return SoundResult::kOk;
}
