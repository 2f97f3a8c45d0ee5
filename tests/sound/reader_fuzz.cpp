// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: any bytes through ReadAiffFile and LoadSoundRange, from a real file
// descriptor so that the frames are read as from disk; odd-sized inputs also lose their
// second half after opening, as a file cut short while it is read does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "sound/aiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (SetSoundDiagnostics(nullptr), true);
    (void)silenced;
    const int fd = memfd_create("aiff", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        close(fd);
        return 0;
    }
    CommonChunk common{};
    SoundDataChunk soundData{};
    if (ReadAiffFile(stream, common, soundData) != SoundResult::kOk) return 0;

    // Held frames are backed by the file: never more than the header claims or the bytes allow.
    const uint32_t held = SoundDataFrames(common, soundData);
    if (held > common.numSampleFrames || uint64_t{held} * common.numChannels > size) std::abort();
    const bool shrinks = size % 2 == 1;
    if (shrinks && ftruncate(fd, static_cast<off_t>(size / 2)) != 0) std::abort();

    // The start of the sound and the frames around its declared end, which may
    // lie anywhere up to 2^32; the arrays stay small.
    const uint32_t frames = common.numSampleFrames;
    const uint32_t head = frames < 4096 ? frames + 3 : 4096;
    const uint32_t tailStart = frames > 64 ? frames - 64 : 0;
    const uint32_t tailEnd = frames < UINT32_MAX - 64 ? frames + 64 : UINT32_MAX;
    for (auto [start, end] : {std::pair<uint32_t, uint32_t>{0, head}, {tailStart, tailEnd}}) {
        SoundBuffer dest;
        const SoundResult result = LoadSoundRange(common, soundData, start, end, dest);
        if (result == SoundResult::kOk) {
            // Touch every sample, so arrays shorter than `frames` show under ASan.
            volatile int sum = 0;
            for (int c = 0; c < dest.channels; ++c)
                for (uint32_t i = 0; i < dest.frames; ++i) sum = sum + dest.samples[c][i];
            FreeSoundBuffer(dest);
        } else if (dest.rate != 0 || dest.samples[0] != nullptr) {
            std::abort();  // a refused load leaves nothing behind
        } else if (result == SoundResult::kShrank && !shrinks) {
            std::abort();  // only a file that lost bytes may say so
        }
    }
    CloseSoundData(soundData);
    return 0;
}
