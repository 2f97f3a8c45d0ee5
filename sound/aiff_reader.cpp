// SPDX-License-Identifier: GPL-3.0-or-later
// The AIFF header reader: walks FORM, COMM and SSND and dumps each header.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

using aiff_detail::Diagnostics;

namespace {

bool ReadBytes(FILE* file, void* to, size_t count) {
    return std::fread(to, 1, count, file) == count;
}

bool ReadU32(FILE* file, uint32_t& value) {
    if (!ReadBytes(file, &value, 4)) return false;
    value = SwapBytes32(value);
    return true;
}

bool ReadU16(FILE* file, uint16_t& value) {
    if (!ReadBytes(file, &value, 2)) return false;
    value = SwapBytes16(value);
    return true;
}

// Skips a chunk body (and the pad byte after an odd one) without reading it.
bool SkipBody(FILE* file, uint64_t bytes) {
    return bytes == 0 || fseeko(file, static_cast<off_t>(bytes), SEEK_CUR) == 0;
}

void PrintId(FILE* out, const char* id) {
    for (int i = 0; i < 4; ++i) std::fprintf(out, "%c", id[i]);
}

int Refuse(std::string* reason, int code) {
    if (reason) *reason = AiffErrorText(code);
    return code;
}

}  // namespace

int ReadFormChunk(FILE* file, FormChunk& form) {
    std::memcpy(form.ckID, "FORM", 4);
    uint32_t size = 0;
    if (!ReadU32(file, size)) return kAiffTruncated;
    form.ckSize = static_cast<int32_t>(size);
    if (!ReadBytes(file, form.formType, 4)) return kAiffTruncated;
    return kAiffOk;
}

int ReadCommonChunk(FILE* file, CommonChunk& common) {
    std::memcpy(common.ckID, "COMM", 4);
    uint32_t size = 0, frames = 0;
    uint16_t channels = 0, sampleSize = 0;
    if (!ReadU32(file, size) || !ReadU16(file, channels) || !ReadU32(file, frames) ||
        !ReadU16(file, sampleSize))
        return kAiffTruncated;
    common.ckSize = static_cast<int32_t>(size);
    common.numChannels = channels;
    common.numSampleFrames = frames;
    common.sampleSize = static_cast<int16_t>(sampleSize);
    for (uint16_t& word : common.sampleRate)
        if (!ReadU16(file, word)) return kAiffTruncated;
    return kAiffOk;
}

int ReadSoundDataChunk(FILE* file, SoundDataChunk& soundData) {
    std::memcpy(soundData.ckID, "SSND", 4);
    uint32_t size = 0;
    if (!ReadU32(file, size) || !ReadU32(file, soundData.offset) ||
        !ReadU32(file, soundData.blockSize))
        return kAiffTruncated;
    soundData.ckSize = static_cast<int32_t>(size);
    const off_t position = ftello(file);
    if (position < 0) return kAiffTruncated;
    // Frame positions are kept in 32 bits, as AIFF's sizes are: data further in is out of reach.
    if (static_cast<uint64_t>(position) > UINT32_MAX) return kAiffDataBeyond4GiB;
    // Frames are measured against the size now: a file that shrinks later has lost frames
    // it held, which a reader must not take for silence.
    if (fseeko(file, 0, SEEK_END) != 0) return kAiffTruncated;
    const off_t end = ftello(file);
    if (end < position || fseeko(file, position, SEEK_SET) != 0) return kAiffTruncated;
    soundData.dataStart = static_cast<uint32_t>(position);
    soundData.fileBytes = static_cast<uint64_t>(end);
    soundData.file = file;
    return kAiffOk;
}

int DumpFormChunk(FormChunk form) {
    FILE* out = Diagnostics();
    if (!out) return 0;
    std::fprintf(out, "ID:       ");
    PrintId(out, form.ckID);
    std::fprintf(out, "\n");
    std::fprintf(out, "Size:     %ld [bytes]\n", static_cast<long>(form.ckSize));
    std::fprintf(out, "FileType: ");
    PrintId(out, form.formType);
    std::fprintf(out, "\n");
    std::fprintf(out, "\n");
    return 0;
}

int DumpCommonChunk(CommonChunk common) {
    FILE* out = Diagnostics();
    if (!out) return 0;
    std::fprintf(out, "ID:       ");
    PrintId(out, common.ckID);
    std::fprintf(out, "\n");
    std::fprintf(out, "Size:     %ld [bytes]\n", static_cast<long>(common.ckSize));
    std::fprintf(out, "Channels: %d\n", static_cast<int>(common.numChannels));
    std::fprintf(out, "Frames:   %ld\n", static_cast<long>(common.numSampleFrames));
    std::fprintf(out, "Sample:   %d\n", static_cast<int>(common.sampleSize));
    std::fprintf(out, "Rate:     %d\n", static_cast<int>(ExtendedRateToInt(common)));
    std::fprintf(out, "\n");
    return 0;
}

int DumpSoundDataChunk(SoundDataChunk soundData) {
    FILE* out = Diagnostics();
    if (!out) return 0;
    std::fprintf(out, "ID:       ");
    PrintId(out, soundData.ckID);
    std::fprintf(out, "\n");
    std::fprintf(out, "Size:     %ld [bytes]\n", static_cast<long>(soundData.ckSize));
    std::fprintf(out, "offset:   %d\n", static_cast<int>(soundData.offset));
    std::fprintf(out, "blksize:  %d\n", static_cast<int>(soundData.blockSize));
    return 0;
}

int OpenReadableFile(const char* path, int& fd, std::string* reason) {
    fd = -1;
    if (!path) return Refuse(reason, kAiffCannotOpen);
    // Opening a pipe that nobody writes to would wait for a writer: not blocking, the
    // open returns, and fstat tells what the path is before anything is read.
    const int opened = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        const int error = errno;
        // A socket cannot be opened at all: say what it is rather than why open failed.
        struct stat status;
        if (stat(path, &status) == 0 && S_ISSOCK(status.st_mode)) return Refuse(reason, kAiffNotRegular);
        if (reason) *reason = AiffErrorText(kAiffCannotOpen) + ": " + std::strerror(error);
        return kAiffCannotOpen;
    }
    struct stat status;
    int code = kAiffOk;
    if (fstat(opened, &status) != 0) {
        code = kAiffCannotOpen;
    } else if (S_ISDIR(status.st_mode)) {
        code = kAiffIsFolder;
    } else if (!S_ISREG(status.st_mode)) {
        code = kAiffNotRegular;
    } else {
        const int flags = fcntl(opened, F_GETFL);
        if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) code = kAiffCannotOpen;
    }
    if (code != kAiffOk) {
        close(opened);
        return Refuse(reason, code);
    }
    fd = opened;
    return kAiffOk;
}

int ReadAiff(const char* path, CommonChunk& common, SoundDataChunk& soundData,
             std::string* reason) {
    int fd = -1;
    if (const int refused = OpenReadableFile(path, fd, reason)) return refused;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return Refuse(reason, kAiffCannotOpen);
    }
    return ReadAiffFile(file, common, soundData, reason);
}

int ReadAiffFile(FILE* file, CommonChunk& common, SoundDataChunk& soundData, std::string* reason) {
    if (!file) return Refuse(reason, kAiffCannotOpen);
    // The caller's records change only on success.
    auto fail = [file, reason](int code) {
        std::fclose(file);
        return Refuse(reason, code);
    };
    char id[4];
    if (!ReadBytes(file, id, 4) || std::memcmp(id, "FORM", 4) != 0) return fail(kAiffNotForm);
    FormChunk form{};
    if (int r = ReadFormChunk(file, form)) return fail(r);
    DumpFormChunk(form);
    const bool aiffC = std::memcmp(form.formType, "AIFC", 4) == 0;

    CommonChunk readCommon{};
    bool haveCommon = false;
    for (;;) {
        if (!ReadBytes(file, id, 4)) return fail(kAiffTruncated);
        if (std::memcmp(id, "COMM", 4) == 0) {
            if (int r = ReadCommonChunk(file, readCommon)) return fail(r);
            const auto size = static_cast<uint32_t>(readCommon.ckSize);
            if (size < 18) return fail(kAiffBadCommon);
            DumpCommonChunk(readCommon);
            haveCommon = true;
            uint64_t rest = uint64_t{size} - 18;
            std::memcpy(readCommon.compressionType, "NONE", 4);
            // Only AIFF-C names a compression; one whose COMM stops short of it has none.
            if (aiffC && rest >= 4) {
                if (!ReadBytes(file, readCommon.compressionType, 4)) return fail(kAiffTruncated);
                rest -= 4;
            }
            if (!SkipBody(file, rest + (size & 1))) return fail(kAiffTruncated);
        } else if (std::memcmp(id, "SSND", 4) == 0) {
            SoundDataChunk readSoundData{};
            if (int r = ReadSoundDataChunk(file, readSoundData)) return fail(r);
            DumpSoundDataChunk(readSoundData);
            if (!haveCommon) return fail(kAiffNoCommon);
            if (!aiff_detail::SampleOrderOf(readCommon.compressionType)) {
                std::fclose(file);
                if (reason) *reason = AiffCompressionText(readCommon.compressionType);
                return kAiffCompressed;
            }
            if (readCommon.numChannels == 0 || readCommon.numChannels > kMaxChannels)
                return fail(kAiffBadChannels);
            if (ExtendedRateToInt(readCommon) <= 0) return fail(kAiffBadRate);
            common = readCommon;
            soundData = readSoundData;
            return kAiffOk;
        } else {
            uint32_t size = 0;
            if (!ReadU32(file, size)) return fail(kAiffTruncated);
            if (!SkipBody(file, uint64_t{size} + (size & 1))) return fail(kAiffTruncated);
        }
    }
}

void CloseSoundData(SoundDataChunk& soundData) {
    if (soundData.file) std::fclose(soundData.file);
    soundData = SoundDataChunk{};
}
