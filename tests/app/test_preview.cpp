// SPDX-License-Identifier: GPL-3.0-or-later
// The Test button through the real window with a fake player: what a press
// loads, converts and plays, what it reuses, when the timer stops it, the
// preview file's folder, and failures that leave the window usable.
#include <gtest/gtest.h>

#include <QAction>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "parameters/parameters.h"
#include "test_commands_support.h"
#include "tests/resource_limit.h"

namespace {

using Statuses = std::vector<std::string>;

const std::string kLoading = "Sound Data Loading...";
const std::string kConverting = "Sound Data Converting...";
const std::string kPlaying = "Test Play...";
const std::string kDone = "Done...";

// Six seconds of a 44,100 Hz stereo sine, opened.
struct PreviewWindow : WindowFixture {
    PreviewWindow() {
        path = WriteAiff("six.aiff", {.frames = 264600, .toneHz = 441});
        Open(path);
    }

    void Press() {
        statusHistory.clear();
        Player2().calls.clear();
        Click(TestButton(*form));
        EXPECT_TRUE(WaitIdle());
    }

    // Runs timer ticks until the preview stops; returns how many it took, 0 if it
    // had not stopped after `most`.
    int TicksToStop(int most) {
        for (int tick = 1; tick <= most; ++tick) {
            form->Timer1Timer();
            if (!PreviewTimer(*form)->Enabled()) return tick;
        }
        return 0;
    }

    std::string PreviewFile() const { return PreviewPlayer(*form)->FileName; }

    // The preview file holds the engine's result for frames [start, start + seconds)
    // with the window's current factors and segment lengths.
    testing::AssertionResult PreviewHolds(uint32_t start, uint32_t frames) {
        OwnedSound played, expected;
        LoadWholeFile(PreviewFile(), played);
        TForm1& f = *form;
        ConvertByHand(path, start, start + frames, f.workspace.conversion.pitchFactor, f.workspace.conversion.speedFactor,
                      SegmentSamples(44100, f.workspace.conversion.pitchSegmentMs), SegmentSamples(44100, f.workspace.conversion.speedSegmentMs),
                      expected, CheckedMethod(f), CountedFormants(f));
        return SameSound(played, expected);
    }

    std::string path;
};

}  // namespace

TEST(Preview, WithBothFactorsOnePlaysNothingAndSaysSo) {
    PreviewWindow w;
    w.Press();
    EXPECT_EQ(w.statusHistory, (Statuses{"Nothing to test: pitch and speed are both 1.00"}));
    EXPECT_TRUE(w.Player2().calls.empty());
    EXPECT_FALSE(PreviewTimer(*w.form)->Enabled());
    EXPECT_EQ(TestButton(*w.form)->text().toStdString(), "Test");
}

TEST(Preview, FirstPressLoadsConvertsAndPlaysThenStopEndsIt) {
    PreviewWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "0.94");
    w.Press();

    EXPECT_EQ(w.statusHistory, (Statuses{kLoading, kConverting, kPlaying}));
    EXPECT_TRUE(w.messages.empty());
    const std::string file = w.PreviewFile();
    EXPECT_EQ(w.Player2().calls, (Statuses{"Open " + file, "Play"}));
    EXPECT_EQ(std::filesystem::path(file).filename(), "_tmp.aiff");
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Stop");
    EXPECT_TRUE(PreviewTimer(f)->Enabled());
    EXPECT_EQ(f.workspace.tickCount, 0);
    EXPECT_EQ(Progress(f)->value(), 0);
    // Five seconds from the range start, whatever the channel count.
    EXPECT_EQ(f.workspace.preview.source.startFrame, 0u);
    EXPECT_EQ(f.workspace.preview.source.frames, 220500u);
    EXPECT_TRUE(f.workspace.preview.sourceLoaded);
    EXPECT_EQ(f.workspace.fileChanged, 0);
    EXPECT_TRUE(w.PreviewHolds(0, 220500));
    // Convert's buffers are not the preview's.
    for (const SoundBuffer* b : {&f.workspace.sourceSound, &f.workspace.stageSound, &f.workspace.resultSound})
        EXPECT_EQ(b->rate, 0);
    EXPECT_FALSE(SaveItem(f)->Usable());

    w.Press();  // "Stop"
    EXPECT_EQ(w.Player2().calls, (Statuses{"Close"}));
    EXPECT_EQ(w.statusHistory, (Statuses{kDone}));
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
    EXPECT_FALSE(PreviewTimer(f)->Enabled());
}

// What the next press does after one change, from a preview at pitch 1, speed 1.5.
TEST(Preview, ReusesWhatHasNotChanged) {
    struct Case {
        const char* change;
        std::function<void(PreviewWindow&)> apply;
        bool reload, convert;
    };
    const Case cases[] = {
        {"nothing", [](PreviewWindow&) {}, false, false},
        {"range end", [](PreviewWindow& w) { w.Enter(ToField(*w.form), "3"); }, false, false},
        {"speed factor", [](PreviewWindow& w) { w.Enter(SpeedField(*w.form), "0.8"); }, false, true},
        {"pitch factor", [](PreviewWindow& w) { w.Enter(PitchField(*w.form), "1.1"); }, false, true},
        // Cannot alter the sound while the pitch factor is 1, and still converts.
        {"pitch segment", [](PreviewWindow& w) { w.Enter(PitchSegmentField(*w.form), "100"); }, false, true},
        {"speed segment", [](PreviewWindow& w) { w.Enter(SpeedSegmentField(*w.form), "100"); }, false, true},
        {"Action > Method > Smooth", [](PreviewWindow& w) { SmoothItem(*w.form)->Action()->trigger(); }, false, true},
        {"Action > Method > Studio", [](PreviewWindow& w) { StudioItem(*w.form)->Action()->trigger(); }, false, true},
        {"Action > Method > Classic, as it was", [](PreviewWindow& w) { ClassicItem(*w.form)->Action()->trigger(); },
         false, false},
        {"Action > Keep Formants with Classic, which cannot be chosen",
         [](PreviewWindow& w) { KeepFormantsItem(*w.form)->Action()->trigger(); }, false, false},
        {"Action > Method > Studio, keeping formants",
         [](PreviewWindow& w) {
             StudioItem(*w.form)->Action()->trigger();
             KeepFormantsItem(*w.form)->Action()->trigger();
             EXPECT_TRUE(w.form->workspace.conversion.keepFormants);
         },
         false, true},
        {"range start", [](PreviewWindow& w) { w.Enter(FromField(*w.form), "1.5"); }, true, true},
        {"preview length", [](PreviewWindow& w) { w.Enter(PreviewLengthField(*w.form), "2"); }, true, true},
        {"the same file opened again", [](PreviewWindow& w) { w.Open(w.path); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(SpeedField(f), "1.5");
        w.Press();
        w.Press();
        const int16_t* loaded = f.workspace.preview.source.samples[0];
        const soundtest::Bytes before = soundtest::ReadAll(w.PreviewFile());

        c.apply(w);
        w.Press();
        Statuses expected;
        if (c.reload) expected.push_back(kLoading);
        if (c.convert) expected.push_back(kConverting);
        expected.push_back(kPlaying);
        EXPECT_EQ(w.statusHistory, expected);
        EXPECT_EQ(w.Player2().calls, (Statuses{"Open " + w.PreviewFile(), "Play"}));
        if (!c.reload) {
            EXPECT_EQ(f.workspace.preview.source.samples[0], loaded);
        }
        if (!c.convert) {
            EXPECT_TRUE(soundtest::ReadAll(w.PreviewFile()) == before);
        }
        // previewSeconds from the range start, or up to the end of the six seconds
        const uint32_t frames =
            std::min(static_cast<uint32_t>(f.workspace.previewSeconds) * 44100, 264600 - f.workspace.rangeStart);
        EXPECT_EQ(f.workspace.preview.source.startFrame, f.workspace.rangeStart);
        EXPECT_EQ(f.workspace.preview.source.frames, frames);
        EXPECT_TRUE(w.PreviewHolds(f.workspace.rangeStart, frames));
    }
}

// The span starts at the range start and may run past To, but not past the end of the file.
TEST(Preview, SpanNearTheEndOfTheFileStopsThere) {
    PreviewWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "1.5");
    w.Enter(ToField(f), "4.5");
    w.Enter(FromField(f), "4");  // 2 s of sound left
    w.Press();
    EXPECT_EQ(f.workspace.preview.source.startFrame, 176400u);
    EXPECT_EQ(f.workspace.preview.source.frames, 264600u - 176400u);
    EXPECT_TRUE(w.PreviewHolds(176400, 264600 - 176400));
}

// A file at 2 GHz is refused at Open. At the highest rate taken, the longest preview (60 s)
// and the longest segments (7680000 frames) keep to the 500 frames the file holds, by
// either method, under a limit on the address space that an end past the file breaks.
TEST(Preview, SpanAndSegmentsAtTheHighestRateEndWithTheFile) {
    WindowFixture w;
    TForm1& f = *w.form;
    const std::string fast = w.WriteAiff("fast.aiff", {.frames = 500, .rate = 2000000000});
    w.Open(fast);
    ASSERT_EQ(w.messages.size(), 1u);
    // Our AIFF reader keeps 16 bits of the rate's mantissa.
    EXPECT_EQ(w.messages[0], "AIFF Open Error: " + fast +
                                 "\nits sample rate, 1999994880 Hz, is above the 768000 Hz this program converts");
    w.messages.clear();
    w.Open(w.WriteAiff("high.aiff", {.frames = 500, .rate = 768000}));
    w.Enter(PitchField(f), "1.5");
    w.Enter(SpeedField(f), "0.8");
    w.Enter(PitchSegmentField(f), "10000");
    w.Enter(SpeedSegmentField(f), "10000");
    w.Enter(PreviewLengthField(f), "60");
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "classic");
        if (smooth) SmoothItem(f)->Action()->trigger();
        {
            ScopedResourceLimit limit(RLIMIT_AS, AddressSpaceInUsePlus(kRoomToWork));
            Click(TestButton(f));
            ASSERT_TRUE(w.WaitIdle());
        }
        ASSERT_TRUE(w.messages.empty()) << w.messages[0];
        EXPECT_EQ(f.workspace.preview.source.startFrame, 0u);
        EXPECT_EQ(f.workspace.preview.source.frames, 500u);
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Stop");
        Click(TestButton(f));
    }
}

TEST(Preview, LeavesConvertResultForSave) {
    PreviewWindow w;
    TForm1& f = *w.form;
    w.Enter(PitchField(f), "2");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    const int16_t* result = f.workspace.resultSound.samples[0];
    w.Enter(SpeedField(f), "1.5");
    w.Enter(PitchField(f), "0.8");
    w.Press();
    w.Press();
    EXPECT_EQ(f.workspace.resultSound.samples[0], result);
    EXPECT_EQ(f.workspace.stageSound.rate, 0);

    const std::string saved = (w.dir / "saved.aiff").string();
    w.dialogAnswers.push_back(saved);
    SaveItem(f)->Action()->trigger();
    ASSERT_TRUE(w.WaitIdle());
    OwnedSound written, expected;
    LoadWholeFile(saved, written);
    ConvertByHand(w.path, 0, 264600, 2.0f, 1.0f, 8820, 6615, expected);
    EXPECT_TRUE(SameSound(written, expected));
}

// The timer closes the player at the tick after previewSeconds / speedFactor ticks.
TEST(Preview, TimerStopsAtTheTickAfterTheLimit) {
    struct Case {
        const char* pitch;
        const char* speed;
        const char* seconds;
        int stopTick;
    };
    const Case cases[] = {
        {"0.94", "1.00", "5", 6},
        {"1", "2.00", "5", 3},
        {"1", "0.50", "5", 11},
        {"1", "1.2", "6", 5},  // 6 / 1.2000000477 is 4.99...: limit 4
        {"1", "0.8", "4", 5},  // 4 / 0.8000000119: limit 4
    };
    PreviewWindow w;
    TForm1& f = *w.form;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " / " + c.seconds);
        w.Enter(PitchField(f), c.pitch);
        w.Enter(SpeedField(f), c.speed);
        w.Enter(PreviewLengthField(f), c.seconds);
        w.Press();
        ASSERT_TRUE(PreviewTimer(f)->Enabled());
        w.statusHistory.clear();
        w.Player2().calls.clear();
        EXPECT_EQ(w.TicksToStop(100), c.stopTick);
        EXPECT_EQ(w.Player2().calls, (Statuses{"Close"}));
        EXPECT_EQ(w.statusHistory, (Statuses{kDone}));
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
    }
}

// Settings changed while a preview plays count from the next tick on; a limit that
// cannot be met leaves the preview playing until Stop, and nothing divides by zero.
TEST(Preview, LimitsThatCannotBeMetWaitForStop) {
    struct Case {
        const char* name;
        std::function<void(TForm1&)> change;  // after two ticks
        int ticksToStop;                      // 0: still playing after a whole wrap
    };
    const Case cases[] = {
        {"speed 0", [](TForm1& f) { f.workspace.conversion.speedFactor = 0.0f; }, 0},
        {"negative speed", [](TForm1& f) { f.workspace.conversion.speedFactor = -1.0f; }, 0},
        {"speed too small for a 64-bit quotient", [](TForm1& f) { f.workspace.conversion.speedFactor = 1e-30f; }, 0},
        // tickCount is 2 and the limit becomes 0: met again once the 16-bit count wraps.
        {"limit already passed", [](TForm1& f) { f.workspace.previewSeconds = 1; }, 65535},
        {"limit moved ahead", [](TForm1& f) { f.workspace.conversion.speedFactor = 0.5f; }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(SpeedField(f), "2");
        w.Press();
        for (int i = 0; i < 2; ++i) f.Timer1Timer();
        c.change(f);
        EXPECT_EQ(w.TicksToStop(70000), c.ticksToStop);
        EXPECT_TRUE(w.messages.empty());
        if (c.ticksToStop == 0) {
            EXPECT_EQ(TestButton(f)->text().toStdString(), "Stop");
            w.Press();
            EXPECT_FALSE(PreviewTimer(f)->Enabled());
            EXPECT_EQ(w.statusHistory, (Statuses{kDone}));
        }
    }
}

// The preview file lives in a folder of its own, readable by this user only, gone with the window.
TEST(Preview, FileLivesInAPrivateFolderRemovedAtTheEnd) {
    std::filesystem::path folders[2];
    for (auto& folder : folders) {
        PreviewWindow w;
        w.Enter(PitchField(*w.form), "1.5");
        w.Press();
        folder = std::filesystem::path(w.PreviewFile()).parent_path();
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, getuid());
        EXPECT_NE(folder, std::filesystem::temp_directory_path());
        EXPECT_TRUE(std::filesystem::is_regular_file(w.PreviewFile()));
        w.about.reset();  // a child of the window
        w.form.reset();
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
    EXPECT_NE(folders[0], folders[1]);
}

// Failures: a message, the button back at "Test", the timer off, nothing played, and
// the next press able to go on.
TEST(Preview, FailedPressLeavesTheWindowUsable) {
    {
        SCOPED_TRACE("the engine refuses the speed");
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(SpeedField(f), "0");
        w.Press();
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_NE(w.messages[0].find("speed ratio"), std::string::npos) << w.messages[0];
        EXPECT_EQ(w.statusHistory,
                  (Statuses{kLoading, kConverting, "Test failed: The speed ratio must be a positive number."}));
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
        EXPECT_FALSE(PreviewTimer(f)->Enabled());
        EXPECT_TRUE(w.Player2().calls.empty());
        EXPECT_TRUE(TestButton(f)->isEnabled());
        EXPECT_EQ(f.workspace.preview.source.frames, 220500u);  // the span stays loaded
        EXPECT_EQ(f.workspace.fileChanged, 1);
        for (const SoundBuffer* b : {&f.workspace.preview.source, &f.workspace.sourceSound, &f.workspace.resultSound})
            EXPECT_TRUE(WholeOrEmpty(*b));

        // No conversion has finished since the file was opened: the span loads again.
        w.Enter(SpeedField(f), "1.5");
        w.Press();
        EXPECT_EQ(w.statusHistory, (Statuses{kLoading, kConverting, kPlaying}));
        EXPECT_TRUE(w.PreviewHolds(0, 220500));
    }
    {
        SCOPED_TRACE("a file cut short since it was opened");
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "2");
        w.Press();
        w.Press();
        const std::string cut = w.WriteAiff("cut.aiff", {.frames = 4000});
        w.Open(cut);
        std::filesystem::resize_file(cut, 54 + 400);
        for (int press = 0; press < 2; ++press) {
            w.messages.clear();
            w.Press();
            ASSERT_EQ(w.messages.size(), 1u);
            EXPECT_NE(w.messages[0].find("shorter"), std::string::npos) << w.messages[0];
            ASSERT_EQ(w.statusHistory.size(), 2u);  // loads again each time
            EXPECT_EQ(w.statusHistory[0], kLoading);
            EXPECT_EQ(w.statusHistory[1].rfind("Test failed: ", 0), 0u) << w.statusHistory[1];
            EXPECT_FALSE(f.workspace.preview.sourceLoaded);
            EXPECT_TRUE(WholeOrEmpty(f.workspace.preview.source));
            EXPECT_EQ(f.workspace.preview.source.rate, 0);
            EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
        }
    }
    {
        // A span loaded for a new start, then a failed conversion: going back to the
        // earlier factor must not play the file made from the earlier span.
        SCOPED_TRACE("settings put back after a failure");
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "2");
        w.Press();
        w.Press();
        w.Enter(FromField(f), "1");
        w.Enter(PitchField(f), "-2");
        w.Press();
        ASSERT_EQ(w.messages.size(), 1u);
        w.Enter(PitchField(f), "2");
        w.Press();
        EXPECT_EQ(w.statusHistory, (Statuses{kConverting, kPlaying}));
        EXPECT_TRUE(w.PreviewHolds(44100, 220500));
    }
    {
        // Root writes anywhere; a file size limit still stops the write, as a full disk does.
        SCOPED_TRACE("the preview file cannot be written");
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "2");
        {
            ScopedResourceLimit limit(RLIMIT_FSIZE, 4096);
            w.Press();
        }
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_NE(w.messages[0].find("_tmp.aiff"), std::string::npos) << w.messages[0];
        EXPECT_NE(w.messages[0].find("too large"), std::string::npos) << w.messages[0];
        ASSERT_GE(w.statusHistory.size(), 2u);
        EXPECT_EQ(w.statusHistory[w.statusHistory.size() - 2], kConverting);
        EXPECT_EQ(w.statusHistory.back().rfind("Test failed: ", 0), 0u) << w.statusHistory.back();
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
        EXPECT_TRUE(w.Player2().calls.empty());

        w.Press();
        ASSERT_GE(w.statusHistory.size(), 2u);
        EXPECT_EQ(w.statusHistory[w.statusHistory.size() - 2], kConverting);
        EXPECT_TRUE(w.PreviewHolds(0, 220500));
    }
    {
        SCOPED_TRACE("the file was cut short after it was opened");
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "2");
        ASSERT_EQ(truncate(w.path.c_str(), 54 + 1000 * 4), 0);
        w.Press();
        ASSERT_EQ(w.messages, (Statuses{"Cannot load " + w.path +
                                        ": the file became shorter while it was read\nOpen the file again."}));
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Test failed: the file became shorter while it was read");
        EXPECT_FALSE(f.workspace.preview.sourceLoaded);
        EXPECT_TRUE(WholeOrEmpty(f.workspace.preview.source));
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
        EXPECT_TRUE(w.Player2().calls.empty());
    }
    {
        SCOPED_TRACE("the player refuses the file");
        PreviewWindow w;
        TForm1& f = *w.form;
        w.Enter(PitchField(f), "2");
        w.Player2().failOpenWith = "The device cannot play this file.";
        w.Press();
        ASSERT_EQ(w.messages, (Statuses{"The device cannot play this file."}));
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Test failed: The device cannot play this file.");
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
        EXPECT_FALSE(PreviewTimer(f)->Enabled());
        // Nothing changed: the next press goes straight to playing the same file.
        w.Player2().failOpenWith.clear();
        w.Press();
        EXPECT_EQ(w.statusHistory, (Statuses{kPlaying}));
        EXPECT_EQ(w.Player2().calls, (Statuses{"Open " + w.PreviewFile(), "Play"}));
        EXPECT_TRUE(PreviewTimer(f)->Enabled());
    }
}
