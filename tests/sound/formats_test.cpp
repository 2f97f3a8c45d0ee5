// SPDX-License-Identifier: GPL-3.0-or-later
// Every format through the one way in and the one way out, on files made here by sox (and
// ffmpeg for what sox does not write: Opus, M4A), compared with what the AIFF path reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sound/aiff.h"
#include "sound/aiff_file.h"
#include "sound/mpeg_frames.h"
#include "sound/sound_file.h"
#include "sound/sound_sink.h"
#include "tests/resource_limit.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/manifests.h"
#include "tests/support/sound_result_print.h"
#include "tests/support/tones.h"

using namespace soundtest;

namespace {

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command quietly; false when it fails.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

using Channels = std::vector<std::vector<int16_t>>;

// Frames [first, first + count) of an opened file, one array per channel.
Channels ReadFrames(const SoundFile& file, uint64_t first, uint32_t count, SoundResult* result = nullptr) {
    Channels frames(file.Channels(), std::vector<int16_t>(count, 12345));
    int16_t* to[kMaxChannels] = {};
    for (size_t c = 0; c < frames.size(); ++c) to[c] = frames[c].data();
    const SoundResult r = file.Read(first, count, to);
    if (result) *result = r;
    else EXPECT_EQ(r, SoundResult::kOk) << file.ErrorText(r);
    return frames;
}

Channels ReadAllOf(const std::string& path) {
    SoundFile file;
    std::string reason;
    EXPECT_EQ(file.Open(path, &reason), SoundResult::kOk) << path << ": " << reason;
    return ReadFrames(file, 0, file.HeldFrames());
}

// The largest difference between two reads of the same frames.
int Difference(const Channels& a, const Channels& b, size_t bOffset = 0) {
    int worst = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i) worst = std::max(worst, std::abs(a[c][i] - b[c][i + bOffset]));
    return worst;
}

// Two seconds of three tones and a little noise in stereo: every sample differs from its
// neighbours, so a frame out of place shows.
class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("sox")) GTEST_SKIP() << "sox is not installed";
        SetSoundDiagnostics(nullptr);
        reference = dir.File("reference.aiff");
        ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 '" + reference +
                        "' synth 2 sine 220 sine 1375 whitenoise vol 0.6 remix 1,3v0.05 2,3v0.05"));
        AiffFile aiff;
        ASSERT_EQ(aiff.Open(reference), SoundResult::kOk);
        frames = aiff.HeldFrames();
        referenceFrames = ReadAllOf(reference);
    }

    // A copy of the reference made by sox with `options` before the output name.
    std::string Made(const std::string& name, const std::string& options = "") {
        const std::string path = dir.File(name);
        EXPECT_TRUE(Shell("sox -R '" + reference + "' " + options + " '" + path + "'")) << name;
        return path;
    }
    std::string MadeByFfmpeg(const std::string& name, const std::string& options) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + reference + "' " + options + " '" + path + "'"))
            << name;
        return path;
    }

    TempDir dir;
    std::string reference;
    uint32_t frames = 0;
    Channels referenceFrames;
};

// Lossless files, at any resolution the 16-bit sound fits, read as exactly the samples the
// AIFF path reads; the file information says what each file is.
TEST_F(FormatsTest, LosslessFilesReadAsTheAiffPathReads) {
    struct Case {
        const char* name;
        const char* soxOptions;
        const char* bitsText;
    };
    const Case cases[] = {
        {"a.wav", "", "WAV, 16 bit"},
        {"b.wav", "-b 24", "WAV, 24 bit → 16 bit"},
        {"c.wav", "-e signed -b 32", "WAV, 32 bit → 16 bit"},
        {"d.wav", "-e float -b 32", "WAV, 32 bit float → 16 bit"},
        {"e.wav", "-e float -b 64", "WAV, 64 bit float → 16 bit"},
        {"f.flac", "", "FLAC, 16 bit"},
        {"g.flac", "-b 24", "FLAC, 24 bit → 16 bit"},
        {"h.aiff", "-b 24", "AIFF, 24 bit → 16 bit"},
        {"i.aifc", "-e float -b 32", "AIFF, 32 bit float → 16 bit"},
        {"j.caf", "", "CAF, 16 bit"},
        {"k.w64", "", "Wave64, 16 bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Made(c.name, c.soxOptions);
        SoundFile file;
        std::string reason;
        ASSERT_EQ(file.Open(path, &reason), SoundResult::kOk) << reason;
        EXPECT_EQ(SampleBitsText(file.Info()), c.bitsText);
        EXPECT_EQ(file.Channels(), 2);
        EXPECT_EQ(file.Rate(), 44100);
        EXPECT_EQ(file.HeldFrames(), frames);
        EXPECT_EQ(file.DeclaredFrames(), frames);
        EXPECT_EQ(Difference(ReadFrames(file, 0, frames), referenceFrames), 0);
    }
    if (Have("ffmpeg")) {
        SCOPED_TRACE("ALAC in M4A, through FFmpeg");
        const std::string path = MadeByFfmpeg("l.m4a", "-c:a alac");
        SoundFile file;
        ASSERT_EQ(file.Open(path), SoundResult::kOk);
        EXPECT_EQ(SampleBitsText(file.Info()), "M4A, ALAC 16 bit");
        EXPECT_EQ(file.HeldFrames(), frames);
        EXPECT_EQ(Difference(ReadFrames(file, 0, frames), referenceFrames), 0);
    }
    // 16-bit AIFF stays with our own reader and its words.
    SoundFile aiff;
    ASSERT_EQ(aiff.Open(reference), SoundResult::kOk);
    EXPECT_EQ(SampleBitsText(aiff.Info()), "16 bit");
    EXPECT_FALSE(aiff.Info().readsInOrder);
}

// Little-endian RIFF/WAVE with one channel of the given samples: 24-bit integers
// (format 1) or 32-bit floats (format 3).
Bytes Wave(int format, int bits, const Bytes& samples) {
    auto le = [](Bytes& b, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    Bytes b;
    Id(b, "RIFF");
    le(b, static_cast<uint32_t>(36 + samples.size()), 4);
    Id(b, "WAVE");
    Id(b, "fmt ");
    le(b, 16, 4);
    le(b, static_cast<uint32_t>(format), 2);
    le(b, 1, 2);                                  // channels
    le(b, 44100, 4);                              // rate
    le(b, static_cast<uint32_t>(44100 * bits / 8), 4);  // bytes per second
    le(b, static_cast<uint32_t>(bits / 8), 2);    // block align
    le(b, static_cast<uint32_t>(bits), 2);
    Id(b, "data");
    le(b, static_cast<uint32_t>(samples.size()), 4);
    Append(b, samples);
    return b;
}

// Other resolutions become 16 bits by rounding to the nearest value, halves away from
// zero; floating-point samples beyond full scale are clipped.
TEST(SoundFormats, RoundingToSixteenBitsAtTheEdges) {
    SetSoundDiagnostics(nullptr);
    TempDir dir;
    struct Int24 {
        int32_t value;
        int16_t expected;
    };
    const Int24 ints[] = {
        {0x000000, 0},      {0x00007F, 0},       {0x000080, 1},       {0x000180, 2},
        {-0x00007F, 0},     {-0x000080, -1},     {-0x000180, -2},     {0x7FFF7F, 32767},
        {0x7FFF80, 32767},  {0x7FFFFF, 32767},   {-0x7FFF7F, -32767}, {-0x7FFF80, -32768},
        {-0x800000, -32768}, {0x123456, 0x1234}, {0x1234C0, 0x1235},
    };
    Bytes int24;
    for (const Int24& i : ints)
        for (int k = 0; k < 3; ++k) int24.push_back(static_cast<unsigned char>(static_cast<uint32_t>(i.value) >> (8 * k)));
    struct Float {
        float value;
        int16_t expected;
    };
    const Float floats[] = {
        {0.0f, 0},      {0.49f / 32768, 0},   {0.5f / 32768, 1},     {-0.5f / 32768, -1},
        {1.5f / 32768, 2}, {0.25f, 8192},     {1.0f, 32767},         {-1.0f, -32768},
        {1.5f, 32767},  {-2.0f, -32768},      {32766.5f / 32768, 32767}, {-32767.5f / 32768, -32768},
        {INFINITY, 32767}, {-INFINITY, -32768}, {NAN, 0},
    };
    Bytes float32;
    for (const Float& f : floats) {
        uint32_t bits;
        std::memcpy(&bits, &f.value, 4);
        for (int k = 0; k < 4; ++k) float32.push_back(static_cast<unsigned char>(bits >> (8 * k)));
    }
    const std::string intPath = dir.Write("int24.wav", Wave(1, 24, int24));
    const std::string floatPath = dir.Write("float.wav", Wave(3, 32, float32));
    const Channels readInts = ReadAllOf(intPath), readFloats = ReadAllOf(floatPath);
    ASSERT_EQ(readInts[0].size(), std::size(ints));
    for (size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(readInts[0][i], ints[i].expected) << "24-bit " << ints[i].value;
    ASSERT_EQ(readFloats[0].size(), std::size(floats));
    for (size_t i = 0; i < std::size(floats); ++i)
        EXPECT_EQ(readFloats[0][i], floats[i].expected) << "float " << floats[i].value;
}

// Compressed data decodes from wherever a read starts as it does from the start: the
// decoder is put at the frame, and reads that overlap come from what was just decoded.
TEST_F(FormatsTest, CompressedFilesReadTheSameWhereverAReadStarts) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        std::string path;
        int tolerance;  // Opus's decoder converges to within a step after a seek
    };
    const Case cases[] = {
        {Made("a.flac"), 0},
        {Made("b.ogg"), 0},
        {MadeByFfmpeg("g.ogg", "-c:a libvorbis"), 0},
        {Made("c.mp3"), 0},  // no Xing frame: FFmpeg, its frames counted and found by their bytes
        {MadeByFfmpeg("h.mp3", "-c:a libmp3lame -q:a 2 -write_xing 0"), 0},
        {MadeByFfmpeg("d.mp3", "-c:a libmp3lame"), 0},
        {MadeByFfmpeg("e.opus", "-c:a libopus"), 1},
        // FFmpeg's AAC encoder fills some bands with noise, which no two decodings share.
        {MadeByFfmpeg("f.m4a", "-c:a aac -aac_pns 0"), 0},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Channels whole = ReadAllOf(c.path);
        const auto length = static_cast<uint32_t>(whole[0].size());
        SoundFile file;
        ASSERT_EQ(file.Open(c.path), SoundResult::kOk);
        for (int attempt = 0; attempt < 40; ++attempt) {
            // Somewhere else first, so that the decoder stands elsewhere.
            ReadFrames(file, random() % length, 100);
            const uint32_t first = random() % length;
            const uint32_t count = std::min<uint32_t>(3000, length - first);
            EXPECT_LE(Difference(ReadFrames(file, first, count), whole, first), c.tolerance) << first;
            // A read overlapping the one before, as a stream's next piece does.
            const uint32_t again = first + count / 2;
            const uint32_t more = std::min<uint32_t>(3000, length - again);
            EXPECT_LE(Difference(ReadFrames(file, again, more), whole, again), c.tolerance) << again;
        }
    }
}

// Several threads reading at once get what one thread reads.
TEST_F(FormatsTest, ReadsFromSeveralThreadsAtOnce) {
    for (const std::string& path : {Made("a.flac"), Made("b.mp3"), Made("c.wav", "-b 24")}) {
        SCOPED_TRACE(path);
        const Channels whole = ReadAllOf(path);
        const auto length = static_cast<uint32_t>(whole[0].size());
        SoundFile file;
        ASSERT_EQ(file.Open(path), SoundResult::kOk);
        std::vector<int> worst(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::mt19937 random(t);
                for (int i = 0; i < 20; ++i) {
                    const uint32_t first = random() % length;
                    const uint32_t count = std::min<uint32_t>(2000, length - first);
                    Channels part(2, std::vector<int16_t>(count));
                    int16_t* to[kMaxChannels] = {part[0].data(), part[1].data()};
                    if (file.Read(first, count, to) != SoundResult::kOk) worst[t] = -1;
                    else worst[t] = std::max(worst[t], Difference(part, whole, first));
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(worst, std::vector<int>(4, 0));
    }
}

// The lossy formats' lengths: within one codec frame of the sound's (MP3's without gapless
// information gain the encoder's delay and padding, which nothing in the file records).
TEST_F(FormatsTest, LossyLengthsWithinACodecFrame) {
    struct Case {
        std::string path;
        int32_t rate;
        int64_t expected;
        int64_t codecFrame;
        const char* bitsText;
    };
    std::vector<Case> cases = {
        {Made("a.ogg"), 44100, frames, 2048, "Ogg Vorbis → 16 bit"},
        {dir.File("b.mp3"), 44100, frames, 1152, "MP3 → 16 bit"},
    };
    // Our own MP3 writer records the delay and padding (LAME's header).
    OwnedSound sound;
    SoundFile ref;
    ASSERT_EQ(ref.Open(reference), SoundResult::kOk);
    ASSERT_EQ(ref.Load(0, frames, sound), SoundResult::kOk);
    std::string reason;
    ASSERT_EQ(WriteSound(cases[1].path.c_str(), OutputType::kMp3, sound, {}, &reason), SoundResult::kOk) << reason;
    if (Have("ffmpeg")) {
        cases.push_back({MadeByFfmpeg("c.opus", "-c:a libopus"), 48000, int64_t{frames} * 48000 / 44100, 960,
                         "Opus → 16 bit"});
        cases.push_back({MadeByFfmpeg("d.m4a", "-c:a aac"), 44100, frames, 1024, "M4A, AAC → 16 bit"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SoundFile file;
        ASSERT_EQ(file.Open(c.path, &reason), SoundResult::kOk) << reason;
        EXPECT_EQ(SampleBitsText(file.Info()), c.bitsText);
        EXPECT_TRUE(file.Info().readsInOrder);
        EXPECT_EQ(file.Rate(), c.rate);
        EXPECT_LE(std::abs(int64_t{file.HeldFrames()} - c.expected), c.codecFrame) << file.HeldFrames();
        // Frames past the end are silence, and the last ones read.
        const Channels tail = ReadFrames(file, file.HeldFrames() - 10, 20);
        EXPECT_EQ(std::count(tail[0].begin() + 10, tail[0].end(), 0), 10);
    }
    // sox's MP3 has no header that records the delay: mpg123 gives every frame decoded.
    SoundFile sox;
    ASSERT_EQ(sox.Open(Made("e.mp3")), SoundResult::kOk);
    EXPECT_GE(sox.HeldFrames(), frames);
    EXPECT_LE(sox.HeldFrames(), frames + 3 * 1152);
}

// An MP3's frames are walked only where its first frame tells no length: LAME's tag tells it
// in our own file, sox's file has no such frame. The frames walked are the sound's, in order.
TEST_F(FormatsTest, MpegFramesAreWalkedOnlyWhereTheFirstFrameTellsNoLength) {
    OwnedSound sound;
    SoundFile ref;
    ASSERT_EQ(ref.Open(reference), SoundResult::kOk);
    ASSERT_EQ(ref.Load(0, frames, sound), SoundResult::kOk);
    const std::string ours = dir.File("ours.mp3");
    ASSERT_EQ(WriteSound(ours.c_str(), OutputType::kMp3, sound, {}), SoundResult::kOk);
    const struct {
        std::string path;
        bool tagged;
    } cases[] = {{ours, true}, {Made("sox.mp3"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::optional<MpegFrames> first = ScanMpegFrames(fd, false);
        const std::optional<MpegFrames> whole = ScanMpegFrames(fd);
        close(fd);
        ASSERT_TRUE(first && whole);
        EXPECT_EQ(first->lengthTagged, c.tagged);
        EXPECT_EQ(whole->lengthTagged, c.tagged);
        EXPECT_TRUE(first->starts.empty());
        EXPECT_EQ(whole->samplesPerFrame, 1152);
        EXPECT_EQ(whole->rate, 44100);
        if (c.tagged) {
            EXPECT_TRUE(whole->starts.empty());
            continue;
        }
        const int64_t walked = static_cast<int64_t>(whole->starts.size()) * whole->samplesPerFrame;
        EXPECT_GE(walked, frames);
        EXPECT_LE(walked, frames + 3 * 1152);
        EXPECT_EQ(std::adjacent_find(whole->starts.begin(), whole->starts.end(), std::greater_equal<>()),
                  whole->starts.end());
    }
}

// Each type written from the same sound: lossless types hold exactly its samples (as sox,
// an independent reader, reads them too); lossy ones are as long as the sound, at a rate
// the format takes.
TEST_F(FormatsTest, WritersByType) {
    OwnedSound sound;
    SoundFile ref;
    ASSERT_EQ(ref.Open(reference), SoundResult::kOk);
    ASSERT_EQ(ref.Load(0, frames, sound), SoundResult::kOk);
    const std::string soxOfReference = dir.File("reference.raw");
    ASSERT_TRUE(Shell("sox '" + reference + "' -t raw -e signed -b 16 -L '" + soxOfReference + "'"));

    struct Case {
        const char* name;
        OutputType type;
        bool lossless;
        int32_t rate;  // of the file written
        const char* bitsText;
    };
    const Case cases[] = {
        {"out.aiff", OutputType::kAiff, true, 44100, "16 bit"},
        {"out.wav", OutputType::kWav, true, 44100, "WAV, 16 bit"},
        {"out.flac", OutputType::kFlac, true, 44100, "FLAC, 16 bit"},
        {"out.ogg", OutputType::kOgg, false, 44100, "Ogg Vorbis → 16 bit"},
        {"out.opus", OutputType::kOpus, false, 48000, "Opus → 16 bit"},  // resampled: Opus has no 44.1 kHz
        {"out.mp3", OutputType::kMp3, false, 44100, "MP3 → 16 bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OutputTypeOf(c.name), c.type);
        const std::string path = dir.File(c.name);
        std::string reason;
        ASSERT_EQ(WriteSound(path.c_str(), c.type, sound, ref.Identity(), &reason), SoundResult::kOk) << reason;
        SoundFile back;
        ASSERT_EQ(back.Open(path, &reason), SoundResult::kOk) << reason;
        EXPECT_EQ(SampleBitsText(back.Info()), c.bitsText);
        EXPECT_EQ(back.Rate(), c.rate);
        EXPECT_EQ(back.Channels(), 2);
        if (c.lossless) {
            EXPECT_EQ(back.HeldFrames(), frames);
            EXPECT_EQ(Difference(ReadFrames(back, 0, frames), referenceFrames), 0);
            const std::string raw = path + ".raw";
            ASSERT_TRUE(Shell("sox '" + path + "' -t raw -e signed -b 16 -L '" + raw + "'"));
            EXPECT_TRUE(ReadAll(raw) == ReadAll(soxOfReference));
        } else {
            const int64_t expected = int64_t{frames} * c.rate / 44100;
            EXPECT_LE(std::abs(int64_t{back.HeldFrames()} - expected), 2048) << back.HeldFrames();
            EXPECT_TRUE(Shell("sox '" + path + "' -n stat") || Shell("ffmpeg -nostdin -i '" + path + "' -f null -"));
        }
    }
    // The AIFF writer's own bytes, whichever way it is called.
    ASSERT_EQ(WriteAiff(dir.File("direct.aiff").c_str(), sound), SoundResult::kOk);
    EXPECT_TRUE(ReadAll(dir.File("direct.aiff")) == ReadAll(dir.File("out.aiff")));
}

// What the writers refuse, and why, with nothing left behind.
TEST_F(FormatsTest, WritersRefuse) {
    OwnedSound sound;
    SoundFile ref;
    ASSERT_EQ(ref.Open(reference), SoundResult::kOk);
    ASSERT_EQ(ref.Load(0, 1000, sound), SoundResult::kOk);
    std::string reason;

    // The file the sound is read from, under any type.
    const std::string wav = Made("in.wav");
    SoundFile in;
    ASSERT_EQ(in.Open(wav), SoundResult::kOk);
    EXPECT_EQ(WriteSound(wav.c_str(), OutputType::kWav, sound, in.Identity(), &reason), SoundResult::kSameAsSource);
    EXPECT_EQ(reason, ResultText(SoundResult::kSameAsSource));
    EXPECT_EQ(WriteSound("/dev/null", OutputType::kFlac, sound, {}, &reason), SoundResult::kTargetNotRegular);

    // MP3 holds two channels at most.
    OwnedSound three;
    AllocSoundBuffer(3, 44100, 100, three);
    for (int c = 0; c < 3; ++c) std::fill(three.samples[c], three.samples[c] + 100, int16_t{0});
    EXPECT_EQ(WriteSound(dir.File("three.mp3").c_str(), OutputType::kMp3, three, {}, &reason),
              SoundResult::kTooManyChannelsForType);
    EXPECT_EQ(reason, "an MP3 file holds at most 2 channels; this sound has 3");
    // Six channels go into every other type.
    for (OutputType type : {OutputType::kWav, OutputType::kFlac, OutputType::kOgg, OutputType::kOpus}) {
        const std::string path = dir.File(std::string("three") + ExtensionOf(type));
        EXPECT_EQ(WriteSound(path.c_str(), type, three, {}, &reason), SoundResult::kOk) << path << ": " << reason;
    }

    // Out of order, an encoder's writer refuses instead of writing a scrambled file.
    const std::unique_ptr<SoundSink> sink = MakeSoundSink(OutputType::kFlac);
    ASSERT_EQ(sink->Begin(dir.File("order.flac").c_str(), 2, 44100, 1000), SoundResult::kOk);
    EXPECT_FALSE(sink->TakesAnyOrder());
    EXPECT_EQ(sink->Write(500, 500, sound.samples), SoundResult::kOutOfOrder);
    EXPECT_EQ(sink->Finish(), SoundResult::kOutOfOrder);

    // Nothing but the files written above: no partial file anywhere.
    for (const std::string& name : dir.Names()) EXPECT_EQ(name.rfind(kPartialFilePrefix, 0), std::string::npos) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("three.mp3")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("order.flac")));
}

// A write the system refuses (here past a file size limit, as a full disk would) fails the
// write of every type with the system's reason, whether it comes while the frames are
// written or at the end; the file that was there stays, and nothing else is left.
TEST_F(FormatsTest, AFailedWriteFailsEveryType) {
    OwnedSound sound;
    SoundFile ref;
    ASSERT_EQ(ref.Open(reference), SoundResult::kOk);
    ASSERT_EQ(ref.Load(0, frames, sound), SoundResult::kOk);
    for (const OutputType type : {OutputType::kAiff, OutputType::kWav, OutputType::kFlac, OutputType::kOgg,
                                  OutputType::kOpus, OutputType::kMp3}) {
        const std::string path = dir.File(std::string("old") + ExtensionOf(type));
        SCOPED_TRACE(path);
        std::ofstream(path) << "precious";
        // Pieces and the whole sound at once: a failure after the last frame, at the end,
        // counts as much.
        for (const bool pieces : {false, true}) {
            for (const rlim_t limit : {rlim_t{4096}, rlim_t{20000}}) {
                SoundResult result = SoundResult::kOk;
                std::string reason;
                {
                    ScopedResourceLimit fileSize(RLIMIT_FSIZE, limit);
                    ASSERT_TRUE(fileSize.Applied());
                    const WrittenFrames listen = [](uint32_t) {};
                    result = WriteSound(path.c_str(), type, sound, ref.Identity(), &reason,
                                        pieces ? listen : WrittenFrames{});
                }
                EXPECT_EQ(result, SystemResult(EFBIG)) << limit << ": " << reason;
                EXPECT_EQ(reason, std::strerror(EFBIG));
                EXPECT_EQ(ReadAll(path), BytesOf("precious"));
            }
        }
    }
    for (const std::string& name : dir.Names()) EXPECT_EQ(name.rfind(kPartialFilePrefix, 0), std::string::npos) << name;
}

// The most frames a writer says its type holds are the most its Begin takes: AIFF and WAV
// count their sizes in 32 bits, past headers of 46 and 44 bytes; the encoders' types have
// no such bound.
TEST(SoundFormats, AWriterTellsTheMostFramesItTakes) {
    const struct {
        OutputType type;
        uint16_t channels;
        std::optional<uint64_t> most;
    } cases[] = {
        {OutputType::kAiff, 1, 2147483624}, {OutputType::kAiff, 2, 1073741812}, {OutputType::kAiff, 6, 357913937},
        {OutputType::kWav, 1, 2147483625},  {OutputType::kWav, 2, 1073741812},  {OutputType::kWav, 6, 357913937},
        {OutputType::kFlac, 2, std::nullopt}, {OutputType::kOgg, 2, std::nullopt},
        {OutputType::kOpus, 2, std::nullopt}, {OutputType::kMp3, 2, std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ExtensionOf(c.type)) + " " + std::to_string(c.channels));
        const std::unique_ptr<SoundSink> sink = MakeSoundSink(c.type);
        EXPECT_EQ(sink->MostFrames(c.channels), c.most);
        if (!c.most) continue;
        const std::string path = dir.File(std::string("most") + ExtensionOf(c.type));
        EXPECT_EQ(sink->Begin(path.c_str(), c.channels, 44100, static_cast<uint32_t>(*c.most + 1)),
                  SoundResult::kBadBuffer);
        EXPECT_EQ(sink->Begin(path.c_str(), c.channels, 44100, static_cast<uint32_t>(*c.most)), SoundResult::kOk);
    }
    // Each writer was dropped unfinished.
    EXPECT_TRUE(dir.Names().empty());
}

TEST(SoundFormats, OutputTypesByExtension) {
    struct Case {
        const char* name;
        std::optional<OutputType> type;
    };
    const Case cases[] = {
        {"a.aiff", OutputType::kAiff}, {"a.AIF", OutputType::kAiff}, {"a.aifc", OutputType::kAiff},
        {"plain", OutputType::kAiff},  // no extension: AIFF, as ever
        {"dir.d/plain", OutputType::kAiff}, {".hidden", OutputType::kAiff},
        {"a.wav", OutputType::kWav},   {"a.Flac", OutputType::kFlac}, {"a.ogg", OutputType::kOgg},
        {"a.opus", OutputType::kOpus}, {"x.y.MP3", OutputType::kMp3},
        {"a.m4a", std::nullopt},       {"a.xyz", std::nullopt},      {"a.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputTypeOf(c.name), c.type) << c.name;
    EXPECT_EQ(UnknownTypeText("song.m4a"),
              "no known type of sound file has the extension .m4a; the types written are .aiff, .aif, .aifc, "
              ".wav, .flac, .ogg, .opus, .mp3");
}

// A refused file is an AIFF file by its name (.aif, .aiff, .aifc in any case) or by its
// header (FORM with AIFF or AIFC); one that cannot be read at all goes by its name.
TEST(SoundFormats, ARefusalTellsWhetherTheFileIsAiff) {
    TempDir dir;
    const Bytes text = {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n'};
    const Bytes noCommon = Form({Ssnd(Interleaved(1, 4))});
    std::filesystem::create_directory(dir.File("folder.aif"));
    std::filesystem::create_directory(dir.File("folder.wav"));
    const struct {
        std::string path;
        bool aiff;
    } cases[] = {
        {dir.Write("text.aiff", text), true},
        {dir.Write("TEXT.AIF", text), true},
        {dir.Write("text.aifc", text), true},
        {dir.Write("text.wav", text), false},
        {dir.Write("text", text), false},
        {dir.Write("aiff.txt", text), false},
        {dir.Write("nocomm.snd", noCommon), true},
        {dir.Write("nocomm-c.wav", Form({Ssnd(Interleaved(1, 4))}, "AIFC")), true},
        {dir.Write("8svx.wav", Form({Ssnd(Interleaved(1, 4))}, "8SVX")), false},
        {dir.Write("fast.dat", Form({Comm(1, 4, 16, NormalisedRate(1000000)), Ssnd(Interleaved(1, 4))})), true},
        {dir.File("missing.aiff"), true},
        {dir.File("missing.wav"), false},
        {dir.File("folder.aif"), true},
        {dir.File("folder.wav"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SoundFile file;
        OpenRefusal refusal;
        EXPECT_NE(file.Open(c.path, refusal), SoundResult::kOk);
        EXPECT_EQ(refusal.aiff, c.aiff);
        std::string reason;
        file.Open(c.path, &reason);
        EXPECT_EQ(refusal.reason, reason);
        EXPECT_FALSE(reason.empty());
    }
}

// Files no reader takes are refused with the most telling reason; damaged data is an
// error when read, never a crash or a hang.
TEST_F(FormatsTest, RefusalsAndDamage) {
    const Bytes wav = ReadAll(Made("good.wav"));
    Bytes noChannels = wav;
    noChannels[22] = noChannels[23] = 0;
    Bytes sevenChannels = wav;
    sevenChannels[22] = 7;
    Bytes cutWave(wav.begin(), wav.begin() + 30);
    Bytes text = {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n'};
    struct Case {
        const char* name;
        Bytes bytes;
        SoundResult code;
        std::string reason;
    };
    const Case cases[] = {
        {"text.wav", text, SoundResult::kNotRecognised, "not an AIFF file, nor one of the formats libsndfile and FFmpeg recognise"},
        {"empty.mp3", {}, SoundResult::kNotRecognised, "not an AIFF file, nor one of the formats libsndfile and FFmpeg recognise"},
        {"none.wav", noChannels, SoundResult::kUndecodable, "libsndfile cannot read it: Channel count is zero."},
        {"seven.wav", sevenChannels, SoundResult::kBadChannels, "only files of 1 to 6 channels can be opened; this one has 7"},
        {"cut.wav", cutWave, SoundResult::kUndecodable, "libsndfile cannot read it: Error in WAV file. No 'data' chunk marker."},
        // An AIFF file none of the readers takes is described by ours.
        {"ulaw.aifc", Form({CommC(1, 4, "XXXX"), Ssnd({1, 2})}, "AIFC"), SoundResult::kCompressed,
         "compressed AIFF-C ('XXXX') is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFile file;
        ASSERT_EQ(file.Open(reference), SoundResult::kOk);
        std::string reason;
        EXPECT_EQ(file.Open(dir.Write(c.name, c.bytes), &reason), c.code);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(file.HeldFrames(), frames);  // the file opened before stays open
    }

    // FLAC damaged in its audio frames, or cut short: an error where the damage is.
    const Bytes flac = ReadAll(Made("good.flac"));
    Bytes scrambled = flac;
    for (size_t i = flac.size() / 2; i < flac.size() / 2 + 2000; ++i) scrambled[i] ^= 0x5A;
    const Bytes cutFlac(flac.begin(), flac.begin() + static_cast<long>(flac.size() / 2));
    for (const auto& [name, bytes] : {std::pair<const char*, Bytes>{"scrambled.flac", scrambled}, {"cut.flac", cutFlac}}) {
        SCOPED_TRACE(name);
        SoundFile file;
        ASSERT_EQ(file.Open(dir.Write(name, bytes)), SoundResult::kOk);
        SoundResult result = SoundResult::kOk;
        ReadFrames(file, 0, file.HeldFrames(), &result);
        EXPECT_EQ(result, SoundResult::kUndecodable);
        EXPECT_EQ(file.ErrorText(result).rfind("the sound cannot be decoded: ", 0), 0u) << file.ErrorText(result);
        // The start, before the damage, still reads.
        ReadFrames(file, 0, 1000);
    }
}

// Six channels of Ogg Vorbis and Opus made by FFmpeg from a 5.1 WAV read in the WAV's order
// of channels, as the WAV and FLAC made from it do.
TEST_F(FormatsTest, SurroundChannelsReadInWavOrder) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // A low tone in the LFE channel, which the encoders low-pass.
    const std::vector<int> tones = {200, 300, 400, 70, 600, 700};
    const std::string wav = dir.File("six.wav");
    ASSERT_TRUE(Shell("sox -R -n -r 48000 -c 6 -b 16 '" + wav +
                      "' synth 1 sine 200 sine 300 sine 400 sine 70 sine 600 sine 700 vol 0.5"));
    const auto made = [&](const std::string& name, const std::string& options) {
        EXPECT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + wav + "' " + options + " '" + dir.File(name) + "'"));
        return dir.File(name);
    };
    for (const std::string& path : {wav, made("six.flac", ""), made("six.ogg", "-c:a libvorbis"),
                                    made("six.opus", "-c:a libopus"), made("six.m4a", "-c:a aac")}) {
        SCOPED_TRACE(path);
        SoundFile file;
        ASSERT_EQ(file.Open(path), SoundResult::kOk);
        ASSERT_EQ(file.Channels(), 6);
        std::vector<int> strongest;
        for (const auto& channel : ReadFrames(file, 0, file.HeldFrames()))
            strongest.push_back(StrongestTone(channel.data(), channel.size(), 1, file.Rate(), tones));
        EXPECT_EQ(strongest, tones);
    }
}

// Tags, in whatever scheme each type keeps them, read as one set of fields.
TEST_F(FormatsTest, TagsOfEveryTypeAreRead) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string tagged = "-metadata title='Étude Nº 1' -metadata artist='The Band' -metadata album=Live "
                               "-metadata track=3 -metadata date=2024 -metadata genre=Jazz -metadata comment='take two'";
    for (const char* name : {"t.wav", "t.flac", "t.mp3", "t.ogg", "t.opus", "t.m4a"}) {
        SCOPED_TRACE(name);
        SoundFile file;
        ASSERT_EQ(file.Open(MadeByFfmpeg(name, tagged)), SoundResult::kOk);
        const SoundTags tags = file.Tags();
        EXPECT_EQ(tags.title, "Étude Nº 1");
        EXPECT_EQ(tags.artist, "The Band");
        EXPECT_EQ(tags.album, "Live");
        EXPECT_EQ(tags.track, "3");
        EXPECT_EQ(tags.date, "2024");
        EXPECT_EQ(tags.genre, "Jazz");
        EXPECT_EQ(tags.comment, "take two");
    }
    SoundFile plain;
    ASSERT_EQ(plain.Open(reference), SoundResult::kOk);
    EXPECT_EQ(plain.Tags().title, "");
}

// Ogg's page checksum: CRC-32 of polynomial 0x04C11DB7, unreflected, over the page with
// its own checksum field zero.
uint32_t OggChecksum(const uint8_t* page, size_t bytes) {
    uint32_t crc = 0;
    for (size_t i = 0; i < bytes; ++i) {
        crc ^= uint32_t{page[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Compressed files whose header claims far more frames than their data hold: the frames
// they hold are counted once, and the rest is never made up as silence.
TEST_F(FormatsTest, ClaimsFarBeyondTheDataAreCountedWhenOpened) {
    // FLAC's STREAMINFO counts frames in 36 bits: the low half of byte 21, bytes 22 to 25.
    Bytes flac = ReadAll(Made("claim.flac"));
    const uint64_t flacClaim = 4000000000;
    flac[21] = static_cast<uint8_t>((flac[21] & 0xF0) | (flacClaim >> 32));
    for (int i = 0; i < 4; ++i) flac[22 + i] = static_cast<uint8_t>(flacClaim >> (24 - 8 * i));
    // Ogg's length is the last page's granule position.
    Bytes ogg = ReadAll(Made("claim.ogg"));
    const std::string capture = "OggS";
    const size_t last = std::string(ogg.begin(), ogg.end()).rfind(capture);
    ASSERT_NE(last, std::string::npos);
    const uint64_t oggClaim = 400000000;
    for (int i = 0; i < 8; ++i) ogg[last + 6 + i] = static_cast<uint8_t>(oggClaim >> (8 * i));
    for (int i = 0; i < 4; ++i) ogg[last + 22 + i] = 0;
    const uint32_t crc = OggChecksum(ogg.data() + last, ogg.size() - last);
    for (int i = 0; i < 4; ++i) ogg[last + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));

    struct Case {
        const char* name;
        const Bytes& bytes;
        uint64_t claim;
        int64_t codecFrame;
    };
    for (const Case& c : {Case{"lying.flac", flac, flacClaim, 0}, Case{"lying.ogg", ogg, oggClaim, 2048}}) {
        SCOPED_TRACE(c.name);
        SoundFile file;
        std::string reason;
        ASSERT_EQ(file.Open(dir.Write(c.name, c.bytes), &reason), SoundResult::kOk) << reason;
        EXPECT_GE(file.Info().declaredFrames, c.claim - 100000);
        EXPECT_LE(std::abs(int64_t{file.HeldFrames()} - frames), c.codecFrame) << file.HeldFrames();
        const Channels tail = ReadFrames(file, file.HeldFrames() - 100, 100);
        EXPECT_NE(std::count(tail[0].begin(), tail[0].end(), 0), 100);  // sound to the last frame held
    }
}

// Manifests, playlists and session descriptions name other sound: opening one reads that
// file only, never the network or the files it names.
TEST_F(FormatsTest, FilesThatNameOtherSoundAreNotFollowed) {
    const LoopbackListener listener;
    ASSERT_NE(listener.Port(), 0);
    const std::string secret = Made("secret.wav");
    // The concat list names its file relative to the folder the reader runs in.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    for (const Manifest& m : Manifests(listener.Port(), secret, "secret.wav")) {
        SCOPED_TRACE(m.name);
        const std::string path = dir.Write(m.name, Bytes(m.text.begin(), m.text.end()));
        const OpenWatch watch(secret);
        SoundFile file;
        std::string reason;
        EXPECT_EQ(file.Open(path, &reason), SoundResult::kNotRecognised);
        EXPECT_EQ(reason, "not a sound file this program reads");
        EXPECT_FALSE(watch.Opened());
    }
    std::filesystem::current_path(here);
    EXPECT_EQ(listener.Connections(), 0);
}

// The conversions size their work in time, so a rate in a header sets their memory: a rate
// above what recordings use is refused by every reader, with the rate in the words.
TEST_F(FormatsTest, RatesAboveTheHighestAreRefusedByEveryReader) {
    const Bytes wav = ReadAll(Made("good.wav"));
    const auto wavAt = [&](uint32_t rate) {
        Bytes bytes = wav;
        for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<uint8_t>(rate >> (8 * i));
        return bytes;
    };
    const std::vector<int16_t> samples(64, 1000);
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t rate;
        bool taken;
    };
    const Case cases[] = {
        {"top.wav", wavAt(768000), 768000, true},
        {"over.wav", wavAt(768001), 768001, false},
        {"header.wav", wavAt(2147483647), 2147483647, false},
        {"top.aiff", Form({Comm(2, 32, 16, NormalisedRate(768000)), Ssnd(samples)}), 768000, true},
        // Our reader keeps 16 bits of the rate's mantissa: these are rates it reads exactly.
        {"over.aiff", Form({Comm(2, 32, 16, NormalisedRate(800000)), Ssnd(samples)}), 800000, false},
        {"header.aiff", Form({Comm(2, 32, 16, NormalisedRate(0x7FFF8000)), Ssnd(samples)}), 0x7FFF8000, false},
        // 24 bits: libsndfile's AIFF reader, not ours.
        {"over24.aiff", Form({Comm(1, 2, 24, NormalisedRate(1000000)), Ssnd({0, 0, 0})}), 1000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFile file;
        ASSERT_EQ(file.Open(reference), SoundResult::kOk);
        std::string reason;
        const SoundResult opened = file.Open(dir.Write(c.name, c.bytes), &reason);
        if (c.taken) {
            EXPECT_EQ(opened, SoundResult::kOk) << reason;
            EXPECT_EQ(file.Rate(), c.rate);
            continue;
        }
        EXPECT_EQ(opened, SoundResult::kRateTooHigh);
        EXPECT_EQ(reason, "its sample rate, " + std::to_string(c.rate) + " Hz, is above the 768000 Hz this program converts");
        EXPECT_EQ(file.HeldFrames(), frames);  // the file opened before stays open
    }
}

}  // namespace
