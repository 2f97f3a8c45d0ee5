// SPDX-License-Identifier: GPL-3.0-or-later
// The AIFF writer. Writes through a ReplacingFile, so a failed write never costs the user
// an existing file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

using aiff_detail::Diagnostics;

namespace {

// Falls back to EIO because a short fwrite need not set errno, and a failure must not reach
// SystemResult as 0. Callers clear errno beforehand so that an older value is not reported.
SoundResult WriteError() {
    return SystemResult(errno != 0 ? errno : EIO);
}

bool WriteBytes(FILE* file, const void* from, size_t count) {
    return std::fwrite(from, 1, count, file) == count;
}

// AIFF stores its numbers big-endian, so 18 goes out as the bytes 00 00 00 12.
bool WriteU32(FILE* file, uint32_t value) {
    value = SwapBytes32(value);
    return WriteBytes(file, &value, 4);
}

bool WriteU16(FILE* file, uint16_t value) {
    value = SwapBytes16(value);
    return WriteBytes(file, &value, 2);
}

// FORM, COMM and the SSND header: the frames begin after them.
constexpr off_t kHeaderBytes = 12 + 26 + 16;

// Through a stream on a second descriptor, so the chunk writers serve the file as is.
SoundResult WriteHeader(int fd, const FormChunk& form, const CommonChunk& common,
                        const SoundDataChunk& soundData) {
    errno = 0;
    // fclose closes the descriptor under its stream. Closing a duplicate leaves output_'s own
    // descriptor open for the frames and for Finish.
    const int copy = dup(fd);
    if (copy < 0) return WriteError();
    FILE* file = fdopen(copy, "wb");
    if (!file) {
        const SoundResult error = WriteError();
        close(copy);
        return error;
    }
    SoundResult result = WriteFormChunk(file, form);
    if (result == SoundResult::kOk) result = WriteCommonChunk(file, common);
    if (result == SoundResult::kOk) result = WriteSoundDataChunk(file, soundData);
    // The stream is buffered, so a full disk may show only when fclose flushes it. An error from
    // an earlier chunk takes precedence over this one.
    errno = 0;
    if (std::fclose(file) != 0 && result == SoundResult::kOk) result = WriteError();
    return result;
}

}  // namespace

SoundResult WriteFormChunk(FILE* file, FormChunk form) {
    if (!WriteBytes(file, "FORM", 4) || !WriteU32(file, static_cast<uint32_t>(form.ckSize)) ||
        !WriteBytes(file, form.formType, 4))
        return WriteError();
    return SoundResult::kOk;
}

// Writes 26 bytes: 8 of ID and size, then 2 + 4 + 2, and the 10 of the extended-precision rate,
// word by word. The count must agree with kHeaderBytes, or the frames land in the wrong place.
SoundResult WriteCommonChunk(FILE* file, CommonChunk common) {
    if (!WriteBytes(file, "COMM", 4) || !WriteU32(file, static_cast<uint32_t>(common.ckSize)) ||
        !WriteU16(file, common.numChannels) || !WriteU32(file, common.numSampleFrames) ||
        !WriteU16(file, static_cast<uint16_t>(common.sampleSize)))
        return WriteError();
    for (uint16_t word : common.sampleRate)
        if (!WriteU16(file, word)) return WriteError();
    return SoundResult::kOk;
}

SoundResult WriteSoundDataChunk(FILE* file, SoundDataChunk soundData) {
    if (!WriteBytes(file, "SSND", 4) || !WriteU32(file, static_cast<uint32_t>(soundData.ckSize)) ||
        !WriteU32(file, soundData.offset) || !WriteU32(file, soundData.blockSize))
        return WriteError();
    return SoundResult::kOk;
}

SoundResult WriteAiff(const char* path, const SoundBuffer& buffer) {
    return WriteAiff(path, buffer, FileIdentity{});
}

// Runs Begin, Write and Finish in turn, stopping at the first failure; the writer's destructor
// then abandons the output. errorText is touched only on failure.
SoundResult WriteAiff(const char* path, const SoundBuffer& buffer, FileIdentity keep,
                      std::string* errorText) {
    // The bound keeps the index below kMaxChannels; a larger channel count is left for Begin to
    // refuse.
    for (int c = 0; c < buffer.channels && c < kMaxChannels; ++c) {
        if (buffer.samples[c]) continue;
        aiff_detail::Say("not supported\n");
        if (errorText) *errorText = ResultText(SoundResult::kBadBuffer);
        return SoundResult::kBadBuffer;  // a record whose arrays are gone
    }
    AiffFileWriter writer;
    SoundResult result = writer.Begin(path, buffer.channels, buffer.rate, buffer.frames, keep);
    if (result == SoundResult::kOk) result = writer.Write(0, buffer.frames, buffer.samples);
    if (result == SoundResult::kOk) result = writer.Finish();
    if (result != SoundResult::kOk && errorText) *errorText = writer.ErrorText(result);
    return result;
}

AiffFileWriter::~AiffFileWriter() { Abandon(); }

void AiffFileWriter::Abandon() { output_.Abandon(); }

std::string AiffFileWriter::ErrorText(SoundResult result) const {
    std::string text = ResultText(result);
    if (result == SoundResult::kLinkNotFollowed && !output_.RefusedLink().empty())
        text += ": " + output_.RefusedLink();
    return text;
}

// The FORM size is the largest number in the header and must fit 32 bits. It counts the samples
// plus 46 bytes, the 54 of the header less FORM's own ID and size. Stereo gives 4294967249 / 4 =
// 1073741812 frames. Zero channels count as one, which avoids dividing by zero.
uint64_t AiffFileWriter::MostFrames(uint16_t channels) {
    return (uint64_t{UINT32_MAX} - 46) / (uint64_t{std::max<uint16_t>(channels, 1)} * 2);
}

// Drops any output still open, so a writer can be used again. The header is written here with the
// final frame count, and neither Write nor Finish alters it. Arguments are checked before the
// output is created.
SoundResult AiffFileWriter::Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames,
                                  FileIdentity keep) {
    Abandon();
    failure_ = SoundResult::kOk;
    FILE* out = Diagnostics();
    if (!path || channels < 1 || channels > kMaxChannels || rate <= 0 || frames > MostFrames(channels)) {
        aiff_detail::Say("not supported\n");
        return SoundResult::kBadBuffer;
    }
    CommonChunk common{};
    std::memcpy(common.ckID, "COMM", 4);
    common.ckSize = 18;
    common.numChannels = channels;
    common.numSampleFrames = frames;
    common.sampleSize = 16;
    aiff_detail::MakeWriterRate(rate, common);

    // The product is taken in 64 bits, and the MostFrames check ensures that it fits 32. One
    // second of stereo at 44100 gives 176400 bytes, an SSND size of 176408 and a FORM size of
    // 176446.
    const auto sampleBytes = static_cast<uint32_t>(uint64_t{channels} * frames * 2);
    SoundDataChunk soundData{};
    std::memcpy(soundData.ckID, "SSND", 4);
    soundData.ckSize = static_cast<int32_t>(sampleBytes + 8);

    FormChunk form{};
    std::memcpy(form.ckID, "FORM", 4);
    // Above 2 GB this turns negative in the signed field; WriteFormChunk casts it back to
    // unsigned, so the file gets the intended bits.
    form.ckSize = static_cast<int32_t>(sampleBytes + 46);
    std::memcpy(form.formType, "AIFF", 4);

    if (const SoundResult error = output_.Create(path, keep); error != SoundResult::kOk) return error;
    channels_ = channels;
    if (const SoundResult error = WriteHeader(output_.Descriptor(), form, common, soundData);
        error != SoundResult::kOk) {
        Abandon();
        return error;
    }
    // Spelt as users and their scripts know it: kept on purpose.
    if (out) std::fprintf(out, "flames %ld\n", static_cast<long>(frames));
    return SoundResult::kOk;
}

// `first` places the block in the file, while `from` is indexed from 0: from[c][0] is frame
// `first`. Positions are absolute, so blocks may be written in any order.
SoundResult AiffFileWriter::Write(uint64_t first, uint32_t count, const int16_t* const* from) {
    const int fd = output_.Descriptor();
    if (fd < 0) return SystemResult(EBADF);
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    // Small enough for the stack of any thread, large enough that calls are few.
    constexpr size_t kStackBytes = size_t{1} << 16;
    unsigned char block[kStackBytes];
    // Whole frames only: six channels take 12 bytes a frame, so a block holds 5461 frames and
    // leaves 4 bytes unused.
    const size_t blockFrames = kStackBytes / frameBytes;
    for (size_t done = 0; done < count;) {
        const size_t frames = std::min<size_t>(blockFrames, count - done);
        Interleave16(from, done, channels_, frames, SampleOrder::kBigEndian, block);
        const size_t bytes = frames * frameBytes;
        // For stereo with first = 1000 and done = 16384, this is 54 + 17384 * 4 = 69590.
        auto at = static_cast<off_t>(kHeaderBytes + (first + done) * frameBytes);
        // pwrite may take fewer bytes than asked, so the rest is offered again from `put`; an
        // interrupted call is retried with `put` unchanged.
        for (size_t put = 0; put < bytes;) {
            errno = 0;
            const ssize_t n = pwrite(fd, block + put, bytes - put, at + static_cast<off_t>(put));
            if (n > 0) {
                put += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // A return of 0 sets no errno and would otherwise loop forever, so it counts as an
                // I/O error.
                const SoundResult error = n == 0 ? SystemResult(EIO) : WriteError();
                const std::lock_guard<std::mutex> lock(failing_);
                // The first failure is kept, so Finish refuses the file even if the caller ignored
                // this result.
                if (failure_ == SoundResult::kOk) failure_ = error;
                return error;
            }
        }
        done += frames;
    }
    output_.Wrote(count * frameBytes);
    return SoundResult::kOk;
}

// Call it once every Write has returned, since a failure recorded after failure_ is read here
// would go unnoticed. A recorded failure abandons the output instead of committing it.
SoundResult AiffFileWriter::Finish() {
    if (output_.Descriptor() < 0) return SystemResult(EBADF);
    SoundResult failure;
    {
        const std::lock_guard<std::mutex> lock(failing_);
        failure = failure_;
    }
    if (failure != SoundResult::kOk) {
        Abandon();
        return failure;
    }
    return output_.Commit();
}
