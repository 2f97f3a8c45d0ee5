// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// AIFF records, byte order, the 80-bit rate, the header reader, the range
// loader and the writer. Records keep every field in host byte order.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "sound/interleave.h"
#include "sound/output_file.h"
#include "sound/sound_buffer.h"
#include "sound/sound_result.h"

struct FormChunk {
    char ckID[4];
    int32_t ckSize;
    char formType[4];
};

struct CommonChunk {
    char ckID[4];
    int32_t ckSize;
    uint16_t numChannels;
    uint32_t numSampleFrames;
    int16_t sampleSize;
    uint16_t sampleRate[5];  // 80-bit extended, file word order, each word in host order
    // AIFF-C's compressionType, which follows the 18 bytes above: "NONE", "twos" or "sowt"
    // (samples little-endian) are read. ReadAiff puts "NONE" here for any other form type;
    // zeros, as in a record built by hand, count as "NONE".
    char compressionType[4];
};

struct SoundDataChunk {
    char ckID[4];
    int32_t ckSize;
    uint32_t offset;
    uint32_t blockSize;
    FILE* file;          // owned: stays open after ReadAiff succeeds
    uint32_t dataStart;  // file position just after blockSize
    uint64_t fileBytes;  // the file's size when its SSND header was read
};

// The words for SoundResult::kCompressed with the file's compression type in them.
std::string AiffCompressionText(const char compressionType[4]);

// Where the reader's dumps and the loader's and writer's messages go: standard output,
// unless a program chose another stream for the whole process (nullptr silences them;
// returns the stream used before) ...
FILE* SetSoundDiagnostics(FILE* out);
// ... or a scope chose one for the calling thread while it lasts.
class SoundDiagnosticsScope {
public:
    explicit SoundDiagnosticsScope(FILE* out);
    ~SoundDiagnosticsScope();
    SoundDiagnosticsScope(const SoundDiagnosticsScope&) = delete;
    SoundDiagnosticsScope& operator=(const SoundDiagnosticsScope&) = delete;

private:
    bool outerChose_;
    FILE* outerStream_;
};

uint16_t SwapBytes16(uint16_t value);
uint32_t SwapBytes32(uint32_t value);
int32_t ExtendedRateToInt(CommonChunk common);
int MakeExtendedRate(int16_t shift, int32_t rate, CommonChunk& common);

// Opens path for reading as ReadAiff does: a regular file only, and a pipe never blocks it.
// Returns kOk with the descriptor in `fd` (the caller's to close), or kCannotOpen, kIsFolder
// or kNotRegular with ReadAiff's words in `reason`.
SoundResult OpenReadableFile(const char* path, int& fd, std::string* reason = nullptr);

// Opens path (a regular file only; a pipe never blocks it) and walks it up to the sound
// data. A refusal also puts its reason into `reason` when given: ResultText's words, with
// what only the file tells (the system's reason it cannot be opened, the compression type)
// added.
SoundResult ReadAiff(const char* path, CommonChunk& common, SoundDataChunk& soundData,
                     std::string* reason = nullptr);
// Walks an already open stream as ReadAiff does. The stream is handed over:
// on success it belongs to soundData, on failure it is closed.
SoundResult ReadAiffFile(FILE* file, CommonChunk& common, SoundDataChunk& soundData,
                         std::string* reason = nullptr);

// Closes the stream a successful ReadAiff left in soundData (if any) and clears it.
void CloseSoundData(SoundDataChunk& soundData);

// The frames that are really there: numSampleFrames, cut to what the SSND body
// and the file held when ReadAiff read it (samples of sampleSize bits, in whole bytes).
// A header may claim up to 2^32 frames; size ranges and allocations by this.
uint32_t SoundDataFrames(CommonChunk common, SoundDataChunk soundData);

// Loads frames [start, end) into dest, which must be empty. Frames past SoundDataFrames
// are silence. Reads a piece at a time, asking `stop` before each (ReadInPieces). Returns kOk,
// or why not (frames the file held are gone: kShrank; stopped: kCancelled), with
// dest left empty.
SoundResult LoadSoundRange(CommonChunk common, SoundDataChunk soundData, uint32_t start, uint32_t end,
                           SoundBuffer& dest, const LoadStop& stop = {});

// Reads frames of a file ReadAiff opened, from any number of threads at once: it keeps no
// file position of its own. Frames past the sound data read as silence, as LoadSoundRange
// gives them. The stream stays the caller's and must outlive the reader's use.
class SoundFrameReader {
public:
    // kOk, or the refusal LoadSoundRange gives for this file (with its message).
    SoundResult Open(const CommonChunk& common, const SoundDataChunk& soundData);
    // Fills to[c][0 .. count) with file frames [first, first + count). Returns kOk, the errno
    // of a failed read, or kShrank when the file ends before frames it held when ReadAiff
    // read it (the frames not read are silence).
    SoundResult Read(uint64_t first, uint32_t count, int16_t* const* to) const;

private:
    int fd_ = -1;
    int channels_ = 0;
    SampleOrder order_ = SampleOrder::kBigEndian;  // little-endian for 'sowt'
    uint64_t dataStart_ = 0;   // file offset of frame 0
    uint64_t dataFrames_ = 0;  // SoundDataFrames at Open
};

// Writes buffer as a 16-bit AIFF file. Returns kOk, a refusal, or the errno of a failed
// create/write/rename. An existing file at path survives a failure. The file is put in
// place as ReplacingFile does it, with its refusals.
SoundResult WriteAiff(const char* path, const SoundBuffer& buffer);
// The same, refusing to replace `keep` (the file the sound was read from). On failure
// *errorText (if given) has the reason in words, naming a link that was not followed.
SoundResult WriteAiff(const char* path, const SoundBuffer& buffer, FileIdentity keep,
                      std::string* errorText = nullptr);

// WriteAiff for a sound whose frames arrive piece by piece, from any number of threads at
// once and in any order. The file appears at the path only when Finish succeeds; a writer
// destroyed before that removes what it wrote.
class AiffFileWriter {
public:
    AiffFileWriter() = default;
    AiffFileWriter(const AiffFileWriter&) = delete;
    AiffFileWriter& operator=(const AiffFileWriter&) = delete;
    ~AiffFileWriter();

    // The most frames a file of `channels` channels (1 or more) holds: every size field must
    // hold the true size, and FORM counts 46 bytes besides the samples.
    static uint64_t MostFrames(uint16_t channels);
    // Creates the file in the target's folder and writes its header for `frames` frames.
    // Returns kOk, kBadBuffer (channels outside 1..6, rate not positive, more frames than
    // MostFrames), a refusal of ReplacingFile::Create (`keep` is the file that must not be
    // replaced), or the errno of a failed create/write.
    SoundResult Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames,
                      FileIdentity keep = {});
    // Writes frames [first, first + count) from from[c][0 .. count). Returns kOk or an errno.
    SoundResult Write(uint64_t first, uint32_t count, const int16_t* const* from);
    // Returns kOk once every write succeeded and the file took the target's place, or the
    // errno or refusal that stopped it (with the file removed and an existing target
    // unchanged).
    SoundResult Finish();
    // ResultText of a result of this writer, naming the link it would not follow when that
    // link is not the path itself.
    std::string ErrorText(SoundResult result) const;

private:
    void Abandon();

    ReplacingFile output_;
    int channels_ = 0;
    SoundResult failure_ = SoundResult::kOk;  // the first failed Write's errno, kept under failing_
    std::mutex failing_;
};
