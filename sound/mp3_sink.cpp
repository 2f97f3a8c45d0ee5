// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/mp3_sink.h"

#include <lame.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sound/sink_resampler.h"
#include "sound/sound_source.h"

namespace {

// Text as LAME's ID3 functions take it: UTF-16 with its byte-order mark, and a closing zero.
std::vector<unsigned short> Utf16(const std::string& text) {
    std::vector<unsigned short> units = {0xFEFF};
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        // The lead byte tells how many continuation bytes follow; -1 marks a stray continuation
        // byte (0x80 to 0xBF), which becomes U+FFFD.
        const int follow = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
        // The mask drops the length bits. For E2 82 AC, `follow` is 2 and the lead leaves 0x02;
        // the loop then makes 0x82 and 0x20AC.
        uint32_t code = follow < 0 ? 0xFFFD : lead & (0x7F >> follow);
        for (int k = 0; k < follow; ++k, ++i) {
            // A sequence cut short becomes one U+FFFD. The byte that broke it is not consumed, so
            // it is decoded next as a lead of its own.
            if (i >= text.size() || (text[i] & 0xC0) != 0x80) {
                code = 0xFFFD;
                break;
            }
            code = code << 6 | (text[i] & 0x3F);
        }
        // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D
        // and 0xDE00.
        if (code >= 0x10000 && code < 0x110000) {
            code -= 0x10000;
            units.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
            units.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<unsigned short>(code > 0xFFFF ? 0xFFFD : code));
        }
    }
    units.push_back(0);
    return units;
}

// Encodes one sound to an MP3 file through LAME. Begin opens the output, sets up the encoder and
// writes any ID3v2 tag; Write feeds samples, directly or through the resampler; Finish drains
// both, fills in the LAME tag and commits. A non-null `lame_` means a sound is open. An encoding
// or output error in Write stays in `failure_`, so that Finish abandons the file instead of
// committing it.
class Mp3Sink : public EncoderSink {
public:
    ~Mp3Sink() override { Abandon(); }

    SoundResult Begin(const char* path, uint16_t channels, int32_t rate, uint32_t /*frames*/,
                      FileIdentity keep) override {
        // A sink may be begun again before Finish; the earlier encoder is closed here, or its
        // handle would be lost.
        Abandon();
        StartSound();
        if (!path || channels < 1 || channels > kMaxChannels || rate <= 0) return SoundResult::kBadBuffer;
        // Checked before output_.Create, so a sound with too many channels never gets as far as
        // the file.
        if (channels > 2) {
            words_ = "an MP3 file holds at most 2 channels; this sound has " + std::to_string(channels);
            return SoundResult::kTooManyChannelsForType;
        }
        if (const SoundResult refused = output_.Create(path, keep); refused != SoundResult::kOk) return refused;
        channels_ = channels;
        const int32_t encoded = EncodedRate(OutputType::kMp3, rate);
        lame_ = lame_init();
        if (!lame_) {
            Abandon();
            return SoundResult::kNoMemory;
        }
        // As FFmpeg's libmp3lame sets LAME for "-q:a 2", and LAME's own "-V 2": the sound's
        // rate kept (LAME would lower it for low qualities), joint stereo; the ID3 tag is
        // written here, before the sound.
        lame_set_num_channels(lame_, channels);
        // Input and output rates are set equal so LAME does no resampling itself; where `encoded`
        // differs from `rate`, ResampleTo below deals with it.
        lame_set_in_samplerate(lame_, encoded);
        lame_set_out_samplerate(lame_, encoded);
        lame_set_mode(lame_, channels == 2 ? JOINT_STEREO : MONO);
        lame_set_VBR(lame_, vbr_default);
        lame_set_VBR_quality(lame_, 2);
        lame_set_bWriteVbrTag(lame_, 1);
        lame_set_write_id3tag_automatic(lame_, 0);
        const bool tagged = SetId3Tags();
        // Takes up the settings made above, so they must all come before it.
        if (lame_init_params(lame_) < 0) {
            words_ = "LAME refuses " + std::to_string(channels) + " channels at " + std::to_string(encoded) + " Hz";
            Abandon();
            return SoundResult::kNotEncodable;
        }
        // The ID3v2 tag first, the LAME tag's frame after it.
        tagBytes_ = 0;
        if (tagged) {
            // With no buffer the call only returns the size needed; the second call fills the
            // buffer.
            std::vector<unsigned char> id3(lame_get_id3v2_tag(lame_, nullptr, 0));
            tagBytes_ = lame_get_id3v2_tag(lame_, id3.data(), id3.size());
            if (const SoundResult failed = output_.Write(id3.data(), tagBytes_); failed != SoundResult::kOk) {
                Abandon();
                return failed;
            }
        }
        if (const SoundResult refused = ResampleTo(rate, encoded, channels); refused != SoundResult::kOk) {
            Abandon();
            return refused;
        }
        return SoundResult::kOk;
    }

    SoundResult Write(uint64_t first, uint32_t count, const int16_t* const* from) override {
        if (!lame_) return SystemResult(EBADF);
        if (const SoundResult refused = InOrder(first); refused != SoundResult::kOk) return refused;
        if (resampler_.Active()) {
            if (const SoundResult failed = resampler_.Push(from, 0, count, EncodeFloats(), &words_);
                failed != SoundResult::kOk)
                return failure_ = failed;
        } else {
            // Blocks keep the frame count well within int and `mp3_` at no more than 48160 bytes.
            // A count of 70000 goes as 32768, 32768 and 4464.
            constexpr uint32_t kBlockFrames = 1u << 15;
            for (uint32_t done = 0; done < count;) {
                const int frames = static_cast<int>(std::min(kBlockFrames, count - done));
                const int16_t* left = from[0] + done;
                const int16_t* right = channels_ == 2 ? from[1] + done : left;  // LAME reads one for mono
                Reserve(frames);
                const int made = lame_encode_buffer(lame_, left, right, frames, mp3_.data(), static_cast<int>(mp3_.size()));
                if (const SoundResult failed = Put(made); failed != SoundResult::kOk) return failure_ = failed;
                done += static_cast<uint32_t>(frames);
            }
        }
        // Advanced only once all `count` frames have been taken.
        next_ += count;
        return SoundResult::kOk;
    }

    SoundResult Finish() override {
        if (!lame_) return SystemResult(EBADF);
        // The resampler comes first: the frames it still holds must pass through LAME before LAME
        // itself is flushed.
        if (failure_ == SoundResult::kOk && resampler_.Active())
            failure_ = resampler_.Flush(EncodeFloats(), &words_);
        if (failure_ == SoundResult::kOk) {
            // Zero frames still leaves 7200 bytes, the room lame_encode_flush needs.
            Reserve(0);
            failure_ = Put(lame_encode_flush(lame_, mp3_.data(), static_cast<int>(mp3_.size())));
        }
        // LAME left room for its tag at the start of the stream; now that it has seen the
        // whole sound it gives the tag, with the delay and padding a reader takes off.
        if (failure_ == SoundResult::kOk) {
            const size_t size = lame_get_lametag_frame(lame_, nullptr, 0);
            std::vector<unsigned char> tag(size);
            if (size == 0 || lame_get_lametag_frame(lame_, tag.data(), tag.size()) != size) {
                words_ = "LAME gave no LAME tag";
                failure_ = SoundResult::kNotEncodable;
            } else {
                // LAME's stream starts right after the ID3v2 tag, so its reserved frame is at
                // `tagBytes_`, or at 0 when there are no tags.
                failure_ = output_.WriteAt(tagBytes_, tag.data(), tag.size());
            }
        }
        if (failure_ != SoundResult::kOk) {
            // Copied first, so the result does not depend on what Abandon does to the sink's
            // state.
            const SoundResult failure = failure_;
            Abandon();
            return failure;
        }
        lame_close(lame_);
        // Cleared so that a later Write or Finish returns EBADF and the destructor does not close
        // the encoder twice.
        lame_ = nullptr;
        resampler_.Drop();
        return output_.Commit();
    }

private:
    // ID3v2 frames for the tags given; false when there are none.
    bool SetId3Tags() {
        const std::pair<const char*, const std::string*> frames[] = {
            {"TIT2", &tags_.title}, {"TPE1", &tags_.artist}, {"TALB", &tags_.album},
            {"TRCK", &tags_.track}, {"TYER", &tags_.date},   {"TCON", &tags_.genre}};
        bool any = !tags_.comment.empty();
        for (const auto& [id, text] : frames) any = any || !text->empty();
        // Returning before any id3tag call makes Begin skip the tag and leave `tagBytes_` at 0.
        if (!any) return false;
        id3tag_init(lame_);
        id3tag_add_v2(lame_);
        id3tag_v2_only(lame_);
        // Each Utf16 temporary lives until its call has returned, so the pointer from data() holds
        // for that long.
        for (const auto& [id, text] : frames)
            if (!text->empty()) id3tag_set_textinfo_utf16(lame_, id, Utf16(*text).data());
        if (!tags_.comment.empty())
            id3tag_set_comment_utf16(lame_, "eng", Utf16("").data(), Utf16(tags_.comment).data());
        return true;
    }

    // Room for what LAME makes of `frames` frames at most: 1.25 times a sample's worth and
    // 7200 bytes, as lame.h asks.
    void Reserve(int frames) { mp3_.resize(size_t(frames) * 5 / 4 + 7200); }

    // The bytes LAME made (or its failure) into the file.
    SoundResult Put(int made) {
        // LAME returns -2 when it runs out of memory; other negative values are reported with
        // their number. Zero is no error: LAME may hold samples back until it has enough for a
        // frame.
        if (made == -2) return SoundResult::kNoMemory;
        if (made < 0) {
            words_ = "LAME failed (" + std::to_string(made) + ")";
            return SoundResult::kNotEncodable;
        }
        return output_.Write(mp3_.data(), static_cast<size_t>(made));
    }

    // The callback the resampler hands its interleaved floats to. It captures `this`, so it must
    // not outlive the sink.
    SinkResampler::Out EncodeFloats() {
        return [this](const float* frames, size_t count) {
            left_.resize(count);
            right_.resize(count);
            for (size_t i = 0; i < count; ++i) {
                left_[i] = frames[i * channels_];
                // The last channel of the frame: in stereo, frame 3 reads items 6 and 7; in mono
                // both sides read the same item.
                right_[i] = frames[i * channels_ + channels_ - 1];
            }
            Reserve(static_cast<int>(count));
            return Put(lame_encode_buffer_ieee_float(lame_, left_.data(), right_.data(), static_cast<int>(count),
                                                     mp3_.data(), static_cast<int>(mp3_.size())));
        };
    }

    // Can be called repeatedly, and before any Begin, since a null `lame_` is skipped.
    void Abandon() {
        if (lame_) lame_close(lame_);
        lame_ = nullptr;
        AbandonOutput();
    }

    lame_t lame_ = nullptr;
    size_t tagBytes_ = 0;  // of the ID3v2 tag before the sound
    // Scratch for LAME's output, resized before each encoding call and overwritten by it.
    std::vector<unsigned char> mp3_;
    std::vector<float> left_, right_;
};

}  // namespace

std::unique_ptr<SoundSink> MakeMp3Sink() { return std::make_unique<Mp3Sink>(); }
