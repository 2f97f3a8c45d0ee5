// SPDX-License-Identifier: GPL-3.0-or-later
// Files written by sox open correctly, and sox reads back the files we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sound/aiff.h"
#include "sound/aiff_file.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/sound_result_print.h"

using namespace soundtest;

namespace {

// Compares the AIFF code with sox, an independent implementation, in both directions. Files made
// by sox are loaded through AiffFile, and files made by WriteAiff are examined with soxi and
// decoded by sox. Both sides are brought to the same form, interleaved big-endian 16-bit samples,
// and compared byte for byte. Each test is skipped where sox or soxi is not installed.
bool HaveSox() {
    return std::system("command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1") == 0;
}

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
        // A command that fails marks the test as failed but does not stop it; the caller still
        // gets whatever was printed.
        if (pclose(p) != 0) ADD_FAILURE() << "failed: " << command;
    }
    return text;
}

// sox's own decoding of a file: interleaved big-endian 16-bit samples.
Bytes SoxSamples(const std::string& path) {
    // Commands put paths between single quotes, so a path must not contain one itself. The raw
    // file stands next to the source and is written anew on each call for the same path.
    const std::string raw = path + ".raw";
    Shell("sox '" + path + "' -t raw -e signed-integer -b 16 -B '" + raw + "'");
    return ReadAll(raw);
}

struct Format {
    int channels;
    int32_t rate;
};
// Rates from 8000 to 192000 and channel counts up to six, including three, so that frame sizes
// other than 2 and 4 bytes are tried.
const Format kFormats[] = {{1, 22050}, {2, 44100}, {6, 48000}, {2, 96000}, {1, 8000}, {3, 192000}};

std::string Name(const Format& f) {
    return std::to_string(f.channels) + " channels at " + std::to_string(f.rate);
}

TEST(SoundSox, OpensFilesSoxWrites) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    for (const Format& f : kFormats) {
        const std::string path = dir.File("sox.aiff");
        // A different tone on every channel, so a channel mix-up shows.
        std::string tones;
        for (int c = 0; c < f.channels; ++c) tones += " sine " + std::to_string(200 + 150 * c);
        Shell("sox -n -r " + std::to_string(f.rate) + " -c " + std::to_string(f.channels) +
            " -b 16 -e signed-integer '" + path + "' synth 0.25" + tones + " vol 0.8");
        const Bytes expected = SoxSamples(path);
        // Taken from what sox decoded and not from the duration, which need not give a whole
        // number: 0.25 s at 22050 is 5512.5 frames. Each frame is 2 bytes per channel.
        const uint32_t frames = static_cast<uint32_t>(expected.size() / (2 * f.channels));
        ASSERT_GT(frames, 0u) << Name(f);

        AiffFile file;
        ASSERT_EQ(file.Open(path), SoundResult::kOk) << Name(f);
        EXPECT_EQ(file.common().numChannels, f.channels) << Name(f);
        EXPECT_EQ(file.common().numSampleFrames, frames) << Name(f);
        EXPECT_EQ(ExtendedRateToInt(file.common()), f.rate) << Name(f);
        EXPECT_EQ(SoundDataFrames(file.common(), file.soundData()), frames) << Name(f);
        OwnedSound dest;
        // One frame past the end, which must be silence.
        ASSERT_EQ(file.Load(0, frames + 1, dest), SoundResult::kOk) << Name(f);
        Bytes loaded;
        // Rebuilds sox's layout from the separate channel arrays: every channel of frame 0, then
        // of frame 1, and so on, high byte first.
        for (uint32_t i = 0; i < frames; ++i)
            for (int c = 0; c < f.channels; ++c) Be16(loaded, static_cast<uint16_t>(dest.samples[c][i]));
        EXPECT_TRUE(loaded == expected) << Name(f);
        for (int c = 0; c < f.channels; ++c) EXPECT_EQ(dest.samples[c][frames], 0) << Name(f);
    }
}

// sox cannot write 'sowt' but reads it: our reading of one built here must be sox's.
TEST(SoundSox, ReadsLittleEndianAiffCAsSoxDoes) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const uint32_t frames = 3000;
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) samples.push_back(static_cast<int16_t>(Pattern(i, c) * 9 + c));
    const std::string path = dir.Write(
        "sowt.aifc", Form({CommC(2, frames, "sowt", "little-endian"), Ssnd(samples, 0, true)}, "AIFC"));
    const Bytes expected = SoxSamples(path);
    // Two channels of 2 bytes make 4 bytes a frame, 12000 in all. Checked first, so that an empty
    // or short decoding is reported as such.
    ASSERT_EQ(expected.size(), size_t{frames} * 4);

    AiffFile file;
    ASSERT_EQ(file.Open(path), SoundResult::kOk);
    OwnedSound dest;
    ASSERT_EQ(file.Load(0, frames, dest), SoundResult::kOk);
    // Be16 writes the high byte first whatever the file's order was, so samples loaded without
    // swapping 'sowt' would differ from sox's.
    Bytes loaded;
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) Be16(loaded, static_cast<uint16_t>(dest.samples[c][i]));
    EXPECT_TRUE(loaded == expected);
}

TEST(SoundSox, SoxReadsFilesWeWrite) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const uint32_t frames = 4410;
    for (const Format& f : kFormats) {
        OwnedSound b;
        AllocSoundBuffer(static_cast<int16_t>(f.channels), f.rate, frames, b);
        Bytes written;
        for (uint32_t i = 0; i < frames; ++i)
            for (int c = 0; c < f.channels; ++c) {
                b.samples[c][i] = static_cast<int16_t>(Pattern(i, c) * 5);
                // Takes the value back from the buffer after it was narrowed to 16 bits, so the
                // expected bytes are exactly what WriteAiff is given.
                Be16(written, static_cast<uint16_t>(b.samples[c][i]));
            }
        const std::string path = dir.File("ours.aiff");
        ASSERT_EQ(WriteAiff(path.c_str(), b), SoundResult::kOk) << Name(f);
        // Begins with a space so that it can be appended straight to each soxi option.
        const std::string q = " '" + path + "'";
        EXPECT_EQ(Shell("soxi -r" + q), std::to_string(f.rate) + "\n") << Name(f);
        EXPECT_EQ(Shell("soxi -c" + q), std::to_string(f.channels) + "\n") << Name(f);
        EXPECT_EQ(Shell("soxi -s" + q), std::to_string(frames) + "\n") << Name(f);
        EXPECT_EQ(Shell("soxi -b" + q), "16\n") << Name(f);
        // The header fields could all be right with the samples misplaced or swapped, so the sound
        // itself is compared as well.
        EXPECT_TRUE(SoxSamples(path) == written) << Name(f);
    }
}

}  // namespace
