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

// Opens an AIFF file and walks its chunks up to the sound data, leaving the stream in the caller's
// record for later frame reads. ReadAiff gets a descriptor from OpenReadableFile, wraps it in a
// stream and passes it to ReadAiffFile, which reads the chunk IDs itself and leaves the header
// fields to the chunk readers. Headers are dumped to the diagnostics stream as they are met. The
// walk ends at SSND, so COMM has to come before it.
bool ReadBytes(FILE* file, void* to, size_t count) {
    return std::fread(to, 1, count, file) == count;
}

// The file is big-endian: on a little-endian host the bytes 00 00 00 12 (hex) load as 0x12000000,
// and the swap makes them 18.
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

SoundResult Refuse(std::string* reason, SoundResult result) {
    if (reason) *reason = ResultText(result);
    return result;
}

}  // namespace

// The ID has already been read by ReadAiffFile to choose the chunk, so this and the two readers
// below fill in ckID themselves and start at the size.
SoundResult ReadFormChunk(FILE* file, FormChunk& form) {
    std::memcpy(form.ckID, "FORM", 4);
    uint32_t size = 0;
    if (!ReadU32(file, size)) return SoundResult::kTruncated;
    form.ckSize = static_cast<int32_t>(size);
    if (!ReadBytes(file, form.formType, 4)) return SoundResult::kTruncated;
    return SoundResult::kOk;
}

// Consumes the 18 bytes that AIFF and AIFF-C share (2 + 4 + 2 + 10). Whatever ckSize counts beyond
// them, the compression type included, is left in the stream for ReadAiffFile.
SoundResult ReadCommonChunk(FILE* file, CommonChunk& common) {
    std::memcpy(common.ckID, "COMM", 4);
    uint32_t size = 0, frames = 0;
    uint16_t channels = 0, sampleSize = 0;
    if (!ReadU32(file, size) || !ReadU16(file, channels) || !ReadU32(file, frames) ||
        !ReadU16(file, sampleSize))
        return SoundResult::kTruncated;
    common.ckSize = static_cast<int32_t>(size);
    common.numChannels = channels;
    common.numSampleFrames = frames;
    common.sampleSize = static_cast<int16_t>(sampleSize);
    for (uint16_t& word : common.sampleRate)
        if (!ReadU16(file, word)) return SoundResult::kTruncated;
    return SoundResult::kOk;
}

SoundResult ReadSoundDataChunk(FILE* file, SoundDataChunk& soundData) {
    std::memcpy(soundData.ckID, "SSND", 4);
    uint32_t size = 0;
    if (!ReadU32(file, size) || !ReadU32(file, soundData.offset) ||
        !ReadU32(file, soundData.blockSize))
        return SoundResult::kTruncated;
    soundData.ckSize = static_cast<int32_t>(size);
    // The offset counts from this position, so frame 0 lies at dataStart + offset.
    const off_t position = ftello(file);
    if (position < 0) return SoundResult::kTruncated;
    // Frame positions are kept in 32 bits, as AIFF's sizes are: data further in is out of reach.
    if (static_cast<uint64_t>(position) > UINT32_MAX) return SoundResult::kDataBeyond4GiB;
    // Frames are measured against the size now: a file that shrinks later has lost frames
    // it held, which a reader must not take for silence.
    if (fseeko(file, 0, SEEK_END) != 0) return SoundResult::kTruncated;
    const off_t end = ftello(file);
    // Puts the stream back just after the SSND header once the file's size is known.
    if (end < position || fseeko(file, position, SEEK_SET) != 0) return SoundResult::kTruncated;
    soundData.dataStart = static_cast<uint32_t>(position);
    soundData.fileBytes = static_cast<uint64_t>(end);
    soundData.file = file;
    return SoundResult::kOk;
}

int DumpFormChunk(FormChunk form) {
    FILE* out = Diagnostics();
    // No stream means the diagnostics are silenced on this thread; the other dumps return early in
    // the same way.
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

SoundResult OpenReadableFile(const char* path, int& fd, std::string* reason) {
    // Stays -1 on every refusal, so the caller then has no descriptor to close.
    fd = -1;
    if (!path) return Refuse(reason, SoundResult::kCannotOpen);
    // Opening a pipe that nobody writes to would wait for a writer: not blocking, the
    // open returns, and fstat tells what the path is before anything is read.
    const int opened = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        // Saved at once, because the stat below may overwrite errno before strerror uses it.
        const int error = errno;
        // A socket cannot be opened at all: say what it is rather than why open failed.
        struct stat status;
        if (stat(path, &status) == 0 && S_ISSOCK(status.st_mode)) return Refuse(reason, SoundResult::kNotRegular);
        if (reason) *reason = ResultText(SoundResult::kCannotOpen) + ": " + std::strerror(error);
        return SoundResult::kCannotOpen;
    }
    struct stat status;
    SoundResult refused = SoundResult::kOk;
    // Asks about the descriptor rather than the path, so the answer holds for the file actually
    // opened even if the path has been replaced meanwhile.
    if (fstat(opened, &status) != 0) {
        refused = SoundResult::kCannotOpen;
    } else if (S_ISDIR(status.st_mode)) {
        refused = SoundResult::kIsFolder;
    } else if (!S_ISREG(status.st_mode)) {
        refused = SoundResult::kNotRegular;
    } else {
        // Non-blocking mode was needed only for the open. Just that flag is cleared; the others
        // stay as they are.
        const int flags = fcntl(opened, F_GETFL);
        if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) refused = SoundResult::kCannotOpen;
    }
    if (refused != SoundResult::kOk) {
        close(opened);
        return Refuse(reason, refused);
    }
    fd = opened;
    return SoundResult::kOk;
}

SoundResult ReadAiff(const char* path, CommonChunk& common, SoundDataChunk& soundData,
                     std::string* reason) {
    int fd = -1;
    if (const SoundResult refused = OpenReadableFile(path, fd, reason); refused != SoundResult::kOk)
        return refused;
    FILE* file = fdopen(fd, "rb");
    // A failed fdopen leaves the descriptor open, so it is closed here; after success it belongs
    // to the stream, and fclose closes both.
    if (!file) {
        close(fd);
        return Refuse(reason, SoundResult::kCannotOpen);
    }
    return ReadAiffFile(file, common, soundData, reason);
}

SoundResult ReadAiffFile(FILE* file, CommonChunk& common, SoundDataChunk& soundData, std::string* reason) {
    if (!file) return Refuse(reason, SoundResult::kCannotOpen);
    // The caller's records change only on success.
    auto fail = [file, reason](SoundResult refused) {
        std::fclose(file);
        return Refuse(reason, refused);
    };
    char id[4];
    // A file shorter than four bytes, even an empty one, is refused as kNotForm rather than
    // kTruncated.
    if (!ReadBytes(file, id, 4) || std::memcmp(id, "FORM", 4) != 0) return fail(SoundResult::kNotForm);
    FormChunk form{};
    if (const SoundResult r = ReadFormChunk(file, form); r != SoundResult::kOk) return fail(r);
    DumpFormChunk(form);
    const bool aiffC = std::memcmp(form.formType, "AIFC", 4) == 0;

    CommonChunk readCommon{};
    bool haveCommon = false;
    // Each turn starts at a chunk ID. FORM's size does not bound the walk: it ends at SSND, at a
    // refusal, or with kTruncated when the file runs out. A second COMM before SSND replaces the
    // first.
    for (;;) {
        if (!ReadBytes(file, id, 4)) return fail(SoundResult::kTruncated);
        if (std::memcmp(id, "COMM", 4) == 0) {
            if (const SoundResult r = ReadCommonChunk(file, readCommon); r != SoundResult::kOk) return fail(r);
            const auto size = static_cast<uint32_t>(readCommon.ckSize);
            // Has to come before the subtraction below, which would wrap for a smaller size and
            // make the skip enormous.
            if (size < 18) return fail(SoundResult::kBadCommon);
            DumpCommonChunk(readCommon);
            haveCommon = true;
            uint64_t rest = uint64_t{size} - 18;
            std::memcpy(readCommon.compressionType, "NONE", 4);
            // Only AIFF-C names a compression; one whose COMM stops short of it has none.
            if (aiffC && rest >= 4) {
                if (!ReadBytes(file, readCommon.compressionType, 4)) return fail(SoundResult::kTruncated);
                rest -= 4;
            }
            // Chunks are padded to an even length. An AIFF-C COMM of 23 bytes has 5 past the fixed
            // part; the type takes 4, and the last byte plus the pad make 2 to skip.
            if (!SkipBody(file, rest + (size & 1))) return fail(SoundResult::kTruncated);
        } else if (std::memcmp(id, "SSND", 4) == 0) {
            SoundDataChunk readSoundData{};
            if (const SoundResult r = ReadSoundDataChunk(file, readSoundData); r != SoundResult::kOk) return fail(r);
            // Dumped before the checks below, so the header is shown even for a file that is then
            // refused. Those refusals close the stream and drop readSoundData, whose pointer to it
            // never reaches the caller.
            DumpSoundDataChunk(readSoundData);
            if (!haveCommon) return fail(SoundResult::kNoCommon);
            if (!aiff_detail::SampleOrderOf(readCommon.compressionType)) {
                // Does not use fail, whose ResultText wording would lack the compression type
                // found in the file.
                std::fclose(file);
                if (reason) *reason = AiffCompressionText(readCommon.compressionType);
                return SoundResult::kCompressed;
            }
            if (readCommon.numChannels == 0 || readCommon.numChannels > kMaxChannels)
                return fail(SoundResult::kBadChannels);
            // The rate comes from the exponent and the top mantissa word: 16398 with 44100 gives
            // 44100, and 16397 with 44100 gives 22050. The sample size is not checked here;
            // SoundFrameReader::Open refuses anything but 16 bits.
            if (ExtendedRateToInt(readCommon) <= 0) return fail(SoundResult::kBadRate);
            common = readCommon;
            // A plain assignment: a stream soundData still held would stay open with no owner, so
            // close it with CloseSoundData before reusing a record.
            soundData = readSoundData;
            return SoundResult::kOk;
        } else {
            uint32_t size = 0;
            if (!ReadU32(file, size)) return fail(SoundResult::kTruncated);
            // The sum is 64-bit, so a size of 0xFFFFFFFF plus its pad byte does not wrap to 0.
            // Seeking past the end of a file succeeds; a chunk that claims too much shows up as
            // kTruncated at the next ID.
            if (!SkipBody(file, uint64_t{size} + (size & 1))) return fail(SoundResult::kTruncated);
        }
    }
}

// Clearing the record makes a second call harmless, which AiffFile relies on when it closes an
// empty or moved-from handle.
void CloseSoundData(SoundDataChunk& soundData) {
    if (soundData.file) std::fclose(soundData.file);
    soundData = SoundDataChunk{};
}
