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

// The part of an encoder's writer that does not depend on its library: the file, the
// resampling to the encoded rate, the order of the writes and the first failure, kept.
class EncoderSink : public SoundSink {
public:
    std::string ErrorText(SoundResult result) const override;
    bool TakesAnyOrder() const override { return false; }

protected:
    // Forgets the last sound's failure and position.
    void StartSound() {
        words_.clear();
        failure_ = SoundResult::kOk;
        next_ = 0;
    }
    // Resampling from the sound's rate to the encoder's where they differ; kNotEncodable,
    // with libsoxr's words, when it cannot.
    SoundResult ResampleTo(int32_t rate, int32_t encoded, int channels);
    // kOk when frames from `first` on come in order and nothing failed before; else the
    // failure, kept.
    SoundResult InOrder(uint64_t first) {
        if (failure_ != SoundResult::kOk) return failure_;
        if (first != next_) return failure_ = SoundResult::kOutOfOrder;
        return SoundResult::kOk;
    }
    // Leaves no file and no filter behind; the library's own state is the writer's to end.
    void AbandonOutput() {
        resampler_.Drop();
        output_.Abandon();
    }

    ReplacingFile output_;
    SinkResampler resampler_;
    int channels_ = 0;
    uint64_t next_ = 0;  // the first frame not yet written
    SoundResult failure_ = SoundResult::kOk;
    std::string words_;  // what failed, where a library said more than a code
};
