// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "sound/aiff.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/sound_diagnostics.h"
#include "tests/support/sound_result_print.h"

using namespace soundtest;

namespace {

// Checks the AIFF reader against files whose bytes are known. Each test builds or writes a file,
// passes it to ReadAiff or ReadAiffFile, and compares the result code, the two records the caller
// supplied, and in many tests the text sent to the diagnostics. After a successful read soundData
// holds the open stream, which is given back through CloseSoundData. After a refusal the records
// must be exactly as they were, and the tests that count open descriptors must find the same
// number as before. The dumps below describe one stereo file of 1000 frames and are shared by the
// first two tests.
const char* kFormDump44100Stereo1000 =
    "ID:       FORM\n"
    "Size:     4046 [bytes]\n"
    "FileType: AIFF\n"
    "\n";
// The 18 bytes are the fixed COMM body: 2 for channels, 4 for frames, 2 for sample size and 10 for
// the extended-precision rate, which is printed here as a whole number.
const char* kCommDump44100Stereo1000 =
    "ID:       COMM\n"
    "Size:     18 [bytes]\n"
    "Channels: 2\n"
    "Frames:   1000\n"
    "Sample:   16\n"
    "Rate:     44100\n"
    "\n";
// The size counts the offset and block size fields as well as the samples: 8 + 2 channels * 2
// bytes * 1000 frames = 4008. The FORM size above follows from it: 4 for the file type, 8 + 18 for
// COMM and 8 + 4008 for SSND make 4046.
const char* kSsndDump44100Stereo1000 =
    "ID:       SSND\n"
    "Size:     4008 [bytes]\n"
    "offset:   0\n"
    "blksize:  0\n";

// Records filled with a marker, so any write to them shows.
struct Records {
    CommonChunk common;
    SoundDataChunk soundData;
    // memset marks the padding between fields as well, which the whole-struct memcmp in Untouched
    // relies on. The file pointer is marker bytes too, so it is neither null nor usable until a
    // successful read has replaced it.
    Records() {
        std::memset(&common, 0x5A, sizeof common);
        std::memset(&soundData, 0x5A, sizeof soundData);
    }
    // Compares with a second freshly marked record, so the marker value is set in one place only.
    // A write that happened to store 0x5A bytes would go unnoticed.
    bool Untouched() const {
        Records fresh;
        return std::memcmp(&common, &fresh.common, sizeof common) == 0 &&
               std::memcmp(&soundData, &fresh.soundData, sizeof soundData) == 0;
    }
};

// Covers the plain success path: the exact dump text, the chunk ids kept in the records, where the
// samples start, and what closing does to the stream pointer.
TEST(SoundReader, DumpsTheThreeHeadersOfAWrittenFile) {
    TempDir dir;
    OwnedSound b;
    AllocSoundBuffer(2, 44100, 1000, b);
    for (int c = 0; c < 2; ++c) std::fill(b.samples[c], b.samples[c] + 1000, int16_t{0});
    const std::string path = dir.File("a.aiff");
    ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk);

    // Capture starts only after the file is written, because WriteAiff prints a line of its own
    // that would otherwise stand before the dumps.
    CapturedDiagnostics out;
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), SoundResult::kOk);
    EXPECT_EQ(out.Text(), std::string(kFormDump44100Stereo1000) + kCommDump44100Stereo1000 +
                              kSsndDump44100Stereo1000);
    EXPECT_EQ(std::memcmp(common.ckID, "COMM", 4), 0);
    EXPECT_EQ(std::memcmp(soundData.ckID, "SSND", 4), 0);
    // The samples follow a FORM header of 12 bytes, a COMM chunk of 8 + 18 = 26 and an SSND header
    // of 16: 12 + 26 + 16 = 54.
    EXPECT_EQ(soundData.dataStart, 54u);
    EXPECT_NE(soundData.file, nullptr);
    CloseSoundData(soundData);
    // Closing clears the pointer, and that is how the next call can tell that there is nothing
    // left to close.
    EXPECT_EQ(soundData.file, nullptr);
    CloseSoundData(soundData);  // a second close is harmless
}

// The same text must arrive when the diagnostics are pointed at the real stdout instead of a
// capturing object.
TEST(SoundReader, PrintsOnStandardOutput) {
    TempDir dir;
    OwnedSound b;
    AllocSoundBuffer(2, 44100, 1000, b);
    for (int c = 0; c < 2; ++c) std::fill(b.samples[c], b.samples[c] + 1000, int16_t{0});
    const std::string path = dir.File("a.aiff");
    CommonChunk common{};
    SoundDataChunk soundData{};
    testing::internal::CaptureStdout();
    {
        // The scope covers just the write and the read, and ends before the captured text is
        // collected.
        const SoundDiagnosticsScope toStdout(stdout);
        WriteAiff(path.c_str(), b);
        ReadAiff(path.c_str(), common, soundData);
    }
    const std::string text = testing::internal::GetCapturedStdout();
    // The writer's own line comes first, then the reader's three dumps in file order.
    EXPECT_EQ(text, std::string("flames 1000\n") + kFormDump44100Stereo1000 + kCommDump44100Stereo1000 +
                        kSsndDump44100Stereo1000);
    CloseSoundData(soundData);
}

// A scope chooses for its own thread only, nests, and gives the choice back when it ends.
TEST(SoundDiagnostics, AScopeChoosesForItsThreadAndRestoresTheOuterChoice) {
    TempDir dir;
    OwnedSound b;
    AllocSoundBuffer(1, 8000, 3, b);
    for (int i = 0; i < 3; ++i) b.samples[0][i] = 0;
    const std::string path = dir.File("a.aiff");
    // Five writes follow inside nested scopes and one more on another thread. Each prints "flames
    // 3" to whatever choice is in force, so counting the lines shows where each one went.
    CapturedDiagnostics outer;
    ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk);
    {
        CapturedDiagnostics inner;
        ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk);
        {
            // A null stream silences the thread for as long as this scope lasts; this write must
            // show up in neither capture.
            const SoundDiagnosticsScope quiet(nullptr);
            ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk);
        }
        // Another thread meanwhile goes where the program chose (nowhere, in the tests).
        std::thread other([&] { ASSERT_EQ(WriteAiff(dir.File("b.aiff").c_str(), b), SoundResult::kOk); });
        // Joining here means the other thread's write is over before the inner text is examined,
        // and that b and dir, which it uses by reference, are still alive.
        other.join();
        ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk);
        // Two lines: the write before the quiet scope and the one after it. The silenced write and
        // the other thread's are missing.
        EXPECT_EQ(inner.Text(), "flames 3\nflames 3\n");
    }
    ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk);
    // Again two lines: the write before the inner capture and the one after it ended, which shows
    // that the outer choice came back.
    EXPECT_EQ(outer.Text(), "flames 3\nflames 3\n");
}

TEST(SoundReader, WalksPastOtherChunksAndStopsAtTheSoundData) {
    TempDir dir;
    // FVER before COMM, an odd-length ANNO (with pad) between, and after SSND
    // a second COMM and garbage that must never be looked at.
    Bytes after = Comm(1, 1, 8);
    // Three stray bytes are too few even for a chunk header, so a reader that went on past SSND
    // would run into the end of the file.
    after.insert(after.end(), {0xFF, 0xFF, 0xFF});
    // The 2 is the SSND offset: two filler bytes stand between the chunk's header and its first
    // sample.
    const Bytes ssnd = Ssnd(Interleaved(2, 3), 2);
    const std::string path = dir.Write(
        "walk.aiff",
        Form({Chunk("FVER", {0xA2, 0x80, 0x51, 0x40}), Comm(2, 3), Chunk("ANNO", {'h', 'e', 'y'}), ssnd, after},
             "AIFC"));
    CapturedDiagnostics out;
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), SoundResult::kOk);
    EXPECT_EQ(common.numChannels, 2);
    EXPECT_EQ(common.numSampleFrames, 3u);
    EXPECT_EQ(common.sampleSize, 16);
    // The chunk size counts the two 4-byte fields, the 2 offset bytes and 2 channels * 3 frames *
    // 2 bytes = 12 of samples, 22 in all.
    EXPECT_EQ(soundData.ckSize, static_cast<int32_t>(8 + 2 + 12));
    EXPECT_EQ(soundData.offset, 2u);
    EXPECT_EQ(soundData.blockSize, 0u);
    // FORM 12 + FVER 12 + COMM 26 + ANNO 12 (with pad) + SSND header 16
    EXPECT_EQ(soundData.dataStart, 78u);
    const std::string text = out.Text();
    EXPECT_NE(text.find("FileType: AIFC\n"), std::string::npos);
    EXPECT_NE(text.find("offset:   2\n"), std::string::npos);
    // Only the COMM after SSND has 8-bit samples, so this text would appear if that chunk were
    // read.
    EXPECT_EQ(text.find("Sample:   8"), std::string::npos);
    size_t ids = 0;
    // Stepping one character past each match keeps the search from finding the same one again. The
    // three ids are FORM, COMM and SSND; the skipped FVER and ANNO chunks are not dumped.
    for (size_t at = 0; (at = text.find("ID:", at)) != std::string::npos; ++at) ++ids;
    EXPECT_EQ(ids, 3u);
    CloseSoundData(soundData);
}

// Covers COMM chunks that are longer than needed or repeated, where a wrong skip or the wrong
// choice of chunk would show in the channel and frame counts.
TEST(SoundReader, CommonChunkLayouts) {
    // ckSize past 18: the rest of the body and its pad are skipped; the last COMM wins.
    Bytes longBody = CommBody(3, 9);
    // Seven extra bytes make the body 18 + 7 = 25 long, so a pad byte has to be skipped as well
    // before SSND is found.
    longBody.insert(longBody.end(), {'C', 'O', 'M', 'M', 0, 0, 0});  // looks like an id; must be skipped
    struct Case {
        const char* name;
        Bytes file;
        uint16_t channels;
        uint32_t frames;
    } cases[] = {
        {"longer body, odd length", Form({Chunk("COMM", longBody), Ssnd({})}), 3, 9},
        {"two COMM chunks", Form({Comm(1, 5), Comm(6, 7), Ssnd({})}), 6, 7},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("c.aiff", c.file);
        CommonChunk common{};
        SoundDataChunk soundData{};
        ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), SoundResult::kOk) << c.name;
        EXPECT_EQ(common.numChannels, c.channels) << c.name;
        EXPECT_EQ(common.numSampleFrames, c.frames) << c.name;
        // SSND holds no samples here, so its data starts exactly at the end of the file. A skip
        // that was off by one byte would miss this.
        EXPECT_EQ(soundData.dataStart, c.file.size()) << c.name;
        CloseSoundData(soundData);
    }
}

// Goes through files that are cut short or malformed, one fault each, and checks the result code,
// the records, the silence where it is due and the number of open descriptors.
TEST(SoundReader, RefusesWhatItCannotReadAndClosesTheFile) {
    const Bytes good = Form({Comm(2, 4), Ssnd(Interleaved(2, 4))});
    // The whole file is 70 bytes: FORM header 0 to 12, COMM 12 to 38, SSND header 38 to 54,
    // samples 54 to 70. The cut lengths below are chosen from these borders.
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    // A chunk header that claims 0xFFFFFFFF bytes with no body behind it, so skipping it must end
    // in a truncation error and not wrap around to an earlier position.
    Bytes hugeChunk;
    Id(hugeChunk, "APPL");
    Be32(hugeChunk, 0xFFFFFFFFu);
    // The rates are given as five 16-bit words, sign and exponent first. 0x400E is exponent 15,
    // which with 0xAC44 makes 44100, so 0xC00E with the sign bit set is -44100. 0x401E is exponent
    // 31, which with 0x8000 makes exactly 2^31, one more than an int32_t can hold.
    struct Case {
        const char* name;
        Bytes file;
        SoundResult result;
        // True where reading fails before the FORM header is complete. False means only that the
        // output is not checked, since a dump may already have been printed when a later chunk
        // fails.
        bool printsNothing;
    } cases[] = {
        {"empty file", {}, SoundResult::kNotForm, true},
        {"three bytes", {'F', 'O', 'R'}, SoundResult::kNotForm, true},
        {"RIFF", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, SoundResult::kNotForm, true},
        {"lower-case form", Bytes{'f', 'o', 'r', 'm', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, SoundResult::kNotForm, true},
        {"inside the FORM header", cut(10), SoundResult::kTruncated, true},
        {"no chunks at all", cut(12), SoundResult::kTruncated, false},
        {"inside a chunk id", cut(14), SoundResult::kTruncated, false},
        {"inside the COMM body", cut(30), SoundResult::kTruncated, false},
        {"before SSND", cut(38), SoundResult::kTruncated, false},
        {"inside the SSND header", cut(50), SoundResult::kTruncated, false},
        {"chunk larger than the file", Form({Comm(2, 4), hugeChunk}), SoundResult::kTruncated, false},
        {"COMM of 17 bytes", Form({Chunk("COMM", Bytes(17, 0)), Ssnd({})}), SoundResult::kBadCommon, false},
        {"no COMM before SSND", Form({Ssnd({}), Comm(2, 4)}), SoundResult::kNoCommon, false},
        {"no channels", Form({Comm(0, 4), Ssnd({})}), SoundResult::kBadChannels, false},
        {"seven channels", Form({Comm(7, 4), Ssnd({})}), SoundResult::kBadChannels, false},
        {"rate 0", Form({Comm(2, 4, 16, {0, 0, 0, 0, 0}), Ssnd({})}), SoundResult::kBadRate, false},
        {"negative rate", Form({Comm(2, 4, 16, {0xC00E, 0xAC44, 0, 0, 0}), Ssnd({})}), SoundResult::kBadRate, false},
        {"rate past 2^31", Form({Comm(2, 4, 16, {0x401E, 0x8000, 0, 0, 0}), Ssnd({})}), SoundResult::kBadRate, false},
    };
    TempDir dir;
    // Counted before the loop and compared after it, so a stream left open by any one of the cases
    // shows.
    const int descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        const std::string path = dir.Write("bad.aiff", c.file);
        Records r;
        CapturedDiagnostics out;
        EXPECT_EQ(ReadAiff(path.c_str(), r.common, r.soundData), c.result) << c.name;
        EXPECT_TRUE(r.Untouched()) << c.name;
        if (c.printsNothing) {
            EXPECT_EQ(out.Text(), "") << c.name;
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);

    // A path that does not exist fails before there is anything to read, so there is neither a
    // dump nor a change to the records.
    Records r;
    CapturedDiagnostics out;
    EXPECT_EQ(ReadAiff(dir.File("missing.aiff").c_str(), r.common, r.soundData), SoundResult::kCannotOpen);
    EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(out.Text(), "");
}

// Checks that the compression type is taken from an AIFF-C COMM and is NONE wherever the file does
// not give one.
TEST(SoundReader, AiffCNamesItsCompression) {
    // Three stereo frames are 2 * 3 * 2 = 12 bytes, an even number, so no pad follows them.
    const std::vector<int16_t> samples = Interleaved(2, 3);
    struct Case {
        const char* name;
        Bytes file;
        const char* type;
    } cases[] = {
        {"NONE with its name, after FVER",
         Form({Chunk("FVER", {0xA2, 0x80, 0x51, 0x40}), CommC(2, 3, "NONE", "not compressed"), Ssnd(samples)},
              "AIFC"),
         "NONE"},
        {"twos", Form({CommC(2, 3, "twos", "big-endian"), Ssnd(samples)}, "AIFC"), "twos"},
        {"sowt", Form({CommC(2, 3, "sowt"), Ssnd(samples, 0, true)}, "AIFC"), "sowt"},
        {"a COMM that stops before the type", Form({Comm(2, 3), Ssnd(samples)}, "AIFC"), "NONE"},
        // Only AIFF-C has a compression: what follows a plain AIFF's 18 bytes is not examined.
        {"AIFF with a longer COMM", Form({CommC(2, 3, "ulaw"), Ssnd(samples)}), "NONE"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("c.aifc", c.file);
        CommonChunk common{};
        SoundDataChunk soundData{};
        ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), SoundResult::kOk) << c.name;
        EXPECT_EQ(std::string(common.compressionType, 4), c.type) << c.name;
        EXPECT_EQ(common.numSampleFrames, 3u) << c.name;
        // The samples are the last 12 bytes of each file, so counting back from the end gives
        // their start however long the COMM and the chunks before it are.
        EXPECT_EQ(soundData.dataStart, c.file.size() - 12) << c.name;
        EXPECT_EQ(SoundDataFrames(common, soundData), 3u) << c.name;
        CloseSoundData(soundData);
    }

    // The dumps show the chunks as they are, compression or not.
    const std::string path = dir.Write("sowt.aifc", cases[2].file);
    CapturedDiagnostics out;
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), SoundResult::kOk);
    // The sizes add up as 4 + (8 + 24) + (8 + 20) = 64. COMM is 24 because 18 fixed bytes are
    // followed by 4 of type and 2 for an empty name; SSND is 20 for its 8 bytes of fields and 12
    // of samples.
    EXPECT_EQ(out.Text(),
              "ID:       FORM\nSize:     64 [bytes]\nFileType: AIFC\n\n"
              "ID:       COMM\nSize:     24 [bytes]\nChannels: 2\nFrames:   3\nSample:   16\nRate:     44100\n\n"
              "ID:       SSND\nSize:     20 [bytes]\noffset:   0\nblksize:  0\n");
    CloseSoundData(soundData);
}

// Each refusal says why, with what only the file can tell; nothing waits for a pipe's
// writer, nothing is left open, and the caller's records stay as they were.
TEST(SoundReader, RefusalsSayWhy) {
    TempDir dir;
    const std::string folder = dir.File("folder.aiff"), pipe = dir.File("pipe.aiff");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);  // nobody ever opens it for writing
    const std::string socketPath = dir.File("socket.aiff");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the last one zero, as the address was
    // cleared when it was declared, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding is enough to make the socket appear in the folder; it never has to listen.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const Bytes ssnd = Ssnd(Interleaved(1, 4));
    // The reason is compared word for word. The unprintable type begins with an escape character,
    // which must come out as '?' so that a message cannot send control codes to a terminal.
    struct Case {
        const char* name;
        std::string path;
        SoundResult result;
        std::string reason;
    } cases[] = {
        {"missing", dir.File("missing.aiff"), SoundResult::kCannotOpen,
         "the file cannot be opened for reading: " + std::string(std::strerror(ENOENT))},
        {"folder", folder, SoundResult::kIsFolder, "it is a folder, not a file"},
        {"pipe", pipe, SoundResult::kNotRegular, "it is not a regular file (a pipe, socket or device)"},
        {"device", "/dev/null", SoundResult::kNotRegular, "it is not a regular file (a pipe, socket or device)"},
        {"socket", socketPath, SoundResult::kNotRegular, "it is not a regular file (a pipe, socket or device)"},
        {"u-law", dir.Write("ulaw.aifc", Form({CommC(1, 4, "ulaw", "\xB5Law 2:1"), ssnd}, "AIFC")),
         SoundResult::kCompressed, "compressed AIFF-C ('ulaw') is not supported"},
        {"unprintable type", dir.Write("esc.aifc", Form({CommC(1, 4, "\x1b[2J"), ssnd}, "AIFC")),
         SoundResult::kCompressed, "compressed AIFF-C ('?[2J') is not supported"},
        {"not FORM", dir.Write("text.aiff", {'t', 'e', 'x', 't'}), SoundResult::kNotForm, ResultText(SoundResult::kNotForm)},
    };
    // Counted after the listening socket is opened, so that descriptor is in both counts.
    const int descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        Records r;
        std::string reason;
        EXPECT_EQ(ReadAiff(c.path.c_str(), r.common, r.soundData, &reason), c.result) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_TRUE(r.Untouched()) << c.name;
        // The reason argument may be left out, and the result has to be the same without it.
        EXPECT_EQ(ReadAiff(c.path.c_str(), r.common, r.soundData), c.result) << c.name;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    close(listening);
}

// Sparse files past 4 GiB: only their headers and a few samples are ever written.
TEST(SoundReader, FilesPast4GiB) {
    TempDir dir;
    {
        // Sound data that begins near the start is read, up to its last frame past 4 GiB.
        // (No FORM size can count it all; the reader does not use that size.)
        const uint32_t frames = 0x7FFFFFF8;  // mono: 2^32 - 16 bytes of samples
        Bytes head;
        Id(head, "FORM");
        Be32(head, 0xFFFFFFFFu);
        Id(head, "AIFF");
        Append(head, Comm(1, frames));
        Id(head, "SSND");
        // 8 + 2 * 0x7FFFFFF8 = 0xFFFFFFF8, which still fits the 32-bit size field.
        Be32(head, 8 + 2 * frames);
        Be32(head, 0);
        Be32(head, 0);
        Be16(head, 1111);  // frame 0
        const std::string path = dir.File("long.aiff");
        WriteAt(path, 0, head);
        Bytes tail;
        Be16(tail, static_cast<uint16_t>(-2222));
        Be16(tail, 3333);
        // The offset has to be worked out in 64 bits: 54 + 2 * (frames - 2) is 2^32 + 34, which
        // would wrap to 34 in 32 bits and land in the headers.
        WriteAt(path, 54 + 2 * uint64_t{frames - 2}, tail);
        ASSERT_GT(std::filesystem::file_size(path), uint64_t{1} << 32);

        CommonChunk common{};
        SoundDataChunk soundData{};
        ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), SoundResult::kOk);
        EXPECT_EQ(SoundDataFrames(common, soundData), frames);
        // Frame 1 lies in the hole after the head and reads as 0. The second range ends at frames
        // itself, as the end is exclusive, so it takes in the very last sample.
        for (auto [start, want] : {std::pair<uint32_t, std::vector<int16_t>>{0, {1111, 0}},
                                   {frames - 2, {-2222, 3333}}}) {
            // A plain SoundBuffer is released by hand on each pass.
            SoundBuffer dest;
            ASSERT_EQ(LoadSoundRange(common, soundData, start, start + 2, dest), SoundResult::kOk);
            EXPECT_EQ(std::vector<int16_t>(dest.samples[0], dest.samples[0] + 2), want) << start;
            FreeSoundBuffer(dest);
        }
        CloseSoundData(soundData);
    }
    {
        // A chunk of almost 4 GiB before SSND puts the sound data out of 32 bits' reach.
        Bytes head;
        Id(head, "FORM");
        Be32(head, 0xFFFFFFFFu);
        Id(head, "AIFF");
        Append(head, Comm(1, 4));
        Id(head, "APPL");
        Be32(head, 0xFFFFFFF0u);
        const std::string path = dir.File("far.aiff");
        WriteAt(path, 0, head);
        // The head is 46 bytes, so SSND begins at 46 + 0xFFFFFFF0 = 2^32 + 30 and its samples 16
        // bytes later. The skipped size is even, so no pad comes between.
        WriteAt(path, head.size() + 0xFFFFFFF0u, Ssnd(Interleaved(1, 4)));
        Records r;
        std::string reason;
        EXPECT_EQ(ReadAiff(path.c_str(), r.common, r.soundData, &reason), SoundResult::kDataBeyond4GiB);
        EXPECT_EQ(reason, "the sound data begins beyond 4 GiB, out of reach of AIFF's 32-bit sizes");
        EXPECT_TRUE(r.Untouched());
    }
}

// ReadAiffFile takes any stdio stream, here one that has no file descriptor behind it.
TEST(SoundReader, ReadsFromAStreamInMemory) {
    // The stream reads from this buffer directly, so the buffer has to outlive it.
    Bytes file = Form({Comm(1, 2), Ssnd({5, -5})});
    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiffFile(stream, common, soundData), SoundResult::kOk);
    // The record keeps the very stream it was given, so it is closed through soundData and not by
    // a separate fclose.
    EXPECT_EQ(soundData.file, stream);
    CloseSoundData(soundData);
}

}  // namespace
