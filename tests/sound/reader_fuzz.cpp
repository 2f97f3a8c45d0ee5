// libFuzzer target: any bytes through ReadAiffFile and LoadSoundRange.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sound/aiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (SetSoundDiagnostics(nullptr), true);
    (void)silenced;
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    std::vector<uint8_t> copy(data, data + size);
    FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    if (!stream) return 0;
    CommonChunk common{};
    SoundDataChunk soundData{};
    if (ReadAiffFile(stream, common, soundData) != 0) return 0;

    // The start of the sound and the frames around its declared end, which may
    // lie anywhere up to 2^32; the arrays stay small.
    const uint32_t frames = common.numSampleFrames;
    const uint32_t head = frames < 4096 ? frames + 3 : 4096;
    const uint32_t tailStart = frames > 64 ? frames - 64 : 0;
    const uint32_t tailEnd = frames < UINT32_MAX - 64 ? frames + 64 : UINT32_MAX;
    for (auto [start, end] : {std::pair<uint32_t, uint32_t>{0, head}, {tailStart, tailEnd}}) {
        SoundBuffer dest;
        if (LoadSoundRange(common, soundData, start, end, dest) == 0) {
            // Touch every sample, so arrays shorter than `frames` show under ASan.
            volatile int sum = 0;
            for (int c = 0; c < dest.channels; ++c)
                for (uint32_t i = 0; i < dest.frames; ++i) sum = sum + dest.samples[c][i];
            FreeSoundBuffer(dest);
        }
    }
    CloseSoundData(soundData);
    return 0;
}
