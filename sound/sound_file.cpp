// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sound/aiff.h"
#include "sound/aiff_file.h"
#include "sound/decoder_source.h"
#include "sound/sound_sink.h"

namespace {

// Refusals about the path itself: no reader can do better.
bool RefusesThePath(SoundResult result) {
    return result == SoundResult::kCannotOpen || result == SoundResult::kIsFolder ||
           result == SoundResult::kNotRegular;
}

// A refusal of a reader that took the file but found it unfit (seven channels, say).
bool FindsItUnfit(SoundResult result) {
    return result == SoundResult::kBadChannels || result == SoundResult::kBadRate || result == SoundResult::kTooLong;
}

SoundResult Refuse(std::string* reason, SoundResult result, const std::string& words) {
    if (reason) *reason = words;
    return result;
}

// The rate is checked once a reader has taken the file, whichever it is: every reader's
// header can claim any rate.
SoundResult Take(std::unique_ptr<SoundSource> source, std::unique_ptr<SoundSource>& into, std::string* reason) {
    const int32_t rate = source->Info().rate;
    if (rate > kMaxSoundRate) return Refuse(reason, SoundResult::kRateTooHigh, RateTooHighText(rate));
    into = std::move(source);
    return SoundResult::kOk;
}

// A descriptor closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// The readers in turn, on the path's one opening, until one takes the file.
SoundResult OpenReaders(int fd, std::unique_ptr<SoundSource>& into, std::string* reason) {
    // Ours first: 16-bit PCM AIFF keeps the program's own reading, dumps and results.
    std::string aiffReason;
    SoundResult aiffResult = SoundResult::kCannotOpen;
    {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
        if (!stream && copy >= 0) close(copy);
        AiffFile aiff;
        aiffResult = stream ? aiff.OpenStream(stream, &aiffReason) : SoundResult::kCannotOpen;
        if (aiffResult == SoundResult::kOk) {
            aiffResult = aiff.Readable();
            if (aiffResult == SoundResult::kOk)
                return Take(std::make_unique<AiffFile>(std::move(aiff)), into, reason);
            aiffReason = ResultText(aiffResult);
        } else if (RefusesThePath(aiffResult) || aiffResult == SoundResult::kBadRate) {
            // libsndfile would make up a rate of 1 Hz for a rate of 0.
            return Refuse(reason, aiffResult, aiffReason);
        }
    }
    // A FORM file that the others cannot read either is best described by our reader.
    const bool beginsWithForm = aiffResult != SoundResult::kNotForm;

    ReaderVerdict sndfile;
    std::unique_ptr<SoundSource> bySndfile = OpenWithSndfile(fd, sndfile);
    if (bySndfile && !sndfile.lengthGuessed) return Take(std::move(bySndfile), into, reason);
    // FFmpeg, which counts an MP3's frames, before libsndfile's guess of its length.
    ReaderVerdict ffmpeg;
    if (auto source = OpenWithFfmpeg(fd, ffmpeg)) return Take(std::move(source), into, reason);
    if (bySndfile) return Take(std::move(bySndfile), into, reason);
    // A reader that found the file unfit tells most.
    for (const ReaderVerdict* verdict : {&sndfile, &ffmpeg})
        if (FindsItUnfit(verdict->result)) return Refuse(reason, verdict->result, verdict->reason);
    if (beginsWithForm) return Refuse(reason, aiffResult, aiffReason);
    // A format a library knows, in a file it cannot read: its words say why.
    if (sndfile.recognised) return Refuse(reason, sndfile.result, "libsndfile cannot read it: " + sndfile.reason);
    if (ffmpeg.recognised) return Refuse(reason, ffmpeg.result, "FFmpeg cannot read it: " + ffmpeg.reason);
    if (ffmpeg.result == SoundResult::kNamesOtherFiles)
        return Refuse(reason, SoundResult::kNotRecognised, ffmpeg.reason);
    return Refuse(reason, SoundResult::kNotRecognised, ResultText(SoundResult::kNotRecognised));
}

// .aif, .aiff and .aifc: the names the AIFF writer answers to.
bool HasAiffName(const std::string& path) {
    const std::string extension = NameExtension(path);
    return !extension.empty() && OutputTypeOfExtension(extension) == OutputType::kAiff;
}

// "FORM", a size, then "AIFF" or "AIFC".
bool BeginsAsAiff(int fd) {
    char header[12];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    return std::memcmp(header, "FORM", 4) == 0 &&
           (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
}

}  // namespace

SoundResult SoundFile::Open(const std::string& path, std::string* reason) {
    OpenRefusal refusal;
    const SoundResult result = Open(path, refusal);
    if (result != SoundResult::kOk && reason) *reason = refusal.reason;
    return result;
}

SoundResult SoundFile::Open(const std::string& path, OpenRefusal& refusal) {
    refusal = OpenRefusal{};
    // One opening of the path, which every reader works on: they all see the same file.
    int fd = -1;
    SoundResult result = OpenReadableFile(path.c_str(), fd, &refusal.reason);
    const Descriptor file(fd);
    if (result == SoundResult::kOk) result = OpenReaders(fd, source_, &refusal.reason);
    if (result != SoundResult::kOk) refusal.aiff = HasAiffName(path) || (fd >= 0 && BeginsAsAiff(fd));
    return result;
}

const SoundInfo& SoundFile::Info() const {
    static const SoundInfo kNothing;
    return source_ ? source_->Info() : kNothing;
}

SoundResult SoundFile::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    return source_ ? source_->Read(first, count, to) : SoundResult::kCannotOpen;
}

SoundResult SoundFile::Load(uint32_t start, uint32_t end, SoundBuffer& dest, const LoadStop& stop) const {
    return source_ ? source_->Load(start, end, dest, stop) : SoundResult::kCannotOpen;
}

std::string SoundFile::ErrorText(SoundResult result) const {
    return source_ ? source_->ErrorText(result) : ResultText(result);
}
