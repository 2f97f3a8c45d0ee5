// SPDX-License-Identifier: GPL-3.0-or-later
// veltrano-cli with every format in and out, on files made here by sox (and ffmpeg for
// Opus and M4A, which sox does not write). Results are compared as sox decodes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/manifests.h"
#include "tests/support/tones.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What a command prints.
std::string Printed(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
        pclose(pipe);
    }
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// veltrano-cli with its standard output and error in files of `dir`.
Outcome RunCli(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {VELTRANO_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

// 16-bit samples of a file as ffmpeg decodes them, interleaved, at the file's own rate.
std::vector<int16_t> Decoded(const std::string& path, int channels) {
    const std::string raw = path + ".s16";
    EXPECT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + path + "' -f s16le -ac " +
                      std::to_string(channels) + " '" + raw + "'"))
        << path;
    const std::string bytes = ReadFile(raw);
    fs::remove(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// How far a decoding is from the source, in dB of the source's energy over the error's.
double SignalToNoise(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const double s = source[i], d = i < decoded.size() ? decoded[i] : 0.0;
        signal += s * s;
        noise += (s - d) * (s - d);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// A tmpfs mounted on a folder for the scope; `mounted` is false where mounting is refused.
struct ScopedTmpfs {
    ScopedTmpfs(const fs::path& at, const std::string& size) : where(at) {
        fs::create_directory(where);
        mounted = mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted) error = errno;
    }
    ~ScopedTmpfs() {
        if (mounted) umount2(where.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    fs::path where;
    bool mounted = false;
    int error = 0;
};

// Writes a file in `folder` until the filesystem is full, then gives `room` bytes back.
bool FillLeaving(const fs::path& folder, off_t room) {
    const fs::path filler = folder / "filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(1 << 16, 'x');
    off_t size = 0;
    for (;;) {
        const ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0) break;
        size += n;
    }
    const bool full = errno == ENOSPC && size > room;
    const bool freed = full && ftruncate(fd, size - room) == 0;
    close(fd);
    return freed;
}

class CliFormats : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("sox")) GTEST_SKIP() << "sox is not installed";
        std::string pattern = (fs::temp_directory_path() / "veltrano-cli-formats-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Three seconds of two tones and noise: a wrong segment or range changes the bytes.
        ASSERT_TRUE(Shell("sox -R -n -r 22050 -c 2 -b 16 '" + Path("in.aiff") +
                          "' synth 3 sine 330 sine 1250 whitenoise vol 0.6 remix 1,3v0.05 2,3v0.05"));
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // The input as another type, made by sox.
    std::string Made(const std::string& name, const std::string& options = "") const {
        EXPECT_TRUE(Shell("sox -R '" + Path("in.aiff") + "' " + options + " '" + Path(name) + "'")) << name;
        return Path(name);
    }
    // The samples of a file as sox decodes them.
    std::string Samples(const std::string& name) const {
        const std::string raw = Path(name + ".raw");
        EXPECT_TRUE(Shell("sox -R '" + Path(name) + "' -t raw -e signed -b 16 -L '" + raw + "'")) << name;
        std::string bytes = ReadFile(raw);
        fs::remove(raw);
        return bytes;
    }
    int Frames(const std::string& name) const { return static_cast<int>(Samples(name).size() / 4); }

    fs::path dir;
};

// Every lossless type in and out gives the samples of the AIFF conversion, for a change, a
// cut-out range and a smooth change alike (FLAC reads and writes in order).
TEST_F(CliFormats, LosslessTypesConvertAsAiffDoes) {
    Made("in.wav");
    Made("in.flac");
    Made("in24.wav", "-b 24");
    Made("infloat.wav", "-e float -b 32");
    for (const std::vector<std::string>& settings :
         {std::vector<std::string>{"--pitch", "1.2", "--speed", "1.25"},
          {"--from", "0.5", "--to", "2.25"},
          {"--smooth", "--pitch", "1.2", "--speed", "0.8"}}) {
        SCOPED_TRACE(testing::PrintToString(settings));
        auto convert = [&](const std::string& in, const std::string& out) {
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), settings.begin(), settings.end());
            args.insert(args.end(), {Path(in), Path(out)});
            const Outcome run = RunCli(dir, args);
            EXPECT_EQ(run.status, 0) << in << " -> " << out << ": " << run.err;
            EXPECT_EQ(run.out, "");
        };
        convert("in.aiff", "expected.aiff");
        const std::string expected = Samples("expected.aiff");
        ASSERT_GT(expected.size(), 4000u);
        for (const char* in : {"in.aiff", "in.wav", "in.flac", "in24.wav", "infloat.wav"})
            for (const char* type : {".aiff", ".wav", ".flac"}) {
                const std::string out = std::string("out-") + in + type;
                convert(in, out);
                EXPECT_TRUE(Samples(out) == expected) << in << " -> " << out;
            }
        // The AIFF written from a WAV is the AIFF written from the AIFF, byte for byte.
        EXPECT_TRUE(ReadFile(Path("out-in.wav.aiff")) == ReadFile(Path("expected.aiff")));
    }
}

// A manifest or playlist saved under a sound file's name is refused, by `info` and
// `convert` alike, and nothing it names is reached.
TEST_F(CliFormats, FilesThatNameOtherSoundAreRefused) {
    const soundtest::LoopbackListener listener;
    ASSERT_NE(listener.Port(), 0);
    const std::string secret = Made("secret.wav");
    // The concat list names its file relative to the folder the program runs in.
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    for (const soundtest::Manifest& m : soundtest::Manifests(listener.Port(), secret, "secret.wav")) {
        SCOPED_TRACE(m.name);
        std::ofstream(Path(m.name), std::ios::binary) << m.text;
        const soundtest::OpenWatch watch(secret);
        const std::string refusal = "veltrano-cli: " + Path(m.name) + ": not a sound file this program reads\n";
        const Outcome info = RunCli(dir, {"info", Path(m.name)});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, refusal);
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.1", Path(m.name), Path("out.wav")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, refusal);
        EXPECT_FALSE(fs::exists(Path("out.wav")));
        EXPECT_FALSE(watch.Opened());
    }
    fs::current_path(here);
    EXPECT_EQ(listener.Connections(), 0);
}

// MP3 files without a Xing or Info frame, whose header tells no length (sox's, and FFmpeg's
// told to leave it out, at a constant and a variable bit rate): every frame is read, as many
// as FFmpeg decodes, and a range anywhere in them converts.
TEST_F(CliFormats, MP3sWithoutALengthFrameAreReadWhole) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 '" + Path("long.wav") + "' synth 5.04 pinknoise vol 0.3"));
    const auto ffmpeg = [&](const std::string& name, const std::string& options) {
        EXPECT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + Path("long.wav") + "' " + options + " '" +
                          Path(name) + "'"));
        return name;
    };
    for (const std::string& name : {ffmpeg("vbr.mp3", "-c:a libmp3lame -q:a 2 -write_xing 0"),
                                    ffmpeg("cbr.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0"),
                                    std::string(Shell("sox '" + Path("long.wav") + "' '" + Path("sox.mp3") + "'")
                                                    ? "sox.mp3" : "")}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + Path(name) + "' -f s16le '" +
                          Path(name + ".raw") + "'"));
        const int decoded = static_cast<int>(fs::file_size(Path(name + ".raw")) / 4);
        const Outcome info = RunCli(dir, {"info", Path(name)});
        const size_t at = info.out.find("Frames      ");
        ASSERT_NE(at, std::string::npos) << info.out << info.err;
        const int frames = std::atoi(info.out.c_str() + at + 12);
        // Never silence past the last frame decoded, nor more than a frame short of it.
        EXPECT_LE(frames, decoded);
        EXPECT_LE(decoded - frames, 1152) << frames << " against " << decoded;
        EXPECT_EQ(info.out.find("file holds"), std::string::npos) << info.out;
        const Outcome whole = RunCli(dir, {"convert", "-q", "--pitch", "1.1", Path(name), Path("whole.wav")});
        EXPECT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(Frames("whole.wav"), frames);
        // The last second, which a guess from the first frames leaves out.
        const Outcome end = RunCli(dir, {"convert", "-q", "--from", "4", "--to", "5", Path(name), Path("end.wav")});
        EXPECT_EQ(end.status, 0) << end.err;
        const std::string samples = Samples("end.wav");
        EXPECT_EQ(samples.size(), 44100u * 4);
        EXPECT_LT(std::count(samples.begin(), samples.end(), '\0'), static_cast<long>(samples.size() / 8));
    }
}

// The tags of a tagged input reach every output type that holds tags, as ffprobe reads them,
// with what was changed added to the comment; AIFF is written as from an untagged input.
TEST_F(CliFormats, TagsReachEveryTypeThatHoldsThem) {
    if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + Path("in.aiff") +
                      "' -metadata title='Étude Nº 1' -metadata artist='The Band' -metadata album=Live "
                      "-metadata track=3 -metadata date=2024 -metadata genre=Jazz -metadata comment='take two' '" +
                      Path("tagged.flac") + "'"));
    Made("plain.flac");
    for (const char* type : {"wav", "flac", "ogg", "opus", "mp3"}) {
        SCOPED_TRACE(type);
        const std::string out = Path(std::string("out.") + type);
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.12", "--speed", "0.8", Path("tagged.flac"), out});
        ASSERT_EQ(run.status, 0) << run.err;
        // Vorbis comments' names come in capitals.
        const auto lower = [](std::string text) {
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        const std::string tags = lower(Printed("ffprobe -v error -show_entries format_tags:stream_tags -of flat '" + out + "'"));
        for (const char* expected : {"title=\"Étude Nº 1\"", "artist=\"The Band\"", "album=\"Live\"", "track=\"3\"",
                                     "date=\"2024\"", "genre=\"Jazz\"", "=\"take two; pitch 1.12, speed 0.80\""})
            EXPECT_NE(tags.find(lower(expected)), std::string::npos) << expected << " in\n" << tags;
    }
    for (const char* in : {"tagged.flac", "plain.flac"})
        EXPECT_EQ(RunCli(dir, {"convert", "-q", "--pitch", "1.12", Path(in), Path(std::string(in) + ".aiff")}).status, 0);
    EXPECT_TRUE(ReadFile(Path("tagged.flac.aiff")) == ReadFile(Path("plain.flac.aiff")));
}

// Six channels, each its own tone (a low one for the LFE), through every type that holds
// them: FFmpeg decodes each channel where the WAV order puts it, and the WAV says 5.1.
TEST_F(CliFormats, SurroundChannelsKeepTheirPlacesInEveryType) {
    if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<int> tones = {200, 300, 400, 70, 600, 700};
    ASSERT_TRUE(Shell("sox -R -n -r 48000 -c 6 -b 16 '" + Path("six.wav") +
                      "' synth 2 sine 200 sine 300 sine 400 sine 70 sine 600 sine 700 vol 0.5"));
    // Out from the WAV into each type, and in from FFmpeg's Ogg Vorbis and Opus into WAV.
    for (const char* type : {"ogg", "opus"})
        ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + Path("six.wav") + "' -c:a lib" +
                          (type == std::string("ogg") ? "vorbis" : "opus") + " '" + Path(std::string("six.") + type) + "'"));
    for (const auto& [in, type] : {std::pair<const char*, const char*>{"six.wav", "wav"}, {"six.wav", "flac"},
                                   {"six.wav", "ogg"}, {"six.wav", "opus"}, {"six.ogg", "wav"}, {"six.opus", "wav"}}) {
        SCOPED_TRACE(std::string(in) + " to " + type);
        const std::string out = Path(std::string("six-out.") + type);
        const Outcome run = RunCli(dir, {"convert", "-q", "--speed", "0.9", Path(in), out});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + out + "' -f s16le -c:a pcm_s16le '" +
                          Path("six.raw") + "'"));
        const std::string raw = ReadFile(Path("six.raw"));
        std::vector<int16_t> frames(raw.size() / 2);
        std::memcpy(frames.data(), raw.data(), frames.size() * 2);
        std::vector<int> strongest;
        for (int c = 0; c < 6; ++c)
            strongest.push_back(soundtest::StrongestTone(frames.data() + c, frames.size() / 6, 6, 48000, tones));
        EXPECT_EQ(strongest, tones);
    }
    EXPECT_EQ(Printed("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" + Path("six-out.wav") + "'"),
              "5.1\n");
}

// A FLAC file whose header claims 4e9 frames over three seconds of sound: `info` shows the
// claim and what the file holds, and a conversion is as long as what it holds.
TEST_F(CliFormats, AClaimBeyondTheDataIsNotMadeUp) {
    std::string flac = ReadFile(Made("in.flac"));
    const uint64_t claim = 4000000000;  // STREAMINFO's 36 bits: low half of byte 21, bytes 22-25
    flac[21] = static_cast<char>((flac[21] & 0xF0) | static_cast<char>(claim >> 32));
    for (int i = 0; i < 4; ++i) flac[22 + i] = static_cast<char>(claim >> (24 - 8 * i));
    std::ofstream(Path("lying.flac"), std::ios::binary) << flac;
    const int held = Frames("in.aiff");
    const Outcome info = RunCli(dir, {"info", Path("lying.flac")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("4000000000 (file holds " + std::to_string(held) + ")"), std::string::npos) << info.out;
    const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.1", Path("lying.flac"), Path("out.flac")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Frames("out.flac"), held);
}

// Lossy inputs convert, lossy outputs are written, each as long as the conversion within a
// codec frame (Opus at a rate of its own: libsndfile decodes it at the lowest one Opus has
// at or above the rate it was made from).
TEST_F(CliFormats, LossyTypesInAndOut) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto ffmpeg = [&](const std::string& name, const std::string& options) {
        EXPECT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + Path("in.aiff") + "' " + options + " '" +
                          Path(name) + "'"));
    };
    Made("in.ogg");
    ffmpeg("in.mp3", "-c:a libmp3lame");
    ffmpeg("in.opus", "-c:a libopus");
    ffmpeg("in.m4a", "-c:a aac");
    ASSERT_EQ(RunCli(dir, {"convert", "--speed", "1.25", Path("in.aiff"), Path("ref.aiff")}).status, 0);
    const int length = Frames("ref.aiff");
    for (const char* in : {"in.ogg", "in.mp3", "in.opus", "in.m4a"}) {
        SCOPED_TRACE(in);
        const Outcome run = RunCli(dir, {"convert", "--speed", "1.25", Path(in), Path(std::string(in) + ".wav")});
        EXPECT_EQ(run.status, 0) << run.err;
        const int rate = std::string(in) == "in.opus" ? 24000 : 22050;
        EXPECT_NE(RunCli(dir, {"info", Path(in)}).out.find("SampleRate  " + std::to_string(rate) + " Hz"),
                  std::string::npos);
        EXPECT_LE(std::abs(Frames(std::string(in) + ".wav") - length * rate / 22050), 2048);
    }
    struct Out {
        const char* name;
        int rate;
    };
    for (const Out& out : {Out{"out.ogg", 22050}, Out{"out.mp3", 22050}, Out{"out.opus", 24000}}) {
        SCOPED_TRACE(out.name);
        const Outcome run = RunCli(dir, {"convert", "--speed", "1.25", Path("in.aiff"), Path(out.name)});
        EXPECT_EQ(run.status, 0) << run.err;
        const Outcome info = RunCli(dir, {"info", Path(out.name)});
        EXPECT_NE(info.out.find("SampleRate  " + std::to_string(out.rate) + " Hz"), std::string::npos) << info.out;
        const std::string wav = std::string(out.name) + ".wav";
        ASSERT_EQ(RunCli(dir, {"convert", Path(out.name), Path(wav)}).status, 0);
        EXPECT_LE(std::abs(Frames(wav) - length * out.rate / 22050), 2048);
    }
}

TEST_F(CliFormats, InfoShowsTheFormatAndResolution) {
    Made("a.wav", "-b 24");
    Made("b.flac");
    Made("c.mp3");
    const Outcome run = RunCli(dir, {"info", Path("in.aiff"), Path("a.wav"), Path("b.flac"), Path("c.mp3")});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> rows;
    for (size_t at = run.out.find("SampleBits  "); at != std::string::npos; at = run.out.find("SampleBits  ", at + 1))
        rows.push_back(run.out.substr(at + 12, run.out.find('\n', at) - at - 12));
    EXPECT_EQ(rows, (std::vector<std::string>{"16 bit", "WAV, 24 bit → 16 bit", "FLAC, 16 bit", "MP3 → 16 bit"}));
    EXPECT_NE(run.out.find(Path("a.wav") + "\n  Channels    2 ch\n  Frames      66150\n"), std::string::npos) << run.out;
}

// Quiet on standard output unless -v; -q keeps working; both at once make no sense.
TEST_F(CliFormats, StandardOutputStaysEmptyUnlessVerbose) {
    const std::string in = Path("in.aiff");
    Outcome run = RunCli(dir, {"convert", "--pitch", "1.5", in, Path("a.aiff")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    run = RunCli(dir, {"convert", "--verbose", "--pitch", "1.5", in, Path("b.aiff")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("ID:       COMM"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("flames 66150\n"), std::string::npos) << run.out;
    EXPECT_TRUE(ReadFile(Path("a.aiff")) == ReadFile(Path("b.aiff")));
    run = RunCli(dir, {"info", in});
    EXPECT_EQ(run.out.rfind(in + "\n  Channels", 0), 0u) << run.out;
    run = RunCli(dir, {"info", "-v", in});
    EXPECT_EQ(run.out.rfind("ID:       FORM", 0), 0u) << run.out;
    EXPECT_EQ(RunCli(dir, {"convert", "-q", "-v", in, Path("c.aiff")}).status, 2);
    EXPECT_FALSE(fs::exists(Path("c.aiff")));
}

TEST_F(CliFormats, OutputTypeFollowsTheExtension) {
    const std::string in = Path("in.aiff");
    // An unknown extension: refused before anything is read, with the known ones.
    Outcome run = RunCli(dir, {"convert", "--speed", "2", in, Path("out.xyz")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "veltrano-cli: " + Path("out.xyz") +
                           ": cannot write: no known type of sound file has the extension .xyz; the types written "
                           "are .aiff, .aif, .aifc, .wav, .flac, .ogg, .opus, .mp3\n");
    EXPECT_FALSE(fs::exists(Path("out.xyz")));
    // No extension at all is AIFF.
    EXPECT_EQ(RunCli(dir, {"convert", "--speed", "2", in, Path("plain")}).status, 0);
    EXPECT_EQ(ReadFile(Path("plain")).substr(8, 4), "AIFF");

    // --out-dir keeps each name, or gives it the extension --format names.
    fs::create_directory(dir / "out");
    Made("x.flac");
    Made("y.wav");
    run = RunCli(dir, {"convert", "--speed", "2", "--out-dir", Path("out"), Path("x.flac"), Path("y.wav")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out/x.flac") && fs::exists(dir / "out/y.wav"));
    run = RunCli(dir, {"convert", "--speed", "2", "--out-dir", Path("out"), "--format", "MP3", Path("x.flac"),
                       Path("y.wav")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out/x.mp3") && fs::exists(dir / "out/y.mp3"));
    // Two inputs that would take one name: the second is refused.
    run = RunCli(dir, {"convert", "--out-dir", Path("out"), "--format", ".ogg", Path("x.flac"), Path("x.flac")});
    EXPECT_EQ(run.status, 1);
    // A name of a type that is not written: refused for that file alone.
    fs::copy_file(Path("x.flac"), Path("z.m4a"));
    run = RunCli(dir, {"convert", "--out-dir", Path("out"), Path("z.m4a"), Path("y.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("extension .m4a"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out/z.m4a"));
    // --format needs --out-dir and a type that is written.
    EXPECT_EQ(RunCli(dir, {"convert", "--format", "wav", in, Path("o.wav")}).status, 2);
    EXPECT_EQ(RunCli(dir, {"convert", "--out-dir", Path("out"), "--format", "m4a", in}).status, 2);
}

// WAV's sizes are 32 bits, as AIFF's: a result too long for one is refused before anything
// is written, as for AIFF.
TEST_F(CliFormats, AWavResultPast4GiBIsRefused) {
    const Outcome run = RunCli(dir, {"convert", "--speed", "0.00005", Path("in.aiff"), Path("long.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the most a WAV file of 2 channels holds"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("long.wav")));
}

// Damaged WAV, FLAC and MP3 files: a message naming the file, no output, an existing one kept.
TEST_F(CliFormats, DamagedFilesGiveAMessageAndNoOutput) {
    std::string wav = ReadFile(Made("good.wav"));
    wav[22] = wav[23] = 0;  // no channels
    std::ofstream(dir / "bad.wav", std::ios::binary) << wav;
    std::string flac = ReadFile(Made("good.flac"));
    for (size_t i = flac.size() / 2; i < flac.size() / 2 + 1500; ++i) flac[i] = static_cast<char>(flac[i] ^ 0x5A);
    std::ofstream(dir / "bad.flac", std::ios::binary) << flac;
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + i / 3) & 0xFF);
    std::ofstream(dir / "bad.mp3", std::ios::binary) << noise;
    struct Case {
        const char* input;
        const char* says;
    };
    for (const Case& c : {Case{"bad.wav", "libsndfile cannot read it: Channel count is zero."},
                          Case{"bad.flac", "cannot read: the sound cannot be decoded: "},
                          Case{"bad.mp3", "not an AIFF file, nor one of the formats"}}) {
        SCOPED_TRACE(c.input);
        for (const char* output : {"out.wav", "out.flac"}) {
            std::ofstream(dir / output) << "precious";
            const Outcome run = RunCli(dir, {"convert", "--pitch", "1.5", Path(c.input), Path(output)});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.rfind("veltrano-cli: " + Path(c.input) + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_EQ(ReadFile(dir / output), "precious");
        }
    }
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".veltrano-partial-", 0), std::string::npos);
}

// MP3 as good as LAME makes it through FFmpeg at the same setting (VBR quality 2), for
// music, speech and silence, stereo and mono, at rates taken as they are and resampled:
// each decoded by FFmpeg within 3 dB of FFmpeg's own encoding and as long as the sound,
// silence as silence, and every run the same bytes.
TEST_F(CliFormats, Mp3IsAsGoodAsLamesOwn) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const bool speech = Have("espeak-ng");
    if (speech) {
        ASSERT_TRUE(Shell("espeak-ng -s 150 -w '" + Path("voice.wav") +
                          "' 'The quick brown fox jumps over the lazy dog, and then it sleeps for a while.'"));
    }
    struct Case {
        const char* name;
        int channels;
        std::string make;     // sox's command, from its input to the source's name
        int32_t sourceRate;   // the source's rate
        int32_t encodedRate;  // the MP3's
    };
    const std::string synth = "sox -R -n -b 16 ";
    const std::vector<Case> cases = {
        {"pink", 2, synth + "-r 44100 -c 2 {} synth 5 pinknoise vol 0.3", 44100, 44100},
        {"pink-mono", 1, synth + "-r 44100 -c 1 {} synth 5 pinknoise vol 0.3", 44100, 44100},
        {"chord", 2,
         synth + "-r 44100 -c 2 {} synth 5 pluck 220 pluck 330 sawtooth 110 sine 1760 vol 0.3 "
                 "remix 1,3v0.3,4v0.1 2,3v0.3,4v0.1 tremolo 4 40",
         44100, 44100},
        {"chord-96k", 2,
         synth + "-r 96000 -c 2 {} synth 5 pluck 220 pluck 330 sawtooth 110 sine 1760 vol 0.3 "
                 "remix 1,3v0.3,4v0.1 2,3v0.3,4v0.1",
         96000, 48000},
        {"silence", 2, synth + "-r 44100 -c 2 {} trim 0 5", 44100, 44100},
        {"silence-mono", 1, synth + "-r 22050 -c 1 {} trim 0 5", 22050, 22050},
    };
    std::vector<Case> all = cases;
    if (speech) {
        all.push_back({"speech", 2, "sox -R '" + Path("voice.wav") + "' -b 16 -r 44100 -c 2 {}", 44100, 44100});
        all.push_back({"speech-mono", 1, "sox -R '" + Path("voice.wav") + "' -b 16 -r 22050 -c 1 {}", 22050, 22050});
    } else {
        ADD_FAILURE() << "espeak-ng is not installed: no speech";
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const std::string source = Path(std::string(c.name) + ".wav");
        std::string make = c.make;
        make.replace(make.find("{}"), 2, "'" + source + "'");
        ASSERT_TRUE(Shell(make));
        // What both encoders are measured against: the source at the MP3's rate.
        std::string reference = source;
        if (c.encodedRate != c.sourceRate) {
            reference = Path(std::string(c.name) + "-at-rate.wav");
            ASSERT_TRUE(Shell("sox -R '" + source + "' -r " + std::to_string(c.encodedRate) + " '" + reference + "'"));
        }
        const std::string lame = Path(std::string(c.name) + "-lame.mp3");
        ASSERT_TRUE(Shell("ffmpeg -nostdin -loglevel error -y -i '" + reference + "' -c:a libmp3lame -q:a 2 '" +
                          lame + "'"));
        const std::string ours = Path(std::string(c.name) + ".mp3"), again = Path(std::string(c.name) + "-2.mp3");
        for (const std::string& out : {ours, again}) {
            const Outcome run = RunCli(dir, {"convert", "-q", source, out});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        EXPECT_TRUE(ReadFile(ours) == ReadFile(again)) << "two runs, two files";
        const Outcome info = RunCli(dir, {"info", ours});
        EXPECT_NE(info.out.find("SampleRate  " + std::to_string(c.encodedRate) + " Hz"), std::string::npos)
            << info.out;

        const std::vector<int16_t> expected = Decoded(reference, c.channels);
        const std::vector<int16_t> decoded = Decoded(ours, c.channels), theirs = Decoded(lame, c.channels);
        ASSERT_GT(expected.size(), 10000u);
        // The LAME tag takes the encoder's delay and padding off: the sound's own length.
        EXPECT_EQ(decoded.size(), expected.size());
        if (std::string(c.name).rfind("silence", 0) == 0) {
            // LAME's silence decodes to a few steps at most (-84 dBFS), FFmpeg's as ours.
            for (const std::vector<int16_t>* samples : {&decoded, &theirs}) {
                const auto [low, high] = std::minmax_element(samples->begin(), samples->end());
                EXPECT_LE(std::max(-*low, int{*high}), 2);
            }
            continue;
        }
        const double ourSnr = SignalToNoise(expected, decoded), theirSnr = SignalToNoise(expected, theirs);
        EXPECT_GT(theirSnr, 5.0);
        EXPECT_GE(ourSnr, theirSnr - 3.0) << "ours " << ourSnr << " dB, FFmpeg's LAME " << theirSnr << " dB";
        RecordProperty(std::string(c.name) + "_snr_db", std::to_string(ourSnr) + " vs " + std::to_string(theirSnr));
    }
}

// Opus at the bit rate the README gives: about 128 kbit/s for stereo.
TEST_F(CliFormats, OpusStereoAtAbout128Kbits) {
    if (!Have("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_TRUE(Shell("sox -R -n -r 48000 -c 2 -b 16 '" + Path("music.wav") +
                      "' synth 10 pluck 220 pluck 330 pinknoise vol 0.4 remix 1,3v0.2 2,3v0.2"));
    const Outcome run = RunCli(dir, {"convert", "-q", Path("music.wav"), Path("music.opus")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole file's: the container's few bytes count, as they do on a disk.
    FILE* probe = popen(("ffprobe -v error -show_entries format=bit_rate -of default=nw=1:nk=1 '" +
                         Path("music.opus") + "'").c_str(),
                        "r");
    ASSERT_NE(probe, nullptr);
    double bitsPerSecond = 0;
    EXPECT_EQ(std::fscanf(probe, "%lf", &bitsPerSecond), 1);
    pclose(probe);
    RecordProperty("opus_bit_rate", std::to_string(bitsPerSecond));
    EXPECT_GE(bitsPerSecond, 128000 * 0.75);
    EXPECT_LE(bitsPerSecond, 128000 * 1.25);
}

// A full disk fails every type's write: exit status 1, a message that says so, the file
// that was there as it was, and no partial file left. Each write fails partway, after the
// encoder has put out some of the file.
TEST_F(CliFormats, AFullDiskFailsEveryTypeAndKeepsTheOldFile) {
    ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 '" + Path("long.wav") +
                      "' synth 10 pinknoise sine 440 vol 0.3 remix 1,2 1,2"));
    ScopedTmpfs disk(dir / "disk", "4m");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(disk.error);
    const char* types[] = {".aiff", ".wav", ".flac", ".ogg", ".opus", ".mp3"};
    for (const char* type : types) std::ofstream(disk.where / (std::string("old") + type)) << "precious " << type;
    ASSERT_TRUE(FillLeaving(disk.where, 96 << 10));
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(disk.where)) before.push_back(entry.path().filename());
    std::sort(before.begin(), before.end());
    for (const char* type : types) {
        SCOPED_TRACE(type);
        const std::string out = (disk.where / (std::string("old") + type)).string();
        const Outcome run = RunCli(dir, {"convert", "-q", "--pitch", "1.1", Path("long.wav"), out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "veltrano-cli: " + out + ": cannot write: no space left on the device\n");
        EXPECT_TRUE(ReadFile(out) == std::string("precious ") + type) << "the old file changed";
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(disk.where)) after.push_back(entry.path().filename());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
}

}  // namespace
