// SPDX-License-Identifier: GPL-3.0-or-later
// Convert and Save through the real window: status lines, enabled states, the
// three buffers, files byte for byte beside veltrano-cli, and failures that
// leave the window usable.
#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "parameters/parameters.h"
#include "test_commands_support.h"
#include "tests/resource_limit.h"

namespace {

using soundtest::BytesOf;
using soundtest::ReadAll;
using Statuses = std::vector<std::string>;

// A 44,100 Hz stereo sine of `frames` frames, opened.
struct OpenedWindow : WindowFixture {
    explicit OpenedWindow(uint32_t frames = 22050, int32_t rate = 44100) {
        path = WriteAiff("in.aiff", {.frames = frames, .rate = rate, .toneHz = 441});
        Open(path);
        statusHistory.clear();
    }

    void Convert() {
        statusHistory.clear();
        Click(ConvertButton(*form));
        EXPECT_TRUE(WaitIdle());
    }

    // File > Save answered with name (nullopt: Cancel).
    void Save(const std::optional<std::string>& name) {
        dialogAnswers.push_back(name);
        statusHistory.clear();
        SaveItem(*form)->Action()->trigger();
        EXPECT_TRUE(WaitIdle());
    }

    bool ControlsUsable() const {
        return ConvertButton(*form)->isEnabled() && FileMenu(*form)->Usable() &&
               ActionMenu(*form)->Usable() && OpenItem(*form)->Usable() && ConvertItem(*form)->Usable();
    }

    std::string path;
};

const std::string kLoading = "Sound Data Loading...";
const std::string kPitch = "Converting Pitch...";
const std::string kSpeed = "Converting Speed...";
const std::string kDone = "Done...";
const std::string kBothOne = "Nothing to convert: pitch and speed are both 1.00";

}  // namespace

// ---- Convert ----------------------------------------------------------------------------

// Nothing changes but the status line, which says why; with no file open Convert cannot be chosen.
TEST(Convert, WithBothFactorsOneConvertsNothingAndSaysSo) {
    {
        WindowFixture w;  // nothing opened: Convert and Ctrl+D are disabled and do nothing
        EXPECT_FALSE(ConvertButton(*w.form)->isEnabled());
        QTest::keyClick(w.form.get(), Qt::Key_D, Qt::ControlModifier);
        ConvertItem(*w.form)->Action()->trigger();
        EXPECT_TRUE(w.statusHistory.empty());
        EXPECT_FALSE(w.form->workspace.jobs.Busy());
        EXPECT_EQ(w.form->workspace.sourceSound.rate, 0);
        EXPECT_TRUE(w.messages.empty());
    }
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    w.Convert();
    ASSERT_EQ(f.workspace.resultSound.rate, 44100);
    Click(NaturalButton(f));  // pitch back to 1
    Progress(f)->SetPosition(42);
    const int16_t* result = f.workspace.resultSound.samples[0];

    w.Convert();
    EXPECT_EQ(w.statusHistory, (Statuses{kBothOne}));
    EXPECT_EQ(Progress(f)->value(), 42);
    EXPECT_EQ(f.workspace.resultSound.samples[0], result);
    EXPECT_TRUE(SaveItem(f)->Usable());
}

// Segment lengths from milliseconds: 200 and 150 ms are 8820 and 6615 samples at 44,100 Hz,
// 4410 and 3307 at 22,050 Hz. Pitch runs before speed.
TEST(Convert, PitchSpeedOrBothIntoTheResult) {
    struct Case {
        int32_t rate;
        const char* pitch;
        const char* speed;
        Statuses statuses;
        uint32_t pitchSamples, speedSamples;
        uint32_t resultFrames;
    };
    const Case cases[] = {
        {44100, "2", "1", {kLoading, kPitch, kDone}, 8820, 6615, 22050},
        {22050, "1", "2", {kLoading, kSpeed, kDone}, 4410, 3307, 5512},  // 11025 / 2
        {44100, "0.7", "1.3", {kLoading, kPitch, kSpeed, kDone}, 8820, 6615, 16961},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pitch) + " / " + c.speed);
        const uint32_t frames = static_cast<uint32_t>(c.rate / 2);  // "0.50" s
        OpenedWindow w(frames, c.rate);
        TForm1& f = *w.form;
        ASSERT_EQ(f.workspace.rangeEnd, frames);
        w.Enter(PitchField(f), c.pitch);
        w.Enter(SpeedField(f), c.speed);
        EXPECT_FALSE(SaveItem(f)->Usable());
        w.Convert();

        EXPECT_EQ(w.statusHistory, c.statuses);
        EXPECT_TRUE(w.messages.empty());
        EXPECT_EQ(f.workspace.resultSound.frames, c.resultFrames);
        // Only the result is kept once it is made.
        EXPECT_EQ(f.workspace.sourceSound.rate, 0);
        EXPECT_EQ(f.workspace.stageSound.rate, 0);
        OwnedSound expected;
        ConvertByHand(w.path, 0, frames, f.workspace.conversion.pitchFactor, f.workspace.conversion.speedFactor, c.pitchSamples,
                      c.speedSamples, expected);
        EXPECT_TRUE(SameSound(f.workspace.resultSound, expected));
        EXPECT_TRUE(w.ControlsUsable());
        EXPECT_TRUE(SaveItem(f)->Usable());
        EXPECT_EQ(Progress(f)->value(), 0);
    }
}

// Classic at start; each item of Action ▸ Method checks itself alone, choosing it again keeps
// it, and Convert runs by it: smooth and studio make both changes in one step, announced as
// the pitch step. Keep Formants can be chosen with Studio alone; its check waits while another
// method is chosen, which is never asked to keep them, so Convert never refuses.
TEST(Convert, ActionMethodAndKeepFormantsChooseTheConversion) {
    OpenedWindow w(44100);
    TForm1& f = *w.form;
    const std::vector<TMenuItem*> methods = {ClassicItem(f), SmoothItem(f), StudioItem(f)};
    for (TMenuItem* item : methods) EXPECT_TRUE(item->Action()->isCheckable());
    EXPECT_TRUE(KeepFormantsItem(f)->Action()->isCheckable());
    w.Enter(PitchField(f), "1.2");
    w.Enter(SpeedField(f), "0.8");
    const struct {
        const char* name;
        TMenuItem* clicked;  // nullptr: the window as it starts
        ConversionMethod method;
        bool formantsChecked, formantsCount;
    } cases[] = {
        {"at start", nullptr, ConversionMethod::kClassic, false, false},
        {"Keep Formants with Classic: not to be chosen", KeepFormantsItem(f), ConversionMethod::kClassic, false, false},
        {"Smooth", SmoothItem(f), ConversionMethod::kSmooth, false, false},
        {"Smooth again", SmoothItem(f), ConversionMethod::kSmooth, false, false},
        {"Studio", StudioItem(f), ConversionMethod::kStudio, false, false},
        {"Keep Formants", KeepFormantsItem(f), ConversionMethod::kStudio, true, true},
        {"Smooth: the check waits", SmoothItem(f), ConversionMethod::kSmooth, true, false},
        {"Classic: the check waits", ClassicItem(f), ConversionMethod::kClassic, true, false},
        {"Studio: the check counts again", StudioItem(f), ConversionMethod::kStudio, true, true},
        {"Keep Formants off", KeepFormantsItem(f), ConversionMethod::kStudio, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clicked) c.clicked->Action()->trigger();
        EXPECT_EQ(CheckedMethod(f), c.method);
        EXPECT_EQ(std::count_if(methods.begin(), methods.end(), [](TMenuItem* i) { return i->Action()->isChecked(); }), 1);
        EXPECT_EQ(f.workspace.conversion.method, c.method);
        const bool studio = c.method == ConversionMethod::kStudio;
        EXPECT_EQ(KeepFormantsItem(f)->Usable(), studio);
        EXPECT_EQ(KeepFormantsItem(f)->Action()->isChecked(), c.formantsChecked);
        EXPECT_EQ(f.workspace.conversion.keepFormants, c.formantsCount);
        // Greyed, the item says why.
        EXPECT_EQ(KeepFormantsItem(f)->Action()->toolTip().contains("studio method only"), !studio);
        w.Convert();
        const Statuses steps = c.method == ConversionMethod::kClassic ? Statuses{kLoading, kPitch, kSpeed, kDone}
                                                                      : Statuses{kLoading, kPitch, kDone};
        EXPECT_EQ(w.statusHistory, steps);
        EXPECT_TRUE(w.messages.empty());
        const float pitch = f.workspace.conversion.pitchFactor, speed = f.workspace.conversion.speedFactor;
        OwnedSound expected, classic;
        ConvertByHand(w.path, 0, 44100, pitch, speed, 8820, 6615, expected, c.method, c.formantsCount);
        EXPECT_TRUE(SameSound(f.workspace.resultSound, expected));
        ConvertByHand(w.path, 0, 44100, pitch, speed, 8820, 6615, classic);
        EXPECT_EQ(SameSound(f.workspace.resultSound, classic), c.method == ConversionMethod::kClassic);
    }
}

// Each buffer is held only while something still reads it: during the speed step the
// source is gone and the stage is there; once the result is made, only the result is.
TEST(Convert, SourceAndStageGoAsSoonAsNothingReadsThem) {
    OpenedWindow w(441000);
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "1.5");
    w.Enter(SpeedField(f), "0.9");
    w.latch.HoldAt("step");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitHeld());  // the pitch step is about to begin
    EXPECT_EQ(f.workspace.sourceSound.frames, 441000u);
    EXPECT_EQ(f.workspace.stageSound.rate, 0);
    w.latch.HoldAt("step");
    ASSERT_TRUE(w.WaitHeld());  // the speed step is about to begin
    EXPECT_EQ(f.workspace.sourceSound.rate, 0);
    EXPECT_EQ(f.workspace.stageSound.frames, 441000u);
    w.latch.Release();
    ASSERT_TRUE(w.WaitIdle());
    for (const SoundBuffer* b : {&f.workspace.sourceSound, &f.workspace.stageSound}) {
        EXPECT_EQ(b->rate, 0);
        EXPECT_TRUE(WholeOrEmpty(*b));
    }
    EXPECT_EQ(f.workspace.resultSound.frames, 490000u);
}

// A range of no frames would give an empty file: Convert says so and keeps what it had.
TEST(Convert, RangeOfNoFramesConvertsNothingAndSaysSo) {
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    w.Convert();
    const int16_t* result = f.workspace.resultSound.samples[0];
    w.Enter(FromField(f), "0.3");
    w.Enter(ToField(f), "0.1");  // below From: the range closes at From
    ASSERT_EQ(f.workspace.rangeStart, f.workspace.rangeEnd);
    w.Enter(SpeedField(f), "1.5");
    w.Convert();
    EXPECT_EQ(w.statusHistory, (Statuses{"Nothing to convert: the range From - To is empty"}));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(f.workspace.resultSound.samples[0], result);
    EXPECT_TRUE(SaveItem(f)->Usable());
}

// A long conversion shows its progress while it runs, not only when it returns.
TEST(Convert, ProgressBarIsPaintedAsItMoves) {
    OpenedWindow w(441000);
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "1.2");

    struct PaintLog : QObject {
        TForm1* form = nullptr;
        std::vector<std::pair<int, std::string>> painted;  // position, status line
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted.emplace_back(Progress(*form)->value(), StatusLine(*form)->SimpleText());
            return false;
        }
    } log;
    log.form = &f;
    Progress(f)->installEventFilter(&log);
    w.Convert();
    Progress(f)->removeEventFilter(&log);

    // Painted inside the handler at a position on the way, then back at 0.
    int moving = 0;
    for (const auto& [position, status] : log.painted)
        if (position > 0 && position < 100 && status == kPitch) ++moving;
    EXPECT_GE(moving, 1);
    ASSERT_FALSE(log.painted.empty());
    EXPECT_EQ(log.painted.back(), std::make_pair(0, kDone));
}

// Failures of a step: a message, the window usable, Save offered exactly when a whole
// result is there, and no buffer left half released.
TEST(Convert, FailedStepsLeaveTheWindowUsable) {
    struct Case {
        const char* name;
        const char* pitch;
        const char* speed;
        const char* pitchMs;
        AiffContents file;
        const char* says;  // part of the message
        const char* advice;  // its last line
        float speedHeld;   // not 0: held as typed, beyond what the field's two decimals show
        bool cutAfterOpen = false;  // the file loses its samples between Open and Convert
        bool beforeLoading = false;  // refused before the range loads
    };
    const Case cases[] = {
        {"a file cut short since Open", "2", "1", "200", {.frames = 2000}, "shorter", "Open the file again.", 0,
         true},
        {"speed 0", "1", "0", "200", {.frames = 2000}, "speed ratio", "Type a speed ratio above 0, or press 0.", 0},
        {"negative speed", "1", "-0.5", "200", {.frames = 2000}, "speed ratio",
         "Type a speed ratio above 0, or press 0.", 0},
        {"negative pitch", "-2", "1", "200", {.frames = 2000}, "pitch ratio", "Type a pitch ratio above 0, or press N.",
         0},
        {"pitch then speed 0", "2", "0", "200", {.frames = 2000}, "speed ratio",
         "Type a speed ratio above 0, or press 0.", 0},
        {"1-sample segment", "2", "1", "1", {.frames = 2000, .rate = 1000}, "segment",
         "Choose a longer segment length on the Segment Length page.", 0},
        {"result too long", "1", "1", "200", {.frames = 2000}, "too small",
         "Choose a larger speed ratio or a shorter range.", 1e-7f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture w;
        TForm1& f = *w.form;
        // A first result, from a good file.
        w.Open(w.WriteAiff("good.aiff", {.frames = 3000}));
        w.Enter(PitchField(f), "1.5");
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitIdle());
        ASSERT_TRUE(SaveItem(f)->Usable());
        const int16_t* first = f.workspace.resultSound.samples[0];

        const std::string bad = w.WriteAiff("bad.aiff", c.file);
        w.Open(bad);
        if (c.cutAfterOpen) std::filesystem::resize_file(bad, 54 + 400);
        w.Enter(PitchField(f), c.pitch);
        w.Enter(SpeedField(f), c.speed);
        w.Enter(PitchSegmentField(f), c.pitchMs);
        if (c.speedHeld != 0) f.workspace.conversion.speedFactor = c.speedHeld;
        w.messages.clear();
        w.statusHistory.clear();
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitIdle());

        if (c.beforeLoading) EXPECT_EQ(w.statusHistory.size(), 1u);  // "Convert failed: ...", no loading
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_NE(w.messages[0].find(c.says), std::string::npos) << w.messages[0];
        if (c.advice) {
            EXPECT_EQ(w.messages[0].substr(w.messages[0].rfind('\n') + 1), c.advice);
        }
        // The status line says what failed, in the message's first words.
        const std::string status = StatusLine(f)->SimpleText();
        EXPECT_EQ(status.rfind("Convert failed: ", 0), 0u) << status;
        EXPECT_NE(status.find(c.says), std::string::npos) << status;
        EXPECT_TRUE(ConvertButton(f)->isEnabled());
        EXPECT_TRUE(FileMenu(f)->Usable());
        EXPECT_TRUE(ActionMenu(f)->Usable());
        // The result of the conversion before is still there to save.
        EXPECT_EQ(f.workspace.resultSound.samples[0], first);
        EXPECT_TRUE(SaveItem(f)->Usable());
        for (const SoundBuffer* b : {&f.workspace.sourceSound, &f.workspace.stageSound}) EXPECT_EQ(b->rate, 0);
        EXPECT_TRUE(WholeOrEmpty(f.workspace.resultSound));

        // Nothing is stuck: a good file and good settings convert again.
        w.Open(w.WriteAiff("again.aiff", {.frames = 3000}));
        w.Enter(PitchField(f), "1.5");
        w.Enter(SpeedField(f), "1");
        w.Enter(PitchSegmentField(f), "200");
        Click(ConvertButton(f));
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_EQ(StatusLine(f)->SimpleText(), kDone);
        EXPECT_EQ(f.workspace.resultSound.frames, 3000u);
        EXPECT_TRUE(SaveItem(f)->Usable());
        EXPECT_EQ(w.messages.size(), 1u);
    }
}

// Memory that runs out while loading or converting, imitated by a limit on the
// address space some room above what the process holds.
TEST(Convert, RunningOutOfMemoryIsReported) {
    struct Case {
        const char* name;
        AiffContents file;
        const char* speed;
        const char* says;
    };
    const Case cases[] = {
        // The file holds 4 GB of samples (as a hole); the loader asks for all of them.
        {"the range does not fit", {.frames = 1000000000, .writtenFrames = 16}, "2", "Cannot load"},
        // Five minutes (53 MB, loaded) at a hundredth of the speed: 2.6 GB in each channel.
        {"the result does not fit", {.frames = 13230000, .writtenFrames = 16}, "0.01", "Cannot convert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedWindow w;
        TForm1& f = *w.form;
        w.Open(w.WriteAiff("big.aiff", c.file));
        w.Enter(SpeedField(f), c.speed);
        w.messages.clear();

        {
            ScopedResourceLimit limit(RLIMIT_AS, AddressSpaceInUsePlus(kRoomToWork));
            Click(ConvertButton(f));
            ASSERT_TRUE(w.WaitIdle());
        }

        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_NE(w.messages[0].find(c.says), std::string::npos) << w.messages[0];
        EXPECT_NE(w.messages[0].find("memory"), std::string::npos) << w.messages[0];
        EXPECT_TRUE(w.ControlsUsable());
        EXPECT_FALSE(SaveItem(f)->Usable());
        for (const SoundBuffer* b : {&f.workspace.sourceSound, &f.workspace.stageSound, &f.workspace.resultSound})
            EXPECT_TRUE(WholeOrEmpty(*b));
        EXPECT_EQ(f.workspace.resultSound.rate, 0);
    }
}

// A header that claims 4 GB of samples over one second: Convert loads the second, with
// a limit on the address space that the claim would break.
TEST(Convert, AHeaderClaimingMoreFramesLoadsWhatTheFileHolds) {
    OpenedWindow w;
    TForm1& f = *w.form;
    const std::string path = w.WriteAiff("lying.aiff", {.frames = 1000000000, .storedFrames = 44100});
    w.Open(path);
    w.Enter(SpeedField(f), "2");
    w.messages.clear();
    {
        ScopedResourceLimit limit(RLIMIT_AS, AddressSpaceInUsePlus(kRoomToWork));
        w.Convert();
    }
    ASSERT_TRUE(w.messages.empty()) << w.messages[0];
    EXPECT_EQ(f.workspace.resultSound.frames, 22050u);  // from the second held, at speed 2
    OwnedSound expected;
    ConvertByHand(path, 0, 44100, 1.0f, 2.0f, 8820, 6615, expected);
    EXPECT_TRUE(SameSound(f.workspace.resultSound, expected));
}

// Frames the file held when it was opened and no longer holds: an error, not silence.
TEST(Convert, AFileCutShortSinceItWasOpenedIsReported) {
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    ASSERT_EQ(truncate(w.path.c_str(), 54 + 1000 * 4), 0);
    w.Convert();
    const std::string reason = "the file became shorter while it was read";
    EXPECT_EQ(w.messages, std::vector<std::string>{"Cannot load " + w.path + ": " + reason + "\nOpen the file again."});
    EXPECT_EQ(w.statusHistory, (Statuses{kLoading, "Convert failed: " + reason}));
    EXPECT_TRUE(w.ControlsUsable());
    EXPECT_FALSE(SaveItem(f)->Usable());
    for (const SoundBuffer* b : {&f.workspace.sourceSound, &f.workspace.stageSound, &f.workspace.resultSound})
        EXPECT_TRUE(WholeOrEmpty(*b));
}

// 300,000 Hz and 10,000 ms: the product 3e9 does not fit 32 bits, the segment length does.
TEST(Convert, LongSegmentAtAHighRateKeepsItsLength) {
    OpenedWindow w(15000, 300000);
    TForm1& f = *w.form;
    w.Enter(PitchSegmentField(f), "10000");
    w.Enter(PitchField(f), "2");
    w.Convert();
    ASSERT_TRUE(w.messages.empty()) << w.messages[0];
    OwnedSound expected;
    ConvertByHand(w.path, 0, 15000, 2.0f, 1.0f, 3000000, 0, expected);
    EXPECT_TRUE(SameSound(f.workspace.resultSound, expected));
}

// ---- Save -------------------------------------------------------------------------------

TEST(Save, CancelledDialogChangesNothing) {
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    w.Convert();
    w.Save(std::nullopt);
    EXPECT_EQ(w.dialogsRun.back(), "SaveDialog1");
    EXPECT_TRUE(w.statusHistory.empty());
    EXPECT_EQ(StatusLine(f)->SimpleText(), kDone);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.dir), {}), 1);  // in.aiff
}

// The window and veltrano-cli write the same bytes for the same settings.
TEST(Save, WritesWhatTheCommandLineWrites) {
    struct Case {
        const char* name;
        std::function<void(WindowFixture&)> set;
        QStringList cli;
    };
    const Case cases[] = {
        {"two sharps over a range",
         [](WindowFixture& w) {
             Click(SharpButton(*w.form));
             Click(SharpButton(*w.form));
             w.Enter(FromField(*w.form), "0.5");
             w.Enter(ToField(*w.form), "1.5");
         },
         {"--semitones", "2", "--from", "0.5", "--to", "1.5"}},
        {"typed speed, own segment lengths",
         [](WindowFixture& w) {
             w.Enter(SpeedField(*w.form), "0.8");
             w.Enter(PitchSegmentField(*w.form), "120");
             w.Enter(SpeedSegmentField(*w.form), "90");
         },
         {"--speed", "0.8", "--pitch-ms", "120", "--speed-ms", "90"}},
        {"three flats and speed steps",
         [](WindowFixture& w) {
             for (int i = 0; i < 3; ++i) Click(FlatButton(*w.form));
             for (int i = 0; i < 3; ++i) Click(FasterButton(*w.form));
         },
         {"--semitones", "-3", "--speed", QString::number(SpeedStepUp(SpeedStepUp(SpeedStepUp(1.0f))), 'g', 9)}},
        {"studio keeping formants",
         [](WindowFixture& w) {
             StudioItem(*w.form)->Action()->trigger();
             KeepFormantsItem(*w.form)->Action()->trigger();
             for (int i = 0; i < 4; ++i) Click(FlatButton(*w.form));
             w.Enter(SpeedField(*w.form), "0.9");
         },
         {"--method", "studio", "--formants", "--semitones", "-4", "--speed", "0.9"}},
        {"smooth, Keep Formants waiting for studio",
         [](WindowFixture& w) {
             StudioItem(*w.form)->Action()->trigger();
             KeepFormantsItem(*w.form)->Action()->trigger();
             SmoothItem(*w.form)->Action()->trigger();
             Click(SharpButton(*w.form));
         },
         {"--method", "smooth", "--semitones", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedWindow w(88200);
        c.set(w);
        w.Convert();
        const std::string mine = (w.dir / "window.aiff").string();
        w.Save(mine);
        EXPECT_EQ(w.statusHistory, (Statuses{"Saving Sound Data...", kDone}));
        EXPECT_TRUE(w.messages.empty());

        const std::string theirs = (w.dir / "cli.aiff").string();
        QProcess cli;
        cli.start(VELTRANO_CLI, QStringList{"convert", "-q"} + c.cli +
                                    QStringList{QString::fromStdString(w.path),
                                                QString::fromStdString(theirs)});
        ASSERT_TRUE(cli.waitForFinished(60000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        const soundtest::Bytes written = ReadAll(mine);
        EXPECT_GT(written.size(), 54u);
        EXPECT_TRUE(written == ReadAll(theirs));
    }
}

// A write that fails says so, names the file, and keeps what was there.
TEST(Save, FailedWriteIsReportedAndKeepsTheExistingFile) {
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    w.Convert();

    struct Case {
        const char* name;
        std::string target;
        const char* reason;
        rlim_t sizeLimit;  // RLIM_INFINITY: none
    };
    std::filesystem::create_directory(w.dir / "taken.aiff");
    const std::string existing = w.WriteBytes("existing.aiff", "keep me");
    const Case cases[] = {
        {"no such folder", (w.dir / "missing" / "out.aiff").string(), "No such file",
         RLIM_INFINITY},
        {"a folder of that name", (w.dir / "taken.aiff").string(), "directory", RLIM_INFINITY},
        // Root writes anywhere; a size limit still stops a write half-way, as a full disk does.
        {"file grows past the limit", existing, "too large", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.messages.clear();
        {
            ScopedResourceLimit limit(RLIMIT_FSIZE, c.sizeLimit);
            w.Save(c.target);
        }

        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_NE(w.messages[0].find(c.target), std::string::npos) << w.messages[0];
        EXPECT_NE(w.messages[0].find(c.reason), std::string::npos) << w.messages[0];
        EXPECT_NE(StatusLine(f)->SimpleText(), kDone);
        EXPECT_TRUE(SaveItem(f)->Usable());
    }
    EXPECT_EQ(ReadAll(existing), BytesOf("keep me"));
    EXPECT_TRUE(std::filesystem::is_directory(w.dir / "taken.aiff"));
    for (const auto& entry : std::filesystem::directory_iterator(w.dir))
        EXPECT_NE(entry.path().filename().string().rfind(kPartialFilePrefix, 0), 0u) << entry.path();
}

// Saving over the opened file would replace the only copy of what the result came from.
TEST(Save, NeverOverTheOpenedFileByAnyName) {
    OpenedWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    w.Convert();
    const soundtest::Bytes untouched = ReadAll(w.path);
    std::filesystem::create_symlink("in.aiff", w.dir / "link.aiff");
    std::filesystem::create_hard_link(w.path, w.dir / "hard.aiff");
    for (const std::string name : {"in.aiff", "link.aiff", "hard.aiff"}) {
        SCOPED_TRACE(name);
        const std::string target = (w.dir / name).string();
        w.messages.clear();
        w.Save(target);
        const std::string reason = "it is the file the sound is read from";
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(w.messages[0], "Cannot save " + target + ": " + reason + "\nChoose another name or folder.");
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Save failed: " + reason);
        EXPECT_TRUE(SaveItem(f)->Usable());
        EXPECT_TRUE(ReadAll(w.path) == untouched);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.dir), {}), 3);
    }
}
