// SPDX-License-Identifier: GPL-3.0-or-later
// The workspace without a window: what its commands tell the view, and in which order. The
// window's own tests drive the same commands through the controls.
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/workspace.h"
#include "sound/aiff.h"
#include "tests/support/aiff_bytes.h"

namespace {

// Writes down every call, one line each; progress positions other than 0 are left out, as
// their number depends on the machine.
class RecordingView : public WorkspaceView {
public:
    void Watch(const Workspace& workspace) { workspace_ = &workspace; }

    void ShowStatus(const std::string& text) override { calls.push_back("status " + text); }
    void ShowProgress(int position) override {
        shown = position;
        if (position == 0) calls.push_back("progress 0");
    }
    int ShownProgress() const override { return shown; }
    void JobsChanged() override { calls.push_back(workspace_->jobs.Busy() ? "busy" : "idle"); }
    void JobEnded(JobEnd end, const std::exception_ptr& failure) override {
        calls.push_back(end == JobEnd::Done ? "ended" : end == JobEnd::Failed ? "failed" : "cancelled");
        if (failure) reason = ReasonOf(failure);
        ++ends;
    }
    void ResultMade() override { calls.push_back("result"); }
    void PreviewStarting() override { calls.push_back("preview starting"); }
    void PlayPreview(const std::string& path) override {
        calls.push_back("play");
        played = path;
    }

    // Until `count` jobs have ended.
    bool WaitForEnds(int count) {
        return QTest::qWaitFor([&] { return ends >= count; }, 60000);
    }

    std::vector<std::string> calls;
    std::string played;
    std::string reason;
    int shown = 0;
    int ends = 0;

private:
    const Workspace* workspace_ = nullptr;
};

using Calls = std::vector<std::string>;

// Two seconds of a stereo tone at 44,100 Hz, opened, with both ratios chosen.
struct OpenedWorkspace {
    OpenedWorkspace() {
        OwnedSound tone;
        AllocSoundBuffer(2, 44100, 88200, tone);
        for (uint32_t i = 0; i < tone.frames; ++i)
            tone.samples[0][i] = tone.samples[1][i] = static_cast<int16_t>(8000 * std::sin(i * 0.0627));
        path = (folder.Path() / "tone.aiff").string();
        EXPECT_EQ(WriteAiff(path.c_str(), tone), SoundResult::kOk);
        view.Watch(work);
        EXPECT_EQ(work.openedFile.Open(path), SoundResult::kOk);
        work.rangeEnd = work.openedFile.HeldFrames();
        work.conversion = {1.2f, 0.8f, 200, 150};
        work.previewSeconds = 1;
    }

    soundtest::TempDir folder;
    std::string path;
    RecordingView view;
    Workspace work{view};
};

// The controls come back before the finish takes the result, so that a message box after
// it finds them usable; the end is told last.
TEST(Workspace, ConvertTellsTheViewEachStepInOrder) {
    OpenedWorkspace w;
    EXPECT_EQ(w.work.SaveName(1), "");
    w.work.Convert(w.path);
    ASSERT_TRUE(w.view.WaitForEnds(1));
    EXPECT_EQ(w.view.calls, (Calls{"status Sound Data Loading...", "busy", "progress 0",
                                   "status Converting Pitch...", "status Converting Speed...", "idle", "result",
                                   "status Done...", "progress 0", "ended"}));
    EXPECT_EQ(w.work.resultSound.frames, 110249u);  // trunc(88200 / 0.8f)
    EXPECT_EQ(w.work.SaveName(2), (w.folder.Path() / "tone pitch 1.20 speed 0.80.wav").string());
}

// A failed job hands the view what it threw; the result of before stays.
TEST(Workspace, AFailedConvertEndsWithItsReason) {
    OpenedWorkspace w;
    w.work.conversion.speedFactor = 0;
    w.work.Convert(w.path);
    ASSERT_TRUE(w.view.WaitForEnds(1));
    ASSERT_FALSE(w.view.calls.empty());
    EXPECT_EQ(w.view.calls.back(), "failed");
    EXPECT_EQ(w.view.reason, "The speed ratio must be a positive number.");
    EXPECT_EQ(w.work.resultSound.rate, 0);
}

// The first press makes the preview file as a job, the next one with nothing changed plays
// it at once; the seconds count from each start.
TEST(Workspace, PreviewIsMadeOnceAndPlayedByTheView) {
    OpenedWorkspace w;
    w.work.StartPreview(w.path);
    ASSERT_TRUE(w.view.WaitForEnds(1));
    EXPECT_EQ(w.view.calls, (Calls{"preview starting", "progress 0", "status Sound Data Loading...", "busy",
                                   "status Sound Data Converting...", "idle", "progress 0", "play", "ended"}));
    EXPECT_FALSE(w.view.played.empty());
    // One second at speed 0.8: the second count reaches 1 / 0.8, truncated, at the second call.
    EXPECT_FALSE(w.work.CountPreviewSecond());
    EXPECT_TRUE(w.work.CountPreviewSecond());

    w.view.calls.clear();
    w.work.StartPreview(w.path);
    EXPECT_FALSE(w.work.jobs.Busy());
    EXPECT_EQ(w.view.calls, (Calls{"preview starting", "progress 0", "play"}));
    EXPECT_EQ(w.work.tickCount, 0);
}

}  // namespace
