// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sound buffers for the engine tests, and the whole-buffer conversions with the work
// spread the way a test wants.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "convert/classic.h"
#include "convert/driver.h"
#include "convert/pitch_stage.h"
#include "convert/runner.h"
#include "convert/speed_stage.h"
#include "reference_convert.h"
#include "sound/sound_buffer.h"

using namespace veltrano::engine;

// The inverse of ChannelsOf: one buffer channel for each inner vector, at a fixed 44100 Hz. The
// copy runs by the vector's own length, not by frames, so no channel may hold more than frames
// samples.
inline OwnedSound SoundOf(const reference::Channels& channels, uint32_t frames) {
    OwnedSound sound;
    AllocSoundBuffer(static_cast<int16_t>(channels.size()), 44100, frames, sound);
    for (size_t c = 0; c < channels.size(); ++c) std::copy(channels[c].begin(), channels[c].end(), sound.samples[c]);
    return sound;
}

// Copies the samples out, so the result outlives the buffer and can be compared with ==.
inline reference::Channels ChannelsOf(const SoundBuffer& sound) {
    reference::Channels out;
    for (int c = 0; c < sound.channels; ++c) out.emplace_back(sound.samples[c], sound.samples[c] + sound.frames);
    return out;
}

inline OwnedSound MonoConstant(int16_t value, uint32_t frames) {
    return SoundOf({std::vector<int16_t>(frames, value)}, frames);
}

// Fills the chain's pitch step and leaves speed empty. The tuning is used twice: its kernels build
// the conversion, and the whole of it steers the run.
inline void TunedPitch(const SoundBuffer& in, SoundBuffer& out, float factor, uint32_t n,
                       const ProgressReceiver& progress, const Tuning& tuning) {
    ConvertWhole(ClassicConversion(in.channels, in.frames, ConversionChain{ConversionStep{factor, n}, {}}, tuning.kernels),
                 in, out, progress, tuning);
}

// The mirror of TunedPitch: the empty braces come first, so the step lands in the chain's speed
// place.
inline void TunedSpeed(const SoundBuffer& in, SoundBuffer& out, float factor, uint32_t n,
                       const ProgressReceiver& progress, const Tuning& tuning) {
    ConvertWhole(ClassicConversion(in.channels, in.frames, ConversionChain{{}, ConversionStep{factor, n}}, tuning.kernels),
                 in, out, progress, tuning);
}
