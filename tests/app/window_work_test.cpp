// SPDX-License-Identifier: GPL-3.0-or-later
// Long work off the window's thread, through the real window: what is enabled while a job
// runs, input made meanwhile that must never act, Cancel (Esc or the button) keeping the
// previous result and files, closing the window during work, the honest status line, the
// name Save suggests, and the message boxes themselves.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <limits>

#include "test_commands_support.h"

namespace {

using Statuses = std::vector<std::string>;
using soundtest::BytesOf;
using soundtest::ReadAll;

// A second of a 44,100 Hz stereo sine, opened, with a first result converted at pitch 2.
struct ConvertedWindow : WindowFixture {
    ConvertedWindow() {
        path = WriteAiff("Etude.aiff", {.frames = 44100, .toneHz = 441});
        Open(path);
        Enter(PitchField(*form), "2");
        Click(ConvertButton(*form));
        EXPECT_TRUE(WaitIdle());
        first = form->workspace.resultSound.samples[0];
        statusHistory.clear();
    }

    bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

    std::string path;
    const int16_t* first = nullptr;  // the first result's samples
};

bool CommandsWaiting(TForm1& f) {
    return !ConvertButton(f)->isEnabled() && !ConvertButton(f)->isVisible() && CancelButton(f)->isVisible() &&
           !FileMenu(f)->Usable() && !ActionMenu(f)->Usable() && !OpenItem(f)->Usable() &&
           !ConvertItem(f)->Usable() && !FileNameField(f)->isEnabled();
}

bool CommandsUsable(TForm1& f) {
    return ConvertButton(f)->isEnabled() && ConvertButton(f)->isVisible() && !CancelButton(f)->isVisible() &&
           FileMenu(f)->Usable() && ActionMenu(f)->Usable() && FileNameField(f)->isEnabled() &&
           TestButton(f)->isEnabled();
}

// What a real message box showed.
struct ShownBox {
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Runs `trigger` with the real message boxes; the first box that comes up is read and closed.
// Then the fixture collects messages again.
ShownBox CatchMessageBox(WindowFixture& w, const std::function<void()>& trigger) {
    SetMessageSink({});
    ShownBox shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = {box->windowTitle().toStdString(), box->text().toStdString(), box->icon()};
        box->accept();
    });
    look.start(5);
    trigger();
    look.stop();
    SetMessageSink([&w](const std::string& text) { w.messages.push_back(text); });
    return shown;
}

}  // namespace

// Clicks and shortcuts aimed at what a running job disabled are dropped then and there: when
// the job ends nothing else runs, and the program is still open.
TEST(Work, InputDuringALongRunIsNeverActedOnLater) {
    ConvertedWindow w;
    TForm1& f = *w.form;
    w.Enter(SpeedField(f), "0.5");
    w.latch.HoldAt("progress");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitHeld());
    ASSERT_TRUE(w.WaitFor([&] { return StatusLine(f)->SimpleText() == "Converting Pitch..."; }));
    EXPECT_TRUE(CommandsWaiting(f));
    EXPECT_FALSE(TestButton(f)->isEnabled());  // a preview would need the busy worker
    EXPECT_TRUE(f.PageControl1->isEnabled());  // the settings stay at hand

    const size_t dialogs = w.dialogsRun.size();
    QTest::mouseClick(ConvertButton(f), Qt::LeftButton);
    QTest::mouseClick(FileNameField(f), Qt::LeftButton);
    QTest::mouseClick(TestButton(f), Qt::LeftButton);
    for (Qt::Key key : {Qt::Key_D, Qt::Key_O, Qt::Key_S, Qt::Key_Q}) QTest::keyClick(&f, key, Qt::ControlModifier);
    ConvertItem(f)->Action()->trigger();  // a disabled action ignores even this
    QCoreApplication::processEvents();

    w.latch.Release();
    ASSERT_TRUE(w.WaitIdle());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.statusHistory, (Statuses{"Sound Data Loading...", "Converting Pitch...", "Converting Speed...",
                                         "Done..."}));
    EXPECT_EQ(w.dialogsRun.size(), dialogs);
    EXPECT_EQ(w.questions, std::vector<std::string>{"Cancel the conversion and quit?"});  // answered No
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.workspace.jobs.Busy());
    EXPECT_TRUE(CommandsUsable(f));
    EXPECT_EQ(f.workspace.resultSound.frames, 88200u);
    EXPECT_TRUE(w.messages.empty());
}

// Cancel, by Esc or by the button that stands where Convert stood, stops the conversion in the
// middle of its work: the earlier result stays to be saved, nothing else is held.
TEST(Work, CancelKeepsThePreviousResult) {
    for (bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "the Cancel button" : "Esc");
        ConvertedWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "1.5");
        w.Enter(SpeedField(f), "0.8");
        w.latch.HoldAt("progress");
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitHeld());
        EXPECT_EQ(CancelButton(f)->geometry(), ConvertButton(f)->geometry());
        if (byButton) {
            // It takes clicks once a double click's time has passed.
            ASSERT_TRUE(w.WaitFor([&] { return CancelButton(f)->isEnabled(); }));
            Click(CancelButton(f));
        } else {
            QTest::keyClick(PitchField(f), Qt::Key_Escape);  // wherever the focus is
        }
        ASSERT_TRUE(w.WaitIdle());

        EXPECT_EQ(StatusLine(f)->SimpleText(), "Cancelled");
        EXPECT_EQ(Progress(f)->value(), 0);
        EXPECT_EQ(f.workspace.resultSound.samples[0], w.first);
        EXPECT_EQ(f.workspace.resultSound.frames, 44100u);
        EXPECT_TRUE(SaveItem(f)->Usable());
        for (const SoundBuffer* b : {&f.workspace.sourceSound, &f.workspace.stageSound}) EXPECT_EQ(b->rate, 0);
        EXPECT_TRUE(CommandsUsable(f));
        EXPECT_TRUE(w.messages.empty());

        // The next Convert runs to its end.
        w.latch.Release();
        w.statusHistory.clear();
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_EQ(w.statusHistory.back(), "Done...");
        EXPECT_EQ(f.workspace.resultSound.frames, 55124u);  // 44100 / 0.800000012
    }
}

// Cancel reaches the loading too, between its reads: Convert and Test stop before converting
// anything, and the earlier result stays.
TEST(Work, CancelStopsTheLoading) {
    for (const bool test : {false, true}) {
        SCOPED_TRACE(test ? "Test" : "Convert");
        ConvertedWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "1.5");
        w.latch.HoldAt("loading");
        Click(test ? TestButton(f) : ConvertButton(f));
        ASSERT_TRUE(w.WaitHeld());
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Sound Data Loading...");
        QTest::keyClick(&f, Qt::Key_Escape);
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_EQ(w.statusHistory, (Statuses{"Sound Data Loading...", "Cancelled"}));
        EXPECT_EQ(f.workspace.resultSound.samples[0], w.first);
        EXPECT_TRUE(f.workspace.sourceSound.empty());
        EXPECT_TRUE(w.Player2().calls.empty());
        EXPECT_TRUE(CommandsUsable(f));
        EXPECT_TRUE(w.messages.empty());
    }
}

// Ctrl+Q while Convert runs asks whether to cancel it and quit: No keeps it working to its
// end, Yes cancels it and the window closes once it has stopped.
TEST(Work, QuitDuringConvertAsksFirst) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ConvertedWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "1.5");
        w.latch.HoldAt("progress");
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitHeld());
        w.questionAnswers.push_back(yes);
        QTest::keyClick(PitchField(f), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(w.questions, std::vector<std::string>{"Cancel the conversion and quit?"});
        if (!yes) {
            EXPECT_TRUE(f.workspace.jobs.Busy());
            w.latch.Release();
        }
        ASSERT_TRUE(w.WaitIdle());
        QCoreApplication::processEvents();
        EXPECT_EQ(f.isVisible(), !yes);
        EXPECT_EQ(StatusLine(f)->SimpleText(), yes ? "Cancelled" : "Done...");
        EXPECT_EQ(f.workspace.resultSound.samples[0] == w.first, yes);
        EXPECT_TRUE(w.messages.empty());
    }
}

// A Save cancelled half-way leaves the file of that name as it was and no partial file.
TEST(Work, CancelledSaveLeavesTheFilesAsTheyWere) {
    ConvertedWindow w;
    TForm1& f = *w.form;
    const std::string existing = w.WriteBytes("out.aiff", "keep me");
    w.latch.HoldAt("saving");
    w.dialogAnswers.push_back(existing);
    SaveItem(f)->Action()->trigger();
    ASSERT_TRUE(w.WaitHeld());
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Saving Sound Data...");
    EXPECT_TRUE(CommandsWaiting(f));
    QTest::keyClick(&f, Qt::Key_Escape);
    ASSERT_TRUE(w.WaitIdle());

    EXPECT_EQ(StatusLine(f)->SimpleText(), "Cancelled");
    EXPECT_TRUE(ReadAll(existing) == BytesOf("keep me"));
    for (const auto& entry : std::filesystem::directory_iterator(w.dir))
        EXPECT_NE(entry.path().filename().string().rfind(kPartialFilePrefix, 0), 0u) << entry.path();
    EXPECT_EQ(f.workspace.resultSound.samples[0], w.first);
    EXPECT_TRUE(SaveItem(f)->Usable());
    EXPECT_TRUE(w.messages.empty());
}

// A preview being made can be cancelled too; nothing plays and the next press makes it anew.
TEST(Work, CancelledPreviewPlaysNothing) {
    ConvertedWindow w;
    TForm1& f = *w.form;
    w.latch.HoldAt("converted");
    Click(TestButton(f));
    ASSERT_TRUE(w.WaitHeld());
    EXPECT_TRUE(CommandsWaiting(f));
    EXPECT_FALSE(TestButton(f)->isEnabled());
    QTest::keyClick(&f, Qt::Key_Escape);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Cancelled");
    EXPECT_TRUE(w.Player2().calls.empty());
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
    EXPECT_FALSE(PreviewTimer(f)->Enabled());

    w.latch.Release();
    w.statusHistory.clear();
    Click(TestButton(f));
    ASSERT_TRUE(w.WaitIdle());
    // No preview was made since the file was opened: the span loads again.
    EXPECT_EQ(w.statusHistory, (Statuses{"Sound Data Loading...", "Sound Data Converting...", "Test Play..."}));
    EXPECT_TRUE(PreviewTimer(f)->Enabled());
}

// A preview that plays can still be stopped while Convert runs; the status line keeps telling
// what the conversion does.
TEST(Work, StopWorksDuringAConversionAndLeavesItsStatus) {
    ConvertedWindow w;
    TForm1& f = *w.form;
    PreviewTimer(f)->SetInterval(std::numeric_limits<int>::max());  // plays until Stop, however slow the test
    Click(TestButton(f));
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_TRUE(PreviewTimer(f)->Enabled());
    w.latch.HoldAt("progress");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitHeld());
    ASSERT_TRUE(w.WaitFor([&] { return StatusLine(f)->SimpleText() == "Converting Pitch..."; }));
    ASSERT_TRUE(TestButton(f)->isEnabled());
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Stop");
    Click(TestButton(f));
    EXPECT_FALSE(PreviewTimer(f)->Enabled());
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Converting Pitch...");
    EXPECT_FALSE(TestButton(f)->isEnabled());
    w.latch.Release();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Done...");
    EXPECT_TRUE(TestButton(f)->isEnabled());
}

// Closing the window while a job runs: a conversion stops and the window closes; a Save is
// let finish first, so that the file asked for is there; a failed one keeps the window open.
TEST(Work, ClosingDuringWork) {
    {
        SCOPED_TRACE("a conversion");
        ConvertedWindow w;
        TForm1& f = *w.form;
        w.latch.HoldAt("progress");
        w.Enter(PitchField(f), "1.5");
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitHeld());
        f.close();
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Cancelled");
    }
    {
        SCOPED_TRACE("a Save");
        ConvertedWindow w;
        TForm1& f = *w.form;
        const std::string out = (w.dir / "out.aiff").string();
        w.latch.HoldAt("saving");
        w.dialogAnswers.push_back(out);
        SaveItem(f)->Action()->trigger();
        ASSERT_TRUE(w.WaitHeld());
        f.close();
        EXPECT_TRUE(f.isVisible());
        w.latch.Release();
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_FALSE(f.isVisible());
        AiffFile saved;
        ASSERT_EQ(saved.Open(out), SoundResult::kOk);
        EXPECT_EQ(saved.common().numSampleFrames, 44100u);
    }
    {
        SCOPED_TRACE("a Save that fails");
        ConvertedWindow w;
        TForm1& f = *w.form;
        const std::string out = (w.dir / "missing" / "out.aiff").string();
        w.latch.HoldAt("start");
        w.dialogAnswers.push_back(out);
        SaveItem(f)->Action()->trigger();
        ASSERT_TRUE(w.WaitHeld());
        f.close();
        w.latch.Release();
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_TRUE(f.isVisible());
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(StatusLine(f)->SimpleText().rfind("Save failed: ", 0), 0u);
        f.close();  // nothing runs now
        EXPECT_FALSE(f.isVisible());
    }
}

// A file opened by a name relative to the working folder (the command line's, say): Save offers
// its name in the file's folder as a full path, and Open's dialog starts at the opened file.
TEST(Work, DialogsStartAtTheOpenedFile) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.WriteAiff("Etude.aiff", {.frames = 44100});
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(w.dir.string())));
    const std::string folder = QDir::currentPath().toStdString();
    Guard([&] { f.OpenFile("Etude.aiff"); });
    w.Enter(PitchField(f), "2");
    Click(ConvertButton(f));
    EXPECT_TRUE(w.WaitIdle());
    w.dialogAnswers = {std::nullopt, std::nullopt};
    SaveItem(f)->Action()->trigger();
    OpenItem(f)->Action()->trigger();
    QDir::setCurrent(working);
    EXPECT_EQ(w.dialogsRun, (std::vector<std::string>{"SaveDialog1", "OpenDialog1"}));
    EXPECT_EQ(w.dialogsOffered, (std::vector<std::string>{folder + "/Etude pitch 2.00.aiff", folder + "/Etude.aiff"}));
    EXPECT_TRUE(w.messages.empty());
}

// Save offers a name made of the converted file's and the ratios that changed it, in its folder,
// with the extension of the type offered; it belongs to the result, not to settings changed
// since.
TEST(Work, SaveSuggestsANameForTheResult) {
    ConvertedWindow w;
    TForm1& f = *w.form;
    const auto offered = [&] {
        w.dialogAnswers.push_back(std::nullopt);
        SaveItem(f)->Action()->trigger();
        return w.dialogsOffered.back();
    };
    EXPECT_EQ(offered(), (w.dir / "Etude pitch 2.00.aiff").string());

    Click(NaturalButton(f));
    Click(SharpButton(f));
    Click(SharpButton(f));
    w.Enter(SpeedField(f), "0.8");
    EXPECT_EQ(offered(), (w.dir / "Etude pitch 2.00.aiff").string());
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(offered(), (w.dir / "Etude pitch 1.12 speed 0.80.aiff").string());
    Click(NaturalButton(f));
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(offered(), (w.dir / "Etude speed 0.80.aiff").string());
    // With the extension of the type chosen the last time.
    f.SaveDialog1->FilterIndex = 2;
    EXPECT_EQ(offered(), (w.dir / "Etude speed 0.80.wav").string());
}

// After a refusal or a failure the status line says what happened, never what was under way.
TEST(Work, StatusLineNamesWhatFailedOrWasRefused) {
    struct Case {
        const char* name;
        std::function<void(ConvertedWindow&)> act;
        std::string status;
    };
    const Case cases[] = {
        {"both ratios 1 on Convert",
         [](ConvertedWindow& w) {
             Click(NaturalButton(*w.form));
             Click(ConvertButton(*w.form));
         },
         "Nothing to convert: pitch and speed are both 1.00"},
        {"both ratios 1 on Test",
         [](ConvertedWindow& w) {
             Click(NaturalButton(*w.form));
             Click(TestButton(*w.form));
         },
         "Nothing to test: pitch and speed are both 1.00"},
        {"the preview would start at the end of the file",
         [](ConvertedWindow& w) {
             w.Enter(FromField(*w.form), "5");
             Click(TestButton(*w.form));
         },
         "Nothing to test: From is at the end of the file"},
        {"a speed the engine refuses",
         [](ConvertedWindow& w) {
             w.Enter(SpeedField(*w.form), "-1");
             Click(ConvertButton(*w.form));
         },
         "Convert failed: The speed ratio must be a positive number."},
        {"a file that cannot be opened",
         [](ConvertedWindow& w) { w.Open((w.dir / "missing.aiff").string()); },
         "Open failed; still open: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertedWindow w;
        c.act(w);
        ASSERT_TRUE(w.WaitIdle());
        const std::string status = c.status == "Open failed; still open: " ? c.status + w.path : c.status;
        EXPECT_EQ(StatusLine(*w.form)->SimpleText(), status);
    }
}

// The boxes carry the window's title, and the icon tells a refusal of input from a failure.
TEST(Work, MessageBoxesCarryTheTitleAndAnIcon) {
    ConvertedWindow w;
    TForm1& f = *w.form;
    const ShownBox refused = CatchMessageBox(w, [&] { w.Enter(PitchField(f), "abc"); });
    EXPECT_EQ(refused.title, "Veltrano");
    EXPECT_EQ(refused.icon, QMessageBox::Warning);
    EXPECT_EQ(refused.text, "'abc' is not a valid floating point value\nType a number, with \".\" as the decimal point.");

    w.Enter(PitchField(f), "2");
    const ShownBox failed = CatchMessageBox(w, [&] {
        w.dialogAnswers.push_back((w.dir / "missing" / "out.aiff").string());
        SaveItem(f)->Action()->trigger();
        ASSERT_TRUE(w.WaitIdle());
    });
    EXPECT_EQ(failed.title, "Veltrano");
    EXPECT_EQ(failed.icon, QMessageBox::Critical);
    EXPECT_NE(failed.text.find("Choose another name or folder."), std::string::npos) << failed.text;
}
