// SPDX-License-Identifier: GPL-3.0-or-later
// The player's own controls: the speed slider and keys, the key and cents, the method, as
// views of the main window's fields; and Help ▸ Keyboard Shortcuts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <functional>

#include "app/player_window.h"
#include "app/waveform_view.h"
#include "test_commands_support.h"

namespace {

// Converts cents to a frequency ratio: 1200 cents double it, so -100 gives about 0.9439. The power
// is taken in double and narrowed once, because the tests compare the result with the stored float
// for exact equality.
float Cents(double cents) { return static_cast<float>(std::exp2(cents / 1200.0)); }

std::string Shown(PlayerWindow& player) { return player.RatiosLabel()->text().toStdString(); }

}  // namespace

// Drives each control in turn and reads the result back from the main window's conversion
// settings, its text fields and the player's label. State carries over from one part to the next,
// so the order of the calls matters.
TEST(PlayerControls, SliderAndKeysSetExactRatiosThatTheMainWindowShowsAndPlays) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 44100}));
    PlayerWindow& player = OpenPlayer(w);
    EXPECT_EQ(Shown(player), "Speed 100 %  \u00b7  Key 0 st");

    // Each row starts from the state the row before left. Speed goes 100, 95, 94, 99, 100:
    // brackets step by 5, braces by 1. Pitch goes 0, -100, -200, -195, -190, -195, -95 cents:
    // minus and equal step by a semitone, plus and underscore by 5 cents.
    const struct {
        Qt::Key key;
        float pitch, speed;
        const char *pitchText, *speedText, *shown;
    } steps[] = {
        {Qt::Key_BracketLeft, 1.0f, 0.95f, "1.00", "0.95", "Speed 95 %  \u00b7  Key 0 st"},
        {Qt::Key_BraceLeft, 1.0f, 0.94f, "1.00", "0.94", "Speed 94 %  \u00b7  Key 0 st"},
        {Qt::Key_BracketRight, 1.0f, 0.99f, "1.00", "0.99", "Speed 99 %  \u00b7  Key 0 st"},
        {Qt::Key_BraceRight, 1.0f, 1.0f, "1.00", "1.00", "Speed 100 %  \u00b7  Key 0 st"},
        {Qt::Key_Minus, Cents(-100), 1.0f, "0.94", "1.00", "Speed 100 %  \u00b7  Key \u22121 st"},
        {Qt::Key_Minus, Cents(-200), 1.0f, "0.89", "1.00", "Speed 100 %  \u00b7  Key \u22122 st"},
        {Qt::Key_Plus, Cents(-195), 1.0f, "0.89", "1.00", "Speed 100 %  \u00b7  Key \u22122 st +5 ct"},
        {Qt::Key_Plus, Cents(-190), 1.0f, "0.90", "1.00", "Speed 100 %  \u00b7  Key \u22122 st +10 ct"},
        {Qt::Key_Underscore, Cents(-195), 1.0f, "0.89", "1.00", "Speed 100 %  \u00b7  Key \u22122 st +5 ct"},
        {Qt::Key_Equal, Cents(-95), 1.0f, "0.95", "1.00", "Speed 100 %  \u00b7  Key \u22121 st +5 ct"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.shown);
        QTest::keyClick(&player, s.key);
        // Compared exactly, since the field's two decimals are too coarse: -200 and -195 cents
        // both read "0.89", though the ratios are about 0.8909 and 0.8935.
        EXPECT_EQ(f.workspace.conversion.pitchFactor, s.pitch);
        EXPECT_EQ(f.workspace.conversion.speedFactor, s.speed);
        EXPECT_EQ(PitchField(f)->Text(), s.pitchText);
        EXPECT_EQ(SpeedField(f)->Text(), s.speedText);
        EXPECT_EQ(Shown(player), s.shown);
    }
    // The slider sets whole percentages: 70 % is 0.7 exactly, and the player plays it.
    for (int i = 0; i < 6; ++i) QTest::keyClick(&player, Qt::Key_BracketLeft);
    // Six steps of 5 from 100 leave 70. The exact comparison would catch a speed that gathered
    // rounding error by repeatedly subtracting 0.05.
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.7f);
    player.SpeedSlider()->setValue(85);
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.85f);
    EXPECT_EQ(SpeedField(f)->Text(), "0.85");
    player.CentsBox()->setValue(-20);
    // The box replaces only the cents beside the semitone. The key stood at -1 st +5 ct, so -20
    // gives -100 - 20 = -120 cents.
    EXPECT_EQ(f.workspace.conversion.pitchFactor, Cents(-120));
    EXPECT_EQ(Shown(player), "Speed 85 %  \u00b7  Key \u22121 st \u221220 ct");
    // The slider stops at its ends.
    for (int i = 0; i < 30; ++i) QTest::keyClick(&player, Qt::Key_BracketRight);
    // Thirty steps of 5 from 85 would reach 235; the speed is held at 200 %, a factor of 2.
    EXPECT_EQ(f.workspace.conversion.speedFactor, 2.0f);
    EXPECT_EQ(player.SpeedSlider()->value(), 200);

    // Ratios typed in the main window show as their nearest percentage and key.
    w.Enter(PitchField(f), "1.5");
    w.Enter(SpeedField(f), "0.333");
    // A ratio of 1.5 is about 701.96 cents, shown as 7 semitones and 2 cents; 0.333 rounds to 33
    // %.
    EXPECT_EQ(Shown(player), "Speed 33 %  \u00b7  Key +7 st +2 ct");
    EXPECT_EQ(player.SpeedSlider()->value(), 33);
    EXPECT_EQ(player.CentsBox()->value(), 2);
    // Writing the rounded key back would give 702 cents, about 1.50004, and fail here.
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.5f);  // showing it changes nothing
    // A step from a typed ratio starts at its nearest percentage.
    QTest::keyClick(&player, Qt::Key_BracketRight);
    // The step runs 33 + 5 = 38, not 0.333 + 0.05 = 0.383.
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.38f);
    EXPECT_TRUE(w.messages.empty());
}

// Chooses the method from the selector, the menu and the M key while playing, and checks after
// each choice that the menu, the settings, the playback chain and the selector agree.
TEST(PlayerControls, TheMethodSelectorIsActionsMethodMenu) {
    using veltrano::engine::ConversionMethod;
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 44100}));
    PlayerWindow& player = OpenPlayer(w);
    QComboBox* method = player.MethodBox();
    // The cases below select indexes 0 to 2, so the test ends here if the count differs.
    ASSERT_EQ(method->count(), 3);
    EXPECT_EQ(method->currentText(), "Classic");
    w.Enter(PitchField(f), "1.2");
    player.Play();
    // QComboBox emits activated only when a user chooses an item, not on setCurrentIndex, so the
    // signal is sent by hand to stand for a user's choice.
    const auto select = [method](int index) {
        method->setCurrentIndex(index);
        emit method->activated(index);
    };
    const auto key = [&player] { QTest::keyClick(&player, Qt::Key_M); };
    // The cases run in order and build on each other. Keep Formants is turned on in the second;
    // Smooth and Classic play without formants kept, yet the choice survives them, so each later
    // return to Studio has it on again.
    const struct {
        const char* how;
        std::function<void()> choose;
        TMenuItem* item;
        ConversionMethod chosen;
        const char* shown;
        bool formants;  // what the player's chain keeps
    } cases[] = {
        {"selector: Studio", [&] { select(2); }, StudioItem(f), ConversionMethod::kStudio, "Studio", false},
        {"menu: Keep Formants", [&] { KeepFormantsItem(f)->Action()->trigger(); }, StudioItem(f),
         ConversionMethod::kStudio, "Studio", true},
        {"menu: Smooth", [&] { SmoothItem(f)->Action()->trigger(); }, SmoothItem(f), ConversionMethod::kSmooth, "Smooth",
         false},
        {"M: the next", key, StudioItem(f), ConversionMethod::kStudio, "Studio", true},
        {"M: round to the first", key, ClassicItem(f), ConversionMethod::kClassic, "Classic", false},
        {"menu: Studio", [&] { StudioItem(f)->Action()->trigger(); }, StudioItem(f), ConversionMethod::kStudio, "Studio",
         true},
        {"selector: Smooth", [&] { select(1); }, SmoothItem(f), ConversionMethod::kSmooth, "Smooth", false},
        {"selector: Classic", [&] { select(0); }, ClassicItem(f), ConversionMethod::kClassic, "Classic", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.choose();
        EXPECT_TRUE(c.item->Action()->isChecked());
        EXPECT_EQ(f.workspace.conversion.method, c.chosen);
        EXPECT_EQ(player.Playback().Settings().chain.method, c.chosen);
        EXPECT_EQ(player.Playback().Settings().chain.keepFormants, c.formants);
        EXPECT_EQ(method->currentText(), c.shown);
        // Changing the method must not interrupt the sound started before the loop.
        EXPECT_TRUE(player.Playing());
    }
    EXPECT_TRUE(w.messages.empty());
    // While the Action menu cannot be used, neither can the selector nor M.
    f.Action1->SetEnabled(false);
    EXPECT_FALSE(method->isEnabled());
    key();
    // The last case left Classic chosen, so an M that still worked would have moved off it.
    EXPECT_EQ(f.workspace.conversion.method, ConversionMethod::kClassic);
    f.Action1->SetEnabled(true);
    EXPECT_TRUE(method->isEnabled());
}

TEST(PlayerControls, HelpListsTheKeysOfBothWindows) {
    WindowFixture w;
    w.form->KeyboardShortcuts1->Action()->trigger();
    // Must hold before messages[0] is read.
    ASSERT_EQ(w.messages.size(), 1u);
    const std::string& text = w.messages[0];
    // Each entry is a piece of the text, with a tab between key and description. Searching for
    // pieces leaves the order and the other lines free to change.
    for (const char* line : {"Ctrl+O\topen", "Ctrl+P\tthe practice player", "Space\tplay / pause", "L\tloop",
                             "M\tmethod: Classic, Smooth, Studio",
                             "Home\t", "[  ]\tspeed", "\u2212  =\tkey", "1\u20139\trecall saved sections"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

namespace {

// A point in the view at the given frame, rounded to the nearest pixel and 30 pixels below the
// ruler, so that presses land beneath it.
QPoint LanePoint(WaveformView* view, uint32_t frame) {
    return QPoint(static_cast<int>(std::lround(view->XOf(frame))), view->RulerHeight() + 30);
}

// Moves by way of the midpoint, so the view sees movement before the final position. Each point is
// worked out from the view's scale at that moment.
void Drag(WaveformView* view, uint32_t from, uint32_t to) {
    QTest::mousePress(view, Qt::LeftButton, {}, LanePoint(view, from));
    QTest::mouseMove(view, LanePoint(view, (from + to) / 2));
    QTest::mouseMove(view, LanePoint(view, to));
    QTest::mouseRelease(view, Qt::LeftButton, {}, LanePoint(view, to));
}

}  // namespace

// The sound lasts two seconds, 88200 frames, and the range 0.5 to 1.5 s covers frames 22050 to
// 66150. Later steps start from the range and zoom the earlier ones left.
TEST(PlayerControls, EdgesDragZoomAndArrowsNudgeTheRange) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tone.aiff", {.frames = 2 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    WaveformView* view = player.View();
    w.Enter(FromField(f), "0.5");
    w.Enter(ToField(f), "1.5");
    EXPECT_EQ(player.SelectionLabel()->text().toStdString(), "Selection 0:01.00");
    // The pointer tells an edge. On a screen too small for both windows side by side the
    // player lies over the main window; the pointer must meet the player.
    f.hide();
    QTest::mouseMove(view, LanePoint(view, 22050));
    EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);
    // Frame 44100 is the middle of the selection, far from both edges.
    QTest::mouseMove(view, LanePoint(view, 44100));
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    // Dragging the first edge moves it alone; dragging the end past it swaps the roles.
    Drag(view, 22050, 30870);
    // Frame 30870 is 0.70 s at 44100 Hz.
    EXPECT_EQ(FromField(f)->Text(), "0.70");
    EXPECT_EQ(ToField(f)->Text(), "1.50");
    // The end goes to 17640, or 0.40 s, before the start at 0.70 s; the old start then becomes the
    // end.
    Drag(view, 66150, 17640);
    EXPECT_EQ(FromField(f)->Text(), "0.40");
    EXPECT_EQ(ToField(f)->Text(), "0.70");
    EXPECT_EQ(player.SelectionLabel()->text().toStdString(), "Selection 0:00.30");
    // Z shows the selection with a little room either side.
    QTest::keyClick(&player, Qt::Key_Z);
    const double shown = view->FramesPerPixel() * view->width();
    // The selection is 0.30 s, 13230 frames. With 5 % of that on each side, 1.1 times as many are
    // shown, beginning 661.5 frames before 17640. Two pixels of tolerance cover rounding to the
    // view's scale.
    EXPECT_NEAR(shown, 13230 * 1.1, 2 * view->FramesPerPixel());
    EXPECT_NEAR(view->FirstShown(), 17640 - 13230 * 0.05, 2 * view->FramesPerPixel());
    QTest::keyClick(&player, Qt::Key_Equal, Qt::ControlModifier);
    // One zoom in halves the number of frames shown.
    EXPECT_NEAR(view->FramesPerPixel() * view->width(), shown / 2, 2 * view->FramesPerPixel());
    QTest::keyClick(&player, Qt::Key_0, Qt::ControlModifier);
    // Ctrl+0 brings the whole sound back into view.
    EXPECT_NEAR(view->FramesPerPixel() * view->width(), 2 * 44100, view->FramesPerPixel());
    // The arrows nudge the start, with Shift the end, by a hundredth of a second.
    QTest::keyClick(&player, Qt::Key_Right);
    EXPECT_EQ(FromField(f)->Text(), "0.41");
    QTest::keyClick(&player, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(ToField(f)->Text(), "0.71");
    QTest::keyClick(&player, Qt::Key_Left);
    QTest::keyClick(&player, Qt::Key_Left);
    EXPECT_EQ(FromField(f)->Text(), "0.39");
    // A hundredth of a second is 441 frames, so 0.39 s is exactly 39 * 441 = 17199.
    EXPECT_EQ(f.workspace.rangeStart, 17199u);
    // The volume keys move the device's volume alone.
    QTest::keyClick(&player, Qt::Key_Down);
    EXPECT_EQ(player.VolumeSlider()->value(), 90);
    // The slider counts in percent and the playback takes a fraction, so 90 becomes 0.9.
    EXPECT_FLOAT_EQ(player.Playback().Volume(), 0.9f);
    EXPECT_TRUE(w.messages.empty());
}
