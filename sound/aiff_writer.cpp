// The AIFF writer. Writes beside the target and renames over it when complete,
// so a failed write never costs the user an existing file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

using aiff_detail::Diagnostics;
using aiff_detail::StoreBigEndian16;

namespace {

constexpr size_t kBlockBytes = size_t{1} << 18;

int WriteError() {
    return errno != 0 ? errno : EIO;
}

bool WriteBytes(FILE* file, const void* from, size_t count) {
    return std::fwrite(from, 1, count, file) == count;
}

bool WriteU32(FILE* file, uint32_t value) {
    value = SwapBytes32(value);
    return WriteBytes(file, &value, 4);
}

bool WriteU16(FILE* file, uint16_t value) {
    value = SwapBytes16(value);
    return WriteBytes(file, &value, 2);
}

template <int C>
void Interleave(const SoundBuffer& buffer, size_t at, size_t frames, unsigned char* to) {
    for (size_t i = 0; i < frames; ++i)
        for (int k = 0; k < C; ++k) StoreBigEndian16(to + (i * C + k) * 2, buffer.samples[k][at + i]);
}

void InterleaveAny(const SoundBuffer& buffer, size_t at, size_t frames, unsigned char* to) {
    switch (buffer.channels) {
        case 1: Interleave<1>(buffer, at, frames, to); break;
        case 2: Interleave<2>(buffer, at, frames, to); break;
        case 3: Interleave<3>(buffer, at, frames, to); break;
        case 4: Interleave<4>(buffer, at, frames, to); break;
        case 5: Interleave<5>(buffer, at, frames, to); break;
        default: Interleave<6>(buffer, at, frames, to); break;
    }
}

int WriteFrames(FILE* file, const SoundBuffer& buffer) {
    const size_t frameBytes = size_t{buffer.channels} * 2;
    const size_t blockFrames = kBlockBytes / frameBytes;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[blockFrames * frameBytes]);
    if (!block) return ENOMEM;
    for (size_t done = 0; done < buffer.frames;) {
        const size_t count = std::min<size_t>(blockFrames, buffer.frames - done);
        InterleaveAny(buffer, done, count, block.get());
        if (!WriteBytes(file, block.get(), count * frameBytes)) return WriteError();
        done += count;
    }
    return 0;
}

// A link is written through, as an editor saving over it would: the new file
// takes the place of what it points to, and the link stays.
std::string Target(const char* path) {
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string(path);
}

mode_t NewFileMode(const char* path) {
    struct stat existing;
    if (stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0644 & ~mask;
}

bool Writable(const SoundBuffer& buffer) {
    if (buffer.channels < 1 || buffer.channels > kMaxChannels || buffer.rate <= 0) return false;
    for (int k = 0; k < buffer.channels; ++k)
        if (!buffer.samples[k]) return false;
    // Every size field must hold the true size: FORM counts 46 bytes besides the samples.
    const uint64_t sampleBytes = uint64_t{buffer.channels} * buffer.frames * 2;
    return sampleBytes + 46 <= UINT32_MAX;
}

}  // namespace

int WriteFormChunk(FILE* file, FormChunk form) {
    if (!WriteBytes(file, "FORM", 4) || !WriteU32(file, static_cast<uint32_t>(form.ckSize)) ||
        !WriteBytes(file, form.formType, 4))
        return WriteError();
    return 0;
}

int WriteCommonChunk(FILE* file, CommonChunk common) {
    if (!WriteBytes(file, "COMM", 4) || !WriteU32(file, static_cast<uint32_t>(common.ckSize)) ||
        !WriteU16(file, common.numChannels) || !WriteU32(file, common.numSampleFrames) ||
        !WriteU16(file, static_cast<uint16_t>(common.sampleSize)))
        return WriteError();
    for (uint16_t word : common.sampleRate)
        if (!WriteU16(file, word)) return WriteError();
    return 0;
}

int WriteSoundDataChunk(FILE* file, SoundDataChunk soundData) {
    if (!WriteBytes(file, "SSND", 4) || !WriteU32(file, static_cast<uint32_t>(soundData.ckSize)) ||
        !WriteU32(file, soundData.offset) || !WriteU32(file, soundData.blockSize))
        return WriteError();
    return 0;
}

int WriteAiff(const char* path, const SoundBuffer& buffer) {
    FILE* out = Diagnostics();
    if (!path || !Writable(buffer)) {
        if (out) std::fputs("not supported\n", out);
        return kAiffBadBuffer;
    }
    CommonChunk common{};
    std::memcpy(common.ckID, "COMM", 4);
    common.ckSize = 18;
    common.numChannels = buffer.channels;
    common.numSampleFrames = buffer.frames;
    common.sampleSize = 16;
    aiff_detail::MakeWriterRate(buffer.rate, common);

    const auto sampleBytes = static_cast<uint32_t>(uint64_t{buffer.channels} * buffer.frames * 2);
    SoundDataChunk soundData{};
    std::memcpy(soundData.ckID, "SSND", 4);
    soundData.ckSize = static_cast<int32_t>(sampleBytes + 8);

    FormChunk form{};
    std::memcpy(form.ckID, "FORM", 4);
    form.ckSize = static_cast<int32_t>(sampleBytes + 46);
    std::memcpy(form.formType, "AIFF", 4);

    const std::string target = Target(path);
    std::string temporary = target + ".XXXXXX";
    errno = 0;
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return WriteError();
    fchmod(fd, NewFileMode(target.c_str()));
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int error = WriteError();
        close(fd);
        unlink(temporary.c_str());
        return error;
    }

    int result = WriteFormChunk(file, form);
    if (result == 0) result = WriteCommonChunk(file, common);
    if (result == 0) result = WriteSoundDataChunk(file, soundData);
    if (result == 0) {
        if (out) std::fprintf(out, "flames %ld\n", static_cast<long>(buffer.frames));
        result = WriteFrames(file, buffer);
    }
    if (result == 0 && (std::fflush(file) != 0 || std::ferror(file))) result = WriteError();
    if (std::fclose(file) != 0 && result == 0) result = WriteError();
    if (result == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) result = WriteError();
    if (result != 0) unlink(temporary.c_str());
    return result;
}
