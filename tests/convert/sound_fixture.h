#pragma once
// Sound buffers for the engine tests, released on scope exit.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "reference_convert.h"
#include "sound/sound_buffer.h"

struct OwnedSound {
    SoundBuffer buffer;

    OwnedSound() = default;
    explicit OwnedSound(const reference::Channels& channels, uint32_t frames) {
        AllocSoundBuffer(static_cast<int16_t>(channels.size()), 44100, frames, buffer);
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy(channels[c].begin(), channels[c].end(), buffer.samples[c]);
    }
    OwnedSound(const OwnedSound&) = delete;
    OwnedSound& operator=(const OwnedSound&) = delete;
    ~OwnedSound() { FreeSoundBuffer(buffer); }

    reference::Channels Channels() const {
        reference::Channels out;
        for (int c = 0; c < buffer.channels; ++c)
            out.emplace_back(buffer.samples[c], buffer.samples[c] + buffer.frames);
        return out;
    }
};

inline OwnedSound MonoConstant(int16_t value, uint32_t frames) {
    return OwnedSound({std::vector<int16_t>(frames, value)}, frames);
}
