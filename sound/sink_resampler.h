// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the encoders' writers share: the rates their formats take, and libsoxr to reach them.
#include <soxr.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sound/sound_sink.h"

// The rate the encoder is given: the sound's own where the format takes it. Opus encodes at
// five rates only and MP3 at nine; a sound at another rate is resampled to the next higher
// one of them (48 kHz above those).
int32_t EncodedRate(OutputType type, int32_t rate);

// libsoxr at its high quality setting, from 16-bit frames one array per channel to
// interleaved floats in [-1, 1], each stretch handed on as it comes out.
class SinkResampler {
public:
    // Takes `count` interleaved frames; returns kOk or why the resampling ends.
    using Out = std::function<SoundResult(const float* frames, size_t count)>;

    SinkResampler() = default;
    SinkResampler(const SinkResampler&) = delete;
    SinkResampler& operator=(const SinkResampler&) = delete;
    ~SinkResampler() { Drop(); }

    // Empty, or libsoxr's words for why it cannot.
    std::string Create(int32_t from, int32_t to, int channels);
    bool Active() const { return soxr_ != nullptr; }
    void Drop();
    // Frames [first, first + count) of from[c]; what comes out goes to `out`. Returns kOk,
    // what `out` returned, or kNotEncodable with libsoxr's words in *words.
    SoundResult Push(const int16_t* const* from, uint32_t first, uint32_t count, const Out& out,
                     std::string* words);
    // What the filter still holds, at the end of the sound.
    SoundResult Flush(const Out& out, std::string* words);

private:
    SoundResult Run(size_t frames, const Out& out, std::string* words);

    soxr_t soxr_ = nullptr;
    int channels_ = 0;
    std::vector<float> in_, out_;
};
