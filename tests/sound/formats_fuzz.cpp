// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: any bytes through the one way in (our AIFF reader, libsndfile, FFmpeg)
// and reads of what opened, from a real file descriptor; odd-sized inputs also lose their
// second half after opening, as a file cut short while it is read does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/aiff.h"
#include "sound/sound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (SetSoundDiagnostics(nullptr), true);
    (void)silenced;
    const int fd = memfd_create("sound", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    SoundFile file;
    std::string reason;
    const SoundResult opened = file.Open(path, &reason);
    const bool shrinks = size % 2 == 1;
    if (shrinks && ftruncate(fd, static_cast<off_t>(size / 2)) != 0) std::abort();
    close(fd);  // the readers hold descriptors of their own
    if (opened != SoundResult::kOk) {
        if (reason.empty() || file.IsOpen()) std::abort();  // a refusal says why and opens nothing
        return 0;
    }
    const SoundInfo& info = file.Info();
    if (info.channels < 1 || info.channels > kMaxChannels || info.rate <= 0 || info.heldFrames > info.declaredFrames ||
        SampleBitsText(info).empty())
        std::abort();

    // The start, the frames around the end, the middle again (back, as a seek does) and the
    // start once more: the arrays stay small whatever the file claims.
    const uint32_t frames = info.heldFrames;
    const uint32_t tail = frames > 64 ? frames - 64 : 0;
    const uint32_t reads[][2] = {{0, 2048}, {tail, 128}, {frames / 2, 512}, {0, 300}};
    std::vector<int16_t> arrays[kMaxChannels];
    int16_t* to[kMaxChannels] = {};
    for (const auto& [first, count] : reads) {
        for (int c = 0; c < info.channels; ++c) {
            arrays[c].assign(count, 0x5A5A);
            to[c] = arrays[c].data();
        }
        const SoundResult result = file.Read(first, count, to);
        if (result != SoundResult::kOk && file.ErrorText(result).empty()) std::abort();
        // Past what the file holds, every sample is silence.
        for (int c = 0; c < info.channels; ++c)
            for (uint32_t i = 0; i < count; ++i)
                if (first + i >= frames && arrays[c][i] != 0) std::abort();
    }
    return 0;
}
