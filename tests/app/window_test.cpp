// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven as a user drives it: start-up state, the parameter
// fields and buttons, Open, the about box, the menu and its shortcuts.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>

#include "window_fixture.h"

namespace {

// Ten seconds of a 44,100 Hz stereo file, opened.
struct OpenedWindow : WindowFixture {
    // Only 16 frames get sample data, yet the header declares the full count and the tests rely on
    // that count, as in a rangeEnd of 441000. The path is kept because later checks compare the
    // shown name, the player's calls and the open descriptors with it.
    explicit OpenedWindow(uint32_t frames = 441000, int32_t rate = 44100) {
        path = WriteAiff("ten.aiff", {.frames = frames, .rate = rate, .writtenFrames = 16});
        Open(path);
    }
    std::string path;
};

// The events go straight to the button, and Qt drops mouse events for a disabled widget, so a
// click on a disabled button has no effect rather than failing the test.
void Click(TButton* button, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(button, Qt::LeftButton);
}

// How many of this process's open descriptors refer to path.
int OpenDescriptors(const std::string& path) {
    // The links under /proc/self/fd hold resolved absolute paths, so the target has to be resolved
    // in the same way before comparing. canonical() throws if the file does not exist, so path
    // must name an existing file.
    const auto target = std::filesystem::canonical(path);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between listing and reading, the iterator's own included. The
        // error_code form turns that into a skipped entry instead of an exception. Sockets and
        // pipes give link texts that are not file paths, so they never match.
        std::error_code error;
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link == target) ++count;
    }
    return count;
}

std::string Caption(QLabel* label) { return label->text().toStdString(); }

}  // namespace

// ---- start-up ------------------------------------------------------------------------

TEST(Window, StartsWithDefaultsAndTheCommandsThatNeedAFileDisabled) {
    // Nothing is opened here: the checks cover the held values first, then the texts that show
    // them, then which commands are available. The defaults have to agree in three places: the
    // conversion settings, the default... values that sit beside them, and the field texts.
    WindowFixture w;
    TForm1& f = *w.form;
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.0f);
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.0f);
    EXPECT_EQ(f.workspace.conversion.pitchSegmentMs, 200);
    EXPECT_EQ(f.workspace.conversion.speedSegmentMs, 150);
    EXPECT_EQ(f.workspace.previewSeconds, 5);
    EXPECT_EQ(f.workspace.defaultPitchSegmentMs, 200);
    EXPECT_EQ(f.workspace.defaultSpeedSegmentMs, 150);
    EXPECT_EQ(f.workspace.defaultPreviewSeconds, 5);
    // The flag is already 1 before a file has been opened, so finding 1 later does not prove that
    // Open set it. The tests that care clear it to 0 first.
    EXPECT_EQ(f.workspace.fileChanged, 1);
    EXPECT_FALSE(f.workspace.preview.sourceLoaded);
    // A rate of 0 marks a sound that holds nothing yet; the source, the result and the stage
    // between them all start that way.
    EXPECT_EQ(f.workspace.sourceSound.rate, 0);
    EXPECT_EQ(f.workspace.resultSound.rate, 0);
    EXPECT_EQ(f.workspace.stageSound.rate, 0);

    EXPECT_EQ(FileNameField(f)->Text(), "");
    EXPECT_EQ(PitchField(f)->Text(), "1.00");
    EXPECT_EQ(FromField(f)->Text(), "");
    EXPECT_EQ(ToField(f)->Text(), "");
    EXPECT_EQ(SpeedField(f)->Text(), "1.00");
    EXPECT_EQ(PitchSegmentField(f)->Text(), "200");
    EXPECT_EQ(SpeedSegmentField(f)->Text(), "150");
    EXPECT_EQ(PreviewLengthField(f)->Text(), "5");
    for (QLabel* value : {f.Label4, f.Label6, f.Label7, f.Label9, f.Label11})
        EXPECT_EQ(Caption(value), "_______________");

    // Save waits for a finished conversion, not merely for an open file: it is still unusable
    // right after Open and becomes usable once a conversion is done.
    EXPECT_FALSE(SaveItem(f)->Usable());
    EXPECT_FALSE(f.PageControl1->isEnabled());
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
    EXPECT_FALSE(TestButton(f)->isEnabled());
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
    EXPECT_FALSE(ConvertButton(f)->isEnabled());  // nothing to convert until a file is open
    EXPECT_FALSE(ConvertItem(f)->Usable());
    EXPECT_TRUE(OpenItem(f)->Usable());
    // The timer has its interval of 1000 from the start but does not run; the interval and the
    // running state are checked apart.
    EXPECT_FALSE(PreviewTimer(f)->Enabled());
    EXPECT_EQ(PreviewTimer(f)->Interval(), 1000);
    EXPECT_EQ(Progress(f)->value(), 0);
    EXPECT_EQ(StatusLine(f)->SimpleText(), "");
    EXPECT_TRUE(FilePlayer(f)->isVisible());
    EXPECT_FALSE(PreviewPlayer(f)->isVisible());
    EXPECT_FALSE(FilePlayer(f)->PlayButton()->isEnabled());  // no file yet
    EXPECT_FALSE(w.about->isVisible());
    EXPECT_TRUE(w.messages.empty());

    EXPECT_EQ(f.windowTitle().toStdString(), "Veltrano");
    EXPECT_EQ(f.centralWidget()->size(), QSize(282, 360));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());  // not resizable
    EXPECT_EQ(f.Label4->font().family().toStdString(), "Liberation Serif");
    EXPECT_EQ(f.Label13->font().family().toStdString(), "Liberation Serif");
    EXPECT_EQ(f.Label3->font().pixelSize(), 12);
}

// Sharp and Faster stand on a page of PageControl1, and Qt treats the children of a disabled
// widget as disabled too, so they need no switch of their own. Test lies outside the pages and is
// disabled by itself.
TEST(Window, ControlsBeforeTheFirstOpenDoNothing) {
    WindowFixture w;
    TForm1& f = *w.form;
    Click(SharpButton(f));
    Click(FasterButton(f));
    Click(TestButton(f));
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);  // Save is disabled
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.0f);
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.0f);
    EXPECT_FALSE(PreviewTimer(f)->Enabled());
    EXPECT_TRUE(w.dialogsRun.empty());
    EXPECT_EQ(StatusLine(f)->SimpleText(), "");
}

// ---- pitch and speed factors --------------------------------------------------

TEST(Window, FactorButtonsStepInFloatWithExtendedProducts) {
    // A row gives the button, the number of presses, and both factors with both texts, so that a
    // pitch button that disturbed the speed, or the reverse, would fail as well.
    struct Case {
        const char* name;
        std::function<TButton*(TForm1&)> button;
        int presses;
        float pitch, speed;
        const char* pitchText;
        const char* speedText;
    };
    // The floats are compared exactly, so they pin down the rounding at each press. Twelve sharps
    // end two float steps above 2, while twelve flats land exactly on 0.5. Ten presses of minus
    // leave about -7.3e-08 instead of 0, which is shown as "-0.00", and an eleventh goes on to
    // -0.1: the button does not stop at zero.
    const Case cases[] = {
        {"one sharp", [](TForm1& f) { return SharpButton(f); }, 1, 1.05946314334869384765625f, 1, "1.06", "1.00"},
        {"twelve sharps", [](TForm1& f) { return SharpButton(f); }, 12, 2.000000476837158f, 1, "2.00", "1.00"},
        {"twelve flats", [](TForm1& f) { return FlatButton(f); }, 12, 0.5f, 1, "0.50", "1.00"},
        {"one plus", [](TForm1& f) { return FasterButton(f); }, 1, 1, 1.10000002384185791015625f, "1.00", "1.10"},
        {"ten minus", [](TForm1& f) { return SlowerButton(f); }, 10, 1, -7.301569127093899e-08f, "1.00", "-0.00"},
        {"eleven minus", [](TForm1& f) { return SlowerButton(f); }, 11, 1, -0.10000007599592209f, "1.00", "-0.10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per row starts both factors at 1 again; in a shared window the presses of
        // one row would carry over into the next.
        OpenedWindow w;
        TForm1& f = *w.form;
        Click(c.button(f), c.presses);
        EXPECT_EQ(f.workspace.conversion.pitchFactor, c.pitch);
        EXPECT_EQ(f.workspace.conversion.speedFactor, c.speed);
        EXPECT_EQ(PitchField(f)->Text(), c.pitchText);
        EXPECT_EQ(SpeedField(f)->Text(), c.speedText);
    }
}

TEST(Window, SharpsAndFlatsCancelAndNaturalAndZeroReset) {
    OpenedWindow w;
    TForm1& f = *w.form;
    // The comparison after 70 float steps is exact, so a rounding error that the way down did not
    // undo would show here. A tolerance would hide it.
    Click(SharpButton(f), 35);
    Click(FlatButton(f), 35);
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.0f);
    // Three sharps move the factor off 1 first, otherwise the reset by Natural could not be told
    // from a button that does nothing. The four presses of Faster below serve the same purpose for
    // the speed.
    Click(SharpButton(f), 3);
    Click(NaturalButton(f));
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.0f);
    EXPECT_EQ(PitchField(f)->Text(), "1.00");
    Click(FasterButton(f), 4);
    Click(NormalSpeedButton(f));
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.0f);
    EXPECT_EQ(SpeedField(f)->Text(), "1.00");
}

TEST(Window, FactorFieldsTakeTheTypedValueWhenLeft) {
    OpenedWindow w;
    TForm1& f = *w.form;
    Click(SharpButton(f));
    w.Leave(PitchField(f));  // the shown 1.06 becomes the value held
    // This is the float nearest to 1.06, not the 1.0594631 the button had set: leaving the field
    // reads its rounded text even though nobody typed in it.
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.059999942779541f);
    // Enter types the text and then leaves the field. The value is taken from the typed digits
    // before the text is shortened, so 1.059463 is held while the field shows 1.06. Unlike the
    // range fields, this one does not run again on its shortened text.
    w.Enter(PitchField(f), "1.059463");
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.059463f);
    EXPECT_EQ(PitchField(f)->Text(), "1.06");
    w.Type(SpeedField(f), "0");
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.0f);  // only leaving the field applies it
    w.Leave(SpeedField(f));
    // Zero is accepted as a speed factor by the field; there is no lower limit here as there is
    // for the length fields.
    EXPECT_EQ(f.workspace.conversion.speedFactor, 0.0f);
    EXPECT_EQ(SpeedField(f)->Text(), "0.00");
}

// ---- range ---------------------------------------------------------------------------

// The range follows the typed text at once; leaving the field shows the two-decimal form and
// runs again on it.
TEST(Window, FromFieldRunsAgainOnItsOwnTwoDecimalTextWhenLeft) {
    // whileTyped is the frame held as soon as the text is in the field, and rangeStart the one
    // held after leaving it. They differ only where the two-decimal text names another frame than
    // the typed one.
    struct Case {
        const char* typed;
        uint32_t whileTyped;
        uint32_t rangeStart;
        const char* shown;
    };
    // Frames are seconds times 44100 with the fraction cut off. For 1.234 that is 54419.4, so
    // 54419; the shown 1.23 then gives 54243. For 0.53 the exact product would be 23373, but the
    // held value lies a little below it and the cut gives 23372.
    const Case cases[] = {
        {"1.5", 66150, 66150, "1.50"},
        {"1.234", 54419, 54243, "1.23"},  // not 54419 in the end: the nested run reads 1.23
        {"0.35", 15435, 15435, "0.35"},   // a double product would give 15434
        {"0.53", 23372, 23372, "0.53"},   // the extended value nearest 0.53 lies below it
        {"20", 441000, 441000, "10.00"},  // limited to rangeEnd
        {"-1", 0, 0, "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenedWindow w;
        TForm1& f = *w.form;
        w.Type(FromField(f), c.typed);
        EXPECT_EQ(f.workspace.rangeStart, c.whileTyped);
        // While typing goes on the text must stay as typed, although the range already follows it.
        // Rewriting it to two decimals at this point would change the number under the user's
        // hands.
        EXPECT_EQ(FromField(f)->Text(), c.typed);
        w.Leave(FromField(f));
        EXPECT_EQ(f.workspace.rangeStart, c.rangeStart);
        EXPECT_EQ(FromField(f)->Text(), c.shown);
        EXPECT_TRUE(w.messages.empty());
    }
}

TEST(Window, ToFieldStaysBetweenFromAndTheEndOfTheFile) {
    // The limits of To depend on where From stands, so a row sets both fields and checks both, the
    // one that should stay put included.
    struct Case {
        const char* from;  // typed first
        const char* to;
        uint32_t rangeStart, rangeEnd;
        const char* fromShown;
        const char* toShown;
    };
    // From 3 holds frame 132300. A To of 2 would be frame 88200, before the start, so To is lifted
    // to 132300 and shown as 3.00, while From is left alone. The result is an empty range, which
    // is allowed.
    const Case cases[] = {
        {"0", "5", 0, 220500, "0.00", "5.00"},
        {"0", "20", 0, 441000, "0.00", "10.00"},   // beyond the end: the whole file
        {"0", "-1", 0, 0, "0.00", "0.00"},         // negative: rangeStart
        {"3", "2", 132300, 132300, "3.00", "3.00"},  // below From: rangeStart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        OpenedWindow w;
        TForm1& f = *w.form;
        w.Enter(FromField(f), c.from);
        w.Enter(ToField(f), c.to);
        EXPECT_EQ(f.workspace.rangeStart, c.rangeStart);
        EXPECT_EQ(f.workspace.rangeEnd, c.rangeEnd);
        EXPECT_EQ(FromField(f)->Text(), c.fromShown);
        EXPECT_EQ(ToField(f)->Text(), c.toShown);
    }

    OpenedWindow w;  // From beyond To meets it
    TForm1& f = *w.form;
    // To has to be set first. With From at 5 already, a To of 2 would be lifted to 5 and the case
    // would test the other limit. In this order From asks for frame 220500, is held at 88200 and
    // shows 2.00.
    w.Enter(ToField(f), "2");
    w.Enter(FromField(f), "5");
    EXPECT_EQ(f.workspace.rangeStart, 88200u);
    EXPECT_EQ(f.workspace.rangeEnd, 88200u);
    EXPECT_EQ(FromField(f)->Text(), "2.00");
}

// An emptied field is on its way to a number: no complaint until it is left as it is.
TEST(Window, EmptiedFromFieldComplainsOnlyWhenLeftAndTheNextNumberApplies) {
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Type(FromField(f), "2");
    w.Type(FromField(f), "");
    EXPECT_TRUE(w.messages.empty());
    // The empty text leaves frame 88200 from the typed 2 in force; it is not read as zero.
    EXPECT_EQ(f.workspace.rangeStart, 88200u);
    w.Leave(FromField(f));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find("''"), std::string::npos) << w.messages[0];
    EXPECT_EQ(f.workspace.rangeStart, 88200u);
    EXPECT_EQ(FromField(f)->Text(), "2.00");  // the value kept, in place of the refused text
    // The first number after the refusal applies at once again, as before it. The message count at
    // the end is still 1, so neither typing this number nor leaving the field complains.
    w.Type(FromField(f), "1");
    EXPECT_EQ(f.workspace.rangeStart, 44100u);
    EXPECT_EQ(FromField(f)->Text(), "1");
    w.Leave(FromField(f));
    EXPECT_EQ(FromField(f)->Text(), "1.00");
    EXPECT_EQ(w.messages.size(), 1u);
}

// ---- whole-number fields and Default --------------------------------------------

TEST(Window, LengthFieldsAreLimitedSilently) {
    // A row pairs a field with a reader for the number behind it, so the shown text and the held
    // value are checked against each other after the limit has been applied.
    struct Case {
        std::function<TEdit*(TForm1&)> edit;
        std::function<int32_t(TForm1&)> value;
        const char* typed;
        int32_t held;
        const char* shown;
    };
    auto edit6 = [](TForm1& f) { return PitchSegmentField(f); };
    auto pitchMs = [](TForm1& f) { return f.workspace.conversion.pitchSegmentMs; };
    auto edit7 = [](TForm1& f) { return SpeedSegmentField(f); };
    auto speedMs = [](TForm1& f) { return f.workspace.conversion.speedSegmentMs; };
    auto edit8 = [](TForm1& f) { return PreviewLengthField(f); };
    auto preview = [](TForm1& f) { return f.workspace.previewSeconds; };
    // Both segment lengths are kept within 1 to 10000 and the preview length within 1 to 60. The
    // row with 10001 tests the step just past the upper limit, and the plain values show that
    // numbers inside the limits pass unchanged.
    const Case cases[] = {
        {edit6, pitchMs, "0", 1, "1"},
        {edit6, pitchMs, "-5", 1, "1"},
        {edit6, pitchMs, "20000", 10000, "10000"},
        {edit6, pitchMs, "120", 120, "120"},
        {edit7, speedMs, "10001", 10000, "10000"},
        {edit7, speedMs, "75", 75, "75"},
        {edit8, preview, "100", 60, "60"},
        {edit8, preview, "0", 1, "1"},
        {edit8, preview, "12", 12, "12"},
    };
    // One window serves all the rows, which works because a row enters its own text and looks only
    // at the field it has just set.
    OpenedWindow w;
    TForm1& f = *w.form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w.Enter(c.edit(f), c.typed);
        EXPECT_EQ(c.value(f), c.held);
        EXPECT_EQ(c.edit(f)->Text(), c.shown);
    }
    // A number outside the limits is corrected without a message; only a text that cannot be read
    // as a whole number brings one.
    EXPECT_TRUE(w.messages.empty());
}

TEST(Window, DefaultRestoresTheLengthsButNotFactorsOrRange) {
    OpenedWindow w;
    TForm1& f = *w.form;
    // All three lengths are moved off their defaults, and the factors and the range start off
    // theirs, so that both what Default restores and what it must leave alone can be seen.
    w.Enter(PitchSegmentField(f), "300");
    w.Enter(SpeedSegmentField(f), "40");
    w.Enter(PreviewLengthField(f), "9");
    Click(SharpButton(f));
    Click(FasterButton(f));
    // The typed 1 applies at once, so Type is enough. Should the click below make the field lose
    // focus, its text 1.00 still names frame 44100, and the last check holds either way.
    w.Type(FromField(f), "1");
    Click(DefaultButton(f));
    EXPECT_EQ(f.workspace.conversion.pitchSegmentMs, 200);
    EXPECT_EQ(f.workspace.conversion.speedSegmentMs, 150);
    EXPECT_EQ(f.workspace.previewSeconds, 5);
    EXPECT_EQ(PitchSegmentField(f)->Text(), "200");
    EXPECT_EQ(SpeedSegmentField(f)->Text(), "150");
    EXPECT_EQ(PreviewLengthField(f)->Text(), "5");
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.05946314334869384765625f);
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.10000002384185791015625f);
    EXPECT_EQ(f.workspace.rangeStart, 44100u);
}

// A rejected text stays in its field, the value stays, the message quotes the
// text, and the window goes on working.
TEST(Window, TextThatIsNotANumberIsShownAndChangesNothing) {
    // The rows use a text that is wrong for the field in question: "1.5" is refused by a
    // whole-number field, "1,5" by a factor field because the comma is not a decimal sign, and the
    // empty text is quoted as ''.
    struct Case {
        std::function<TEdit*(TForm1&)> edit;
        const char* typed;
    };
    const Case cases[] = {
        {[](TForm1& f) { return PitchField(f); }, "abc"},
        {[](TForm1& f) { return SpeedField(f); }, "1,5"},
        {[](TForm1& f) { return FromField(f); }, "x"},
        {[](TForm1& f) { return ToField(f); }, "1..2"},
        {[](TForm1& f) { return PitchSegmentField(f); }, "abc"},
        {[](TForm1& f) { return SpeedSegmentField(f); }, "1.5"},
        {[](TForm1& f) { return PreviewLengthField(f); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenedWindow w;
        TForm1& f = *w.form;
        // make_tuple copies the seven values, so this is a snapshot from before the refused entry.
        // Comparing them all shows that the refusal also left the values behind the other fields
        // alone.
        const auto state = std::make_tuple(f.workspace.conversion.pitchFactor, f.workspace.conversion.speedFactor, f.workspace.rangeStart, f.workspace.rangeEnd,
                                           f.workspace.conversion.pitchSegmentMs, f.workspace.conversion.speedSegmentMs, f.workspace.previewSeconds);
        const std::string kept = c.edit(f)->Text();
        w.Enter(c.edit(f), c.typed);
        EXPECT_EQ(c.edit(f)->Text(), kept);  // the refused text gives way to the value kept
        EXPECT_EQ(state, std::make_tuple(f.workspace.conversion.pitchFactor, f.workspace.conversion.speedFactor, f.workspace.rangeStart, f.workspace.rangeEnd,
                                         f.workspace.conversion.pitchSegmentMs, f.workspace.conversion.speedSegmentMs, f.workspace.previewSeconds));
        // The number of messages is left open; only the last one has to quote the text. The ASSERT
        // is needed because back() on an empty vector is undefined.
        ASSERT_FALSE(w.messages.empty());
        EXPECT_NE(w.messages.back().find(std::string("'") + c.typed + "'"), std::string::npos)
            << w.messages.back();
        // One sharp from the kept factor of 1 gives 1.06. In the pitch row this also shows that
        // the refused text left no broken factor behind.
        Click(SharpButton(f));  // the window goes on
        EXPECT_EQ(PitchField(f)->Text(), "1.06");
    }
}

// ---- Open ----------------------------------------------------------------------------

TEST(Window, OpenShowsTheFileAndSelectsItWhole) {
    WindowFixture w;
    TForm1& f = *w.form;
    // Cleared so that the 1 expected below can only come from Open.
    f.workspace.fileChanged = 0;
    // 10,000,000 frames at 44100 Hz last 226.757 seconds, shown as 226.76, or 3 minutes and 46.76
    // seconds.
    const std::string path = w.WriteAiff("a.aiff", {.frames = 10000000, .writtenFrames = 4});
    w.Open(path);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(w.dialogsRun, std::vector<std::string>{"OpenDialog1"});
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Opened " + path);
    EXPECT_EQ(FileNameField(f)->Text(), path);
    EXPECT_TRUE(ConvertButton(f)->isEnabled());
    EXPECT_TRUE(ConvertItem(f)->Usable());
    EXPECT_EQ(Caption(f.Label4), "2 ch");
    EXPECT_EQ(Caption(f.Label6), "10000000");
    EXPECT_EQ(Caption(f.Label7), "16 bit");
    EXPECT_EQ(Caption(f.Label9), "44100 Hz");
    EXPECT_EQ(Caption(f.Label11), "03m46.76sec (226.76sec)");
    EXPECT_EQ(FromField(f)->Text(), "0.00");
    EXPECT_EQ(ToField(f)->Text(), "226.76");
    EXPECT_EQ(f.workspace.rangeStart, 0u);
    EXPECT_EQ(f.workspace.rangeEnd, 10000000u);  // 226.76 s is 10000116 frames, limited to the file
    EXPECT_EQ(f.workspace.openedRate(), 44100);
    EXPECT_TRUE(f.PageControl1->isEnabled());
    EXPECT_TRUE(TestButton(f)->isEnabled());
    // Opening a file gives nothing to save; Convert becomes available here, Save only after a
    // conversion.
    EXPECT_FALSE(SaveItem(f)->Usable());
    EXPECT_EQ(f.workspace.fileChanged, 1);
    EXPECT_EQ(w.Player1().calls, std::vector<std::string>{"Open " + path});
    EXPECT_EQ(FilePlayer(f)->FileName, path);
    EXPECT_TRUE(FilePlayer(f)->PlayButton()->isEnabled());
    // Open hands the file to the first player alone; the second one must not have been called.
    EXPECT_TRUE(w.Player2().calls.empty());
}

TEST(Window, FileInformationTexts) {
    struct Case {
        uint32_t frames;
        int32_t rate;
        uint16_t channels;
        int16_t bits;
        const char* rateText;
        const char* playTime;
        const char* to;
    };
    // The hours part appears only from one hour on: 3600 seconds read 01h00m00.00sec, but 12
    // seconds 00m12.00sec. 200,000,000 frames are 4535.147 seconds, which is 1 hour, 15 minutes
    // and 35.15 seconds. The row of 1000 frames, 0.0227 seconds, checks the rounding of a very
    // short file.
    const Case cases[] = {
        {200000000, 44100, 2, 16, "44100 Hz", "01h15m35.15sec (4535.15sec)", "4535.15"},
        {158760000, 44100, 2, 16, "44100 Hz", "01h00m00.00sec (3600.00sec)", "3600.00"},
        // Mono: no AIFF file holds ten hours of stereo at this rate.
        {1587600000, 44100, 1, 16, "44100 Hz", "10h00m00.00sec (36000.00sec)", "36000.00"},
        {529200, 44100, 2, 16, "44100 Hz", "00m12.00sec (12.00sec)", "12.00"},
        {1000, 44100, 2, 16, "44100 Hz", "00m00.02sec (0.02sec)", "0.02"},
        {441000, 22050, 3, 16, "22050 Hz", "00m20.00sec (20.00sec)", "20.00"},
        {44100, 44100, 1, 24, "44100 Hz", "00m01.00sec (1.00sec)", "1.00"},  // read through libsndfile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playTime);
        WindowFixture w;
        TForm1& f = *w.form;
        w.Open(w.WriteAiff("f.aiff", {.frames = c.frames, .rate = c.rate, .channels = c.channels,
                                      .sampleSize = c.bits, .writtenFrames = 2}));
        ASSERT_TRUE(w.messages.empty());
        EXPECT_EQ(Caption(f.Label4), std::to_string(c.channels) + " ch");
        EXPECT_EQ(Caption(f.Label6), std::to_string(c.frames));
        // A 16-bit file shows just its sample size; another size also names the format and the
        // conversion to 16 bit.
        EXPECT_EQ(Caption(f.Label7), c.bits == 16 ? "16 bit" : "AIFF, " + std::to_string(c.bits) + " bit → 16 bit");
        EXPECT_EQ(Caption(f.Label9), c.rateText);
        EXPECT_EQ(Caption(f.Label11), c.playTime);
        EXPECT_EQ(ToField(f)->Text(), c.to);
    }
}

// The To field shows two decimals; its nested run can cut the range short.
TEST(Window, OpenSetsTheRangeEndThroughTheToField) {
    {
        // 441176 frames are 10.004 seconds. The field shows 10.00, and its own run on that text
        // gives 441000, so the last 176 frames fall outside the range after the first opening.
        WindowFixture w;
        TForm1& f = *w.form;
        const std::string path = w.WriteAiff("a.aiff", {.frames = 441176, .writtenFrames = 2});
        w.Open(path);
        EXPECT_EQ(ToField(f)->Text(), "10.00");
        EXPECT_EQ(f.workspace.rangeEnd, 441000u);  // the field held another text
        w.Type(FromField(f), "3");
        w.Open(path);  // the same file again
        EXPECT_EQ(f.workspace.rangeStart, 0u);
        EXPECT_EQ(FromField(f)->Text(), "0.00");
        EXPECT_EQ(f.workspace.rangeEnd, 441176u);  // To held 10.00 already: no handler ran
    }
    {
        // Here rounding goes the other way: 441400 frames are 10.009 seconds, shown as 10.01,
        // which would be past the end of the file. The limit keeps the whole file selected.
        WindowFixture w;
        TForm1& f = *w.form;
        w.Open(w.WriteAiff("b.aiff", {.frames = 441400, .writtenFrames = 2}));
        EXPECT_EQ(ToField(f)->Text(), "10.01");
        EXPECT_EQ(f.workspace.rangeEnd, 441400u);  // 441441, limited to the file
    }
}

// The message box names the file on its first line and the reason on the next.
TEST(Window, OpenRefusesWhatItCannotUseAndKeepsThePreviousFile) {
    // make is run with the window of its own row, because the file has to be written into that
    // window's folder and the expected message contains its full path.
    struct Case {
        const char* name;
        std::function<std::string(WindowFixture&)> make;
        std::string reason;
    };
    const std::string notSound = "not an AIFF file, nor one of the formats libsndfile and FFmpeg recognise";
    const std::string noCommon = "the file has no COMM chunk before its sound data";
    const std::string channels = "only files of 1 to 6 channels can be opened";
    const Case cases[] = {
        {"missing", [](WindowFixture& w) { return (w.dir / "missing.aiff").string(); },
         "the file cannot be opened for reading: No such file or directory"},
        {"not FORM", [](WindowFixture& w) { return w.WriteBytes("text.aiff", "RIFF....WAVEfmt "); },
         "libsndfile cannot read it: Error in WAV file. No 'data' chunk marker."},
        {"empty", [](WindowFixture& w) { return w.WriteBytes("empty.aiff", ""); }, notSound},
        {"no COMM", [](WindowFixture& w) { return w.WriteAiff("nc.aiff", {.common = false}); }, noCommon},
        {"no channels", [](WindowFixture& w) { return w.WriteAiff("c0.aiff", {.channels = 0}); }, channels},
        {"seven channels", [](WindowFixture& w) { return w.WriteAiff("c7.aiff", {.channels = 7}); },
         channels + "; this one has 7"},
        {"rate 0", [](WindowFixture& w) { return w.WriteAiff("r0.aiff", {.rate = 0}); },
         "the sample rate is not a positive number of hertz"},
        {"rate above the highest", [](WindowFixture& w) { return w.WriteAiff("fast.aiff", {.rate = 800000}); },
         "its sample rate, 800000 Hz, is above the 768000 Hz this program converts"},
        {"compressed", [](WindowFixture& w) { return w.WriteAiff("u.aifc", {.compression = "XXXX"}); },
         "compressed AIFF-C ('XXXX') is not supported"},
        {"folder",
         [](WindowFixture& w) {
             // The name ends like a sound file's, so the refusal has to come from what the path is
             // and not from its extension.
             std::filesystem::create_directory(w.dir / "folder.aiff");
             return (w.dir / "folder.aiff").string();
         },
         "it is a folder, not a file"},
        // Nobody ever writes to it: Open must come back at once.
        {"pipe",
         [](WindowFixture& w) {
             // Opening a pipe for reading normally blocks until something opens it for writing,
             // and here nothing does. If Open did that, the test would hang instead of failing.
             const auto pipe = w.dir / "pipe.aiff";
             // EXPECT and not ASSERT: a failed ASSERT does a plain return, which does not compile
             // in a lambda that returns a string.
             EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
             return pipe.string();
         },
         "it is not a regular file (a pipe, socket or device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedWindow w;
        TForm1& f = *w.form;
        // With From at 2 the range start is 88200, not the 0 a successful Open would set, so a
        // refusal that reset the range halfway would be noticed below.
        w.Type(FromField(f), "2");
        f.workspace.fileChanged = 0;
        const std::string bad = c.make(w);
        // The successful opening in the constructor has already written to the status line;
        // without clearing, its texts would stand before the two expected here.
        w.statusHistory.clear();
        w.Open(bad);
        EXPECT_EQ(w.messages, std::vector<std::string>{"AIFF Open Error: " + bad + "\n" + c.reason});
        // What was tried, then which file is still open.
        EXPECT_EQ(w.statusHistory, (std::vector<std::string>{"Loading: " + bad + "...\n",
                                                             "Open failed; still open: " + w.path}));
        EXPECT_EQ(FileNameField(f)->Text(), w.path);
        EXPECT_EQ(f.workspace.openedFile.DeclaredFrames(), 441000u);
        EXPECT_EQ(f.workspace.openedRate(), 44100);
        EXPECT_EQ(Caption(f.Label11), "00m10.00sec (10.00sec)");
        EXPECT_EQ(f.workspace.rangeStart, 88200u);
        EXPECT_EQ(f.workspace.rangeEnd, 441000u);
        EXPECT_EQ(f.workspace.fileChanged, 0);
        EXPECT_EQ(w.Player1().path, w.path);
        // Exactly 1 rules out two mistakes: closing the old stream before the new file was
        // accepted, and opening the old file a second time to restore it.
        EXPECT_EQ(OpenDescriptors(w.path), 1);  // its stream stays open
    }
}

// Label6 keeps what the header claims, the status line says what the file holds, and the
// range and the To field keep to the frames that are there.
TEST(Window, OpenOfAFileHoldingFewerFramesThanItsHeaderClaims) {
    // frames is what the header claims and held what the file really contains. rangeEnd can be
    // lower than held, because it comes from the two-decimal text.
    struct Case {
        uint32_t frames, held;
        const char* to;
        uint32_t rangeEnd;  // from the To field's own run on its two-decimal text
    };
    // 12000 frames are 0.272 seconds, shown as 0.27, and 0.27 times 44100 is 11907. Five frames
    // are shown as 0.00, so their range ends at 0 although the file is not empty.
    const Case cases[] = {
        {40000, 12000, "0.27", 11907},
        {2100000000, 0, "0.00", 0},  // headers only
        {3000000000u, 5, "0.00", 0},  // unsigned past 2^31
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        WindowFixture w;
        TForm1& f = *w.form;
        w.Open(w.WriteAiff("lying.aiff", {.frames = c.frames, .storedFrames = c.held}));
        // A file shorter than its header claims is opened without a message box; the status line
        // alone tells of it.
        EXPECT_TRUE(w.messages.empty());
        EXPECT_EQ(Caption(f.Label6), std::to_string(c.frames));
        EXPECT_EQ(StatusLine(f)->SimpleText(),
                  "File holds " + std::to_string(c.held) + " of " + std::to_string(c.frames) + " frames");
        EXPECT_EQ(f.workspace.openedFile.HeldFrames(), c.held);
        EXPECT_EQ(ToField(f)->Text(), c.to);
        EXPECT_EQ(f.workspace.rangeEnd, c.rangeEnd);
        w.Enter(ToField(f), "99999");  // limited to the frames held, then run again on its text
        EXPECT_EQ(f.workspace.rangeEnd, c.rangeEnd);
        EXPECT_EQ(ToField(f)->Text(), c.to);
        // From is limited by the end of the range, not by the frames held, so 99999 seconds end at
        // 11907 in the first row and not at 12000.
        w.Type(FromField(f), "99999");
        EXPECT_EQ(f.workspace.rangeStart, c.rangeEnd);
    }
}

TEST(Window, CancelledOpenChangesNothing) {
    OpenedWindow w;
    TForm1& f = *w.form;
    // A text that Open does not write itself, so that the slightest change to the status line by a
    // cancelled dialog would show.
    StatusLine(f)->SetSimpleText("Done...");
    w.Type(FromField(f), "1");
    // No path stands for a dialog closed with Cancel. The single player call counted below is the
    // one from the constructor's opening.
    w.Open(std::nullopt);
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Done...");
    EXPECT_EQ(FileNameField(f)->Text(), w.path);
    EXPECT_EQ(f.workspace.rangeStart, 44100u);
    EXPECT_EQ(w.Player1().calls.size(), 1u);
    EXPECT_TRUE(w.messages.empty());
}

TEST(Window, NextOpenClosesThePreviousStream) {
    OpenedWindow w;
    TForm1& f = *w.form;
    ASSERT_EQ(OpenDescriptors(w.path), 1);
    // The second file has another name and rate, so the two streams can be told apart by their
    // descriptors and the first can be seen to close.
    const std::string next = w.WriteAiff("next.aiff", {.frames = 22050, .rate = 22050});
    w.Open(next);
    EXPECT_EQ(OpenDescriptors(w.path), 0);
    EXPECT_EQ(OpenDescriptors(next), 1);
    EXPECT_EQ(FileNameField(f)->Text(), next);
    // The order matters: the player lets go of the old file before it is given the new one.
    EXPECT_EQ(w.Player1().calls,
              (std::vector<std::string>{"Open " + w.path, "Close", "Open " + next}));
}

TEST(Window, PlayerThatCannotOpenTheFileLeavesItOpenedButUnflagged) {
    WindowFixture w;
    TForm1& f = *w.form;
    f.workspace.fileChanged = 0;
    // Has to be set before Open, since the player is opened in the course of that command.
    w.Player1().failOpenWith = "The driver cannot recognize the specified command parameter.";
    const std::string path = w.WriteAiff("a.aiff", {.frames = 88200});
    w.Open(path);
    // The player's own words are shown as they are, without the "AIFF Open Error" line that a
    // refused file gets: the file itself was accepted.
    EXPECT_EQ(w.messages, std::vector<std::string>{w.Player1().failOpenWith});
    EXPECT_EQ(FileNameField(f)->Text(), path);
    EXPECT_EQ(f.workspace.rangeEnd, 88200u);
    EXPECT_TRUE(f.PageControl1->isEnabled());
    // A successful opening sets this flag to 1. It stays 0 here although the fields, the range and
    // the pages are already set for the new file, so code that reads the flag cannot take it as a
    // sign that a file is open.
    EXPECT_EQ(f.workspace.fileChanged, 0);
}

TEST(Window, ClickIntoTheFileNameOpensTheDialog) {
    WindowFixture w;
    TForm1& f = *w.form;
    const std::string path = w.WriteAiff("a.aiff");
    // The answer must be waiting before the click, because the dialog is run while the click is
    // being handled.
    w.dialogAnswers.push_back(path);
    QTest::mouseClick(FileNameField(f), Qt::LeftButton);
    EXPECT_EQ(w.dialogsRun, std::vector<std::string>{"OpenDialog1"});
    EXPECT_EQ(FileNameField(f)->Text(), path);
    // Keys typed into the field neither run the dialog nor load anything: the 1000 frames are
    // still those of the file written above, and the count of dialogs stays at 1.
    QTest::keyClicks(FileNameField(f), "xyz");  // typing there changes nothing else
    EXPECT_EQ(f.workspace.openedFile.DeclaredFrames(), 1000u);
    EXPECT_EQ(w.dialogsRun.size(), 1u);
}

TEST(Window, DialogFiltersAsStored) {
    WindowFixture w;
    EXPECT_EQ(w.form->OpenDialog1->Filter(),
              "Audio files|*.aiff;*.aif;*.aifc;*.wav;*.flac;*.mp3;*.ogg;*.oga;*.opus;*.m4a|AIFF|*.aiff;*aif|all|*.*");
    EXPECT_EQ(w.form->SaveDialog1->Filter(),
              "aiff|*.aiff|WAV|*.wav|FLAC|*.flac|Ogg Vorbis|*.ogg|Opus|*.opus|MP3|*.mp3");
    // The stored form separates captions and patterns by bars and patterns by semicolons. Qt wants
    // the patterns in brackets with spaces between them and ";;" between the entries. The patterns
    // themselves are carried over unchanged.
    EXPECT_EQ(QtFilter(w.form->OpenDialog1->Filter()).toStdString(),
              "Audio files (*.aiff *.aif *.aifc *.wav *.flac *.mp3 *.ogg *.oga *.opus *.m4a);;AIFF (*.aiff *aif);;all (*.*)");
}

// ---- menu, shortcuts, about box --------------------------------------------------

TEST(Window, MenuShortcuts) {
    WindowFixture w;
    TForm1& f = *w.form;
    EXPECT_EQ(OpenItem(f)->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(SaveItem(f)->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(QuitItem(f)->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(ConvertItem(f)->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_TRUE(AboutItem(f)->Action()->shortcut().isEmpty());

    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.dialogsRun, std::vector<std::string>{"OpenDialog1"});

    // A disabled top-level item takes its items' shortcuts with it.
    FileMenu(f)->SetEnabled(false);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.dialogsRun.size(), 1u);
    // Enabled() is the item's own switch and stays true, while Usable() also takes the menu above
    // it into account. Tests that ask whether a command can be run therefore use Usable().
    EXPECT_TRUE(OpenItem(f)->Enabled());
    EXPECT_FALSE(OpenItem(f)->Usable());
    FileMenu(f)->SetEnabled(true);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.dialogsRun.size(), 2u);

    // Quit is judged by the window disappearing, which means something only if it was visible
    // before. It comes last because the steps above need the window.
    ASSERT_TRUE(f.isVisible());
    QTest::keyClick(&f, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(f.isVisible());
}

TEST(Window, ConvertAndSaveShortcutsRunTheirCommands) {
    OpenedWindow w;
    TForm1& f = *w.form;
    // The sharp gives the conversion pitch work to do. The speed factor stays 1, and the status
    // texts expected below accordingly name a pitch step but no speed step.
    Click(SharpButton(f));
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);  // nothing converted yet: Save disabled
    EXPECT_EQ(w.dialogsRun, std::vector<std::string>{"OpenDialog1"});
    w.statusHistory.clear();
    QTest::keyClick(&f, Qt::Key_D, Qt::ControlModifier);
    // The shortcut only starts the conversion; the status texts and the state of Save are settled
    // once the window is idle again.
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.statusHistory,
              (std::vector<std::string>{"Sound Data Loading...", "Converting Pitch...", "Done..."}));
    ASSERT_TRUE(SaveItem(f)->Usable());
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);  // cancelled
    EXPECT_EQ(w.dialogsRun, (std::vector<std::string>{"OpenDialog1", "SaveDialog1"}));
}

TEST(Window, AboutBoxIsModelessAndOnlyHides) {
    WindowFixture w;
    TForm1& f = *w.form;
    AboutItem(f)->Action()->trigger();
    ASSERT_TRUE(w.about->isVisible());
    EXPECT_FALSE(w.about->isModal());
    // isModal() speaks for the box alone; this also rules out another modal window having been
    // opened around it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(w.about->StaticText1->text().toStdString(), "Veltrano ");
    EXPECT_EQ(w.about->size(), QSize(384, 179));
    EXPECT_EQ(w.about->StaticText3->text().toStdString(), "Version " VELTRANO_VERSION);
    EXPECT_EQ(w.about->StaticText4->text().toStdString(), "Free software: GPL-3.0-or-later");
    // A label cuts off text wider than itself without a sign of it, so the widths are measured
    // with the font really in use, which may differ between machines.
    for (QLabel* line : {w.about->StaticText2, w.about->StaticText3, w.about->StaticText4})
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width()) << line->text().toStdString();

    // The main window works meanwhile.
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.dialogsRun.size(), 1u);

    // The main window is brought forward first, otherwise the box would still be active from its
    // opening and the check below would hold even if the menu item did nothing.
    f.activateWindow();
    f.raise();
    AboutItem(f)->Action()->trigger();  // brings the open box to the front
    EXPECT_TRUE(w.about->isVisible());
    // Activation is granted by the window system and arrives as an event later on, so it has to be
    // waited for.
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.about.get(), 1000));

    QTest::mouseClick(w.about->OKBtn, Qt::LeftButton);
    EXPECT_FALSE(w.about->isVisible());
    AboutItem(f)->Action()->trigger();
    EXPECT_TRUE(w.about->isVisible());
    w.about->close();  // the title bar's close box hides it too
    EXPECT_FALSE(w.about->isVisible());
    // Closing has only hidden the box: the global pointer still refers to the same object, which
    // is what lets About show it again.
    EXPECT_EQ(OKRightDlg1, w.about.get());
}

// Tab goes from container to container top to bottom: the file name, the player bar, the
// pages (the tab bar, then the page shown in its own order), Test, Convert, and round again;
// the hidden page and controls are passed over.
TEST(Window, TabOrderThroughTheWindow) {
    OpenedWindow w;
    TForm1& f = *w.form;
    std::vector<QWidget*> order = {FileNameField(f)};
    // Tab skips disabled widgets, and which of these buttons are enabled depends on the state of
    // the player, so the expected path is built from what is enabled now.
    for (QWidget* button : {FilePlayer(f)->PlayButton(), FilePlayer(f)->StopButton(), FilePlayer(f)->PrevButton()})
        if (button->isEnabled()) order.push_back(button);
    const std::vector<QWidget*> rest = {f.PageControl1->tabBar(), ToField(f), FasterButton(f), SharpButton(f),
                                        NaturalButton(f), NormalSpeedButton(f), FlatButton(f), SlowerButton(f),
                                        PitchField(f), SpeedField(f), FromField(f), TestButton(f),
                                        ConvertButton(f), FileNameField(f)};
    // The list ends with the file name field it began with, so the last step checks that Tab wraps
    // round.
    order.insert(order.end(), rest.begin(), rest.end());
    FileNameField(f)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), FileNameField(f));
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // ASSERT, since one wrong step would shift the focus for the rest of the walk and bury the
        // first mistake under those that follow from it.
        ASSERT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
    }
    // The walk leaves the factor and range fields, and leaving makes them read their text; this
    // shows that their untouched texts are accepted.
    EXPECT_TRUE(w.messages.empty());
}

TEST(Window, TabOrderOfThePitchAndSpeedPage) {
    OpenedWindow w;
    TForm1& f = *w.form;
    // The page has its own order, starting at To and ending at From, which differs from the order
    // one might expect of a range. Starting inside the page tests it apart from the containers
    // around it.
    const std::vector<QWidget*> order = {ToField(f), FasterButton(f), SharpButton(f), NaturalButton(f), NormalSpeedButton(f),
                                         FlatButton(f), SlowerButton(f), PitchField(f), SpeedField(f), FromField(f)};
    ToField(f)->setFocus();
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
    }
    EXPECT_TRUE(w.messages.empty());
}
