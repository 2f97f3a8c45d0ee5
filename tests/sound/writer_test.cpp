// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <string>

#include "sound/aiff.h"
#include "sound/aiff_file.h"
#include "tests/resource_limit.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/sound_diagnostics.h"
#include "tests/support/sound_result_print.h"

using namespace soundtest;

namespace {

// A buffer holding the test pattern.
struct Patterned {
    OwnedSound buffer;
    // Samples sit in one array per channel, indexed by channel and then frame. Pattern gives frame
    // * 7 + channel * 1000 - 3000, so channel 0 starts at -3000 and channel 1 at -2000, and
    // swapped channels or shifted frames show up in a comparison.
    Patterned(int channels, int32_t rate, uint32_t frames) {
        AllocSoundBuffer(static_cast<int16_t>(channels), rate, frames, buffer);
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i) buffer.samples[c][i] = Pattern(i, c);
    }
};

TEST(SoundWriter, WritesTheStereoLayoutByteForByte) {
    TempDir dir;
    Patterned p(2, 44100, 1000);
    // Two values whose high and low bytes differ: -2 is stored as FF FE and 0x1234 as 12 34. The
    // header check below thus also proves big-endian order and channel interleaving.
    p.buffer.samples[0][0] = -2;
    p.buffer.samples[1][0] = 0x1234;
    const std::string path = dir.File("out.aiff");
    CapturedDiagnostics out;
    ASSERT_EQ(WriteAiff(path.c_str(), p.buffer), SoundResult::kOk);
    EXPECT_EQ(out.Text(), "flames 1000\n");

    const Bytes file = ReadAll(path);
    // 12 bytes of FORM header and type, 26 of COMM chunk and 16 of SSND header, offset and
    // blockSize make 54. The samples add 1000 frames * 2 channels * 2 bytes = 4000.
    ASSERT_EQ(file.size(), 4054u);
    const Bytes header = {
        'F', 'O', 'R', 'M', 0x00, 0x00, 0x0F, 0xCE,  // ckSize 4046
        'A', 'I', 'F', 'F',
        'C', 'O', 'M', 'M', 0x00, 0x00, 0x00, 0x12,  // ckSize 18
        0x00, 0x02,                                  // numChannels
        0x00, 0x00, 0x03, 0xE8,                      // numSampleFrames 1000
        0x00, 0x10,                                  // sampleSize 16
        0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0,    // 44100 Hz
        'S', 'S', 'N', 'D', 0x00, 0x00, 0x0F, 0xA8,  // ckSize 4008
        0, 0, 0, 0,                                  // offset
        0, 0, 0, 0,                                  // blockSize
        0xFF, 0xFE, 0x12, 0x34,                      // first frame: -2, 0x1234
    };
    // 58 is the 54 bytes before the samples plus one stereo frame of 4 bytes.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 58), header);
    // The last frame, channel 0 then channel 1.
    const auto last0 = static_cast<uint16_t>(Pattern(999, 0));
    // Pattern gives 3993 and 4993 for frame 999, so the file must end in 0F 99 13 81.
    const auto last1 = static_cast<uint16_t>(Pattern(999, 1));
    EXPECT_EQ(Bytes(file.end() - 4, file.end()),
              (Bytes{static_cast<unsigned char>(last0 >> 8), static_cast<unsigned char>(last0),
                     static_cast<unsigned char>(last1 >> 8), static_cast<unsigned char>(last1)}));
}

TEST(SoundWriter, EveryChannelCountRoundTrips) {
    TempDir dir;
    struct Case {
        int channels;
        int32_t rate;
        uint32_t frames;
        // The expected sampleRate words. Exponent 0x400E is 16383 + 15, which makes the second
        // word the rate itself: 0x1F40 is 8000. Each exponent step above doubles it: 0x400F with
        // 0xBB80 (48000) is 96000, and 0x4010 is 192000. For 65537 the third word carries the
        // final 1, which is lost on reading back.
        std::array<uint16_t, 5> words;
        int32_t readBack;  // the decoder keeps 16 significant bits
    } cases[] = {
        {1, 8000, 333, {0x400E, 0x1F40, 0, 0, 0}, 8000},
        {2, 22050, 1, {0x400E, 0x5622, 0, 0, 0}, 22050},
        {3, 48000, 257, {0x400E, 0xBB80, 0, 0, 0}, 48000},
        {4, 65535, 0, {0x400E, 0xFFFF, 0, 0, 0}, 65535},
        {5, 96000, 100, {0x400F, 0xBB80, 0, 0, 0}, 96000},   // exact normalised value from 65536 up
        {6, 192000, 99, {0x4010, 0xBB80, 0, 0, 0}, 192000},
        {2, 65537, 3, {0x400F, 0x8000, 0x8000, 0, 0}, 65536},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.channels) + " channels at " + std::to_string(c.rate);
        Patterned p(c.channels, c.rate, c.frames);
        // The same name serves every case, so each write after the first also replaces the file of
        // the case before.
        const std::string path = dir.File("rt.aiff");
        CapturedDiagnostics out;
        ASSERT_EQ(WriteAiff(path.c_str(), p.buffer), SoundResult::kOk) << name;
        EXPECT_EQ(out.Text(), "flames " + std::to_string(c.frames) + "\n") << name;
        // Two bytes a sample: 333 mono frames take 666 bytes and make a file of 720. The case with
        // 0 frames must still give a complete 54-byte file that opens and loads.
        const uint32_t sampleBytes = c.channels * c.frames * 2;
        EXPECT_EQ(ReadAll(path).size(), 54 + sampleBytes) << name;

        AiffFile file;
        ASSERT_EQ(file.Open(path), SoundResult::kOk) << name;
        // The chunk size also counts the 4 bytes of offset and 4 of blockSize that stand before
        // the samples.
        EXPECT_EQ(file.soundData().ckSize, static_cast<int32_t>(sampleBytes + 8)) << name;
        EXPECT_EQ(file.soundData().dataStart, 54u) << name;
        for (int w = 0; w < 5; ++w) EXPECT_EQ(file.common().sampleRate[w], c.words[w]) << name << " word " << w;
        OwnedSound back;
        ASSERT_EQ(file.Load(0, c.frames, back), SoundResult::kOk) << name;
        EXPECT_EQ(back.rate, c.readBack) << name;
        EXPECT_EQ(back.channels, c.channels) << name;
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_TRUE(std::equal(back.samples[ch], back.samples[ch] + c.frames, p.buffer.samples[ch]))
                << name << " channel " << ch;
    }
}

TEST(SoundWriter, RefusesBuffersNoFileCanHold) {
    TempDir dir;
    const std::string path = dir.File("never.aiff");
    SoundBuffer noChannels;
    AllocSoundBuffer(0, 44100, 10, noChannels);
    SoundBuffer noRate;
    AllocSoundBuffer(2, 0, 10, noRate);
    // Filled in by hand rather than allocated, so it is not among the buffers freed at the end.
    SoundBuffer sevenChannels;
    sevenChannels.rate = 44100;
    sevenChannels.channels = 7;
    for (const SoundBuffer* b : {&noChannels, &noRate, &sevenChannels}) {
        // A new capture each time round, so the text compared is the message of this one refusal.
        CapturedDiagnostics out;
        EXPECT_EQ(WriteAiff(path.c_str(), *b), SoundResult::kBadBuffer);
        EXPECT_EQ(out.Text(), "not supported\n");
    }
    // The refusal has to come before anything is created, so not even a temporary file may remain.
    EXPECT_TRUE(dir.Names().empty());
    FreeSoundBuffer(noChannels);
    FreeSoundBuffer(noRate);
}

TEST(SoundWriter, ReplacesAnExistingFileOnlyWhenComplete) {
    TempDir dir;
    const std::string path = dir.Write("keep.aiff", Bytes{'o', 'l', 'd'});
    Patterned small(2, 44100, 10);
    ASSERT_EQ(WriteAiff(path.c_str(), small.buffer), SoundResult::kOk);
    EXPECT_EQ(ReadAll(path).size(), 54u + 40u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.aiff"});

    // A file size limit makes the write fail partway through the samples.
    Patterned large(2, 44100, 100000);
    // The 94-byte file from the small write, which the failed write must leave as it is.
    const Bytes before = ReadAll(path);
    SoundResult result = SoundResult::kOk;
    {
        // The large file would need 54 + 400000 bytes, so the limit of 4096 is crossed early in
        // the samples. The inner scope lifts the limit before the results are checked.
        ScopedResourceLimit limit(RLIMIT_FSIZE, 4096);
        ASSERT_TRUE(limit.Applied());
        result = WriteAiff(path.c_str(), large.buffer);
    }
    EXPECT_EQ(result, SystemResult(EFBIG));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.aiff"});
}

TEST(SoundWriter, WritesThroughALink) {
    TempDir dir;
    const std::string target = dir.Write("target.aiff", Bytes{'o', 'l', 'd'});
    // The link's text is relative, so it resolves against the folder holding the link, not the one
    // the test runs in.
    std::filesystem::create_symlink("target.aiff", dir.File("link.aiff"));
    Patterned p(1, 44100, 10);
    ASSERT_EQ(WriteAiff(dir.File("link.aiff").c_str(), p.buffer), SoundResult::kOk);
    // Renaming a finished file over the link's own path would turn the link into a plain file and
    // leave the target old. The writer has to resolve the link first.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.aiff")));
    EXPECT_EQ(ReadAll(target).size(), 54u + 20u);
    // A link to a file not there yet makes it, as an open would.
    std::filesystem::create_symlink("new.aiff", dir.File("new-link.aiff"));
    ASSERT_EQ(WriteAiff(dir.File("new-link.aiff").c_str(), p.buffer), SoundResult::kOk);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("new-link.aiff")));
    EXPECT_EQ(ReadAll(dir.File("new.aiff")).size(), 54u + 20u);
}

TEST(SoundWriter, ReportsAFileThatCannotBeCreated) {
    TempDir dir;
    Patterned p(2, 44100, 10);
    // Counted before the failing writes and compared after them, so a descriptor left open on an
    // error path shows. The descriptor that counting itself opens is in both numbers and cancels
    // out.
    const int descriptors = OpenDescriptors();
    EXPECT_EQ(WriteAiff(dir.File("missing/out.aiff").c_str(), p.buffer), SystemResult(ENOENT));
    // A folder in the way: nothing replaces it and nothing is left beside it.
    std::filesystem::create_directory(dir.File("folder.aiff"));
    // Only failure is required here, not a particular error code.
    EXPECT_NE(WriteAiff(dir.File("folder.aiff").c_str(), p.buffer), SoundResult::kOk);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.aiff")));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"folder.aiff"});
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(SoundWriter, PieceByPieceInAnyOrderGivesTheSameFile) {
    TempDir dir;
    Patterned p(3, 48000, 5000);
    ASSERT_EQ(WriteAiff(dir.File("whole.aiff").c_str(), p.buffer), SoundResult::kOk);
    AiffFileWriter writer;
    ASSERT_EQ(writer.Begin(dir.File("pieces.aiff").c_str(), 3, 48000, 5000), SoundResult::kOk);
    // The final path stays empty while the pieces are being written; the file is looked for there
    // only after Finish.
    EXPECT_FALSE(std::filesystem::exists(dir.File("pieces.aiff")));
    // Pieces from the end back to the start, the last one short.
    for (int k = 16; k >= 0; --k) {
        const uint32_t first = static_cast<uint32_t>(k) * 300;
        // 5000 frames make 16 pieces of 300 and one of 200: k = 16 starts at frame 4800 and is the
        // short one, though it is written first.
        const uint32_t count = std::min<uint32_t>(300, 5000 - first);
        // Write takes pointers to the piece's own first sample in each channel, while `first` says
        // where the piece belongs in the file.
        const int16_t* from[3] = {p.buffer.samples[0] + first, p.buffer.samples[1] + first,
                                  p.buffer.samples[2] + first};
        ASSERT_EQ(writer.Write(first, count, from), SoundResult::kOk);
    }
    ASSERT_EQ(writer.Finish(), SoundResult::kOk);
    EXPECT_EQ(ReadAll(dir.File("pieces.aiff")), ReadAll(dir.File("whole.aiff")));
}

TEST(SoundWriter, PieceByPieceFailuresLeaveNothingBehind) {
    TempDir dir;
    const std::string path = dir.Write("keep.aiff", Bytes{'o', 'l', 'd'});
    Patterned p(2, 44100, 100000);
    {
        // A writer dropped unfinished.
        AiffFileWriter writer;
        ASSERT_EQ(writer.Begin(path.c_str(), 2, 44100, 100000), SoundResult::kOk);
        // Something is written before the writer goes out of scope without Finish, so its
        // destructor has real output to discard.
        ASSERT_EQ(writer.Write(0, 10, p.buffer.samples), SoundResult::kOk);
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.aiff"});
    // A write past a file size limit: later writes may succeed, Finish still fails.
    SoundResult failed = SoundResult::kOk, finished = SoundResult::kOk;
    {
        ScopedResourceLimit limit(RLIMIT_FSIZE, 4096);
        ASSERT_TRUE(limit.Applied());
        AiffFileWriter writer;
        ASSERT_EQ(writer.Begin(path.c_str(), 2, 44100, 100000), SoundResult::kOk);
        // Frame 5000 of a stereo file lies at byte 54 + 5000 * 4 = 20054, beyond the limit of
        // 4096. Frames 0 to 99 end at byte 454 and fit, which is why the second write succeeds.
        const int16_t* late[2] = {p.buffer.samples[0] + 5000, p.buffer.samples[1] + 5000};
        failed = writer.Write(5000, 100, late);
        EXPECT_EQ(writer.Write(0, 100, p.buffer.samples), SoundResult::kOk);
        finished = writer.Finish();
    }
    EXPECT_EQ(failed, SystemResult(EFBIG));
    // Finish must report the error of the earlier write even though the last one went well;
    // otherwise a file with a gap would replace the old one.
    EXPECT_EQ(finished, SystemResult(EFBIG));
    EXPECT_EQ(ReadAll(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.aiff"});
}

}  // namespace
