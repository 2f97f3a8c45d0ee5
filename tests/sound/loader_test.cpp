// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sound/aiff.h"
#include "sound/aiff_file.h"
#include "sound/sound_source.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/sound_diagnostics.h"
#include "tests/support/sound_result_print.h"

using namespace soundtest;

namespace {

// Every sample of dest against the file's frames; frames at or past `soundEnd` must be silence.
void ExpectFrames(const SoundBuffer& dest, int channels, uint32_t start, uint32_t soundEnd,
                  const std::string& name) {
    for (int c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < dest.frames; ++i) {
            const uint32_t frame = start + i;
            const int16_t want = frame < soundEnd ? Pattern(frame, c) : int16_t{0};
            ASSERT_EQ(dest.samples[c][i], want) << name << " channel " << c << " frame " << frame;
        }
}

TEST(SoundLoader, LoadsEveryChannelCountFromAnyStart) {
    TempDir dir;
    const uint32_t fileFrames = 40;
    // Plain AIFF, and AIFF-C with both byte orders of uncompressed samples.
    struct Layout {
        const char* formType;
        const char* compression;  // nullptr: an AIFF COMM
        bool little;
    } layouts[] = {{"AIFF", nullptr, false}, {"AIFC", "twos", false}, {"AIFC", "sowt", true}};
    for (const Layout& layout : layouts) {
        for (int channels = 1; channels <= kMaxChannels; ++channels) {
            const auto c16 = static_cast<uint16_t>(channels);
            const Bytes comm = layout.compression ? CommC(c16, fileFrames, layout.compression)
                                                  : Comm(c16, fileFrames);
            const Bytes ssnd = Ssnd(Interleaved(channels, fileFrames), 0, layout.little);
            AiffFile file;
            ASSERT_EQ(file.Open(dir.Write("c.aiff", Form({comm, ssnd}, layout.formType))), SoundResult::kOk);
            // Odd and even lengths, from the start, from the middle, up to the last frame, and empty.
            const std::pair<uint32_t, uint32_t> ranges[] = {{0, 40}, {3, 10}, {7, 14}, {39, 40}, {5, 5}};
            for (auto [start, end] : ranges) {
                const std::string name = std::string(layout.compression ? layout.compression : "AIFF") +
                                         ", " + std::to_string(channels) + " channels [" +
                                         std::to_string(start) + ", " + std::to_string(end) + ")";
                OwnedSound dest;
                ASSERT_EQ(LoadSoundRange(file.common(), file.soundData(), start, end, dest), SoundResult::kOk) << name;
                EXPECT_EQ(dest.rate, 44100) << name;
                EXPECT_EQ(dest.channels, channels) << name;
                EXPECT_EQ(dest.frames, end - start) << name;
                EXPECT_EQ(dest.startFrame, start) << name;
                EXPECT_EQ(dest.endFrame, end) << name;
                ExpectFrames(dest, channels, start, fileFrames, name);
            }
        }
    }
}

TEST(SoundLoader, AppliesTheSoundDataOffset) {
    TempDir dir;
    const std::string path =
        dir.Write("o.aiff", Form({Comm(2, 6), Ssnd(Interleaved(2, 6), 6)}));
    AiffFile file;
    ASSERT_EQ(file.Open(path), SoundResult::kOk);
    ASSERT_EQ(file.soundData().offset, 6u);
    OwnedSound dest;
    ASSERT_EQ(LoadSoundRange(file.common(), file.soundData(), 1, 6, dest), SoundResult::kOk);
    ExpectFrames(dest, 2, 1, 6, "offset 6");
}

TEST(SoundLoader, FramesPastTheSoundDataAreSilence) {
    // Nonzero bytes after the sound data, so any frame read from them shows.
    const Bytes noise = Chunk("APPL", Bytes(64, 0x7F));
    Bytes truncated = Form({Comm(3, 10), Ssnd(Interleaved(3, 10))});
    truncated.resize(truncated.size() - 7 * 6 + 1);  // 3 whole frames and half a sample are left
    Bytes farOffset;  // offset field points past the body
    Be32(farOffset, 100);
    Be32(farOffset, 0);
    for (int16_t s : Interleaved(3, 2)) Be16(farOffset, static_cast<uint16_t>(s));
    struct Case {
        const char* name;
        Bytes file;
        uint32_t soundEnd;  // first frame that must load as silence
    } cases[] = {
        // numSampleFrames says 4 though the body holds 8 frames.
        {"past numSampleFrames", Form({Comm(3, 4), Ssnd(Interleaved(3, 8)), noise}), 4},
        // numSampleFrames says 10 but the body holds 5 frames and another chunk follows.
        {"past the SSND body", Form({Comm(3, 10), Ssnd(Interleaved(3, 5)), noise}), 5},
        {"past the end of the file", truncated, 3},
        {"numSampleFrames near 2^32", Form({Comm(3, 0xFFFFFFF0u), Ssnd(Interleaved(3, 6)), noise}), 6},
        {"offset beyond the body", Form({Comm(3, 10), Chunk("SSND", farOffset), noise}), 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        AiffFile file;
        ASSERT_EQ(file.Open(dir.Write("p.aiff", c.file)), SoundResult::kOk) << c.name;
        EXPECT_EQ(SoundDataFrames(file.common(), file.soundData()), c.soundEnd) << c.name;
        for (auto [start, end] : {std::pair<uint32_t, uint32_t>{0, 12}, {2, 7}, {11, 20}}) {
            OwnedSound dest;
            ASSERT_EQ(LoadSoundRange(file.common(), file.soundData(), start, end, dest), SoundResult::kOk) << c.name;
            EXPECT_EQ(dest.frames, end - start);
            ExpectFrames(dest, 3, start, c.soundEnd, c.name);
            // The frame reader gives the same frames over whatever the arrays held.
            SoundFrameReader reader;
            ASSERT_EQ(reader.Open(file.common(), file.soundData()), SoundResult::kOk) << c.name;
            for (int k = 0; k < 3; ++k) std::fill(dest.samples[k], dest.samples[k] + dest.frames, int16_t{-1});
            EXPECT_EQ(reader.Read(start, end - start, dest.samples), SoundResult::kOk) << c.name;
            ExpectFrames(dest, 3, start, c.soundEnd, std::string("reader, ") + c.name);
        }
    }
}

// The frames a header may claim are cut to what the file holds, counted in the file's own
// sample width, so that the information about files the loader refuses is right too.
TEST(SoundLoader, HeldFramesAreCountedInTheSampleWidth) {
    auto body = [](size_t bytes) {
        Bytes b;
        Be32(b, 0);
        Be32(b, 0);
        b.insert(b.end(), bytes, 0x11);
        return Chunk("SSND", b);
    };
    struct Case {
        int16_t bits;
        size_t bytes;  // of samples, 2 channels
        uint32_t held;
    } cases[] = {{16, 40, 10}, {24, 60, 10}, {8, 20, 10}, {12, 40, 10}, {32, 80, 10}, {24, 40, 6}, {0, 40, 0}, {33, 200, 0}};
    TempDir dir;
    for (const Case& c : cases) {
        AiffFile file;
        ASSERT_EQ(file.Open(dir.Write("w.aiff", Form({Comm(2, 10, c.bits), body(c.bytes)}))), SoundResult::kOk) << c.bits;
        EXPECT_EQ(SoundDataFrames(file.common(), file.soundData()), c.held) << c.bits << " bits, " << c.bytes;
    }
}

// Frames that were there when the file was opened and are gone when they are read make
// an error, never silence; frames still there, and frames it never held, read as before.
TEST(SoundLoader, AFileThatShrinksAfterOpeningIsAnError) {
    TempDir dir;
    const std::string path = dir.Write("s.aiff", Form({Comm(2, 100), Ssnd(Interleaved(2, 100))}));
    AiffFile file;
    ASSERT_EQ(file.Open(path), SoundResult::kOk);
    SoundFrameReader reader;
    ASSERT_EQ(reader.Open(file.common(), file.soundData()), SoundResult::kOk);
    ASSERT_EQ(truncate(path.c_str(), 54 + 40 * 4 + 3), 0);  // 40 frames and part of one left

    OwnedSound dest;
    EXPECT_EQ(LoadSoundRange(file.common(), file.soundData(), 30, 100, dest), SoundResult::kShrank);
    EXPECT_EQ(dest.rate, 0);
    for (int16_t* array : dest.samples) EXPECT_EQ(array, nullptr);
    EXPECT_EQ(ResultText(SoundResult::kShrank), "the file became shorter while it was read");

    std::vector<int16_t> got[2] = {std::vector<int16_t>(70, -1), std::vector<int16_t>(70, -1)};
    int16_t* to[2] = {got[0].data(), got[1].data()};
    EXPECT_EQ(reader.Read(30, 70, to), SoundResult::kShrank);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 70; ++i) ASSERT_EQ(got[c][i], 30 + i < 40 ? Pattern(30 + i, c) : 0) << i;

    ASSERT_EQ(LoadSoundRange(file.common(), file.soundData(), 0, 40, dest), SoundResult::kOk);
    ExpectFrames(dest, 2, 0, 40, "what is left");
    EXPECT_EQ(reader.Read(100, 5, to), SoundResult::kOk);  // past the frames it held: silence, as always
}

TEST(SoundLoader, RefusesSampleSizesOtherThan16) {
    TempDir dir;
    for (int16_t bits : {8, 12, 24, 32, 0}) {
        AiffFile file;
        ASSERT_EQ(file.Open(dir.Write("s.aiff", Form({Comm(2, 4, bits), Ssnd(Interleaved(2, 4))}))), SoundResult::kOk) << bits;
        CapturedDiagnostics out;
        OwnedSound dest;
        EXPECT_NE(LoadSoundRange(file.common(), file.soundData(), 0, 4, dest), SoundResult::kOk) << bits;
        EXPECT_EQ(out.Text(), "not support sample size\n") << bits;
        EXPECT_EQ(dest.rate, 0) << bits;
        EXPECT_EQ(dest.channels, 0) << bits;
        EXPECT_EQ(dest.frames, 0u) << bits;
        for (int16_t* array : dest.samples) EXPECT_EQ(array, nullptr) << bits;
        SoundFrameReader reader;
        EXPECT_EQ(reader.Open(file.common(), file.soundData()), SoundResult::kBadSampleSize) << bits;
        EXPECT_EQ(out.Text(), "not support sample size\nnot support sample size\n") << bits;
    }
}

TEST(SoundLoader, SeveralLoadsFromOneOpenedFile) {
    TempDir dir;
    AiffFile file;
    ASSERT_EQ(file.Open(dir.Write("m.aiff", Form({Comm(2, 100), Ssnd(Interleaved(2, 100))}))), SoundResult::kOk);
    for (auto [start, end] : {std::pair<uint32_t, uint32_t>{50, 100}, {0, 10}, {50, 60}}) {
        OwnedSound dest;
        ASSERT_EQ(LoadSoundRange(file.common(), file.soundData(), start, end, dest), SoundResult::kOk);
        ExpectFrames(dest, 2, start, 100, "reload");
    }
}

TEST(SoundLoader, FrameReaderServesSeveralThreadsAtOnce) {
    TempDir dir;
    const uint32_t frames = 60000;
    AiffFile file;
    ASSERT_EQ(file.Open(dir.Write("t.aiff", Form({Comm(2, frames), Ssnd(Interleaved(2, frames))}))), SoundResult::kOk);
    SoundFrameReader reader;
    ASSERT_EQ(reader.Open(file.common(), file.soundData()), SoundResult::kOk);
    // Each thread reads every other stretch, so their reads alternate through the file.
    std::vector<std::vector<int16_t>> got(2, std::vector<int16_t>(frames, -1));
    const uint32_t stretch = 777;
    auto readEveryOther = [&](uint32_t parity) {
        for (uint32_t first = parity * stretch; first < frames; first += 2 * stretch) {
            const uint32_t count = std::min(stretch, frames - first);
            int16_t* to[2] = {got[0].data() + first, got[1].data() + first};
            ASSERT_EQ(reader.Read(first, count, to), SoundResult::kOk);
        }
    };
    std::thread other(readEveryOther, 1);
    readEveryOther(0);
    other.join();
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(got[c][i], Pattern(i, c)) << "channel " << c << " frame " << i;
}

// A long load asks its stop before each piece it reads: a stop that says yes ends it there,
// with nothing read after and nothing kept; one that never does changes nothing.
TEST(SoundLoader, StopsBetweenPiecesWhenAsked) {
    TempDir dir;
    const uint32_t frames = 2 * kLoadPieceFrames + 5;  // three pieces
    AiffFile file;
    ASSERT_EQ(file.Open(dir.Write("l.aiff", Form({Comm(1, frames), Ssnd(Interleaved(1, frames))}))), SoundResult::kOk);

    // A source that counts its reads, over the AIFF file's.
    struct CountingSource : SoundSource {
        explicit CountingSource(const AiffFile& f) : file(f) {}
        const SoundInfo& Info() const override { return file.Info(); }
        FileIdentity Identity() const override { return file.Identity(); }
        SoundResult Read(uint64_t first, uint32_t count, int16_t* const* to) const override {
            ++reads;
            return file.Read(first, count, to);
        }
        const AiffFile& file;
        mutable int reads = 0;
    } counting(file);

    const struct {
        int stopAt;  // the asking that says yes (1 is before the first piece); 0 never
        SoundResult result;
    } cases[] = {{1, SoundResult::kCancelled}, {3, SoundResult::kCancelled}, {0, SoundResult::kOk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        for (const bool aiff : {true, false}) {
            counting.reads = 0;
            int asked = 0;
            const LoadStop stop = [&] { return ++asked == c.stopAt; };
            OwnedSound dest;
            const SoundResult result = aiff ? LoadSoundRange(file.common(), file.soundData(), 0, frames, dest, stop)
                                            : counting.Load(0, frames, dest, stop);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(asked, c.stopAt ? c.stopAt : 3);
            if (!aiff) EXPECT_EQ(counting.reads, c.stopAt ? c.stopAt - 1 : 3);
            if (result == SoundResult::kOk) {
                ExpectFrames(dest, 1, 0, frames, aiff ? "AIFF" : "source");
            } else {
                EXPECT_EQ(dest.rate, 0);
                for (int16_t* array : dest.samples) EXPECT_EQ(array, nullptr);
            }
        }
    }
}

}  // namespace
