// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sink_resampler.h"

#include <algorithm>

// Brings a sound to a rate its encoder takes, and words what went wrong. EncodedRate picks the
// target, EncoderSink::ResampleTo sets up the filter only where that differs from the sound's
// rate, and Push and Flush then both work through Run. The filter's state lives in soxr_ from
// Create to Drop, so Create comes before the first Push, and Flush after the last. For example,
// 44100 Hz becomes 48000 for Opus but stays 44100 for MP3.
int32_t EncodedRate(OutputType type, int32_t rate) {
    static constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
    static constexpr int32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    auto pick = [rate](const auto& rates) {
        for (const int32_t r : rates)
            if (r >= rate) return r;
        return int32_t{48000};
    };
    if (type == OutputType::kOpus) return pick(kOpusRates);
    if (type == OutputType::kMp3) return pick(kMp3Rates);
    return rate;
}

std::string SinkResampler::Create(int32_t from, int32_t to, int channels) {
    Drop();
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(from, to, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    channels_ = channels;
    if (!error) return {};
    // Leaves soxr_ null after a failure, so Active() is false and Run refuses.
    Drop();
    return error;
}

void SinkResampler::Drop() {
    if (soxr_) soxr_delete(soxr_);
    soxr_ = nullptr;
}

SoundResult SinkResampler::Push(const int16_t* const* from, uint32_t first, uint32_t count, const Out& out,
                                std::string* words) {
    // Bounds in_ however long the sound is: six channels need at most 196608 floats.
    constexpr uint32_t kBlockFrames = 1u << 15;
    for (uint32_t done = 0; done < count;) {
        const uint32_t frames = std::min(kBlockFrames, count - done);
        in_.resize(size_t{frames} * channels_);
        for (int c = 0; c < channels_; ++c) {
            const int16_t* samples = from[c] + first + done;
            // Frame i of channel c lands at i * channels_ + c: in stereo, frame 3 of channel 1
            // goes to index 7. Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under
            // 1.
            for (uint32_t i = 0; i < frames; ++i)
                in_[size_t{i} * channels_ + c] = static_cast<float>(samples[i] / 32768.0);
        }
        if (const SoundResult failed = Run(frames, out, words); failed != SoundResult::kOk) return failed;
        done += frames;
    }
    return SoundResult::kOk;
}

SoundResult SinkResampler::Flush(const Out& out, std::string* words) { return Run(0, out, words); }

SoundResult SinkResampler::Run(size_t frames, const Out& out, std::string* words) {
    if (!soxr_) return SoundResult::kNotEncodable;
    // Push never passes zero frames, so zero can stand for the end of the input, which libsoxr is
    // told by a null pointer.
    const bool flushing = frames == 0;
    // A full block of 32768 frames gets room for 69632, a flush for 16384. Too little room costs
    // only another turn of the loop.
    const size_t room = std::max<size_t>(2 * frames + 4096, 1u << 14);
    out_.resize(room * channels_);
    size_t taken = 0;
    for (;;) {
        size_t used = 0, made = 0;
        const soxr_error_t error = soxr_process(soxr_, flushing ? nullptr : in_.data() + taken * channels_,
                                                frames - taken, &used, out_.data(), room, &made);
        if (error) {
            if (words) *words = error;
            return SoundResult::kNotEncodable;
        }
        taken += used;
        if (made > 0)
            if (const SoundResult failed = out(out_.data(), made); failed != SoundResult::kOk) return failed;
        // A full out_ may mean more is waiting, so input that is used up ends the loop only with
        // room to spare. A flush goes on until nothing comes out.
        if (flushing ? made == 0 : (taken >= frames && made < room)) return SoundResult::kOk;
    }
}

SoundResult EncoderSink::ResampleTo(int32_t rate, int32_t encoded, int channels) {
    if (encoded == rate) return SoundResult::kOk;
    words_ = resampler_.Create(rate, encoded, channels);
    return words_.empty() ? SoundResult::kOk : SoundResult::kNotEncodable;
}

std::string EncoderSink::ErrorText(SoundResult result) const {
    // Here the kept words replace the standard text; for kNotEncodable they follow it.
    if (result == SoundResult::kTooManyChannelsForType && !words_.empty()) return words_;
    std::string text = ResultText(result);
    if (result == SoundResult::kNotEncodable && !words_.empty()) text += ": " + words_;
    if (result == SoundResult::kLinkNotFollowed && !output_.RefusedLink().empty())
        text += ": " + output_.RefusedLink();
    return text;
}
