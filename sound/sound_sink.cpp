// SPDX-License-Identifier: GPL-3.0-or-later
// The writers: our AIFF writer as it is, libsndfile's encoders and LAME, each writing into a
// ReplacingFile.
#include "sound/sound_sink.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sound/aiff.h"
#include "sound/channel_order.h"
#include "sound/interleave.h"
#include "sound/mp3_sink.h"
#include "sound/sink_resampler.h"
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
    SoundResult Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames,
                      FileIdentity keep) override {
        return writer_.Begin(path, channels, rate, frames, keep);
    }
    SoundResult Write(uint64_t first, uint32_t count, const int16_t* const* from) override {
        return writer_.Write(first, count, from);
    }
    SoundResult Finish() override { return writer_.Finish(); }
    std::string ErrorText(SoundResult result) const override { return writer_.ErrorText(result); }
    bool TakesAnyOrder() const override { return true; }
    std::optional<uint64_t> MostFrames(uint16_t channels) const override {
        return AiffFileWriter::MostFrames(channels);
    }

private:
    AiffFileWriter writer_;
};

// ---- WAV, FLAC, Ogg Vorbis, Opus: libsndfile ---------------------------------------------

int SndfileFormat(OutputType type) {
    switch (type) {
        case OutputType::kWav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case OutputType::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case OutputType::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case OutputType::kOpus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case OutputType::kMp3:
        case OutputType::kAiff: break;
    }
    return 0;
}

// libsndfile writes through these, so that every write of its goes through
// ReplacingFile::Write, which keeps the first failure: the library does not check every
// write, and the sink checks that failure after each call into it.
sf_count_t VirtualLength(void* file) {
    struct stat status;
    return fstat(static_cast<ReplacingFile*>(file)->Descriptor(), &status) == 0 ? status.st_size : -1;
}
sf_count_t VirtualSeek(sf_count_t offset, int whence, void* file) {
    return lseek(static_cast<ReplacingFile*>(file)->Descriptor(), offset, whence);
}
sf_count_t VirtualRead(void* to, sf_count_t bytes, void* file) {
    const ssize_t n = read(static_cast<ReplacingFile*>(file)->Descriptor(), to, static_cast<size_t>(bytes));
    return n < 0 ? 0 : n;
}
// Every write is reported done: libsndfile's own ways out of a failed write lose the reason
// and, when the Ogg Vorbis header fails, leak the encoder. Once one failed nothing more is
// written.
sf_count_t VirtualWrite(const void* from, sf_count_t bytes, void* file) {
    static_cast<ReplacingFile*>(file)->Write(from, static_cast<size_t>(bytes));
    return bytes;
}
sf_count_t VirtualTell(void* file) { return lseek(static_cast<ReplacingFile*>(file)->Descriptor(), 0, SEEK_CUR); }

class SndfileSink : public EncoderSink {
public:
    explicit SndfileSink(OutputType type) : type_(type) {}
    ~SndfileSink() override { Abandon(); }

    SoundResult Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames,
                      FileIdentity keep) override {
        Abandon();
        StartSound();
        if (!path || channels < 1 || channels > kMaxChannels || rate <= 0) return SoundResult::kBadBuffer;
        if (const std::optional<uint64_t> most = MostFrames(channels); most && frames > *most)
            return SoundResult::kBadBuffer;
        if (const SoundResult refused = output_.Create(path, keep); refused != SoundResult::kOk) return refused;
        channels_ = channels;
        SF_INFO info{};
        info.samplerate = EncodedRate(type_, rate);
        info.channels = channels;
        info.format = SndfileFormat(type_);
        // More than two channels in WAV say which speaker each is for, in WAVE_FORMAT_EXTENSIBLE.
        if (type_ == OutputType::kWav && channels > 2) info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        SF_VIRTUAL_IO io{VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, &output_);
        if (!file_) {
            words_ = sf_strerror(nullptr);
            Abandon();
            return SoundResult::kNotEncodable;
        }
        if (const SoundResult failed = output_.WriteFailure(); failed != SoundResult::kOk) {  // the header
            Abandon();
            return failed;
        }
        Configure();
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) SetSpeakers(channels);
        if (type_ == OutputType::kOgg || type_ == OutputType::kOpus) vorbisOrder_ = WavOrderFromVorbis(channels);
        // Before the first frame: the header that holds them is written with it.
        const std::pair<int, const std::string*> fields[] = {
            {SF_STR_TITLE, &tags_.title},        {SF_STR_ARTIST, &tags_.artist}, {SF_STR_ALBUM, &tags_.album},
            {SF_STR_TRACKNUMBER, &tags_.track}, {SF_STR_DATE, &tags_.date},     {SF_STR_GENRE, &tags_.genre},
            {SF_STR_COMMENT, &tags_.comment}};
        for (const auto& [field, text] : fields)
            if (!text->empty()) sf_set_string(file_, field, text->c_str());
        if (const SoundResult refused = ResampleTo(rate, info.samplerate, channels); refused != SoundResult::kOk) {
            Abandon();
            return refused;
        }
        return SoundResult::kOk;
    }

    SoundResult Write(uint64_t first, uint32_t count, const int16_t* const* channels) override {
        if (!file_) return SystemResult(EBADF);
        if (const SoundResult refused = InOrder(first); refused != SoundResult::kOk) return refused;
        const int16_t* reordered[kMaxChannels] = {};
        if (vorbisOrder_)
            for (int c = 0; c < channels_; ++c) reordered[vorbisOrder_[c]] = channels[c];
        const int16_t* const* from = vorbisOrder_ ? reordered : channels;
        if (resampler_.Active()) {
            if (const SoundResult failed = resampler_.Push(from, 0, count, PutFloats(), &words_);
                failed != SoundResult::kOk)
                return failure_ = failed;
        } else {
            constexpr uint32_t kBlockFrames = 1u << 15;
            shorts_.resize(size_t{kBlockFrames} * channels_);
            for (uint32_t done = 0; done < count;) {
                const uint32_t frames = std::min(kBlockFrames, count - done);
                // Host order: libsndfile takes native shorts.
                Interleave16(from, done, channels_, frames, SampleOrder::kLittleEndian,
                             reinterpret_cast<unsigned char*>(shorts_.data()));
                errno = 0;
                if (sf_writef_short(file_, shorts_.data(), frames) != static_cast<sf_count_t>(frames))
                    return Failed();
                if (output_.WriteFailure() != SoundResult::kOk) return failure_ = output_.WriteFailure();
                done += frames;
            }
        }
        next_ += count;
        return SoundResult::kOk;
    }

    SoundResult Finish() override {
        if (!file_) return SystemResult(EBADF);
        // What the filter still holds.
        if (failure_ == SoundResult::kOk && resampler_.Active()) failure_ = resampler_.Flush(PutFloats(), &words_);
        if (failure_ != SoundResult::kOk) {
            const SoundResult failure = failure_;
            Abandon();
            return failure;
        }
        errno = 0;
        const int closed = sf_close(file_);
        file_ = nullptr;
        // The last writes happen in sf_close: the disk's reason first, then the library's.
        SoundResult failure = output_.WriteFailure();
        if (failure == SoundResult::kOk && closed != SF_ERR_NO_ERROR) {
            failure = ResultOfSndfile(closed);
            words_ = sf_error_number(closed);
        }
        if (failure != SoundResult::kOk) {
            Abandon();
            return failure;
        }
        resampler_.Drop();
        return output_.Commit();
    }

    // WAV's sizes are 32 bits, as AIFF's, past 44 bytes of header; the encoders' formats
    // have no such bound.
    std::optional<uint64_t> MostFrames(uint16_t channels) const override {
        if (type_ != OutputType::kWav) return std::nullopt;
        return (uint64_t{UINT32_MAX} - 44) / (uint64_t{std::max<uint16_t>(channels, 1)} * 2);
    }

private:
    // The speakers of WAV's order of channels: stereo, its centre, quadraphony, 5.0 and 5.1.
    void SetSpeakers(int channels) {
        static const int kSpeakers[][6] = {
            {}, {}, {},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
             SF_CHANNEL_MAP_REAR_RIGHT},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
             SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}};
        int speakers[6];
        std::copy(kSpeakers[channels], kSpeakers[channels] + channels, speakers);
        sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, speakers, static_cast<int>(sizeof(int)) * channels);
    }

    // Quality for the lossy encoders: libsndfile's default Vorbis is middling, and its
    // default Opus about 265 kbit/s for stereo.
    void Configure() {
        double level = -1;
        if (type_ == OutputType::kOgg) level = 0.4;  // Vorbis quality 6, about 190 kbit/s
        if (type_ == OutputType::kOpus) {
            // libsndfile sets (1 - level) x 250 + 6 kbit/s a channel, truncated: 64 makes
            // 128 for stereo, what Opus gives music transparently.
            constexpr double kBitsPerChannel = 64000;
            level = 1 - (kBitsPerChannel - 6000 + 0.5) / 250000;
        }
        if (level >= 0) sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }

    SinkResampler::Out PutFloats() {
        return [this](const float* frames, size_t count) {
            errno = 0;
            if (sf_writef_float(file_, frames, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
                return Failed();
            return failure_ = output_.WriteFailure();
        };
    }

    // What the library reports failed.
    SoundResult Failed() {
        words_ = sf_strerror(file_);
        return failure_ = ResultOfSndfile(sf_error(file_));
    }

    static SoundResult ResultOfSndfile(int sndfileError) {
        return sndfileError == SF_ERR_SYSTEM && errno > 0 ? SystemResult(errno) : SoundResult::kNotEncodable;
    }

    void Abandon() {
        if (file_) sf_close(file_);
        file_ = nullptr;
        AbandonOutput();
    }

    OutputType type_;
    SNDFILE* file_ = nullptr;
    const int* vorbisOrder_ = nullptr;  // where the type's order of channels is not WAV's
    std::vector<short> shorts_;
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
    if (type == OutputType::kMp3) return MakeMp3Sink();
    return std::make_unique<SndfileSink>(type);
}

SoundResult WriteSound(const char* path, OutputType type, const SoundBuffer& buffer, FileIdentity keep,
                       std::string* errorText, const WrittenFrames& afterPiece, const SoundTags& tags) {
    if (type == OutputType::kAiff && !afterPiece) return WriteAiff(path, buffer, keep, errorText);
    for (int c = 0; c < buffer.channels && c < kMaxChannels; ++c) {
        if (buffer.samples[c]) continue;
        if (errorText) *errorText = ResultText(SoundResult::kBadBuffer);
        return SoundResult::kBadBuffer;
    }
    const std::unique_ptr<SoundSink> sink = MakeSoundSink(type);
    sink->SetTags(tags);
    SoundResult result = sink->Begin(path, buffer.channels, buffer.rate, buffer.frames, keep);
    // Pieces small enough that a listener hears from the write often, and that one stopping
    // between pieces waits tens of milliseconds at most, even for the slowest encoder.
    const uint32_t piece = afterPiece ? 1u << 16 : std::max<uint32_t>(buffer.frames, 1);
    for (uint32_t first = 0; result == SoundResult::kOk && first < buffer.frames;) {
        const uint32_t count = std::min(piece, buffer.frames - first);
        const int16_t* from[kMaxChannels] = {};
        for (int c = 0; c < buffer.channels && c < kMaxChannels; ++c) from[c] = buffer.samples[c] + first;
        result = sink->Write(first, count, from);
        first += count;
        if (result == SoundResult::kOk && afterPiece) afterPiece(first);
    }
    if (result == SoundResult::kOk) result = sink->Finish();
    if (result != SoundResult::kOk && errorText) *errorText = sink->ErrorText(result);
    return result;
}
