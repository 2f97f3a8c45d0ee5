// The writers: our AIFF writer as it is, and libsndfile's encoders, each on a descriptor of a
// ReplacingFile.
#include "sound/sound_sink.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sound/aiff.h"
#include "sound/interleave.h"
#include "sound/sound_source.h"

namespace {

struct TypeName {
    const char* extension;
    OutputType type;
};
// The first extension of a type is its usual one.
constexpr TypeName kExtensions[] = {
    {"aiff", OutputType::kAiff}, {"aif", OutputType::kAiff}, {"aifc", OutputType::kAiff},
    {"wav", OutputType::kWav},   {"flac", OutputType::kFlac}, {"ogg", OutputType::kOgg},
    {"opus", OutputType::kOpus}, {"mp3", OutputType::kMp3},
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- AIFF: the program's own writer ---------------------------------------------------

class AiffSink : public SoundSink {
public:
    int Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames, FileIdentity keep) override {
        return writer_.Begin(path, channels, rate, frames, keep);
    }
    int Write(uint64_t first, uint32_t count, const int16_t* const* from) override {
        return writer_.Write(first, count, from);
    }
    int Finish() override { return writer_.Finish(); }
    std::string ErrorText(int code) const override { return writer_.ErrorText(code); }
    bool TakesAnyOrder() const override { return true; }

private:
    AiffFileWriter writer_;
};

// ---- the others: libsndfile -------------------------------------------------------------

int SndfileFormat(OutputType type) {
    switch (type) {
        case OutputType::kWav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case OutputType::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case OutputType::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case OutputType::kOpus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case OutputType::kMp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        case OutputType::kAiff: break;
    }
    return 0;
}

// The rate the encoder is given: the sound's own where the format takes it. Opus encodes at
// five rates only and MP3 at nine; a sound at another rate is resampled to the next higher
// one of them (48 kHz above those).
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

class SndfileSink : public SoundSink {
public:
    explicit SndfileSink(OutputType type) : type_(type) {}
    ~SndfileSink() override { Abandon(); }

    int Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames, FileIdentity keep) override {
        Abandon();
        words_.clear();
        failure_ = 0;
        next_ = 0;
        if (!path || channels < 1 || channels > kMaxChannels || rate <= 0) return kAiffBadBuffer;
        // WAV's sizes are 32 bits, as AIFF's; the encoders' formats have no such bound.
        if (type_ == OutputType::kWav && uint64_t{frames} * channels * 2 + 44 > UINT32_MAX) return kAiffBadBuffer;
        if (type_ == OutputType::kMp3 && channels > 2) {
            words_ = "an MP3 file holds at most 2 channels; this sound has " + std::to_string(channels);
            return kSoundTooManyChannelsForType;
        }
        if (const int refused = output_.Create(path, keep)) return refused;
        channels_ = channels;
        SF_INFO info{};
        info.samplerate = EncodedRate(type_, rate);
        info.channels = channels;
        info.format = SndfileFormat(type_);
        file_ = sf_open_fd(output_.Descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (!file_) {
            words_ = sf_strerror(nullptr);
            Abandon();
            return kSoundNotEncodable;
        }
        Configure();
        if (info.samplerate != rate) {
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            resampler_ = soxr_create(rate, info.samplerate, channels, &error, &io, &quality, nullptr);
            if (error) {
                words_ = error;
                Abandon();
                return kSoundNotEncodable;
            }
        }
        return 0;
    }

    int Write(uint64_t first, uint32_t count, const int16_t* const* from) override {
        if (!file_) return EBADF;
        if (failure_) return failure_;
        if (first != next_) return failure_ = kSoundOutOfOrder;
        constexpr uint32_t kBlockFrames = 1u << 15;
        shorts_.resize(size_t{kBlockFrames} * channels_);
        for (uint32_t done = 0; done < count;) {
            const uint32_t frames = std::min(kBlockFrames, count - done);
            // Host order: libsndfile takes native shorts.
            Interleave16(from, done, channels_, frames, SampleOrder::kLittleEndian,
                         reinterpret_cast<unsigned char*>(shorts_.data()));
            if (const int failed = resampler_ ? Resample(frames) : Put(shorts_.data(), frames)) return failed;
            done += frames;
        }
        next_ += count;
        // The samples' size: an encoder writes less, and only the pace matters.
        output_.Wrote(uint64_t{count} * channels_ * 2);
        return 0;
    }

    int Finish() override {
        if (!file_) return EBADF;
        if (!failure_ && resampler_) Resample(0);  // what the resampler still holds
        if (failure_) {
            const int failure = failure_;
            Abandon();
            return failure;
        }
        errno = 0;
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != SF_ERR_NO_ERROR) {
            const int code = SystemError(closed);
            words_ = sf_error_number(closed);
            Abandon();
            return code;
        }
        DropResampler();
        return output_.Commit();
    }

    std::string ErrorText(int code) const override {
        std::string text = AiffErrorText(code);
        if (code == kSoundTooManyChannelsForType && !words_.empty()) return words_;
        if (code == kSoundNotEncodable && !words_.empty()) text += ": " + words_;
        if (code == kAiffLinkNotFollowed && !output_.RefusedLink().empty()) text += ": " + output_.RefusedLink();
        return text;
    }

    bool TakesAnyOrder() const override { return false; }

private:
    // Quality for the lossy encoders; libsndfile's defaults are a 128 kbit/s MP3 and a
    // middling Vorbis.
    void Configure() {
        if (type_ == OutputType::kMp3) {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        }
        double level = -1;
        if (type_ == OutputType::kMp3) level = 0.2;   // LAME's V2, about 190 kbit/s
        if (type_ == OutputType::kOgg) level = 0.4;   // Vorbis quality 6, about 190 kbit/s
        if (type_ == OutputType::kOpus) level = 0.5;  // about 128 kbit/s for stereo
        if (level >= 0) sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }

    int Put(const short* samples, uint32_t frames) {
        errno = 0;
        if (sf_writef_short(file_, samples, frames) == static_cast<sf_count_t>(frames)) return 0;
        words_ = sf_strerror(file_);
        return failure_ = SystemError(sf_error(file_));
    }

    int Resample(uint32_t frames) {
        floats_.resize(size_t{frames} * channels_);
        for (size_t i = 0; i < floats_.size(); ++i) floats_[i] = static_cast<float>(shorts_[i] / 32768.0);
        const size_t room = std::max<size_t>(2 * frames + 4096, 1u << 14);
        resampled_.resize(room * channels_);
        size_t taken = 0;
        for (;;) {
            size_t used = 0, made = 0;
            const bool flushing = frames == 0;
            const soxr_error_t error = soxr_process(resampler_, flushing ? nullptr : floats_.data() + taken * channels_,
                                                    frames - taken, &used, resampled_.data(), room, &made);
            if (error) {
                words_ = error;
                return failure_ = kSoundNotEncodable;
            }
            taken += used;
            if (made > 0) {
                errno = 0;
                if (sf_writef_float(file_, resampled_.data(), static_cast<sf_count_t>(made)) !=
                    static_cast<sf_count_t>(made)) {
                    words_ = sf_strerror(file_);
                    return failure_ = SystemError(sf_error(file_));
                }
            }
            if (flushing ? made == 0 : (taken >= frames && made < room)) return 0;
        }
    }

    // A failed write of the disk's: its errno, worded as every other write failure is.
    static int SystemError(int sndfileError) {
        return sndfileError == SF_ERR_SYSTEM && errno > 0 ? errno : kSoundNotEncodable;
    }

    void DropResampler() {
        if (resampler_) soxr_delete(resampler_);
        resampler_ = nullptr;
    }

    void Abandon() {
        if (file_) sf_close(file_);
        file_ = nullptr;
        DropResampler();
        output_.Abandon();
    }

    OutputType type_;
    ReplacingFile output_;
    SNDFILE* file_ = nullptr;
    soxr_t resampler_ = nullptr;
    int channels_ = 0;
    uint64_t next_ = 0;  // the first frame not yet written
    int failure_ = 0;
    std::string words_;  // the library's words for the last failure
    std::vector<short> shorts_;
    std::vector<float> floats_, resampled_;
};

}  // namespace

std::optional<OutputType> OutputTypeOfExtension(const std::string& extension) {
    const std::string wanted = Lower(extension.size() > 0 && extension[0] == '.' ? extension.substr(1) : extension);
    for (const TypeName& t : kExtensions)
        if (wanted == t.extension) return t.type;
    return std::nullopt;
}

std::string NameExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return {};
    return path.substr(dot);
}

std::optional<OutputType> OutputTypeOf(const std::string& path) {
    const std::string extension = NameExtension(path);
    if (extension.empty()) return OutputType::kAiff;
    return OutputTypeOfExtension(extension);
}

const char* ExtensionOf(OutputType type) {
    switch (type) {
        case OutputType::kAiff: return ".aiff";
        case OutputType::kWav: return ".wav";
        case OutputType::kFlac: return ".flac";
        case OutputType::kOgg: return ".ogg";
        case OutputType::kOpus: return ".opus";
        case OutputType::kMp3: return ".mp3";
    }
    return "";
}

std::string UnknownTypeText(const std::string& path) {
    std::string known;
    for (const TypeName& t : kExtensions) known += std::string(known.empty() ? "." : ", .") + t.extension;
    return "no known type of sound file has the extension " + NameExtension(path) + "; the types written are " +
           known;
}

std::unique_ptr<SoundSink> MakeSoundSink(OutputType type) {
    if (type == OutputType::kAiff) return std::make_unique<AiffSink>();
    return std::make_unique<SndfileSink>(type);
}

int WriteSound(const char* path, OutputType type, const SoundBuffer& buffer, FileIdentity keep,
               std::string* errorText, const WrittenFrames& afterPiece) {
    if (type == OutputType::kAiff && !afterPiece) return WriteAiff(path, buffer, keep, errorText);
    for (int c = 0; c < buffer.channels && c < kMaxChannels; ++c) {
        if (buffer.samples[c]) continue;
        if (errorText) *errorText = AiffErrorText(kAiffBadBuffer);
        return kAiffBadBuffer;
    }
    const std::unique_ptr<SoundSink> sink = MakeSoundSink(type);
    int result = sink->Begin(path, buffer.channels, buffer.rate, buffer.frames, keep);
    // Pieces small enough that a listener hears from the write often.
    const uint32_t piece = afterPiece ? 1u << 20 : std::max<uint32_t>(buffer.frames, 1);
    for (uint32_t first = 0; result == 0 && first < buffer.frames;) {
        const uint32_t count = std::min(piece, buffer.frames - first);
        const int16_t* from[kMaxChannels] = {};
        for (int c = 0; c < buffer.channels && c < kMaxChannels; ++c) from[c] = buffer.samples[c] + first;
        result = sink->Write(first, count, from);
        first += count;
        if (result == 0 && afterPiece) afterPiece(first);
    }
    if (result == 0) result = sink->Finish();
    if (result != 0 && errorText) *errorText = sink->ErrorText(result);
    return result;
}
