// SPDX-License-Identifier: GPL-3.0-or-later
// The player into the test command's private PulseAudio server (null sink "nul"), recorded
// with parec: a pitch change made while playing is heard, and nothing of the start is lost.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/player_window.h"
#include "null_sink.h"
#include "sound/aiff.h"
#include "test_commands_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The left channel of a recording parec made: 16-bit stereo at 44,100 Hz after the "data" tag.
std::vector<int16_t> RecordedLeft(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t tag = bytes.find("data", 12);
    std::vector<int16_t> left;
    if (tag == std::string::npos) return left;
    for (size_t at = tag + 8; at + 4 <= bytes.size(); at += 4)
        left.push_back(static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                                                  (static_cast<unsigned char>(bytes[at + 1]) << 8))));
    return left;
}

double Power(const std::vector<int16_t>& samples, size_t from, size_t count, double hz) {
    const double w = 2 * kPi * hz / 44100, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count && from + i < samples.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(count));
        const double s0 = hann * samples[from + i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency over [from, from + count), to a tenth of a hertz.
double StrongestHz(const std::vector<int16_t>& samples, size_t from, size_t count, double low, double high) {
    double best = low, bestPower = -1;
    for (double hz = low; hz <= high; hz += 0.1) {
        const double p = Power(samples, from, count, hz);
        if (p > bestPower) bestPower = p, best = hz;
    }
    return best;
}

size_t FirstLoud(const std::vector<int16_t>& samples, size_t from = 0) {
    for (size_t i = from; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > 1000) return i;
    return samples.size();
}

// A stereo AIFF of `frames` frames whose sample at frame i is tone(i).
template <class Tone>
std::string WriteSound(const std::filesystem::path& dir, const char* name, uint32_t frames, Tone tone) {
    OwnedSound sound;
    AllocSoundBuffer(2, 44100, frames, sound);
    for (uint32_t i = 0; i < frames; ++i) sound.samples[0][i] = sound.samples[1][i] = tone(i);
    const std::string path = (dir / name).string();
    EXPECT_EQ(WriteAiff(path.c_str(), sound), SoundResult::kOk);
    return path;
}

// The null sink kept awake and recorded into heard.wav in `dir`.
struct Listener {
    explicit Listener(const std::filesystem::path& dir) : path((dir / "heard.wav").string()), parec(path) {}
    bool Start() { return awake.Started() && parec.Start(); }

    NullSinkAwake awake;
    std::string path;
    NullSinkRecording parec;
};

}  // namespace

// A 440 Hz tone played at pitch 1, then ♯ ♯ ... to 1.5 while it plays: the recording's tone
// follows to 660 Hz, within 2 %.
TEST(PlayerSound, ARecordedToneFollowsAPitchChangeMadeWhilePlaying) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    w.Open(WriteSound(w.dir, "tone.aiff", 30 * 44100,
                      [](uint32_t i) { return static_cast<int16_t>(12000 * std::sin(2 * kPi * 440 * i / 44100.0)); }));
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    PlayerWindow& player = OpenPlayer(w);

    Listener ear(w.dir);
    ASSERT_TRUE(ear.Start());
    NullSinkRecording& parec = ear.parec;
    player.Play();
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.SoundSeconds() >= 0.5; })) << "nothing heard";
    w.Enter(PitchField(f), "1.5");
    const uint64_t changedAt = player.Playback().Heard().sourceFrame;
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.SoundSeconds() >= 1.5; }));
    player.Stop();
    ASSERT_TRUE(parec.Stop());
    EXPECT_GT(changedAt, 0u);

    const std::vector<int16_t> heard = RecordedLeft(ear.path);
    const size_t first = FirstLoud(heard);
    ASSERT_LT(first + 66150, heard.size());
    const double before = StrongestHz(heard, first + 4410, 8192, 300, 800);
    const double after = StrongestHz(heard, first + 66150 - 8192, 8192, 300, 800);
    RecordProperty("hz_before", std::to_string(before));
    RecordProperty("hz_after", std::to_string(after));
    EXPECT_NEAR(before, 440, 440 * 0.02);
    EXPECT_NEAR(after, 660, 660 * 0.02);
}

// The range begins with 10 ms of 1000 Hz before 400 Hz: the recording begins with all of
// it, and the whole half second is heard.
TEST(PlayerSound, TheFirstTenMillisecondsAfterPlayAreHeard) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    w.Open(WriteSound(w.dir, "start.aiff", 44100, [](uint32_t i) {
        const double hz = i < 441 ? 1000 : 400;
        return static_cast<int16_t>(i < 22050 ? 12000 * std::sin(2 * kPi * hz * i / 44100.0) : 0);
    }));
    w.Enter(ToField(f), "0.5");
    PlayerWindow& player = OpenPlayer(w);

    Listener ear(w.dir);
    ASSERT_TRUE(ear.Start());
    NullSinkRecording& parec = ear.parec;
    player.Play();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.QuietSecondsAfterSound() >= 0.25; }))
        << "no sound, or no end to it";
    EXPECT_TRUE(QTest::qWaitFor([&] {
        player.Tick();
        return !player.Playing();
    }, 5000)) << "the player did not end at the range end";
    ASSERT_TRUE(parec.Stop());

    const std::vector<int16_t> heard = RecordedLeft(ear.path);
    const size_t first = FirstLoud(heard);
    ASSERT_LT(first + 22050, heard.size());
    // The first 10 ms: the 1000 Hz burst, far stronger there than the 400 Hz after it, and
    // all of its ten cycles: half periods of 22 frames until the first of 55.
    EXPECT_GT(Power(heard, first, 441, 1000), 4 * Power(heard, first, 441, 400));
    int shortHalves = 0;
    for (size_t i = first + 1, last = first; i < first + 1000; ++i) {
        if ((heard[i - 1] < 0) == (heard[i] < 0)) continue;
        if (i - last > 35) break;
        ++shortHalves;
        last = i;
    }
    RecordProperty("burst_half_periods", std::to_string(shortHalves));
    EXPECT_GE(shortHalves, 19) << "the start of the burst is missing: " << shortHalves << " half periods from frame " << first;
    size_t last = first;
    for (size_t i = first; i < heard.size(); ++i)
        if (std::abs(int(heard[i])) > 1000) last = i;
    const double seconds = double(last - first + 1) / 44100;
    RecordProperty("heard_seconds", std::to_string(seconds));
    // Nothing lost at either end (a machine too busy to keep the output fed may add a gap).
    EXPECT_GE(seconds, 0.497);
    EXPECT_LE(seconds, 0.6);
}

namespace {

// The largest step from one sample to the next over [from, to).
int LargestStep(const std::vector<int16_t>& samples, size_t from = 1, size_t to = SIZE_MAX) {
    int most = 0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, samples.size()); ++i)
        most = std::max(most, std::abs(samples[i] - samples[i - 1]));
    return most;
}

// The largest step within `reach` frames of where a quiet stretch of at least `quiet` frames
// begins or ends: where the player paused, resumed or stopped. The device running dry on a
// busy machine cuts the sound for a moment too; those short gaps are left out.
int LargestStepAtQuiet(const std::vector<int16_t>& samples, size_t quiet, size_t reach, int* boundaries) {
    int most = 0;
    *boundaries = 0;
    const auto at = [&](size_t i) {
        ++*boundaries;
        const size_t from = i > reach ? i - reach : 1;
        most = std::max(most, LargestStep(samples, from, std::min(samples.size(), i + reach)));
    };
    size_t run = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) < 50) {
            ++run;
            continue;
        }
        if (run >= quiet) {
            if (i > run) at(i - run);  // where it went quiet
            at(i);                     // where it sounded again
        }
        run = 0;
    }
    if (run >= quiet && samples.size() > run) at(samples.size() - run);
    return most;
}

// Where runs of 32 or more zeros lie, with the samples either side: the device running dry
// on a busy machine.
std::vector<char> Dropouts(const std::vector<int16_t>& samples) {
    std::vector<char> dropout(samples.size(), 0);
    for (size_t i = 0, run = 0; i <= samples.size(); ++i) {
        if (i < samples.size() && samples[i] == 0) {
            ++run;
            continue;
        }
        if (run >= 32)
            for (size_t k = i - run; k <= std::min(i, samples.size() - 1); ++k) dropout[k] = 1;
        run = 0;
    }
    return dropout;
}

// The largest step from `from` on, leaving out the steps into and out of dropouts. A seam
// faded from silence would be one 0.
int LargestStepOutsideDropouts(const std::vector<int16_t>& samples, size_t from) {
    const std::vector<char> dropout = Dropouts(samples);
    int most = 0;
    for (size_t i = std::max<size_t>(from, 1); i < samples.size(); ++i)
        if (!dropout[i] && !dropout[i - 1]) most = std::max(most, std::abs(samples[i] - samples[i - 1]));
    return most;
}

// The quietest and the loudest peak of the 10 ms stretches in [from, to) that hold no
// dropout.
std::pair<int, int> StretchPeaks(const std::vector<int16_t>& samples, size_t from, size_t to) {
    const std::vector<char> dropout = Dropouts(samples);
    int quietest = INT_MAX, loudest = 0;
    for (size_t at = from; at + 441 <= to; at += 441) {
        if (std::any_of(dropout.begin() + at, dropout.begin() + at + 441, [](char d) { return d != 0; })) continue;
        int peak = 0;
        for (size_t i = at; i < at + 441; ++i) peak = std::max(peak, std::abs(int(samples[i])));
        quietest = std::min(quietest, peak);
        loudest = std::max(loudest, peak);
    }
    return {quietest, loudest};
}

std::string Sine441(const std::filesystem::path& dir) {
    return WriteSound(dir, "sine.aiff", 30 * 44100,
                      [](uint32_t i) { return static_cast<int16_t>(12000 * std::sin(2 * kPi * 441 * i / 44100.0)); });
}

}  // namespace

// Pause, resume and stop, recorded: no step larger than the tone's own (about 754), where a
// cut would step by up to 12000.
TEST(PlayerSound, PauseResumeAndStopHaveNoStepLargerThanTheMusicsOwn) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    w.Open(Sine441(w.dir));
    PlayerWindow& player = OpenPlayer(w);
    Listener ear(w.dir);
    ASSERT_TRUE(ear.Start());
    NullSinkRecording& parec = ear.parec;
    player.Play();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.SoundSeconds() >= 0.5; })) << "nothing heard";
    player.Pause();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.QuietSecondsAfterSound() >= 0.2; })) << "no pause";
    player.Play();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.QuietSecondsAfterSound() == 0 && h.SoundSeconds() >= 1.2; }));
    player.Stop();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.QuietSecondsAfterSound() >= 0.2; })) << "no stop";
    ASSERT_TRUE(parec.Stop());

    const std::vector<int16_t> heard = RecordedLeft(ear.path);
    const int own = static_cast<int>(std::ceil(12000 * 2 * std::sin(kPi * 441 / 44100)));
    int boundaries = 0;
    const int step = LargestStepAtQuiet(heard, 44100 / 7, 600, &boundaries);
    RecordProperty("largest_step", std::to_string(step));
    EXPECT_GE(boundaries, 3) << "pause, resume and stop";
    EXPECT_LE(step, own + 2);
    EXPECT_TRUE(w.messages.empty());
}

// A loop of 0.5 s at pitch 1.12 by the classic method: each repeat starts at full level from a
// pre-roll and the end of each pass crossfades into it; no step at the seams beyond the
// largest of the music's own (Convert's result's).
TEST(PlayerSound, LoopSeamsHaveNoStepLargerThanTheMusicsOwn) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    w.Open(Sine441(w.dir));
    w.Enter(FromField(f), "1");
    w.Enter(ToField(f), "1.5");
    w.Enter(PitchField(f), "1.12");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    const SoundBuffer& result = f.workspace.resultSound;
    const std::vector<int16_t> once(result.samples[0], result.samples[0] + result.frames);
    const int own = LargestStep(once);
    PlayerWindow& player = OpenPlayer(w);
    player.ToggleLoop();
    Listener ear(w.dir);
    ASSERT_TRUE(ear.Start());
    NullSinkRecording& parec = ear.parec;
    player.Play();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.SoundSeconds() >= 1.8; })) << "nothing heard";
    EXPECT_GE(player.Playback().Heard().pass, 3u);
    player.Stop();
    ASSERT_TRUE(parec.WaitFor([](const Heard& h) { return h.QuietSecondsAfterSound() >= 0.2; })) << "no stop";
    ASSERT_TRUE(parec.Stop());

    const std::vector<int16_t> heard = RecordedLeft(ear.path);
    // From the first pass's end on: the first pass fades in as Convert's result does.
    const size_t first = FirstLoud(heard);
    ASSERT_LT(first + result.frames, heard.size());
    const int step = LargestStepOutsideDropouts(heard, first + result.frames - 2000);
    RecordProperty("largest_step", std::to_string(step));
    RecordProperty("own_step", std::to_string(own));
    EXPECT_LE(step, own + own / 10);
    // Every repeat at full level: a repeat that faded in from silence would dip for tens of
    // milliseconds at each seam.
    size_t lastLoud = heard.size();
    while (lastLoud > 0 && std::abs(int(heard[lastLoud - 1])) <= 1000) --lastLoud;
    ASSERT_GT(lastLoud, first + result.frames + 3 * 44100 / 10);
    const auto [quietest, loudest] = StretchPeaks(heard, first + result.frames - 2000, lastLoud - 441 * 2);
    RecordProperty("quietest_peak", std::to_string(quietest));
    EXPECT_GE(quietest, loudest / 2) << "loudest " << loudest;
    EXPECT_TRUE(w.messages.empty());
}
