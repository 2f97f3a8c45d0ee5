// SPDX-License-Identifier: GPL-3.0-or-later
// veltrano-cli run as a process on small AIFF files made here byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "parameters/parameters.h"
#include "convert/convert.h"
#include "sound/aiff.h"
#include "sound/aiff_file.h"
#include "tests/resource_limit.h"
#include "tests/support/aiff_bytes.h"
#include "tests/support/sound_result_print.h"

// Builds small sound files in a temporary folder, runs the program on them as a child process, and
// checks its exit status, its two output streams and the files it leaves. Byte builders make the
// inputs, RunCli turns one command line into an Outcome, and LibraryResult repeats the same
// conversion through the library so the two results can be compared byte for byte. Each test works
// in the folder of its own CliTest fixture. Many tests list that folder before and after a run, so
// a helper that puts a file there has to remove it again before the second listing.
extern char** environ;

using namespace veltrano::engine;
using namespace soundtest;

namespace {

namespace fs = std::filesystem;

// ---- files -----------------------------------------------------------------------------

// FORM/AIFF with COMM and SSND. With no samples given the file is headers only, which is
// all that `info` reads.
Bytes AiffBytes(uint16_t channels, uint32_t frames, int16_t bits, uint32_t rate,
                const std::vector<int16_t>& interleaved = {}) {
    // The frame count goes into the header as given and is not checked against the samples. Tests
    // use that to make headers that claim more than the file holds, such as 40000 frames over
    // 12000 real ones.
    return Form({Comm(channels, frames, bits, NormalisedRate(rate)), Ssnd(interleaved)});
}

// AIFF-C with the given compression type and an empty name; 'sowt' stores the samples
// little-endian.
Bytes AiffCBytes(uint16_t channels, uint32_t frames, uint32_t rate, const std::string& type,
                 const std::vector<int16_t>& interleaved) {
    // Only 'sowt' asks Ssnd for swapped bytes; any other type keeps AIFF's big-endian order. An
    // unknown type such as 'XXXX' therefore still gives a well-formed file, which can be refused
    // for its compression type alone.
    return Form({CommC(channels, frames, type.c_str(), "", 16, NormalisedRate(rate)),
                 Ssnd(interleaved, 0, type == "sowt")},
                "AIFC");
}

// The same file as WriteAiff makes it, with the rate in the writer's own form.
Bytes WrittenAiffBytes(uint32_t frames, uint32_t rate, const std::vector<int16_t>& interleaved) {
    // Inputs use NormalisedRate, but a file the program wrote has to be matched with WriterRate,
    // since the comparison covers the header bytes too. Channels and sample size are fixed at
    // stereo and 16 bits.
    return Form({Comm(2, frames, 16, WriterRate(static_cast<int32_t>(rate))), Ssnd(interleaved)});
}

// A file that holds `held` frames of silence without writing them: the sizes count them
// and the file is extended over a hole.
void WriteHollowAiff(const fs::path& path, uint16_t channels, uint32_t frames, int16_t bits,
                     uint32_t rate, uint32_t held) {
    // Sample sizes round up to whole bytes, so 24 bits take 3. The product is formed in 64 bits
    // and then cut to the 32 bits of a chunk size; the largest use here, 1587600000 mono 16-bit
    // frames, is 3175200000 bytes and fits.
    const auto data = static_cast<uint32_t>(uint64_t{held} * channels * ((bits + 7) / 8));
    // The same byte count goes to the sound chunk, to the enclosing form and to the file's
    // extension. The three have to agree, or the header would claim a different amount than the
    // file holds.
    WriteBytes(path, Form({Comm(channels, frames, bits, NormalisedRate(rate)), SsndOf({}, 0, data)}, "AIFF", data),
               data);
}

// A 16-bit PCM WAV file holding `frames` frames of silence over a hole, with any rate in
// its header.
void WriteHollowWav(const fs::path& path, uint16_t channels, uint32_t rate, uint32_t frames) {
    // This is 32-bit arithmetic, so frames times channels times 2 must stay below 4 GiB. The
    // 20000000 mono frames used here give 40000000 bytes.
    const uint32_t data = frames * channels * 2;
    Bytes b;
    // WAV numbers are little-endian, so the lowest byte goes out first: 16 in 4 bytes becomes 10
    // 00 00 00 in hexadecimal.
    const auto le = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto id = [&b](const char* text) { b.insert(b.end(), text, text + 4); };
    id("RIFF");
    // The RIFF size counts what follows it: 4 bytes for WAVE, 8 + 16 for the format chunk and 8
    // for the data chunk's header make 36, and the samples come on top.
    le(36 + data, 4);
    id("WAVE");
    id("fmt ");
    le(16, 4);
    le(1, 2);  // PCM
    le(channels, 2);
    le(rate, 4);
    // Bytes per second also has to fit 32 bits. At 2147483647 Hz in mono it is 4294967294, just
    // inside; a second channel would make it wrap.
    le(rate * channels * 2u, 4);
    le(channels * 2u, 2);
    le(16, 2);
    id("data");
    le(data, 4);
    WriteBytes(path, b, data);
}

// Two voices and a little noise per channel: enough movement that a wrong
// segment length, factor or range gives different bytes.
std::vector<int16_t> MusicLike(uint32_t frames, uint32_t rate) {
    // Returns interleaved stereo, so twice as many values as frames. The noise starts from a fixed
    // seed, and the same arguments give the same samples again; tests rely on this when they call
    // it a second time to rebuild what an input holds.
    std::vector<int16_t> samples;
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The unsigned multiplication wraps by definition, which keeps the sequence well defined.
        // The upper 16 bits, shifted to the range -32768 to 32767, become noise between -500 and
        // just under 500.
        noise = noise * 1664525u + 1013904223u;
        const double n = double(int32_t(noise >> 16) - 32768) / 32768.0 * 500;
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
        // The swell lies between 0.2 and 1, so the left channel stays within 9000 + 4000 + 500 =
        // 13500 and the right within 12500. Louder voices would have to stay below 32767, because
        // the cast to 16 bits does not clip.
        samples.push_back(int16_t(swell * (9000 * std::sin(2 * M_PI * 220 * t) +
                                           4000 * std::sin(2 * M_PI * 1375 * t)) + n));
        samples.push_back(int16_t(swell * (7000 * std::sin(2 * M_PI * 330 * t) +
                                           5000 * std::sin(2 * M_PI * 97 * t)) - n));
    }
    return samples;
}

// What the program wrote into a file, as text.
std::string Text(const fs::path& path) {
    const Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- the process -------------------------------------------------------------

struct Outcome {
    // Stays -1 when the program could not be started, and is also -1 when a signal ended it, so
    // neither can be mistaken for one of the exit statuses 0, 1 and 2 that the tests expect.
    int status = -1;
    std::string out, err;
    long peakKb = 0;  // the process's peak resident memory
};

// Runs veltrano-cli with stdout and stderr in files, or stderr on a terminal; `env` is
// added to the environment.
Outcome RunCli(const fs::path& dir, const std::vector<std::string>& args, bool errOnTty = false,
               const std::vector<std::string>& env = {}) {
    // The argv pointers refer into these strings, so the vector is filled completely before the
    // first pointer is taken. Adding a string later could move the others and leave pointers to
    // freed memory. The strings must also outlive the spawn.
    std::vector<std::string> all = {VELTRANO_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both files lie in the test's own folder and are removed before the return, so listings taken
    // around a run do not show them.
    const fs::path outPath = dir / ".stdout", errPath = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions are carried out in the child, in the order they were added, before the program
    // starts. The parent's own descriptors stay as they are.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    int master = -1, slave = -1;
    if (errOnTty) {
        // A terminal that cannot be had gives an empty Outcome with status -1, which fails the
        // caller's status check.
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
        // The child must not keep the master side, or it would hold its own terminal open from the
        // reading end.
        posix_spawn_file_actions_addclose(&actions, master);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The added entries stand before the inherited ones, so a lookup that takes the first match,
    // as getenv does in glibc, finds the test's value even when the outer environment sets the
    // same name.
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (errOnTty) {
        // The parent's copy of the slave has to go before the loop below. While any slave
        // descriptor is open the read on the master would wait for more, and the loop would not
        // end after the program does.
        close(slave);
        char chunk[4096];
        // Waiting for the exit first could hang: a terminal buffers only a little, and a program
        // that fills it blocks until somebody reads.
        ssize_t got = 0;
        // Drain while the program runs; the read fails once its side is closed.
        while (spawned == 0 && (got = read(master, chunk, sizeof chunk)) > 0) run.err.append(chunk, got);
        close(master);
    }
    if (spawned != 0) return run;
    int wstatus = 0;
    rusage usage{};
    // wait4 reports the resources of this one child. The usual total over children would keep the
    // largest peak of any earlier run and spoil the memory limits checked later. On Linux
    // ru_maxrss is in kilobytes.
    wait4(pid, &wstatus, 0, &usage);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.peakKb = usage.ru_maxrss;
    run.out = Text(outPath);
    // On a terminal the text was already collected in the loop above and no .stderr file was made.
    // Removing that missing file further down is harmless, as fs::remove just returns false for
    // it.
    if (!errOnTty) run.err = Text(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

// ---- the same work done through the library ------------------------------------

struct Expected {
    // The case tables fill this struct by position, so the order of the fields matters: {1.5f, 1,
    // 2000, 10666, 1600, 1200} is pitch, speed, start, end, then the two segment lengths. A factor
    // of 1 means no change.
    float pitch = 1, speed = 1;
    // The end is not part of the range: 0 to 16000 is the whole 2-second input, and equal values
    // such as 4000 and 4000 select nothing.
    uint32_t start = 0, end = 0;     // frames
    uint32_t pitchN = 0, speedN = 0;  // segment lengths in samples
    ConversionMethod method = ConversionMethod::kClassic;
    bool keepFormants = false;
};

// Gives the bytes the program should have written. It returns a value, so it can use only EXPECT
// checks, not ASSERT, and goes on after a failed step; the caller then sees a mismatch as well.
// The scratch path must not be the output under test, because it is overwritten and removed.
Bytes LibraryResult(const fs::path& input, const Expected& e, const fs::path& scratch) {
    AiffFile file;
    EXPECT_EQ(file.Open(input), SoundResult::kOk);
    OwnedSound source, stage, result;
    EXPECT_EQ(file.Load(e.start, e.end, source), SoundResult::kOk);
    ConversionChain chain = ConversionChain::For(e.pitch, e.pitchN, e.speed, e.speedN, e.method);
    // Formant keeping is not among the arguments of For, so it is set on the finished chain,
    // before the conversion uses it.
    chain.keepFormants = e.keepFormants;
    // Here the whole range is converted in memory, with stage as the place between the two
    // changes, while the program works piece by piece. Equal bytes thus also show that the
    // division into pieces leaves no trace.
    ConvertChain(source, chain, stage, result);
    EXPECT_EQ(WriteAiff(scratch.c_str(), result), SoundResult::kOk);
    Bytes bytes = ReadAll(scratch);
    fs::remove(scratch);
    return bytes;
}

// GoogleTest makes a new fixture object for each test, so no test sees files that another one
// left.
class CliTest : public ::testing::Test {
protected:
    // A 2-second stereo file at 8000 Hz.
    fs::path MakeInput(const std::string& name = "in.aiff") {
        // The name may carry a folder, as in "src/a.aiff", but that folder has to exist already.
        // The content is the same on each call, so a second call restores an input that a run has
        // cut short.
        const fs::path path = dir / name;
        WriteBytes(path, AiffBytes(2, kFrames, 16, kRate, MusicLike(kFrames, kRate)));
        return path;
    }

    static constexpr uint32_t kRate = 8000, kFrames = 16000;
    // Members are initialised in the order they are declared, and dir takes its value from temp.
    // Swapping these two lines would read temp before it exists.
    TempDir temp;
    const fs::path dir = temp.Path();
};

// Repeats the library's single step instead of computing a power of two, because each step rounds
// to a float and the last bits reach the output. For -3 the first loop does nothing and the second
// steps down three times; 0 gives exactly 1.
float Semitones(int n) {
    float f = 1.0f;
    for (; n > 0; --n) f = PitchStepUp(f);
    for (; n < 0; ++n) f = PitchStepDown(f);
    return f;
}

// ---- conversions ---------------------------------------------------------------

TEST_F(CliTest, ConversionEqualsTheLibraryCallsByteForByte) {
    // At 8000 Hz the default 200 ms and 150 ms segments are 1600 and 1200 samples.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Expected expected;
    };
    // Segment lengths are milliseconds times 8 samples: 50 ms is 400 and 300 ms is 2400. Lengths
    // outside 1 to 10000 ms are limited, so 0 gives 8 samples and 20000 gives 80000. Times are
    // limited in the same way: from -1 to 99 seconds is frames 0 to 16000, and a start of 1.5 s
    // with an end of 0.5 s becomes 4000 to 4000, an empty range.
    const Case cases[] = {
        {"pitch", {"--pitch", "1.1225"}, {1.1225f, 1, 0, kFrames, 1600, 1200}},
        {"typed pitch keeps its digits", {"--pitch", "1.123"}, {1.123f, 1, 0, kFrames, 1600, 1200}},
        {"speed", {"--speed", "1.25"}, {1, 1.25f, 0, kFrames, 1600, 1200}},
        {"both, pitch first", {"--pitch", "0.8", "--speed", "0.75"},
         {0.8f, 0.75f, 0, kFrames, 1600, 1200}},
        {"two sharps", {"--semitones", "2"}, {Semitones(2), 1, 0, kFrames, 1600, 1200}},
        {"three flats", {"--semitones", "-3"}, {Semitones(-3), 1, 0, kFrames, 1600, 1200}},
        // 1.3333 s is 10666.4 frames: truncated, not rounded to two decimals.
        {"range", {"--pitch", "1.5", "--from", "0.25", "--to", "1.3333"},
         {1.5f, 1, 2000, 10666, 1600, 1200}},
        {"start limited to the end", {"--speed", "2", "--from", "1.5", "--to", "0.5"},
         {1, 2, 4000, 4000, 1600, 1200}},
        {"range limited to the file", {"--speed", "1.1", "--from", "-1", "--to", "99"},
         {1, 1.1f, 0, kFrames, 1600, 1200}},
        {"segment lengths", {"--pitch", "1.2", "--speed", "1.3", "--pitch-ms", "50",
                             "--speed-ms", "0"},
         {1.2f, 1.3f, 0, kFrames, 400, 8}},
        {"segment length above the top", {"--speed", "0.9", "--speed-ms", "20000"},
         {1, 0.9f, 0, kFrames, 1600, 80000}},
        {"smooth, both", {"--smooth", "--pitch", "1.1225", "--speed", "1.25"},
         {1.1225f, 1.25f, 0, kFrames, 1600, 1200, ConversionMethod::kSmooth}},
        {"smooth pitch, range and segment length",
         {"--smooth", "--semitones", "-5", "--from", "0.25", "--pitch-ms", "300"},
         {Semitones(-5), 1, 2000, kFrames, 2400, 1200, ConversionMethod::kSmooth}},
        {"smooth speed", {"--speed", "0.75", "--smooth"}, {1, 0.75f, 0, kFrames, 1600, 1200, ConversionMethod::kSmooth}},
        {"method by name", {"--method", "smooth", "--speed", "0.75"},
         {1, 0.75f, 0, kFrames, 1600, 1200, ConversionMethod::kSmooth}},
        {"classic by name", {"--method", "classic", "--speed", "0.75"}, {1, 0.75f, 0, kFrames, 1600, 1200}},
        {"studio", {"--method", "studio", "--semitones", "2", "--speed", "0.75"},
         {Semitones(2), 0.75f, 0, kFrames, 1600, 1200, ConversionMethod::kStudio}},
        {"studio keeping formants", {"--method", "studio", "--formants", "--semitones", "-5"},
         {Semitones(-5), 1, 0, kFrames, 1600, 1200, ConversionMethod::kStudio, true}},
    };
    const fs::path input = MakeInput();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / "out.aiff";
        std::vector<std::string> args = {"convert", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {input.string(), output.string()});
        const Outcome run = RunCli(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // A mismatch reports only that the bytes differ, so the trace with the case's name is what
        // tells which settings failed.
        EXPECT_TRUE(ReadAll(output) == LibraryResult(input, c.expected, dir / "expected.aiff"));
        // Removed so that a later run that exits with 0 but writes nothing cannot pass on this
        // case's file.
        fs::remove(output);
    }
}

// With both factors at 1 the samples must come through untouched, so the expected file is built
// straight from the generated samples and does not depend on the conversion code.
TEST_F(CliTest, FactorsOfOneCutTheRangeOutUnchanged) {
    const fs::path input = MakeInput();
    const std::vector<int16_t> samples = MusicLike(kFrames, kRate);
    // The empty list leaves the factors at their defaults, and the other one spells them out as
    // "1.0" and "1". Both have to count as no change.
    for (const auto& factors : {std::vector<std::string>{},
                                std::vector<std::string>{"--pitch", "1.0", "--speed", "1"}}) {
        const fs::path output = dir / "cut.aiff";
        std::vector<std::string> args = {"convert", "--quiet", "--from", "0.5", "--to", "1.25"};
        args.insert(args.end(), factors.begin(), factors.end());
        args.insert(args.end(), {input.string(), output.string()});
        const Outcome run = RunCli(dir, args);
        // Stops the test here on failure, since the output read below may then not exist.
        ASSERT_EQ(run.status, 0) << run.err;
        // Frames 4000 up to 10000 of the input, as a file of our own making holds them.
        const std::vector<int16_t> range(samples.begin() + 2 * 4000, samples.begin() + 2 * 10000);
        // 0.5 s to 1.25 s at 8000 Hz is 10000 - 4000 = 6000 frames. Each frame is two values in
        // the vector, hence the doubled offsets above.
        EXPECT_TRUE(ReadAll(output) == WrittenAiffBytes(6000, kRate, range));
        fs::remove(output);
    }
}

// The sound chunk's name in stdout stands for the header dump. Stderr is a file in both runs, so
// it has to stay empty even without the quiet option, and the two outputs must be equal because
// the option may affect messages only.
TEST_F(CliTest, HeaderDumpsOnStdoutUnlessQuietAndNoProgressWithoutTerminal) {
    const fs::path input = MakeInput();
    const Outcome loud = RunCli(dir, {"convert", "-v", "--pitch", "1.5", input, dir / "a.aiff"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.out.find("SSND"), std::string::npos) << loud.out;
    EXPECT_EQ(loud.err, "");
    const Outcome quiet = RunCli(dir, {"convert", "-q", "--pitch", "1.5", input, dir / "b.aiff"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(ReadAll(dir / "a.aiff") == ReadAll(dir / "b.aiff"));
}

TEST_F(CliTest, ProgressBarOnATerminal) {
    const fs::path input = MakeInput();
    // The last argument puts stderr on a terminal, which is what makes the bar appear; the quiet
    // option is left out because the bar is wanted here.
    const Outcome run =
        RunCli(dir, {"convert", "--pitch", "1.5", "--speed", "2", input, dir / "out.aiff"}, true);
    EXPECT_EQ(run.status, 0);
    // Both changes run together, piece by piece, under one bar.
    EXPECT_NE(run.err.find("Converting Pitch and Speed..."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
}

// ---- failures --------------------------------------------------------------------

TEST_F(CliTest, FailuresNameTheFileLeaveNoOutputAndKeepAnExistingOne) {
    const fs::path good = MakeInput("good.aiff");
    WriteBytes(dir / "text.aiff", BytesOf("this is not a sound file\n"));
    Bytes cut = AiffBytes(2, 100, 16, kRate, MusicLike(100, kRate));
    // The form header takes 12 bytes and the COMM chunk runs from 12 to 38, so a cut at 30 falls
    // in the middle of COMM's fields.
    cut.resize(30);
    WriteBytes(dir / "short.aiff", cut);
    // Ten frames of seven channels need 70 samples, so the file is complete and only its channel
    // count is at fault.
    WriteBytes(dir / "7ch.aiff", AiffBytes(7, 10, 16, kRate, std::vector<int16_t>(70, 1)));
    WriteBytes(dir / "1khz.aiff", AiffBytes(2, 1000, 16, 1000, MusicLike(1000, 1000)));
    fs::create_directory(dir / "folder");
    // A compression no reader knows (u-law, say, is read through libsndfile).
    WriteBytes(dir / "xxxx.aifc", AiffCBytes(1, 4, kRate, "XXXX", {1, 2}));
    // 3e9 frames of 8-bit mono, a hole on the disk: twice that in 16-bit AIFF.
    Bytes wave = BytesOf("RIFF");
    // Each entry is written as 32 bits, low byte first, so two 16-bit fields share one entry with
    // the first in the low half: 0x00080001 is a frame size of 1 followed by 8 bits per sample.
    for (const uint32_t field : {uint32_t{36} + 3000000000u, 0x45564157u /* WAVE */, 0x20746d66u /* fmt */, 16u,
                                 0x00010001u /* PCM, mono */, 8000u, 8000u, 0x00080001u /* 1-byte frames, 8 bits */,
                                 0x61746164u /* data */, 3000000000u})
        for (int shift = 0; shift < 32; shift += 8) wave.push_back(static_cast<uint8_t>(field >> shift));
    WriteBytes(dir / "long8.wav", wave, 3000000000u);
    // Opening a pipe for reading normally waits for a writer. A program that opened it before
    // looking at its type would hang here instead of failing.
    ASSERT_EQ(mkfifo((dir / "pipe.aiff").c_str(), 0600), 0);  // nobody ever writes to it

    struct Case {
        const char* name;
        std::vector<std::string> args;  // before INPUT OUTPUT
        std::string input;
        std::string named;   // the file the message must name
        std::string reason;  // and part of its reason
    };
    // The two AIFF limits come from the 32-bit form size, which also counts 46 bytes of headers.
    // (4294967295 - 46) / 4 gives 1073741812 stereo frames, and halving instead of quartering
    // gives 2147483624 mono frames. The 16000-frame input at speed 0.00001 would need 1600000000
    // frames and at 0.000001 ten times that, so the two cases meet different limits.
    const Case cases[] = {
        {"missing input", {"--pitch", "2"}, "missing.aiff", "missing.aiff", "cannot be opened"},
        {"not an AIFF file", {"--pitch", "2"}, "text.aiff", "text.aiff", "not an AIFF file"},
        {"cut short in its headers", {"--pitch", "2"}, "short.aiff", "short.aiff", "ends inside"},
        {"seven channels", {"--pitch", "2"}, "7ch.aiff", "7ch.aiff", "channels"},
        {"directory as input", {"--pitch", "2"}, "folder", "folder", "is a folder"},
        {"a pipe as input", {"--pitch", "2"}, "pipe.aiff", "pipe.aiff", "not a regular file"},
        {"compressed AIFF-C", {"--pitch", "2"}, "xxxx.aifc", "xxxx.aifc",
         "compressed AIFF-C ('XXXX') is not supported"},
        {"speed 0", {"--speed", "0"}, "good.aiff", "good.aiff", "ratio"},
        {"negative speed", {"--speed", "-1.5"}, "good.aiff", "good.aiff", "ratio"},
        {"pitch 0", {"--pitch", "0"}, "good.aiff", "good.aiff", "ratio"},
        // Positive, but 0 or infinity as a float: the ratio's range is the cause.
        {"pitch below a float's range", {"--pitch", "1e-46"}, "good.aiff", "good.aiff",
         "The pitch ratio 1e-46 is out of range: a ratio must lie between 1.4e-45 and 3.4e38."},
        {"pitch above a float's range", {"--pitch", "3.5e38"}, "good.aiff", "good.aiff",
         "The pitch ratio 3.5e38 is out of range"},
        {"speed below a float's range", {"--speed", "1e-46"}, "good.aiff", "good.aiff",
         "The speed ratio 1e-46 is out of range"},
        // 1.6e9 frames fit 32 bits, but not 4 GiB of stereo samples; past 2^32 frames the
        // conversion itself refuses.
        {"result past an AIFF file's size", {"--speed", "0.00001"}, "good.aiff", "good.aiff",
         "The speed ratio is too small for this sound: the result would be longer than "
         "1073741812 frames"},
        {"result past 2^32 frames", {"--speed", "0.000001"}, "good.aiff", "good.aiff",
         "The speed ratio is too small for this sound: the result would be longer than "
         "4294967295 frames"},
        // The input's own length is the cause, whatever the writer would say.
        {"input past an AIFF file's size", {"--pitch", "2"}, "long8.wav", "long8.wav",
         "The sound is too long for this type of output: its 3000000000 frames are more than 2147483624 frames"},
        // 1 ms at 1000 Hz is a segment of one sample.
        {"pitch segment too short", {"--pitch", "2", "--pitch-ms", "1"}, "1khz.aiff", "1khz.aiff",
         "segment length"},
        {"speed segment too short", {"--speed", "2", "--speed-ms", "1"}, "1khz.aiff", "1khz.aiff",
         "segment length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried twice, because leaving no new file and keeping an old one are
        // separate promises.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "output exists" : "no output yet");
            const fs::path output = dir / "out.aiff";
            if (existing) WriteBytes(output, BytesOf("precious"));
            // Taken after the old output is written, so the expected listing includes it when
            // there is one.
            const auto before = Listing(dir);
            std::vector<std::string> args = {"convert", "--quiet"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {(dir / c.input).string(), output.string()});
            const Outcome run = RunCli(dir, args);
            EXPECT_EQ(run.status, 1);
            const std::string start = "veltrano-cli: " + (dir / c.named).string() + ": ";
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test. The reason is then searched for behind that prefix, so a word in the file's
            // path cannot satisfy it.
            EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.reason, start.size()), std::string::npos) << run.err;
            // The names must be the same as before the run, which also catches a partial file left
            // under another name.
            EXPECT_EQ(Listing(dir), before);
            if (existing) {
                EXPECT_EQ(ReadAll(output), BytesOf("precious"));
            }
            fs::remove(output);
        }
    }
}

// The input cut short after it was opened, at the first read of its sound data (by a
// library preloaded into the program): an error naming it, never silence, and no output.
TEST_F(CliTest, AnInputThatShrinksWhileItIsReadIsAnError) {
    const fs::path output = dir / "out.aiff";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "output exists" : "no output yet");
        // Made anew in each round, since the run before has cut it down.
        const fs::path input = MakeInput();
        if (existing) WriteBytes(output, BytesOf("precious"));
        const auto before = Listing(dir);
        // The preloaded library takes its instructions from the environment. AddressSanitizer
        // refuses to start when another library is loaded ahead of it, so that check is turned off
        // for builds that use it. The cut leaves the 54 header bytes and 3000 of the 16000 frames
        // at 4 bytes each, 12054 bytes in all.
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.5", input, output}, false,
                                   {"LD_PRELOAD=" SHRINK_ON_READ, "ASAN_OPTIONS=verify_asan_link_order=0",
                                    "VELTRANO_TEST_SHRINK_PATH=" + input.string(),
                                    "VELTRANO_TEST_SHRINK_TO=" + std::to_string(54 + 4 * 3000)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "veltrano-cli: " + input.string() +
                               ": cannot read: the file became shorter while it was read\n");
        EXPECT_EQ(fs::file_size(input), 54u + 4 * 3000);  // the cut did happen
        EXPECT_EQ(Listing(dir), before);
        if (existing) {
            EXPECT_EQ(ReadAll(output), BytesOf("precious"));
        }
        fs::remove(output);
    }
}

// The same for the files other libraries decode, cut to a quarter once a third was read.
TEST_F(CliTest, AnInputOfAnyFormatThatShrinksWhileItIsReadIsAnError) {
    // The shell's exit status says whether both tools are installed; without them the test is
    // skipped and does not fail.
    if (std::system("command -v sox >/dev/null && command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "sox and ffmpeg make the inputs";
    const fs::path source = dir / "source.wav";
    // Forty seconds of stereo at 44100 Hz is about 7 MB as WAV, and the noise mixed in keeps the
    // compressed formats from shrinking to almost nothing. The -R option makes sox repeat the same
    // noise on each run.
    ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 -b 16 '" + source.string() +
                           "' synth 40 sine 300 whitenoise vol 0.5 remix 1,2v0.1 2,2v0.1")
                              .c_str()),
              0);
    struct Case {
        const char* input;
        const char* output;
    };
    for (const Case& c : {Case{"in.wav", "out.flac"}, Case{"in.flac", "out.wav"}, Case{"in.ogg", "out.aiff"},
                          Case{"in.m4a", "out.flac"}}) {
        SCOPED_TRACE(c.input);
        const fs::path input = dir / c.input, output = dir / c.output;
        // ffmpeg chooses the format from the name's ending. With -nostdin it does not read from
        // the input of whoever runs the tests.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + source.string() + "' '" +
                               input.string() + "'")
                                  .c_str()),
                  0);
        const uintmax_t bytes = fs::file_size(input);
        WriteBytes(output, BytesOf("precious"));
        const auto before = Listing(dir);
        // The new end, a quarter of the file, lies before the point already read, a third of it,
        // so nothing further can be read. A decoder might take that for a normal end of the sound,
        // and the test demands an error for each format.
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.1", input, output}, false,
                                   {"LD_PRELOAD=" SHRINK_ON_READ, "ASAN_OPTIONS=verify_asan_link_order=0",
                                    "VELTRANO_TEST_SHRINK_PATH=" + input.string(),
                                    "VELTRANO_TEST_SHRINK_AT=" + std::to_string(bytes / 3) + " " +
                                        std::to_string(bytes / 2),
                                    "VELTRANO_TEST_SHRINK_TO=" + std::to_string(bytes / 4)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "veltrano-cli: " + input.string() +
                               ": cannot read: the file became shorter while it was read\n");
        EXPECT_EQ(fs::file_size(input), bytes / 4);  // the cut did happen
        EXPECT_EQ(Listing(dir), before);
        EXPECT_EQ(ReadAll(output), BytesOf("precious"));
        fs::remove(input);
    }
}

// Creating a device node needs root or the matching capability on Linux, so elsewhere the test
// stops at that assertion.
TEST_F(CliTest, UnwritableOutputIsNamedAndNothingIsLeftBehind) {
    const fs::path input = MakeInput();
    fs::create_directory(dir / "folder");
    // A node like /dev/null: run as root against the real one, the system would lose it.
    ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    // Opening a pipe for writing waits for a reader, and there is none, so the program has to
    // recognise it without such an open.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // For the first two outputs the reason is the system's own text for the error number, so it is
    // asked from strerror and not spelled out.
    const struct {
        fs::path output;
        std::string reason;
    } cases[] = {
        {dir / "no-such-dir" / "out.aiff", std::strerror(ENOENT)},
        {dir / "folder", std::strerror(EISDIR)},
        {dir / "null", "not a regular file"},
        {dir / "fifo", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto before = Listing(dir);
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "2", input, c.output});
        EXPECT_EQ(run.status, 1);
        // Only the beginning of the message is compared, which leaves room for more text after the
        // reason.
        EXPECT_EQ(run.err.rfind("veltrano-cli: " + c.output.string() + ": cannot write: " + c.reason, 0), 0u)
            << run.err;
        EXPECT_EQ(Listing(dir), before);
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
    // Putting a finished file in place by renaming would replace the node with a regular file, so
    // the kinds are checked once more after the runs.
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

TEST_F(CliTest, AnOutputThatIsTheInputUnderAnyNameIsRefused) {
    const fs::path input = MakeInput();
    const Bytes untouched = ReadAll(input);
    // The link's target is relative and is resolved from the link's own folder. The hard link is a
    // second name of equal rank with no path leading back to the first, so comparing paths, even
    // resolved ones, would not reveal it.
    fs::create_symlink("in.aiff", dir / "link.aiff");
    fs::create_hard_link(input, dir / "hard.aiff");
    for (const char* name : {"in.aiff", "link.aiff", "hard.aiff"}) {
        SCOPED_TRACE(name);
        const auto before = Listing(dir);
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.5", input, dir / name});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "veltrano-cli: " + (dir / name).string() +
                               ": cannot write: it is the file the sound is read from\n");
        // Compared in full, because an output opened for writing too early would have emptied the
        // input before the refusal.
        EXPECT_TRUE(ReadAll(input) == untouched);
        EXPECT_EQ(Listing(dir), before);
    }
}

// The conversion is held right after its partial file is made: stderr is a terminal whose
// output is stopped (as Ctrl+S stops it), so the progress bar's first draw waits there.
TEST_F(CliTest, ASignalRemovesThePartialFileAndEndsTheRunAsTheSignalDoes) {
    const fs::path input = MakeInput(), output = dir / "out.aiff";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Written again in each round so that every signal meets an existing output, and before
        // the listing that has to be matched at the end.
        WriteBytes(output, BytesOf("precious"));
        const auto before = Listing(dir);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // From here on a write to the slave side blocks. The stop belongs to the terminal, not to
        // this descriptor, so it still holds in the child after the parent closes its copy.
        ASSERT_EQ(tcflow(slave, TCOOFF), 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
        posix_spawn_file_actions_addclose(&actions, master);
        // Whatever ran the tests, the child starts with the signals at their defaults.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        sigemptyset(&none);
        // An ignored signal stays ignored across the start of a new program, as SIGHUP does under
        // nohup, and a blocked one stays blocked. Either would keep the signal from ending the
        // child, so both states are reset.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        // The two sets above have no effect unless these flags are given.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<std::string> args = {VELTRANO_CLI, "convert", "--pitch", "1.5", input, output};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(slave);
        ASSERT_EQ(spawned, 0);

        // Waits for the partial file; a run that ends first has failed the test.
        bool partial = false;
        int wstatus = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. If the child ends first it
        // is collected here, its status is kept for the checks below, and the loop stops instead
        // of waiting for a file that will not come.
        while (!partial && waitpid(pid, &wstatus, WNOHANG) == 0) {
            for (const auto& name : Listing(dir))
                partial = partial || name.rfind(".veltrano-partial-", 0) == 0;
            if (!partial) usleep(1000);
        }
        EXPECT_TRUE(partial);
        if (partial) {
            // Done only if the child has not been collected yet; after that its number no longer
            // belongs to it.
            kill(pid, signal);
            ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        }
        // The master stays open until the child is gone. Closing it earlier would hang up the
        // terminal and release the held write, and the run could end for that reason and not
        // through the signal.
        close(master);
        // The child must really die of the signal, as a shell expects. Cleaning up and then
        // exiting with an ordinary status would not pass.
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal) << wstatus;
        EXPECT_EQ(Listing(dir), before);
        EXPECT_EQ(ReadAll(output), BytesOf("precious"));
    }
}

TEST_F(CliTest, AWriteFailingPartwayKeepsTheExistingOutput) {
    const fs::path input = MakeInput(), output = dir / "out.aiff";
    WriteBytes(output, BytesOf("precious"));
    const auto before = Listing(dir);
    // Declared outside the block so that the limit is lifted before the results are checked.
    Outcome run;
    {
        // The pieces are written as they are converted: the limit stops them partway.
        ScopedResourceLimit limit(RLIMIT_FSIZE, 4096);
        ASSERT_TRUE(limit.Applied());
        // The child inherits the limit, which also covers the files taking its stdout and stderr;
        // with the quiet option and one short message these stay below 4096 bytes. Passing the
        // limit raises SIGXFSZ, which by default ends a process, so status 1 with the text of
        // EFBIG also requires that the signal does not kill the run.
        run = RunCli(dir, {"convert", "-q", "--pitch", "1.5", "--speed", "0.8", input, output});
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "veltrano-cli: " + output.string() + ": cannot write: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(ReadAll(output), BytesOf("precious"));
    EXPECT_EQ(Listing(dir), before);
}

TEST_F(CliTest, WrongCommandLinesGiveStatusTwo) {
    const fs::path input = MakeInput();
    const std::string in = input.string(), out = (dir / "out.aiff").string();
    // Status 2 marks a command line that cannot be obeyed, as against 1 for a file that fails.
    // Among the cases are a decimal comma, an empty number, a fraction where whole milliseconds
    // are taken, pitch given in two ways, two methods at once, and formants with the classic or
    // smooth method; the first test shows that studio accepts them.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"transmogrify", in},
        {"convert", in},
        {"convert", in, out, out},
        {"convert", "--pitch", "abc", in, out},
        {"convert", "--speed", "1,5", in, out},
        {"convert", "--from", "", in, out},
        {"convert", "--pitch-ms", "12.5", in, out},
        {"convert", "--pitch", "2", "--semitones", "1", in, out},
        {"convert", "--out-dir", (dir / "missing").string(), in},
        {"convert", "--method", "fancy", in, out},
        {"convert", "--method", "studio", "--smooth", in, out},
        {"convert", "--formants", "--semitones", "2", in, out},
        {"convert", "--smooth", "--formants", "--semitones", "2", in, out},
        {"info"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome run = RunCli(dir, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err, "");
        EXPECT_FALSE(fs::exists(dir / "out.aiff"));
    }
}

TEST_F(CliTest, HelpAndVersion) {
    const Outcome help = RunCli(dir, {"convert", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--pitch", "--semitones", "--speed", "--from", "--to", "--pitch-ms",
                             "--speed-ms", "--out-dir", "--quiet"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const Outcome version = RunCli(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the first line has to match exactly. If there were no line break, substr would take the
    // whole text.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "veltrano-cli " VELTRANO_VERSION);
    EXPECT_NE(version.out.find("GPL-3.0-or-later"), std::string::npos) << version.out;
}

// ---- what the file holds ---------------------------------------------------------------

// A header claiming more frames than the file holds: the whole file, the range and the
// result are the frames that are there, byte for byte as for an honest header.
TEST_F(CliTest, AHeaderClaimingMoreFramesConvertsWhatTheFileHolds) {
    // The first header claims 40000 frames, 5 seconds, but the samples last 12000 / 8000 = 1.5
    // seconds. An end of 99 s must therefore stop at frame 12000, and a start of 1 s leaves 4000
    // frames.
    const uint32_t held = 12000;
    const std::vector<int16_t> samples = MusicLike(held, kRate);
    WriteBytes(dir / "lying.aiff", AiffBytes(2, 40000, 16, kRate, samples));
    WriteBytes(dir / "honest.aiff", AiffBytes(2, held, 16, kRate, samples));
    for (const auto& settings : {std::vector<std::string>{"--pitch", "1.5"},
                                 std::vector<std::string>{"--speed", "0.8", "--to", "99"},
                                 std::vector<std::string>{"--from", "1"}}) {
        SCOPED_TRACE(testing::PrintToString(settings));
        // Index 0 is the result from the header that claims too much and index 1 the one from the
        // honest header.
        Bytes results[2];
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> args = {"convert", "-q"};
            args.insert(args.end(), settings.begin(), settings.end());
            args.insert(args.end(), {(dir / (i ? "honest.aiff" : "lying.aiff")).string(),
                                     (dir / "out.aiff").string()});
            const Outcome run = RunCli(dir, args);
            EXPECT_EQ(run.status, 0) << run.err;
            results[i] = ReadAll(dir / "out.aiff");
            fs::remove(dir / "out.aiff");
        }
        // A file with headers alone is 54 bytes. Without this check two empty results would count
        // as equal and the test would pass.
        EXPECT_GT(results[0].size(), 54u);
        EXPECT_TRUE(results[0] == results[1]);
    }

    // 54 bytes claiming 2.1 billion frames: an empty result, not gigabytes of silence.
    WriteBytes(dir / "empty.aiff", AiffBytes(2, 2100000000, 16, kRate));
    const Outcome run = RunCli(dir, {"convert", "-q", "--speed", "0.5", dir / "empty.aiff", dir / "out.aiff"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The expected file is the writer's header with a count of 0 and no samples, although the
    // input claimed 2100000000 frames.
    EXPECT_TRUE(ReadAll(dir / "out.aiff") == WrittenAiffBytes(0, kRate, {}));
}

// The conversions size their pieces and searches in time, so a header's rate sets their
// memory. 40 MB of mono whose header says 2147483647 Hz is refused at once, by either
// method and with the longest segments, in little memory; the address space is limited
// so that a run that would take gigabytes fails rather than take the machine.
TEST_F(CliTest, ARateAboveTheHighestIsRefusedInLittleMemory) {
    const uint32_t frames = 20000000;
    WriteHollowWav(dir / "fast.wav", 1, 2147483647, frames);
    // Our AIFF reader keeps 16 bits of the rate's mantissa: 2147450880 Hz.
    WriteHollowAiff(dir / "fast.aiff", 1, frames, 16, 2147483647, frames);
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "-q", "--smooth", "--pitch", "1.12", "--speed", "1.25", "--pitch-ms", "10000"},
        {"convert", "-q", "--smooth", "--pitch", "1.12", "--pitch-ms", "10000"},
        {"convert", "-q", "--pitch", "1.12", "--speed", "1.25", "--pitch-ms", "10000", "--speed-ms", "10000"},
        {"info"},
    };
    // The rate in the message differs between the two files. 2147483647 needs 31 bits, and keeping
    // the upper 16 clears the lower 15, which gives 2147483648 - 32768 = 2147450880.
    for (const auto& [name, rate] : {std::pair<const char*, const char*>{"fast.wav", "2147483647"},
                                     {"fast.aiff", "2147450880"}}) {
        // Copied on purpose, since the file names are appended and the next file needs the plain
        // command again.
        for (std::vector<std::string> args : commands) {
            SCOPED_TRACE(std::string(name) + " " + testing::PrintToString(args));
            const bool converts = args[0] == "convert";
            args.push_back(dir / name);
            if (converts) args.push_back(dir / "out.wav");
            Outcome run;
            {
#ifndef VELTRANO_ADDRESS_SANITIZER
                // 1 GiB of address space, inherited by the child and lifted at the end of the
                // block. AddressSanitizer reserves far more than that for its own bookkeeping, so
                // the limit and the memory check apply only without it.
                ScopedResourceLimit limit(RLIMIT_AS, rlim_t{1} << 30);
#endif
                run = RunCli(dir, args);
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(std::string("its sample rate, ") + rate + " Hz, is above the 768000 Hz this program converts"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
#ifndef VELTRANO_ADDRESS_SANITIZER
            EXPECT_LT(run.peakKb, 100 * 1024);
#endif
            // Does nothing when the refusal worked. Otherwise it keeps one failure from making the
            // following cases fail too.
            fs::remove(dir / "out.wav");
        }
    }
}

// At the highest rates taken the longest segments (10000 ms: 7680000 frames at 768 kHz)
// convert by either method in memory that the segment length bounds, not the file's
// length; in a file shorter than a segment, what the file holds bounds it.
TEST_F(CliTest, TheHighestRateConvertsWithTheLongestSegmentsInBoundedMemory) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        uint32_t frames;
        bool smooth;
        long mostMb;
    };
    // The first four files are longer than a segment: 12 seconds at 768 kHz is 9216000 frames
    // against 7680000, and at 384 kHz in stereo it is 9600000 against 3840000. The last two hold
    // one second, a tenth of a segment, and get much lower limits.
    const Case cases[] = {
        {768000, 1, 12 * 768000, false, 450},
        {768000, 1, 12 * 768000, true, 450},
        {384000, 2, 25 * 384000, false, 450},
        {384000, 2, 25 * 384000, true, 450},
        {768000, 1, 768000, false, 40},
        {768000, 1, 768000, true, 64},
    };
    for (const Case& c : cases) {
#ifdef VELTRANO_ADDRESS_SANITIZER
        if (c.frames > c.rate) continue;  // memory is not measured there, and time is long
#endif
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.frames) +
                     " frames" + (c.smooth ? ", smooth" : ""));
        WriteHollowAiff(dir / "high.aiff", c.channels, c.frames, 16, c.rate, c.frames);
        std::vector<std::string> args = {"convert", "-q", "--pitch", "1.12", "--speed", "0.8",
                                         "--pitch-ms", "10000", "--speed-ms", "10000"};
        if (c.smooth) args.push_back("--smooth");
        args.insert(args.end(), {dir / "high.aiff", dir / "out.aiff"});
        Outcome run;
        {
#ifndef VELTRANO_ADDRESS_SANITIZER
            ScopedResourceLimit limit(RLIMIT_AS, rlim_t{3} << 30);
#endif
            run = RunCli(dir, args);
        }
        EXPECT_EQ(run.status, 0) << run.err;
        AiffFile out;
        ASSERT_EQ(out.Open((dir / "out.aiff").string()), SoundResult::kOk);
        // The speed is a float, and 0.8f lies slightly above 0.8. For 768000 frames the division
        // gives about 959999.99, cut to 959999 and not 960000, so the same float has to be used
        // here.
        EXPECT_EQ(out.HeldFrames(), static_cast<uint32_t>(static_cast<long double>(c.frames) / 0.8f));
        fs::remove(dir / "out.aiff");
#ifndef VELTRANO_ADDRESS_SANITIZER
        EXPECT_LT(run.peakKb, c.mostMb * 1024);
#endif
    }
}

// AIFF-C: 'sowt' (little-endian samples) and 'twos' give what the same samples give in AIFF.
TEST_F(CliTest, AiffCWithUncompressedSamplesConvertsAsAiff) {
    const std::vector<int16_t> samples = MusicLike(kFrames, kRate);
    const fs::path aiff = MakeInput();
    for (const char* type : {"sowt", "twos", "NONE"}) {
        SCOPED_TRACE(type);
        // The samples are the ones MakeInput wrote, and only their container and byte order
        // change. Both results are written as plain AIFF, so whole files can be compared.
        WriteBytes(dir / "in.aifc", AiffCBytes(2, kFrames, kRate, type, samples));
        for (const auto& settings : {std::vector<std::string>{"--pitch", "1.2", "--speed", "1.25"},
                                     std::vector<std::string>{"--from", "0.5"}}) {
            Bytes results[2];
            for (int i = 0; i < 2; ++i) {
                std::vector<std::string> args = {"convert", "-q"};
                args.insert(args.end(), settings.begin(), settings.end());
                args.insert(args.end(), {i ? aiff.string() : (dir / "in.aifc").string(),
                                         (dir / "out.aiff").string()});
                const Outcome run = RunCli(dir, args);
                EXPECT_EQ(run.status, 0) << run.err;
                results[i] = ReadAll(dir / "out.aiff");
                fs::remove(dir / "out.aiff");
            }
            // Guards against two empty results passing as equal.
            EXPECT_GT(results[0].size(), 54u);
            EXPECT_TRUE(results[0] == results[1]);
        }
    }
}

// ---- batch -------------------------------------------------------------------------

TEST_F(CliTest, BatchConvertsTheOthersWhenOneFileIsBad) {
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "dst");
    const fs::path a = MakeInput("src/a.aiff"), c = MakeInput("src/c.aiff");
    // The bad file stands between two good ones in the command, so c.aiff is converted only if the
    // run goes on after the failure.
    WriteBytes(dir / "src/b.aiff", BytesOf("not a sound"));
    const Outcome run = RunCli(dir, {"convert", "-q", "--speed", "1.25", "--out-dir", dir / "dst", a,
                                 dir / "src/b.aiff", c});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find((dir / "src/b.aiff").string()), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("a.aiff"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(dir / "dst"), (std::vector<std::string>{"a.aiff", "c.aiff"}));
    const Bytes expected =
        LibraryResult(a, {1, 1.25f, 0, kFrames, 1600, 1200}, dir / "expected.aiff");
    // Both good inputs hold the same samples, so one expected result serves for the two.
    EXPECT_TRUE(ReadAll(dir / "dst/a.aiff") == expected);
    EXPECT_TRUE(ReadAll(dir / "dst/c.aiff") == expected);

    // The folder still holds a.aiff and c.aiff from the first run. Results of an earlier run may
    // be replaced, unlike a result made in the same run, which the next test covers.
    const Outcome allGood = RunCli(dir, {"convert", "-q", "--out-dir", dir / "dst", a, c});
    EXPECT_EQ(allGood.status, 0) << allGood.err;
}

TEST_F(CliTest, BatchNeverReplacesAnInputOrItsOwnResult) {
    fs::create_directory(dir / "x");
    fs::create_directory(dir / "y");
    fs::create_directory(dir / "dst");
    const fs::path first = MakeInput("x/a.aiff");
    // Only 800 frames long, so if it replaced the first file's result the comparison below would
    // show it.
    WriteBytes(dir / "y/a.aiff", AiffBytes(2, 800, 16, kRate, MusicLike(800, kRate)));
    const Bytes untouched = ReadAll(first);

    // Same name twice: the first one's result stays.
    Outcome run = RunCli(dir, {"convert", "-q", "--out-dir", dir / "dst", first, dir / "y/a.aiff"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find((dir / "y/a.aiff").string()), std::string::npos) << run.err;
    // No factor was given, so the result is the input's own samples under the writer's header, and
    // no library conversion is needed to know it.
    EXPECT_TRUE(ReadAll(dir / "dst/a.aiff") ==
                WrittenAiffBytes(kFrames, kRate, MusicLike(kFrames, kRate)));

    // The output folder holding the input.
    run = RunCli(dir, {"convert", "-q", "--pitch", "2", "--out-dir", dir / "x", first});
    // The output would be x/a.aiff, the very file being read.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadAll(first) == untouched);
}

// ---- info ------------------------------------------------------------------------------

TEST_F(CliTest, InfoShowsThePropertiesAsTheWindowDoes) {
    WriteHollowAiff(dir / "long.aiff", 2, 10000000, 16, 44100, 10000000);
    const Outcome run = RunCli(dir, {"info", "-q", dir / "long.aiff"});
    EXPECT_EQ(run.status, 0) << run.err;
    // 10000000 / 44100 is 226.757 seconds, shown as 226.76 and as 3 minutes 46.76. The whole text
    // is compared, so spacing and row order count too.
    EXPECT_EQ(run.out, (dir / "long.aiff").string() +
                           "\n"
                           "  Channels    2 ch\n"
                           "  Frames      10000000\n"
                           "  SampleBits  16 bit\n"
                           "  SampleRate  44100 Hz\n"
                           "  PlayTime    03m46.76sec (226.76sec)\n");
}

TEST_F(CliTest, InfoPlayTimes) {
    struct Case {
        uint16_t channels;
        uint32_t frames;
        int16_t bits;
        uint32_t rate;
        uint32_t held;  // frames the file holds (as silence in a hole)
        const char* lines;
    };
    // Hours appear once the time reaches 3600 seconds, and minutes are shown even when they are
    // 00. The time follows the header's count: 40000 frames at 8000 Hz is 5 seconds although the
    // file holds only 1.5. 3000000000 / 48000 is 62500 seconds, or 17h21m40, which a signed 32-bit
    // count would get wrong.
    const Case cases[] = {
        {2, 200000000, 16, 44100, 200000000, "2 ch|200000000|16 bit|44100 Hz|01h15m35.15sec (4535.15sec)"},
        {2, 158760000, 16, 44100, 158760000, "2 ch|158760000|16 bit|44100 Hz|01h00m00.00sec (3600.00sec)"},
        {1, 1587600000, 16, 44100, 1587600000, "1 ch|1587600000|16 bit|44100 Hz|10h00m00.00sec (36000.00sec)"},
        {3, 529200, 16, 44100, 529200, "3 ch|529200|16 bit|44100 Hz|00m12.00sec (12.00sec)"},
        {2, 1000, 24, 44100, 1000, "2 ch|1000|AIFF, 24 bit → 16 bit|44100 Hz|00m00.02sec (0.02sec)"},
        {1, 22050 * 75, 8, 22050, 22050 * 75, "1 ch|1653750|AIFF, 8 bit → 16 bit|22050 Hz|01m15.00sec (75.00sec)"},
        // The header's count is shown, and beside it what the file holds when that is less.
        {2, 40000, 16, 8000, 12000, "2 ch|40000 (file holds 12000)|16 bit|8000 Hz|00m05.00sec (5.00sec)"},
        // Frame counts past 2^31 stay unsigned; no AIFF file holds this many stereo frames.
        {2, 3000000000u, 16, 48000, 0,
         "2 ch|3000000000 (file holds 0)|16 bit|48000 Hz|17h21m40.00sec (62500.00sec)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteHollowAiff(dir / "f.aiff", c.channels, c.frames, c.bits, c.rate, c.held);
        const Outcome run = RunCli(dir, {"info", "--quiet", dir / "f.aiff"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Each row is "  Caption" padded to 14 columns, then the value.
        std::string values;
        // The rows are joined with '|' to compare them with one string in the table. Cutting at 14
        // removes the caption, and a row shorter than that makes substr throw, which fails the
        // test.
        std::istringstream lines(run.out);
        std::string line;
        std::getline(lines, line);  // the file name
        while (std::getline(lines, line)) values += (values.empty() ? "" : "|") + line.substr(14);
        EXPECT_EQ(values, c.lines) << run.out;
    }
}

TEST_F(CliTest, InfoReportsABadFileAndShowsTheOthers) {
    // This file has a header that claims 1000 frames and no samples at all, and info still has to
    // accept it.
    WriteBytes(dir / "a.aiff", AiffBytes(2, 1000, 16, 44100));
    WriteBytes(dir / "b.aiff", BytesOf("nothing"));
    // The good file is named twice, once on each side of the bad one, so two property blocks show
    // that it goes on after an error and does not merge repeated names.
    const Outcome run = RunCli(dir, {"info", "-q", dir / "a.aiff", dir / "b.aiff", dir / "a.aiff"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("veltrano-cli: " + (dir / "b.aiff").string() + ": "), std::string::npos);
    EXPECT_EQ(run.out.find("b.aiff"), std::string::npos);
    // Each block has one Channels row, so counting that word counts the blocks.
    size_t shown = 0;
    for (size_t at = run.out.find("Channels"); at != std::string::npos;
         at = run.out.find("Channels", at + 1))
        ++shown;
    EXPECT_EQ(shown, 2u);
}

}  // namespace
