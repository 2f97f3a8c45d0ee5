// SPDX-License-Identifier: GPL-3.0-or-later
// Files FFmpeg decodes and libsndfile does not: M4A (AAC, ALAC) and whatever else holds a
// sound stream FFmpeg knows. The file is read through our own descriptor, never by name, so
// that no part of a file name is taken for a protocol.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "sound/decoder_source.h"
#include "sound/mpeg_frames.h"

namespace {

// FFmpeg is loaded when a file first needs it: linked in, its libraries and theirs (a
// hundred, video codecs among them) would cost every start of veltrano-cli a tenth of a
// second. The window's media backend loads the same libraries anyway.

// The functions used, by the library that has them.
#define VELTRANO_AVUTIL(X)                                                                               \
    X(av_dict_get) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_free) X(av_freep) X(av_get_packed_sample_fmt) \
    X(av_log_set_level) X(av_malloc) X(av_rescale) X(av_rescale_q) X(av_sample_fmt_is_planar) X(av_strdup)   \
    X(av_strerror)
#define VELTRANO_AVCODEC(X)                                                                            \
    X(av_get_exact_bits_per_sample) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)            \
    X(avcodec_alloc_context3) X(avcodec_descriptor_get) X(avcodec_flush_buffers) X(avcodec_free_context) \
    X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_to_context) X(avcodec_receive_frame)      \
    X(avcodec_send_packet)
#define VELTRANO_AVFORMAT(X)                                                                     \
    X(av_find_best_stream) X(av_read_frame) X(av_seek_frame) X(avformat_alloc_context)           \
    X(avformat_close_input) X(avformat_find_stream_info) X(avformat_open_input) X(avformat_seek_file) \
    X(av_probe_input_buffer2) X(avio_alloc_context) X(avio_context_free)

struct Library {
#define VELTRANO_POINTER(name) decltype(&::name) name = nullptr;
    VELTRANO_AVUTIL(VELTRANO_POINTER)
    VELTRANO_AVCODEC(VELTRANO_POINTER)
    VELTRANO_AVFORMAT(VELTRANO_POINTER)
#undef VELTRANO_POINTER
    bool loaded = false;
    std::string missing;  // why not, when not
};

#define VELTRANO_TEXT(x) #x
#define VELTRANO_SONAME(lib, major) "lib" lib ".so." VELTRANO_TEXT(major)

// The libraries of the FFmpeg whose headers this was built with; loaded once, kept for good.
const Library& Ffmpeg() {
    static const Library library = [] {
        Library l;
        const auto open = [&l](const char* soname) {
            void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            if (!handle && l.missing.empty()) l.missing = std::string("FFmpeg is not installed (") + soname + ")";
            return handle;
        };
        void* util = open(VELTRANO_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
        void* codec = open(VELTRANO_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
        void* format = open(VELTRANO_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR));
        if (!util || !codec || !format) return l;
        bool all = true;
        const auto find = [&all](void* library, auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library, name));
            all = all && pointer != nullptr;
        };
#define VELTRANO_FROM_UTIL(name) find(util, l.name, #name);
#define VELTRANO_FROM_CODEC(name) find(codec, l.name, #name);
#define VELTRANO_FROM_FORMAT(name) find(format, l.name, #name);
        VELTRANO_AVUTIL(VELTRANO_FROM_UTIL)
        VELTRANO_AVCODEC(VELTRANO_FROM_CODEC)
        VELTRANO_AVFORMAT(VELTRANO_FROM_FORMAT)
#undef VELTRANO_FROM_UTIL
#undef VELTRANO_FROM_CODEC
#undef VELTRANO_FROM_FORMAT
        l.loaded = all;
        if (!all) {
            l.missing = "the FFmpeg libraries found lack functions this program uses";
            return l;
        }
        // Its messages would reach standard error; ours say what matters.
        l.av_log_set_level(AV_LOG_QUIET);
        return l;
    }();
    return library;
}

// The containers read: those that hold their sound in the one file. Every other demuxer is
// refused before it starts, above all those that open further URLs or files (HLS and DASH
// manifests, concat lists, SDP and RTSP sessions, image sequences).
constexpr char kContainersRead[] =
    "mov,matroska,ogg,mp3,aac,flac,wav,w64,aiff,caf,asf,ape,wv,tta,ac3,eac3,dts,truehd,mlp,amr,amrnb,amrwb,"
    "au,mpc,mpc8,tak,dsf,shn,voc,avi";

bool ReadsContainer(const AVInputFormat& container) {
    // A demuxer's name lists the names it goes by ("mov,mp4,m4a,3gp,3g2,mj2").
    std::string names = container.name;
    for (size_t start = 0; start <= names.size();) {
        const size_t end = std::min(names.find(',', start), names.size());
        const std::string name = "," + names.substr(start, end - start) + ",";
        if (("," + std::string(kContainersRead) + ",").find(name) != std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

// Whatever a demuxer asks to open besides the file given it.
int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::string Words(int error) {
    const Library& av = Ffmpeg();
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(error, text, sizeof text);
    return text;
}

// Sample i of channel c of a decoded frame, as 16 bits.
template <class T, class Convert>
void Take(const AVFrame& frame, bool planar, int channels, int from, int count, int16_t* to, Convert convert) {
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) {
            const T value = planar ? reinterpret_cast<const T*>(frame.extended_data[c])[from + i]
                                   : reinterpret_cast<const T*>(frame.extended_data[0])[(from + i) * channels + c];
            to[i * channels + c] = convert(value);
        }
}

bool TakeSamples(const AVFrame& frame, int channels, int from, int count, int16_t* to) {
    const Library& av = Ffmpeg();
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av.av_sample_fmt_is_planar(format);
    switch (av.av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            Take<uint8_t>(frame, planar, channels, from, count, to,
                          [](uint8_t v) { return static_cast<int16_t>((v - 128) * 256); });
            return true;
        case AV_SAMPLE_FMT_S16:
            Take<int16_t>(frame, planar, channels, from, count, to, [](int16_t v) { return v; });
            return true;
        case AV_SAMPLE_FMT_S32:
            Take<int32_t>(frame, planar, channels, from, count, to, SampleFromInt32);
            return true;
        case AV_SAMPLE_FMT_S64:
            Take<int64_t>(frame, planar, channels, from, count, to,
                          [](int64_t v) { return SampleFromInt32(static_cast<int32_t>(v >> 32)); });
            return true;
        case AV_SAMPLE_FMT_FLT:
            Take<float>(frame, planar, channels, from, count, to, [](float v) { return SampleFromFloat(v); });
            return true;
        case AV_SAMPLE_FMT_DBL:
            Take<double>(frame, planar, channels, from, count, to, SampleFromFloat);
            return true;
        default: return false;
    }
}

std::string ContainerName(const AVInputFormat* format) {
    const std::string name = format->name;
    if (name.find("mp4") != std::string::npos || name.find("m4a") != std::string::npos) return "M4A";
    if (name == "matroska,webm") return "Matroska";
    std::string upper = name.substr(0, name.find(','));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The encoding and resolution of a stream: none for plain PCM, a resolution for lossless
// codecs.
void DescribeCodec(AVCodecID id, const AVCodecContext& codec, SoundInfo& info) {
    const Library& av = Ffmpeg();
    const int pcmBits = av.av_get_exact_bits_per_sample(id);
    const AVCodecDescriptor* descriptor = av.avcodec_descriptor_get(id);
    const std::string name = descriptor ? descriptor->name : av.avcodec_get_name(id);
    if (pcmBits > 0 && name.rfind("pcm_", 0) == 0) {
        info.sampleBits = pcmBits;
        info.floating = name.rfind("pcm_f", 0) == 0;
        return;
    }
    static const std::pair<const char*, const char*> kNames[] = {
        {"aac", "AAC"}, {"alac", "ALAC"}, {"mp3", "MP3"}, {"mp2", "MP2"}, {"vorbis", "Vorbis"},
        {"opus", "Opus"}, {"flac", "FLAC"}, {"ac3", "AC-3"}, {"eac3", "E-AC-3"}, {"wmav2", "WMA"},
        {"wmav1", "WMA"}, {"ape", "Monkey's Audio"}, {"wavpack", "WavPack"}};
    info.encoding.clear();
    for (const auto& [codecName, shown] : kNames)
        if (name == codecName) info.encoding = shown;
    if (info.encoding.empty())
        for (const char c : name) info.encoding += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && codec.bits_per_raw_sample > 0)
        info.sampleBits = codec.bits_per_raw_sample;
}

class FfmpegSource : public DecoderSource {
public:
    ~FfmpegSource() override {
        av.av_frame_free(&frame_);
        av.av_packet_free(&packet_);
        av.avcodec_free_context(&codec_);
        av.avformat_close_input(&format_);
        if (io_) av.av_freep(&io_->buffer);
        av.avio_context_free(&io_);
        if (fd_ >= 0) close(fd_);
    }

    // The file's container, its header read: its streams and their tags are known.
    bool OpenContainer(int fd, ReaderVerdict& verdict) {
        if (!av.loaded) {
            verdict = {SoundResult::kNotRecognised, false, av.missing};
            return false;
        }
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        struct stat status;
        if (fd_ < 0 || fstat(fd_, &status) != 0 || Watch(fd_) != SoundResult::kOk) {
            verdict = {SoundResult::kCannotOpen, true, std::strerror(errno)};
            return false;
        }
        size_ = status.st_size;
        identity_ = IdentityOf(fd_);

        constexpr int kBufferBytes = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av.av_malloc(kBufferBytes));
        io_ = buffer ? av.avio_alloc_context(buffer, kBufferBytes, 0, this, &ReadPacket, nullptr, &SeekTo) : nullptr;
        format_ = io_ ? av.avformat_alloc_context() : nullptr;
        packet_ = av.av_packet_alloc();
        frame_ = av.av_frame_alloc();
        if (!io_) av.av_free(buffer);
        if (!format_ || !packet_ || !frame_) {
            verdict = {SoundResult::kNoMemory, true, ResultText(SoundResult::kNoMemory)};
            return false;
        }
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat* container = nullptr;
        int error = av.av_probe_input_buffer2(io_, &container, "", nullptr, 0, 0);
        if (error >= 0 && !ReadsContainer(*container)) {
            verdict = {SoundResult::kNamesOtherFiles, false, ResultText(SoundResult::kNamesOtherFiles)};
            return false;
        }
        // The demuxer chosen may open nothing else, by any protocol, should it try.
        if (error >= 0) {
            format_->format_whitelist = av.av_strdup(kContainersRead);
            format_->protocol_whitelist = av.av_strdup("");
            format_->io_open = RefuseToOpen;
            if (!format_->format_whitelist || !format_->protocol_whitelist) {
                verdict = {SoundResult::kNoMemory, true, ResultText(SoundResult::kNoMemory)};
                return false;
            }
            error = av.avformat_open_input(&format_, "", container, nullptr);
        }
        if (error < 0) {
            // The context is gone with the failure; the reading context stays ours.
            const bool recognised = error != AVERROR_INVALIDDATA;
            verdict = {recognised ? SoundResult::kUndecodable : SoundResult::kNotRecognised, recognised, Words(error)};
            return false;
        }
        return true;
    }

    bool Open(int fd, ReaderVerdict& verdict) {
        if (!OpenContainer(fd, verdict) || !OpenDecoder(verdict) || !TakeFormat(verdict) || !TakeLength(verdict))
            return false;
        if (const SoundResult checked = CheckClaimedLength(); checked != SoundResult::kOk) {
            verdict = {checked, true, ErrorText(checked)};
            return false;
        }
        // Packets read while looking at the streams are given out again first: the decoder
        // stands at the start, with whatever the first packets carry (an encoder's priming).
        return true;
    }

    // The tags of the container and of its sound streams, the container's first.
    SoundTags ContainerTags() const {
        SoundTags tags;
        const auto take = [this, &tags](const AVDictionary* metadata) {
            const std::pair<const char*, std::string*> fields[] = {
                {"title", &tags.title}, {"artist", &tags.artist}, {"album", &tags.album}, {"track", &tags.track},
                {"date", &tags.date},   {"genre", &tags.genre},   {"comment", &tags.comment}};
            for (const auto& [key, field] : fields)
                if (const AVDictionaryEntry* entry = av.av_dict_get(metadata, key, nullptr, 0); entry && field->empty())
                    *field = entry->value;
        };
        take(format_->metadata);
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) take(format_->streams[i]->metadata);
        return tags;
    }

    SoundTags Tags() const override { return ReadTagsWithFfmpeg(fd_).value_or(SoundTags{}); }

protected:
    SoundResult Seek(uint64_t frame) override {
        if (!mpegStarts_.empty()) return SeekMpegFrame(frame);
        // A little earlier, so that a decoder that needs what came before (an MDCT's overlap,
        // a bit reservoir) has it by the frame wanted; the pre-roll is dropped.
        const int64_t preroll = info_.rate / 10;
        const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(frame) - preroll);
        const int64_t timestamp = start_ + av.av_rescale_q(from, AVRational{1, info_.rate}, timeBase_);
        // From the start, whatever precedes the first timestamp comes too.
        int error = from == 0 ? av.avformat_seek_file(format_, stream_, INT64_MIN, INT64_MIN, start_, 0)
                              : av.av_seek_frame(format_, stream_, timestamp, AVSEEK_FLAG_BACKWARD);
        if (error < 0) return Fail(SoundResult::kUndecodable, "cannot seek: " + Words(error));
        av.avcodec_flush_buffers(codec_);
        av.av_frame_unref(frame_);
        taken_ = available_ = 0;
        skipTo_ = frame;
        nextFrame_ = -1;
        draining_ = false;
        return SoundResult::kOk;
    }

    SoundResult Decode(int16_t* to, uint32_t frames, uint32_t& decoded) override {
        const int channels = info_.channels;
        decoded = 0;
        while (decoded < frames) {
            if (taken_ < available_) {
                const int count = static_cast<int>(std::min<int64_t>(available_ - taken_, frames - decoded));
                if (!TakeSamples(*frame_, channels, taken_, count, to + size_t{decoded} * channels))
                    return Fail(SoundResult::kUndecodable, "its samples come in a form that cannot be read");
                taken_ += count;
                decoded += static_cast<uint32_t>(count);
                continue;
            }
            bool ended = false;
            if (const SoundResult failed = NextFrame(ended); failed != SoundResult::kOk) return failed;
            if (ended) break;
        }
        return SoundResult::kOk;
    }

private:
    // The container's best sound stream, and a decoder opened for it.
    bool OpenDecoder(ReaderVerdict& verdict) {
        int error = 0;
        if ((error = av.avformat_find_stream_info(format_, nullptr)) < 0) {
            verdict = {SoundResult::kUndecodable, true, Words(error)};
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream_ = av.av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream_ == AVERROR_STREAM_NOT_FOUND) {
            // A container FFmpeg knows, without sound in it: not a sound file.
            verdict = {SoundResult::kNotRecognised, false, "it holds no sound"};
            return false;
        }
        if (stream_ < 0 || !decoder) {
            const AVCodecParameters* parameters = stream_ >= 0 ? format_->streams[stream_]->codecpar : nullptr;
            verdict = {SoundResult::kUndecodable, true,
                       std::string("no decoder for its sound") +
                           (parameters ? std::string(" (") + av.avcodec_get_name(parameters->codec_id) + ")" : "")};
            return false;
        }
        const AVStream* stream = format_->streams[stream_];
        codec_ = av.avcodec_alloc_context3(decoder);
        if (!codec_ || (error = av.avcodec_parameters_to_context(codec_, stream->codecpar)) < 0) {
            verdict = {SoundResult::kUndecodable, true, codec_ ? Words(error) : ResultText(SoundResult::kNoMemory)};
            return false;
        }
        codec_->pkt_timebase = stream->time_base;
        if ((error = av.avcodec_open2(codec_, decoder, nullptr)) < 0) {
            verdict = {SoundResult::kUndecodable, true, Words(error)};
            return false;
        }
        timeBase_ = stream->time_base;
        start_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        return true;
    }

    // What the opened stream is: its container, encoding, channels and rate.
    bool TakeFormat(ReaderVerdict& verdict) {
        info_.format = ContainerName(format_->iformat);
        DescribeCodec(codec_->codec->id, *codec_, info_);
        if (info_.encoding == info_.format) info_.encoding.clear();  // "MP3", not "MP3, MP3"
        info_.readsInOrder = true;

        const int channels = codec_->ch_layout.nb_channels;
        if (channels < 1 || channels > kMaxChannels) {
            verdict = {SoundResult::kBadChannels, true, BadChannelsText(channels)};
            return false;
        }
        if (codec_->sample_rate <= 0) {
            verdict = {SoundResult::kBadRate, true, ResultText(SoundResult::kBadRate)};
            return false;
        }
        info_.channels = static_cast<uint16_t>(channels);
        info_.rate = codec_->sample_rate;
        return true;
    }

    // The stream's length in frames: counted from an MP3's frames where no tag tells it,
    // else from the stream's or the container's duration, else by decoding it all.
    bool TakeLength(ReaderVerdict& verdict) {
        const AVStream* stream = format_->streams[stream_];
        int64_t frames = -1;
        // An MP3 without a Xing or Info frame: its length, and where each moment lies, are
        // known only from its frames.
        if (std::string(format_->iformat->name) == "mp3") {
            auto mpeg = ScanMpegFrames(fd_);
            if (mpeg && !mpeg->lengthTagged && !mpeg->starts.empty() && mpeg->rate == info_.rate) {
                mpegFrameSamples_ = mpeg->samplesPerFrame;
                mpegStarts_ = std::move(mpeg->starts);
                frames = static_cast<int64_t>(mpegStarts_.size()) * mpegFrameSamples_;
            }
        }
        if (frames < 0 && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            frames = av.av_rescale_q(stream->duration, timeBase_, AVRational{1, info_.rate});
        else if (frames < 0 && format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            frames = av.av_rescale(format_->duration, info_.rate, AV_TIME_BASE);
        if (frames < 0) {
            // Nothing tells the length: count it once.
            if ((frames = CountFrames()) < 0 || Seek(0) != SoundResult::kOk) {
                verdict = {SoundResult::kUndecodable, true, failure()};
                return false;
            }
        }
        if (frames > std::numeric_limits<uint32_t>::max()) {
            verdict = {SoundResult::kTooLong, true, ResultText(SoundResult::kTooLong)};
            return false;
        }
        info_.declaredFrames = info_.heldFrames = static_cast<uint32_t>(frames);
        return true;
    }

    // To the MPEG frame a few before the one holding `frame`, by its byte: the decoder has the
    // bit reservoir and the filter bank's memory back by then; what comes before is dropped.
    SoundResult SeekMpegFrame(uint64_t frame) {
        const size_t wanted = std::min<size_t>(frame / mpegFrameSamples_, mpegStarts_.size() - 1);
        size_t from = wanted;
        while (from > 0 && (wanted - from < 4 || mpegStarts_[wanted] - mpegStarts_[from] < 4096)) --from;
        const int error = av.av_seek_frame(format_, stream_, mpegStarts_[from], AVSEEK_FLAG_BYTE);
        if (error < 0) return Fail(SoundResult::kUndecodable, "cannot seek: " + Words(error));
        av.avcodec_flush_buffers(codec_);
        av.av_frame_unref(frame_);
        taken_ = available_ = 0;
        skipTo_ = frame;
        nextFrame_ = static_cast<int64_t>(from) * mpegFrameSamples_;
        draining_ = false;
        return SoundResult::kOk;
    }

    // The first frame of the sound a decoded frame holds: from the byte its packet began at
    // where the MPEG frames were counted, else from its timestamp.
    int64_t FirstFrameOf(const AVFrame& decoded) const {
        if (!mpegStarts_.empty()) {
            const auto at = std::lower_bound(mpegStarts_.begin(), mpegStarts_.end(), decoded.pkt_pos);
            if (decoded.pkt_pos >= 0 && at != mpegStarts_.end() && *at == decoded.pkt_pos)
                return (at - mpegStarts_.begin()) * int64_t{mpegFrameSamples_};
            return nextFrame_;
        }
        if (decoded.best_effort_timestamp == AV_NOPTS_VALUE) return nextFrame_;
        return av.av_rescale_q(decoded.best_effort_timestamp - start_, timeBase_, AVRational{1, info_.rate});
    }

    // Brings the next decoded frame into frame_, without the samples before skipTo_, or sets
    // `ended` at the end of the data. kOk or why not.
    SoundResult NextFrame(bool& ended) {
        for (;;) {
            int error = av.avcodec_receive_frame(codec_, frame_);
            if (error == 0) {
                if (frame_->ch_layout.nb_channels != info_.channels || frame_->sample_rate != info_.rate)
                    return Fail(SoundResult::kUndecodable,
                                "the number of channels or the rate changes inside the file");
                int64_t first = FirstFrameOf(*frame_);
                if (first < 0 && nextFrame_ < 0) first = 0;
                nextFrame_ = first + frame_->nb_samples;
                available_ = frame_->nb_samples;
                taken_ = 0;
                if (skipTo_ >= 0) {
                    if (nextFrame_ <= skipTo_) {
                        taken_ = available_;  // before the frame sought
                        continue;
                    }
                    taken_ = static_cast<int>(std::max<int64_t>(0, skipTo_ - first));
                    skipTo_ = -1;
                }
                return SoundResult::kOk;
            }
            if (error == AVERROR_EOF || (error == AVERROR(EAGAIN) && draining_)) {
                ended = true;
                return SoundResult::kOk;
            }
            if (error != AVERROR(EAGAIN)) return Fail(SoundResult::kUndecodable, Words(error));
            error = av.av_read_frame(format_, packet_);
            if (error == AVERROR_EOF) {
                draining_ = true;
                av.avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (error < 0) return Fail(SoundResult::kUndecodable, Words(error));
            if (packet_->stream_index == stream_) {
                error = av.avcodec_send_packet(codec_, packet_);
                // A damaged packet costs its own sound only, as in any player.
                if (error < 0 && error != AVERROR_INVALIDDATA && error != AVERROR(EAGAIN)) {
                    av.av_packet_unref(packet_);
                    return Fail(SoundResult::kUndecodable, Words(error));
                }
            }
            av.av_packet_unref(packet_);
        }
    }

    int64_t CountFrames() {
        if (Seek(0) != SoundResult::kOk) return -1;
        int64_t frames = 0;
        for (;;) {
            bool ended = false;
            if (NextFrame(ended) != SoundResult::kOk) return -1;
            if (ended) return frames;
            frames += available_ - taken_;
            taken_ = available_;
        }
    }

    std::string failure() const {
        const std::string text = ErrorText(SoundResult::kUndecodable);
        return text.substr(std::min(text.size(), ResultText(SoundResult::kUndecodable).size() + 2));
    }

    static int ReadPacket(void* opaque, uint8_t* buffer, int bytes) {
        auto* self = static_cast<FfmpegSource*>(opaque);
        for (;;) {
            const ssize_t n = pread(self->fd_, buffer, static_cast<size_t>(bytes), self->position_);
            if (n > 0) {
                self->position_ += n;
                return static_cast<int>(n);
            }
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }

    static int64_t SeekTo(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<FfmpegSource*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return self->size_;
            case SEEK_SET: break;
            case SEEK_CUR: offset += self->position_; break;
            case SEEK_END: offset += self->size_; break;
            default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        return self->position_ = offset;
    }

    const Library& av = Ffmpeg();
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t position_ = 0;  // of the reading context in the file
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    int64_t start_ = 0;      // the stream's first timestamp
    int taken_ = 0;          // samples of frame_ delivered
    int available_ = 0;      // samples in frame_
    int64_t skipTo_ = -1;    // after a seek: the frame sought, until it is reached
    int64_t nextFrame_ = -1;  // the frame after the last one decoded, when known
    std::vector<int64_t> mpegStarts_;  // of each MPEG frame, when counted
    int mpegFrameSamples_ = 0;
    bool draining_ = false;
};

}  // namespace

std::optional<SoundTags> ReadTagsWithFfmpeg(int fd) {
    FfmpegSource container;
    ReaderVerdict verdict;
    if (!container.OpenContainer(fd, verdict)) return std::nullopt;
    return container.ContainerTags();
}

std::unique_ptr<SoundSource> OpenWithFfmpeg(int fd, ReaderVerdict& verdict) {
    auto source = std::make_unique<FfmpegSource>();
    if (!source->Open(fd, verdict)) return nullptr;
    verdict = {};
    return source;
}
