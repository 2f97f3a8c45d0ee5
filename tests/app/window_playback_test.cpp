// The visible player bar through the real media system: a file opened with
// File > Open and started with the bar's Play button must come out of the
// audio server. Runs against the private PulseAudio server of the test command
// (its null sink "nul"), recorded with parec and measured with sox.
#include <gtest/gtest.h>

#include <QProcess>
#include <QToolButton>

#include <regex>

#include "null_sink.h"
#include "window_fixture.h"

namespace {

// sox's "RMS amplitude" of a recorded file, or -1 when it cannot be measured.
double RmsAmplitude(const std::string& path) {
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QString::fromStdString(path), QStringLiteral("-n"), QStringLiteral("stat")});
    if (!sox.waitForFinished(30000)) return -1;
    const std::string report = sox.readAllStandardError().toStdString();
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))"))) return -1;
    return std::stod(match[1]);
}

}  // namespace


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

TEST(WindowPlayback, PlayButtonSoundsTheOpenedFile) {
    SKIP_WITHOUT_PULSE();

    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    const std::string path = w.WriteAiff("tone.aiff", {.frames = 3 * 44100, .toneHz = 440});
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
    QTest::qWait(1500);
    EXPECT_TRUE(FilePlayer(f)->StopButton()->isEnabled());
    QTest::mouseClick(FilePlayer(f)->StopButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !FilePlayer(f)->Device().IsPlaying(); }, 5000));
    QTest::qWait(300);

    ASSERT_TRUE(parec.Stop());
    const double rms = RmsAmplitude(recording);
    RecordProperty("rms", std::to_string(rms));
    // The tone is at half scale (RMS about 0.35); silence measures 0.
    EXPECT_GT(rms, 0.05) << "nothing came out of the null sink";
    EXPECT_TRUE(w.messages.empty());
}

// The bar's buttons on the real device: a file played to its end is no longer
// playing, and Play then starts it again from the start; Stop holds, Prev
// keeps the file open.
TEST(WindowPlayback, BarButtonsAfterTheEndStopAndPrev) {
    SKIP_WITHOUT_PULSE();
    WindowFixture w(/*fakePlayers=*/false);
    TMediaPlayer& player = *FilePlayer(*w.form);
    w.Open(w.WriteAiff("short.aiff", {.frames = 44100 / 5, .toneHz = 440}));
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    MediaDevice& device = player.Device();

    QTest::mouseClick(player.PlayButton(), Qt::LeftButton);
    EXPECT_TRUE(device.IsPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !device.IsPlaying(); }, 10000)) << "never reached the end";
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.PlayButton()->isEnabled(); }, 5000));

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
