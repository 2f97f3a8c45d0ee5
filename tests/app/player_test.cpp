// SPDX-License-Identifier: GPL-3.0-or-later
// The practice player with a fake audio stream: what the device is handed is what Convert
// makes of the range, the selection on the waveform and the From/To fields follow each
// other, the keys, the mouse, and Test and the player taking turns.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/player_window.h"
#include "app/waveform_view.h"
#include "test_commands_support.h"

namespace {

// Interleaved frames of a sound buffer.
std::vector<int16_t> Interleaved(const SoundBuffer& sound) {
    std::vector<int16_t> out;
    out.reserve(size_t{sound.frames} * sound.channels);
    for (uint32_t i = 0; i < sound.frames; ++i)
        for (int c = 0; c < sound.channels; ++c) out.push_back(sound.samples[c][i]);
    return out;
}

// The device pulls until it has `frames` frames or the sound ends.
void PullFrames(FakeAudioState& audio, uint64_t frames) {
    while (audio.Frames() < frames && audio.Pull(static_cast<uint32_t>(std::min<uint64_t>(1024, frames - audio.Frames()))) > 0) {
    }
}

void WaitForPicture(PlayerWindow& player) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Picture() && player.Picture()->Reached() == Waveform::Stage::kExact; }, 10000));
}

QPoint LanePoint(WaveformView* view, uint32_t frame) {
    return QPoint(static_cast<int>(std::lround(view->XOf(frame))), view->RulerHeight() + 30);
}

}  // namespace

TEST(Player, OpensBesideTheMainWindowWhichKeepsItsSize) {
    WindowFixture w;
    const QSize before = w.form->size();
    const std::string path = w.WriteAiff("tone.aiff", {.frames = 44100});
    w.Open(path);
    EXPECT_EQ(PlayerItem(*w.form)->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    PlayerWindow& player = OpenPlayer(w);
    EXPECT_TRUE(player.isVisible());
    EXPECT_EQ(w.form->size(), before);
    // Beside it where the screen has room for both; on the screen in any case.
    const QRect room = w.form->screen()->availableGeometry();
    if (w.form->frameGeometry().right() + 8 + player.frameGeometry().width() <= room.right())
        EXPECT_GE(player.x(), w.form->frameGeometry().right());
    EXPECT_TRUE(room.contains(player.frameGeometry()));
    WaitForPicture(player);
    Peak peak;
    ASSERT_TRUE(player.Picture()->PeakOf(0, 0, 44100, peak));
    EXPECT_NEAR(peak.high, 16383, 2);
    EXPECT_NEAR(peak.low, -16383, 2);
    // The whole file is shown, the whole file selected.
    EXPECT_EQ(player.View()->SelectionFirst(), 0u);
    EXPECT_EQ(player.View()->SelectionEnd(), 44100u);
    EXPECT_NEAR(player.View()->FramesPerPixel() * player.View()->width(), 44100, player.View()->FramesPerPixel());
    // A file opened while the player is open shows at once.
    w.Open(w.WriteAiff("short.aiff", {.frames = 22050}));
    EXPECT_EQ(player.View()->SelectionEnd(), 22050u);
}

// What you hear is what you save: the frames handed to the audio device from the range
// start are Convert's result for the range, to the last one.
// By every method: Action > Method counts for the player as for Convert.
TEST(Player, HandsTheDeviceExactlyWhatConvertMakesOfTheRange) {
    for (TMenuItem* (*method)(TForm1&) : {ClassicItem, SmoothItem, StudioItem}) {
        WindowFixture w;
        TForm1& f = *w.form;
        method(f)->Action()->trigger();
        SCOPED_TRACE(method(f)->Action()->text().toStdString());
        w.Open(w.WriteAiff("tone.aiff", {.frames = 3 * 44100, .toneHz = 330}));
        PlayerWindow& player = OpenPlayer(w);
        w.Enter(FromField(f), "0.25");
        w.Enter(ToField(f), "1.9");
        w.Enter(PitchField(f), "1.26");
        w.Enter(SpeedField(f), "0.8");
        w.Enter(PitchSegmentField(f), "120");
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitIdle());
        ASSERT_EQ(StatusLine(f)->SimpleText(), "Done...");
        const std::vector<int16_t> saved = Interleaved(f.workspace.resultSound);
        ASSERT_FALSE(saved.empty());

        ASSERT_TRUE(QTest::qWaitForWindowActive(&player, 5000));
        QTest::keyClick(&player, Qt::Key_Space);
        ASSERT_TRUE(player.Playing());
        EXPECT_EQ(w.audio.rate, 44100);
        EXPECT_EQ(w.audio.channels, 2);
        PullFrames(w.audio, 10 * 44100);
        EXPECT_TRUE(w.audio.ended);
        ASSERT_EQ(w.audio.captured.size(), saved.size());
        EXPECT_TRUE(w.audio.captured == saved);
        // The end of the range ends the play.
        player.Tick();
        EXPECT_FALSE(player.Playing());
        EXPECT_TRUE(w.messages.empty());
    }
}

// A press of ♯ while playing: the sound goes on from the same place in the source with the
// new ratio, and the place shown never jumps back.
TEST(Player, ARatioChangedWhilePlayingGoesOnFromThePlaceReached) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 4 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    w.Enter(SpeedField(f), "0.5");
    player.Play();
    PullFrames(w.audio, 30000);
    const uint32_t before = player.Playback().Heard().sourceFrame;
    EXPECT_EQ(before, 15000u);
    Click(SharpButton(f));
    Click(NormalSpeedButton(f));
    EXPECT_EQ(player.Playback().Heard().sourceFrame, before);
    PullFrames(w.audio, 30000 + 44100);
    // At speed 1 now: a second on in the source.
    EXPECT_EQ(player.Playback().Heard().sourceFrame, before + 44100);
    // A segment length typed while playing is taken up as well.
    const uint64_t handed = w.audio.Frames();
    w.Enter(PitchSegmentField(f), "50");
    ASSERT_TRUE(player.Playback().Settings().chain.pitch);
    EXPECT_EQ(player.Playback().Settings().chain.pitch->n, 2205u);
    PullFrames(w.audio, handed + 4410);
    EXPECT_EQ(player.Playback().Heard().sourceFrame, before + 44100 + 4410);
    player.Tick();
    EXPECT_EQ(player.View()->PlayFrame(), int64_t{before + 44100 + 4410});
    const std::string text = player.PositionLabel()->text().toStdString();
    EXPECT_NE(text.find("File 0:01.44"), std::string::npos) << text;
    EXPECT_NE(text.find("Result 0:01.44"), std::string::npos) << text;
}

// A loop's first pass is Convert's result up to the crossfade into the repeat; the repeats
// are the range converted from a pre-roll before it, so that they start at full level.
TEST(Player, LoopsTheRangeWithoutAGapAndKeysWork) {
    WindowFixture w;
    TForm1& f = *w.form;
    const std::string path = w.WriteAiff("tone.aiff", {.frames = 2 * 44100});
    w.Open(path);
    PlayerWindow& player = OpenPlayer(w);
    w.Enter(FromField(f), "0.5");
    w.Enter(ToField(f), "0.7");
    w.Enter(SpeedField(f), "1.3");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    const std::vector<int16_t> once = Interleaved(f.workspace.resultSound);
    ASSERT_FALSE(once.empty());
    const ConversionChain chain = f.workspace.ChosenChain();
    const uint32_t preRoll = LivePreRollFrames(chain);
    OwnedSound rolledSound;
    ConvertByHand(path, 22050 - preRoll, 30870, 1.0f, 1.3f, 0, chain.speed->n, rolledSound);
    const std::vector<int16_t> rolled = Interleaved(rolledSound);
    const LiveSpan rolledSpan{22050 - preRoll, 8820 + preRoll, rolledSound.frames, double{chain.speed->factor}};
    const uint32_t skip = rolledSpan.OutputAt(22050);
    const uint32_t frames = static_cast<uint32_t>(once.size() / 2);
    const uint32_t pass = std::min(frames, rolledSound.frames - skip);
    const uint32_t fade = 44100 / 200;

    ASSERT_TRUE(QTest::qWaitForWindowActive(&player, 5000));
    QTest::keyClick(&player, Qt::Key_L);
    EXPECT_TRUE(player.Looping());
    EXPECT_TRUE(player.LoopButton()->isChecked());
    QTest::keyClick(&player, Qt::Key_Space);
    PullFrames(w.audio, frames + 2 * pass);
    ASSERT_EQ(w.audio.Frames(), frames + 2 * pass);
    const std::vector<int16_t>& heard = w.audio.captured;
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 2 * (frames - fade), once.begin()));
    for (int k = 0; k < 2; ++k) {
        const auto repeat = heard.begin() + 2 * (frames + ptrdiff_t{k} * pass);
        EXPECT_TRUE(std::equal(repeat, repeat + 2 * (pass - fade), rolled.begin() + 2 * skip)) << k;
    }
    EXPECT_FALSE(w.audio.ended);

    // Space pauses; Home goes to the range start; Space plays from there.
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_FALSE(player.Playing());
    QTest::keyClick(&player, Qt::Key_Home);
    EXPECT_EQ(player.View()->CursorFrame(), 22050u);
    w.audio.captured.clear();
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_TRUE(player.Playing());
    PullFrames(w.audio, 100);
    ASSERT_EQ(w.audio.Frames(), 100u);
    EXPECT_TRUE(std::equal(w.audio.captured.begin(), w.audio.captured.end(), once.begin()));
}

TEST(Player, SelectionOnTheWaveformAndTheRangeFieldsFollowEachOther) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 2 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    WaveformView* view = player.View();
    ASSERT_LT(view->FramesPerPixel(), 0.005 * 44100) << "a pixel must be finer than the fields' hundredths";
    // A drag from 0.4 s to 1.5 s: From and To take it, rounded to hundredths.
    QTest::mousePress(view, Qt::LeftButton, {}, LanePoint(view, 17640));
    QTest::mouseMove(view, LanePoint(view, 40000));
    QTest::mouseMove(view, LanePoint(view, 66150));
    QTest::mouseRelease(view, Qt::LeftButton, {}, LanePoint(view, 66150));
    EXPECT_EQ(FromField(f)->Text(), "0.40");
    EXPECT_EQ(ToField(f)->Text(), "1.50");
    EXPECT_EQ(f.workspace.rangeStart, 17640u);
    EXPECT_EQ(f.workspace.rangeEnd, 66150u);
    EXPECT_EQ(view->SelectionFirst(), 17640u);
    EXPECT_EQ(view->SelectionEnd(), 66150u);
    // A drag wholly past the old end, right to left.
    QTest::mousePress(view, Qt::LeftButton, {}, LanePoint(view, 83790));
    QTest::mouseMove(view, LanePoint(view, 70560));
    QTest::mouseRelease(view, Qt::LeftButton, {}, LanePoint(view, 70560));
    EXPECT_EQ(FromField(f)->Text(), "1.60");
    EXPECT_EQ(ToField(f)->Text(), "1.90");
    // Typed From moves the selection; the field's limit holds it at To.
    w.Enter(FromField(f), "1.7");
    EXPECT_EQ(view->SelectionFirst(), 74970u);
    w.Enter(FromField(f), "1.95");
    EXPECT_EQ(view->SelectionFirst(), f.workspace.rangeStart);
    EXPECT_LE(f.workspace.rangeStart, f.workspace.rangeEnd);
    // A click places the cursor without touching the range.
    QTest::mouseClick(view, Qt::LeftButton, {}, LanePoint(view, 44100));
    EXPECT_NEAR(double(view->CursorFrame()), 44100, view->FramesPerPixel());
    EXPECT_EQ(view->SelectionEnd(), 83790u);
}

TEST(Player, WheelZoomsAroundTheMouseAndTheRulerScrolls) {
    WindowFixture w;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 60 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    WaveformView* view = player.View();
    const double whole = view->FramesPerPixel();
    const QPointF at(view->width() * 0.3, view->RulerHeight() + 20);
    const double frameUnder = view->FirstShown() + at.x() * view->FramesPerPixel();
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(at, view->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    EXPECT_NEAR(view->FramesPerPixel(), whole / std::pow(1.25, 4), 1e-6 * whole);
    EXPECT_NEAR(view->FirstShown() + at.x() * view->FramesPerPixel(), frameUnder, 1);
    // Dragging the ruler 100 pixels to the left shows what lies 100 pixels further on.
    const double first = view->FirstShown();
    const QPoint ruler(view->width() / 2, 5);
    QTest::mousePress(view, Qt::LeftButton, {}, ruler);
    QTest::mouseMove(view, ruler - QPoint(100, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, ruler - QPoint(100, 0));
    EXPECT_NEAR(view->FirstShown(), first + 100 * view->FramesPerPixel(), 1);
    EXPECT_EQ(w.form->workspace.rangeStart, 0u);  // the ruler never selects
    // Zoomed in past a bucket a pixel, the picture comes from the samples: still drawn.
    view->ShowFrames(44100, 2);
    EXPECT_FALSE(view->grab().isNull());
}

TEST(Player, TestAndThePlayerTakeTurns) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 8 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    w.Enter(PitchField(f), "1.5");
    player.Play();
    ASSERT_TRUE(player.Playing());
    Click(TestButton(f));
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_TRUE(PreviewTimer(f)->Enabled());
    EXPECT_FALSE(player.Playing()) << "Test left the player playing";
    player.Play();
    EXPECT_TRUE(player.Playing());
    EXPECT_FALSE(PreviewTimer(f)->Enabled()) << "the player left Test playing";
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
    // A closed player is silent, and never keeps the program running.
    player.close();
    EXPECT_FALSE(player.Playing());
    EXPECT_FALSE(player.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(w.messages.empty());
}

TEST(Player, RefusedSettingsAreSaidWhenPlayStarts) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 44100}));
    PlayerWindow& player = OpenPlayer(w);
    w.Enter(PitchField(f), "-2");
    Click(player.PlayButton());
    EXPECT_FALSE(player.Playing());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].rfind("Cannot convert: ", 0), 0u) << w.messages[0];
}
