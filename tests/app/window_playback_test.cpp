// SPDX-License-Identifier: GPL-3.0-or-later
// The visible player bar through the real media system: a file opened with
// File > Open and started with the bar's Play button must come out of the
// audio server. Runs against the private PulseAudio server of the test command
// (its null sink "nul"), recorded with parec.
#include <gtest/gtest.h>

#include <QToolButton>

#include "null_sink.h"
#include "window_fixture.h"

// The real player refuses what the media system cannot open, in its own words.
TEST(WindowPlayback, PlayerRefusalCarriesTheMediaSystemsText) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    TMediaPlayer& player = *FilePlayer(*w.form);
    for (const std::string& path : {w.WriteBytes("text.aiff", std::string(4096, 'x')),
                                    (w.dir / "missing.aiff").string()}) {
        SCOPED_TRACE(path);
        player.FileName = path;
        try {
            player.Open();
            ADD_FAILURE() << "opened";
        } catch (const MediaError& error) {
            EXPECT_STRNE(error.what(), "");
            EXPECT_STRNE(error.what(), "There is no audio output device.");
            RecordProperty("message", error.what());
        }
        EXPECT_FALSE(player.Device().IsOpen());
        EXPECT_FALSE(player.PlayButton()->isEnabled());
    }
}

// The file lasts ten minutes (after half a minute of the tone, silence in a hole), so that
// it is still playing when the test presses Stop however long the wait took.
TEST(WindowPlayback, PlayButtonSoundsTheOpenedFile) {
    SKIP_WITHOUT_PULSE();

    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    const std::string path =
        w.WriteAiff("tone.aiff", {.frames = 600 * 44100, .writtenFrames = 30 * 44100, .toneHz = 440});
    const std::string recording = (w.dir / "heard.wav").string();

    NullSinkAwake awake;
    ASSERT_TRUE(awake.Started());
    NullSinkRecording parec(recording);
    ASSERT_TRUE(parec.Start());

    w.Open(path);
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    ASSERT_TRUE(FilePlayer(f)->PlayButton()->isEnabled());
    QTest::mouseClick(FilePlayer(f)->PlayButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return FilePlayer(f)->Device().IsPlaying(); }, 5000));
    // The tone is at half scale: two thirds of its samples reach a quarter. Half a second of
    // it in both channels, heard.
    EXPECT_TRUE(parec.WaitFor([](const Heard& h) { return h.loudSamples >= 2 * 44100 / 3; }))
        << "nothing came out of the null sink";
    EXPECT_TRUE(FilePlayer(f)->StopButton()->isEnabled());
    QTest::mouseClick(FilePlayer(f)->StopButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !FilePlayer(f)->Device().IsPlaying(); }, 5000));

    ASSERT_TRUE(parec.Stop());
    EXPECT_TRUE(w.messages.empty());
}

// The bar's buttons on the real device: a file played to its end is no longer
// playing, and Play then starts it again from the start; Stop holds, Prev
// keeps the file open. Three seconds long: the checks right after a press find it
// still playing even on a machine too busy to run the test for seconds at a time.
TEST(WindowPlayback, BarButtonsAfterTheEndStopAndPrev) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    TMediaPlayer& player = *FilePlayer(*w.form);
    w.Open(w.WriteAiff("short.aiff", {.frames = 3 * 44100, .toneHz = 440}));
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    MediaDevice& device = player.Device();

    QTest::mouseClick(player.PlayButton(), Qt::LeftButton);
    EXPECT_TRUE(device.IsPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !device.IsPlaying(); }, 30000)) << "never reached the end";
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.PlayButton()->isEnabled(); }, 30000));

    QTest::mouseClick(player.PlayButton(), Qt::LeftButton);  // at the end: from the start again
    EXPECT_TRUE(device.IsPlaying());
    QTest::mouseClick(player.StopButton(), Qt::LeftButton);
    EXPECT_FALSE(device.IsPlaying());
    EXPECT_TRUE(player.PlayButton()->isEnabled());
    QTest::mouseClick(player.PrevButton(), Qt::LeftButton);
    EXPECT_TRUE(device.IsOpen());
    EXPECT_FALSE(device.IsPlaying());
    QTest::mouseClick(player.PlayButton(), Qt::LeftButton);
    EXPECT_TRUE(device.IsPlaying());
    player.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(player.PlayButton()->isEnabled());
    EXPECT_TRUE(w.messages.empty());
}
