#include <gtest/gtest.h>

#include <cstring>

#include "sound/aiff.h"
#include "tests/sound/aiff_bytes.h"

using namespace soundtest;

namespace {

const char* kFormDump44100Stereo1000 =
    "ID:       FORM\n"
    "Size:     4046 [bytes]\n"
    "FileType: AIFF\n"
    "\n";
const char* kCommDump44100Stereo1000 =
    "ID:       COMM\n"
    "Size:     18 [bytes]\n"
    "Channels: 2\n"
    "Frames:   1000\n"
    "Sample:   16\n"
    "Rate:     44100\n"
    "\n";
const char* kSsndDump44100Stereo1000 =
    "ID:       SSND\n"
    "Size:     4008 [bytes]\n"
    "offset:   0\n"
    "blksize:  0\n";

// Records filled with a marker, so any write to them shows.
struct Records {
    CommonChunk common;
    SoundDataChunk soundData;
    Records() {
        std::memset(&common, 0x5A, sizeof common);
        std::memset(&soundData, 0x5A, sizeof soundData);
    }
    bool Untouched() const {
        Records fresh;
        return std::memcmp(&common, &fresh.common, sizeof common) == 0 &&
               std::memcmp(&soundData, &fresh.soundData, sizeof soundData) == 0;
    }
};

TEST(SoundReader, DumpsTheThreeHeadersOfAWrittenFile) {
    TempDir dir;
    SoundBuffer b;
    AllocSoundBuffer(2, 44100, 1000, b);
    for (int c = 0; c < 2; ++c) std::fill(b.samples[c], b.samples[c] + 1000, int16_t{0});
    const std::string path = dir.File("a.aiff");
    SetSoundDiagnostics(nullptr);
    ASSERT_EQ(WriteAiff(path.c_str(), b), 0);
    FreeSoundBuffer(b);

    Capture out;
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), 0);
    EXPECT_EQ(out.Text(), std::string(kFormDump44100Stereo1000) + kCommDump44100Stereo1000 +
                              kSsndDump44100Stereo1000);
    EXPECT_EQ(std::memcmp(common.ckID, "COMM", 4), 0);
    EXPECT_EQ(std::memcmp(soundData.ckID, "SSND", 4), 0);
    EXPECT_EQ(soundData.dataStart, 54u);
    EXPECT_NE(soundData.file, nullptr);
    CloseSoundData(soundData);
    EXPECT_EQ(soundData.file, nullptr);
    CloseSoundData(soundData);  // a second close is harmless
}

TEST(SoundReader, PrintsOnStandardOutput) {
    TempDir dir;
    SoundBuffer b;
    AllocSoundBuffer(2, 44100, 1000, b);
    for (int c = 0; c < 2; ++c) std::fill(b.samples[c], b.samples[c] + 1000, int16_t{0});
    const std::string path = dir.File("a.aiff");
    SetSoundDiagnostics(stdout);
    testing::internal::CaptureStdout();
    WriteAiff(path.c_str(), b);
    CommonChunk common{};
    SoundDataChunk soundData{};
    ReadAiff(path.c_str(), common, soundData);
    const std::string text = testing::internal::GetCapturedStdout();
    SetSoundDiagnostics(nullptr);
    EXPECT_EQ(text, std::string("flames 1000\n") + kFormDump44100Stereo1000 + kCommDump44100Stereo1000 +
                        kSsndDump44100Stereo1000);
    CloseSoundData(soundData);
    FreeSoundBuffer(b);
}

TEST(SoundReader, WalksPastOtherChunksAndStopsAtTheSoundData) {
    TempDir dir;
    // FVER before COMM, an odd-length ANNO (with pad) between, and after SSND
    // a second COMM and garbage that must never be looked at.
    Bytes after = Comm(1, 1, 8);
    after.insert(after.end(), {0xFF, 0xFF, 0xFF});
    const Bytes ssnd = Ssnd(Interleaved(2, 3), 2);
    const std::string path = dir.Write(
        "walk.aiff",
        Form({Chunk("FVER", {0xA2, 0x80, 0x51, 0x40}), Comm(2, 3), Chunk("ANNO", {'h', 'e', 'y'}), ssnd, after},
             "AIFC"));
    Capture out;
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), 0);
    EXPECT_EQ(common.numChannels, 2);
    EXPECT_EQ(common.numSampleFrames, 3u);
    EXPECT_EQ(common.sampleSize, 16);
    EXPECT_EQ(soundData.ckSize, static_cast<int32_t>(8 + 2 + 12));
    EXPECT_EQ(soundData.offset, 2u);
    EXPECT_EQ(soundData.blockSize, 0u);
    // FORM 12 + FVER 12 + COMM 26 + ANNO 12 (with pad) + SSND header 16
    EXPECT_EQ(soundData.dataStart, 78u);
    const std::string text = out.Text();
    EXPECT_NE(text.find("FileType: AIFC\n"), std::string::npos);
    EXPECT_NE(text.find("offset:   2\n"), std::string::npos);
    EXPECT_EQ(text.find("Sample:   8"), std::string::npos);
    size_t ids = 0;
    for (size_t at = 0; (at = text.find("ID:", at)) != std::string::npos; ++at) ++ids;
    EXPECT_EQ(ids, 3u);
    CloseSoundData(soundData);
}

TEST(SoundReader, CommonChunkLayouts) {
    // ckSize past 18: the rest of the body and its pad are skipped; the last COMM wins.
    Bytes longBody = CommBody(3, 9);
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
    SetSoundDiagnostics(nullptr);
    for (const Case& c : cases) {
        const std::string path = dir.Write("c.aiff", c.file);
        CommonChunk common{};
        SoundDataChunk soundData{};
        ASSERT_EQ(ReadAiff(path.c_str(), common, soundData), 0) << c.name;
        EXPECT_EQ(common.numChannels, c.channels) << c.name;
        EXPECT_EQ(common.numSampleFrames, c.frames) << c.name;
        EXPECT_EQ(soundData.dataStart, c.file.size()) << c.name;
        CloseSoundData(soundData);
    }
}

TEST(SoundReader, RefusesWhatItCannotReadAndClosesTheFile) {
    const Bytes good = Form({Comm(2, 4), Ssnd(Interleaved(2, 4))});
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    Bytes hugeChunk;
    Id(hugeChunk, "APPL");
    Be32(hugeChunk, 0xFFFFFFFFu);
    struct Case {
        const char* name;
        Bytes file;
        int result;
        bool printsNothing;
    } cases[] = {
        {"empty file", {}, kAiffNotForm, true},
        {"three bytes", {'F', 'O', 'R'}, kAiffNotForm, true},
        {"RIFF", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, kAiffNotForm, true},
        {"lower-case form", Bytes{'f', 'o', 'r', 'm', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, kAiffNotForm, true},
        {"inside the FORM header", cut(10), kAiffTruncated, true},
        {"no chunks at all", cut(12), kAiffTruncated, false},
        {"inside a chunk id", cut(14), kAiffTruncated, false},
        {"inside the COMM body", cut(30), kAiffTruncated, false},
        {"before SSND", cut(38), kAiffTruncated, false},
        {"inside the SSND header", cut(50), kAiffTruncated, false},
        {"chunk larger than the file", Form({Comm(2, 4), hugeChunk}), kAiffTruncated, false},
        {"COMM of 17 bytes", Form({Chunk("COMM", Bytes(17, 0)), Ssnd({})}), kAiffBadCommon, false},
        {"no COMM before SSND", Form({Ssnd({}), Comm(2, 4)}), kAiffNoCommon, false},
        {"no channels", Form({Comm(0, 4), Ssnd({})}), kAiffBadChannels, false},
        {"seven channels", Form({Comm(7, 4), Ssnd({})}), kAiffBadChannels, false},
        {"rate 0", Form({Comm(2, 4, 16, {0, 0, 0, 0, 0}), Ssnd({})}), kAiffBadRate, false},
        {"negative rate", Form({Comm(2, 4, 16, {0xC00E, 0xAC44, 0, 0, 0}), Ssnd({})}), kAiffBadRate, false},
        {"rate past 2^31", Form({Comm(2, 4, 16, {0x401E, 0x8000, 0, 0, 0}), Ssnd({})}), kAiffBadRate, false},
    };
    TempDir dir;
    const int descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        const std::string path = dir.Write("bad.aiff", c.file);
        Records r;
        Capture out;
        EXPECT_EQ(ReadAiff(path.c_str(), r.common, r.soundData), c.result) << c.name;
        EXPECT_TRUE(r.Untouched()) << c.name;
        if (c.printsNothing) {
            EXPECT_EQ(out.Text(), "") << c.name;
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);

    Records r;
    Capture out;
    EXPECT_EQ(ReadAiff(dir.File("missing.aiff").c_str(), r.common, r.soundData), kAiffCannotOpen);
    EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(out.Text(), "");
}

TEST(SoundReader, ReadsFromAStreamInMemory) {
    Bytes file = Form({Comm(1, 2), Ssnd({5, -5})});
    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    SetSoundDiagnostics(nullptr);
    CommonChunk common{};
    SoundDataChunk soundData{};
    ASSERT_EQ(ReadAiffFile(stream, common, soundData), 0);
    EXPECT_EQ(soundData.file, stream);
    CloseSoundData(soundData);
}

}  // namespace
