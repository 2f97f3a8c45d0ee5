// SPDX-License-Identifier: GPL-3.0-or-later
// Files libsndfile reads: WAV, RF64, Wave64, AIFF of every encoding, CAF, FLAC, Ogg Vorbis,
// Opus, MP3 and more. Samples come out of libsndfile as 16-bit integers only where the
// file holds exactly those; everything else is read at full resolution and rounded here,
// since libsndfile's own conversion to 16 bits drops the low bits.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "sound/channel_order.h"
#include "sound/decoder_source.h"
#include "sound/mpeg_frames.h"

namespace {

// How samples are taken out of libsndfile.
enum class Take { kShort, kInt, kFloat, kDouble };

std::string FormatInfoName(int command, int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return {};
    return info.name;
}

std::string ContainerName(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "Wave64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG:
            return minor == SF_FORMAT_VORBIS ? "Ogg Vorbis" : minor == SF_FORMAT_OPUS ? "Opus" : "Ogg";
        case SF_FORMAT_MPEG:
            return minor == SF_FORMAT_MPEG_LAYER_III ? "MP3" : minor == SF_FORMAT_MPEG_LAYER_II ? "MP2" : "MP1";
        default: break;
    }
    // "AU (Sun/NeXT)" and the like: the short name.
    std::string name = FormatInfoName(SFC_GET_FORMAT_MAJOR, major);
    if (const size_t cut = name.find(" ("); cut != std::string::npos) name.resize(cut);
    return name.empty() ? "libsndfile format" : name;
}

// The resolution and encoding of the samples, and how they are best taken out.
Take DescribeSamples(int format, SoundInfo& info) {
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (minor) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: info.sampleBits = 8; return Take::kInt;
        case SF_FORMAT_PCM_16: info.sampleBits = 16; return Take::kShort;
        case SF_FORMAT_PCM_24: info.sampleBits = 24; return Take::kInt;
        case SF_FORMAT_PCM_32: info.sampleBits = 32; return Take::kInt;
        case SF_FORMAT_FLOAT:
            info.sampleBits = 32;
            info.floating = true;
            return Take::kFloat;
        case SF_FORMAT_DOUBLE:
            info.sampleBits = 64;
            info.floating = true;
            return Take::kDouble;
        case SF_FORMAT_ULAW: info.encoding = "µ-law"; return Take::kInt;
        case SF_FORMAT_ALAW: info.encoding = "A-law"; return Take::kInt;
        case SF_FORMAT_ALAC_16: info.encoding = "ALAC"; info.sampleBits = 16; return Take::kInt;
        case SF_FORMAT_ALAC_20: info.encoding = "ALAC"; info.sampleBits = 20; return Take::kInt;
        case SF_FORMAT_ALAC_24: info.encoding = "ALAC"; info.sampleBits = 24; return Take::kInt;
        case SF_FORMAT_ALAC_32: info.encoding = "ALAC"; info.sampleBits = 32; return Take::kInt;
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return Take::kFloat;  // the format says it all
        default: break;
    }
    info.encoding = FormatInfoName(SFC_GET_FORMAT_SUBTYPE, minor);  // "IMA ADPCM", "GSM 6.10", ...
    return Take::kInt;
}

// Plain PCM and its near relatives are read wherever asked; compressed data decodes in order.
bool DecodesInOrder(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        default: return true;
    }
}

class SndfileSource : public DecoderSource {
public:
    ~SndfileSource() override {
        if (file_) sf_close(file_);
        if (fd_ >= 0) close(fd_);
    }

    bool Open(int fd, ReaderVerdict& verdict) {
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0 || lseek(fd_, 0, SEEK_SET) != 0 || Watch(fd_) != SoundResult::kOk) {
            verdict = {SoundResult::kCannotOpen, true, std::strerror(errno)};
            return false;
        }
        SF_INFO sf{};
        file_ = sf_open_fd(fd_, SFM_READ, &sf, SF_FALSE);
        if (!file_) {
            const int error = sf_error(nullptr);
            const bool recognised = error != SF_ERR_UNRECOGNISED_FORMAT;
            verdict = {recognised ? SoundResult::kUndecodable : SoundResult::kNotRecognised, recognised,
                       sf_strerror(nullptr)};
            return false;
        }
        info_.format = ContainerName(sf.format);
        take_ = DescribeSamples(sf.format, info_);
        info_.readsInOrder = DecodesInOrder(sf.format);
        // Two of Vorbis's longest blocks.
        if ((sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) preroll_ = 2 * 8192;
        identity_ = IdentityOf(fd_);
        if (sf.channels < 1 || sf.channels > kMaxChannels) {
            verdict = {SoundResult::kBadChannels, true, BadChannelsText(sf.channels)};
            return false;
        }
        if (sf.samplerate <= 0) {
            verdict = {SoundResult::kBadRate, true, ResultText(SoundResult::kBadRate)};
            return false;
        }
        if (sf.frames > std::numeric_limits<uint32_t>::max()) {
            verdict = {SoundResult::kTooLong, true, ResultText(SoundResult::kTooLong)};
            return false;
        }
        info_.channels = static_cast<uint16_t>(sf.channels);
        if ((sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) wavOrder_ = WavOrderFromVorbis(sf.channels);
        const std::pair<int, std::string*> fields[] = {
            {SF_STR_TITLE, &tags_.title},        {SF_STR_ARTIST, &tags_.artist}, {SF_STR_ALBUM, &tags_.album},
            {SF_STR_TRACKNUMBER, &tags_.track}, {SF_STR_DATE, &tags_.date},     {SF_STR_GENRE, &tags_.genre},
            {SF_STR_COMMENT, &tags_.comment}};
        for (const auto& [field, text] : fields)
            if (const char* value = sf_get_string(file_, field)) *text = value;
        info_.rate = sf.samplerate;
        info_.declaredFrames = info_.heldFrames = sf.frames > 0 ? static_cast<uint32_t>(sf.frames) : 0;
        if (const SoundResult checked = CheckClaimedLength(); checked != SoundResult::kOk) {
            verdict = {checked, true, ErrorText(checked)};
            return false;
        }
        return true;
    }

    // FFmpeg reads every field of every kind of tag; libsndfile misses some (comments in
    // Vorbis comments and ID3, the track in WAV's INFO). A file libsndfile finds no tag in
    // is taken as untagged, which spares loading FFmpeg (a tenth of a second, 28 MB).
    SoundTags Tags() const override {
        const bool none = tags_.title.empty() && tags_.artist.empty() && tags_.album.empty() && tags_.track.empty() &&
                          tags_.date.empty() && tags_.genre.empty() && tags_.comment.empty();
        return none ? tags_ : ReadTagsWithFfmpeg(fd_).value_or(tags_);
    }

protected:
    SoundResult Seek(uint64_t frame) override {
        // libsndfile 1.2 can leave the first Vorbis block after a seek wrong; from a little
        // earlier, that block is one that is dropped.
        const uint64_t from = frame > preroll_ ? frame - preroll_ : 0;
        if (preroll_ > 0) sf_seek(file_, 0, SEEK_SET);
        if (sf_seek(file_, static_cast<sf_count_t>(from), SEEK_SET) != static_cast<sf_count_t>(from)) {
            // A decoder that met damaged data may refuse to move at all: a fresh one may not.
            SF_INFO sf{};
            sf_close(file_);
            file_ = lseek(fd_, 0, SEEK_SET) == 0 ? sf_open_fd(fd_, SFM_READ, &sf, SF_FALSE) : nullptr;
            if (!file_ || sf_seek(file_, static_cast<sf_count_t>(from), SEEK_SET) != static_cast<sf_count_t>(from))
                return Fail(SoundResult::kUndecodable, std::string("cannot seek: ") + sf_strerror(file_));
        }
        for (uint64_t at = from; at < frame;) {
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(frame - at, kDropFrames));
            dropped_.resize(size_t{want} * info_.channels);
            uint32_t got = 0;
            if (const SoundResult failed = Decode(dropped_.data(), want, got); failed != SoundResult::kOk)
                return failed;
            if (got == 0) break;
            at += got;
        }
        return SoundResult::kOk;
    }

    SoundResult Decode(int16_t* to, uint32_t frames, uint32_t& decoded) override {
        decoded = 0;
        const size_t samples = size_t{frames} * info_.channels;
        sf_count_t got = 0;
        switch (take_) {
            case Take::kShort: got = sf_readf_short(file_, to, frames); break;
            case Take::kInt: {
                ints_.resize(samples);
                got = sf_readf_int(file_, ints_.data(), frames);
                for (size_t i = 0; i < size_t(got) * info_.channels; ++i) to[i] = SampleFromInt32(ints_[i]);
                break;
            }
            case Take::kFloat: {
                floats_.resize(samples);
                got = sf_readf_float(file_, floats_.data(), frames);
                for (size_t i = 0; i < size_t(got) * info_.channels; ++i) to[i] = SampleFromFloat(floats_[i]);
                break;
            }
            case Take::kDouble: {
                doubles_.resize(samples);
                got = sf_readf_double(file_, doubles_.data(), frames);
                for (size_t i = 0; i < size_t(got) * info_.channels; ++i) to[i] = SampleFromFloat(doubles_[i]);
                break;
            }
        }
        // A short read is the end of the data unless libsndfile says otherwise.
        if (got < static_cast<sf_count_t>(frames) && sf_error(file_) != SF_ERR_NO_ERROR)
            return Fail(SoundResult::kUndecodable, sf_strerror(file_));
        if (wavOrder_) ToWavOrder(to, got);
        decoded = static_cast<uint32_t>(got);
        return SoundResult::kOk;
    }

private:
    static constexpr uint64_t kDropFrames = 4096;

    void ToWavOrder(int16_t* frames, sf_count_t count) const {
        const int channels = info_.channels;
        int16_t frame[kMaxChannels];
        for (int16_t* f = frames; f < frames + count * channels; f += channels) {
            std::copy(f, f + channels, frame);
            for (int c = 0; c < channels; ++c) f[c] = frame[wavOrder_[c]];
        }
    }

    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    uint64_t preroll_ = 0;  // frames decoded and dropped before the one sought
    std::vector<int16_t> dropped_;
    Take take_ = Take::kShort;
    const int* wavOrder_ = nullptr;  // where the file's order of channels is not WAV's
    SoundTags tags_;                 // as libsndfile read them
    std::vector<int> ints_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
};

}  // namespace

std::unique_ptr<SoundSource> OpenWithSndfile(int fd, ReaderVerdict& verdict) {
    auto source = std::make_unique<SndfileSource>();
    if (!source->Open(fd, verdict)) return nullptr;
    verdict = {};
    // mpg123 guesses the length of an MP3 without a Xing or Info frame from its first frames,
    // and libsndfile reads no further than that guess.
    if (source->Info().format == "MP3") {
        const auto mpeg = ScanMpegFrames(fd, false);
        verdict.lengthGuessed = mpeg && !mpeg->lengthTagged;
    }
    return source;
}
