// SPDX-License-Identifier: GPL-3.0-or-later
// Where the player's sound stops and starts, with a fake audio stream the test pulls by hand:
// pause, resume and stop fade over a few milliseconds, the volume scales only what the device
// gets, and the speed trainer steps at the repeats it counts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <cstdlib>

#include "app/player_window.h"
#include "convert/speed_stage.h"
#include "test_commands_support.h"

namespace {

void PullFrames(FakeAudioState& audio, uint64_t frames) {
    while (audio.Frames() < frames &&
           audio.Pull(static_cast<uint32_t>(std::min<uint64_t>(512, frames - audio.Frames()))) > 0) {
    }
}

// The largest step from one sample to the next of the left channel over frames [from, to).
int LargestStep(const std::vector<int16_t>& stereo, size_t from, size_t to) {
    int most = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to && 2 * i < stereo.size(); ++i)
        most = std::max(most, std::abs(stereo[2 * i] - stereo[2 * i - 2]));
    return most;
}

}  // namespace

// A 441 Hz sine at half scale: its own largest step is about 1029. Today's pause cut it from
// wherever it stood to 0.
TEST(PlayerSeams, PauseResumeAndStopFadeWithoutAStep) {
    WindowFixture w;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 4 * 44100, .toneHz = 441}));
    PlayerWindow& player = OpenPlayer(w);
    player.Play();
    PullFrames(w.audio, 3000 + 37);  // somewhere near a crest
    const int own = LargestStep(w.audio.captured, 1, 3000);
    ASSERT_GT(own, 900);
    player.Pause();
    EXPECT_FALSE(player.Playing());
    PullFrames(w.audio, 6000);
    ASSERT_EQ(w.audio.Frames(), 6000u) << "a paused device is fed silence";
    EXPECT_LE(LargestStep(w.audio.captured, 1, 6000), own);
    const auto silent = [&](size_t from, size_t to) {
        for (size_t i = 2 * from; i < 2 * to; ++i)
            if (w.audio.captured[i] != 0) return false;
        return true;
    };
    EXPECT_FALSE(silent(3037, 3037 + 100)) << "the fade is there";
    EXPECT_TRUE(silent(3037 + 221, 6000));
    // Where the pause was heard stays; resuming goes on from there, fading in.
    const uint32_t pausedAt = player.Playback().Heard().sourceFrame;
    EXPECT_NEAR(double(pausedAt), 3037 + 220, 2);
    player.Play();
    PullFrames(w.audio, 9000);
    EXPECT_LE(LargestStep(w.audio.captured, 1, 9000), own);
    EXPECT_FALSE(silent(6300, 9000));
    EXPECT_EQ(player.Playback().Heard().sourceFrame, pausedAt + 3000);
    // Stop fades out too, then the device's sound ends.
    player.Stop();
    PullFrames(w.audio, 20000);
    EXPECT_TRUE(w.audio.ended);
    EXPECT_LT(w.audio.Frames(), 9000u + 221);
    EXPECT_LE(LargestStep(w.audio.captured, 1, w.audio.Frames()), own);
    player.Tick();
    EXPECT_FALSE(w.audio.Running());
    EXPECT_TRUE(w.messages.empty());
}

TEST(PlayerSeams, TheVolumeScalesOnlyWhatTheDeviceGets) {
    WindowFixture w;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 44100, .toneHz = 441}));
    PlayerWindow& player = OpenPlayer(w);
    player.Playback().SetVolume(0.5f);
    player.Play();
    PullFrames(w.audio, 2000);
    int most = 0;
    for (int16_t s : w.audio.captured) most = std::max(most, std::abs(int(s)));
    EXPECT_NEAR(most, 16383 / 2, 2);
    // Louder again from the next frames on.
    player.Playback().SetVolume(1.0f);
    w.audio.captured.clear();
    PullFrames(w.audio, 2000);
    most = 0;
    for (int16_t s : w.audio.captured) most = std::max(most, std::abs(int(s)));
    EXPECT_NEAR(most, 16383, 2);
}

// 60 % to 70 % in steps of 5 % every 2 repeats over a 0.2 s loop: the device is pulled pass
// by pass and the window's timer told each time, so no timing decides what is counted. Each
// step is handed to the feed a pass ahead and heard from its repeat's first frame.
TEST(PlayerSeams, TheTrainerStepsAtTheRightRepeatsAndStopsAtTheTarget) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 2 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    w.Enter(FromField(f), "0.5");
    w.Enter(ToField(f), "0.7");
    player.StartTrainer({60, 5, 2, 70});
    EXPECT_TRUE(player.TrainerRunning());
    EXPECT_TRUE(player.Looping());
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.6f);
    EXPECT_EQ(player.TrainerLabel()->text().toStdString(), "60 % \u2192 70 %, next step in 2 repeats");
    player.Play();
    const float expected[] = {0.6f, 0.6f, 0.65f, 0.65f, 0.7f, 0.7f, 0.7f};
    for (uint64_t pass = 0; pass < std::size(expected); ++pass) {
        SCOPED_TRACE(pass);
        // Into the pass, a little at a time, the timer ticking as it would; the pass's first
        // frames heard before the timer knows of them are the pass's own conversion.
        for (;;) {
            const uint64_t before = w.audio.Frames();
            PullFrames(w.audio, before + 300);
            ASSERT_GT(w.audio.Frames(), before);
            const LivePlace place = player.Playback().Heard();
            if (place.pass >= pass) {
                EXPECT_EQ(place.outputFrames, SpeedOutputFrames(8820, expected[pass]));
                break;
            }
            player.Tick();
        }
        player.Tick();
        EXPECT_EQ(f.workspace.conversion.speedFactor, expected[pass]);
        EXPECT_EQ(SpeedField(f)->Text(), FormatFixed2(expected[pass]));
        EXPECT_EQ(player.TrainerRunning(), pass < 4);
    }
    EXPECT_TRUE(player.TrainerLabel()->text().isEmpty());
    // A change by hand stops it.
    player.StartTrainer({60, 5, 1, 100});
    QTest::keyClick(&player, Qt::Key_BracketRight);
    EXPECT_FALSE(player.TrainerRunning());
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.65f);
    player.StartTrainer({60, 5, 1, 100});
    w.Enter(PitchField(f), "1.1");
    EXPECT_FALSE(player.TrainerRunning());
    // T starts it with the settings in its boxes, and stops it.
    player.SetTrainerChoice({70, 5, 1, 80});
    QTest::keyClick(&player, Qt::Key_T);
    EXPECT_TRUE(player.TrainerRunning());
    EXPECT_EQ(player.TrainerSettings(), (SpeedTrainerSettings{70, 5, 1, 80}));
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.7f);
    QTest::keyClick(&player, Qt::Key_T);
    EXPECT_FALSE(player.TrainerRunning());
    EXPECT_TRUE(w.messages.empty());
}

// A pause of 0.1 s and a count-in of two clicks at 120 BPM before each repeat of a 0.2 s loop:
// the device gets the pass, faded out at its end, the silence, the clicks half a second
// apart, and the repeat faded in; the place stays at the range start meanwhile.
TEST(PlayerSeams, APauseAndACountInAreInsertedBeforeEachRepeat) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 2 * 44100, .toneHz = 441}));
    PlayerWindow& player = OpenPlayer(w);
    w.Enter(FromField(f), "0.5");
    w.Enter(ToField(f), "0.7");
    player.ToggleLoop();
    player.TapTempo(10.0);
    player.TapTempo(10.5);
    player.TapTempo(11.0);
    EXPECT_EQ(player.RepeatGapSettings().tempoBpm, 120);
    EXPECT_EQ(player.RepeatGapSettings().countInClicks, 4);
    player.SetRepeatGap({0.1, 2, 120});
    player.Play();
    const uint32_t pass = 8820, gap = 4410 + 2 * 22050;
    // During the gap the place stays at the range start, in the repeat's pass.
    PullFrames(w.audio, pass + 1000);
    EXPECT_EQ(player.Playback().Heard().sourceFrame, 22050u);
    EXPECT_EQ(player.Playback().Heard().pass, 1u);
    PullFrames(w.audio, 2 * pass + gap + 1000);
    const std::vector<int16_t>& heard = w.audio.captured;
    const auto peak = [&](size_t from, size_t to) {
        int most = 0;
        for (size_t i = from; i < to; ++i) most = std::max(most, std::abs(int(heard[2 * i])));
        return most;
    };
    const int own = LargestStep(heard, 1, pass - 300);
    EXPECT_GT(peak(0, pass), 16000);
    EXPECT_EQ(peak(pass, pass + 4410), 0) << "the pause";
    EXPECT_GT(peak(pass + 4410, pass + 4410 + 300), 5000) << "the first click";
    EXPECT_EQ(peak(pass + 4410 + 2000, pass + 4410 + 22050), 0);
    EXPECT_GT(peak(pass + 4410 + 22050, pass + 4410 + 22050 + 300), 5000) << "the second click";
    EXPECT_EQ(peak(pass + 4410 + 22050 + 2000, pass + gap), 0);
    EXPECT_GT(peak(pass + gap + 300, 2 * pass + gap), 16000) << "the repeat";
    // Into and out of the silence without a step.
    EXPECT_LE(LargestStep(heard, pass - 300, pass + 100), own);
    EXPECT_LE(LargestStep(heard, pass + gap - 100, pass + gap + 300), own);
    // The repeat is the range again after its fade in (no change: the source's own frames).
    EXPECT_TRUE(std::equal(heard.begin() + 2 * (pass + gap + 300), heard.begin() + 2 * (2 * pass + gap),
                           heard.begin() + 2 * 300));
    EXPECT_TRUE(w.messages.empty());
}
