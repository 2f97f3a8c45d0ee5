// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real main window for tests: fake media players, dialogs that answer
// what the test queued, message boxes collected instead of shown, the status
// line's history, jobs that can be held at a point of their work and waited for, and
// small AIFF files written into a folder of the test's own.
//
//   WindowFixture w;
//   std::string path = w.WriteAiff("a.aiff", {.frames = 44100});
//   w.Open(path);                       // File > Open, answering the dialog with path
//   w.Type(FromField(*w.form), "1.234");     // as typed by the user
//   w.Leave(PitchField(*w.form));             // the focus leaves the field
//   Click(ConvertButton(*w.form));
//   ASSERT_TRUE(w.WaitIdle());                 // the job has ended and its finish has run
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/info.h"
#include "app/mainform.h"
#include "app/messages.h"
#include "app/playback.h"
#include "app/player_window.h"
#include "app/widgets.h"
#include "fake_media_device.h"
#include "tests/support/aiff_bytes.h"

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

// Which chunks a written file has, and what is in them.
struct AiffContents {
    uint32_t frames = 1000;          // numSampleFrames written into COMM
    int32_t rate = 44100;
    uint16_t channels = 2;
    int16_t sampleSize = 16;
    // Sample frames actually stored in SSND; -1 stores `frames` of them. Fewer make a
    // header that claims more than the file holds.
    int64_t storedFrames = -1;
    // Of the stored frames, those written with the tone; -1 writes all. The others are
    // silence in a hole at the end of the file (COMM first), never written: a long file at
    // no cost.
    int64_t writtenFrames = -1;
    double toneHz = 440;             // a sine at half scale in every channel; 0 stores silence
    bool common = true;              // false: no COMM chunk at all
    bool commonFirst = true;         // false: SSND comes before COMM
    const char* compression = nullptr;  // an AIFF-C file of this compression type
};

// The window's controls by what they are for.
inline TEdit* FileNameField(TForm1& f) { return f.Edit1; }
inline TEdit* PitchField(TForm1& f) { return f.Edit2; }
inline TEdit* FromField(TForm1& f) { return f.Edit3; }
inline TEdit* ToField(TForm1& f) { return f.Edit4; }
inline TEdit* SpeedField(TForm1& f) { return f.Edit5; }
inline TEdit* PitchSegmentField(TForm1& f) { return f.Edit6; }
inline TEdit* SpeedSegmentField(TForm1& f) { return f.Edit7; }
inline TEdit* PreviewLengthField(TForm1& f) { return f.Edit8; }
inline TButton* FlatButton(TForm1& f) { return f.Button1; }
inline TButton* NaturalButton(TForm1& f) { return f.Button2; }
inline TButton* SharpButton(TForm1& f) { return f.Button3; }
inline TButton* DefaultButton(TForm1& f) { return f.Button4; }
inline TButton* SlowerButton(TForm1& f) { return f.Button5; }
inline TButton* NormalSpeedButton(TForm1& f) { return f.Button6; }
inline TButton* FasterButton(TForm1& f) { return f.Button7; }
inline TButton* TestButton(TForm1& f) { return f.Button8; }
inline TButton* ConvertButton(TForm1& f) { return f.ButtonConvert; }
inline TButton* CancelButton(TForm1& f) { return f.ButtonCancel; }
inline TStatusBar* StatusLine(TForm1& f) { return f.StatusBar1; }
inline TProgressBar* Progress(TForm1& f) { return f.ProgressBar1; }
inline TMenuItem* FileMenu(TForm1& f) { return f.file1; }
inline TMenuItem* OpenItem(TForm1& f) { return f.Open1; }
inline TMenuItem* SaveItem(TForm1& f) { return f.Save1; }
inline TMenuItem* QuitItem(TForm1& f) { return f.Quit1; }
inline TMenuItem* ActionMenu(TForm1& f) { return f.Action1; }
inline TMenuItem* ConvertItem(TForm1& f) { return f.Convert1; }
inline TMenuItem* HelpMenu(TForm1& f) { return f.Help1; }
inline TMenuItem* MethodMenu(TForm1& f) { return f.Method1; }
inline TMenuItem* ClassicItem(TForm1& f) { return f.Classic1; }
inline TMenuItem* SmoothItem(TForm1& f) { return f.Smooth1; }
inline TMenuItem* StudioItem(TForm1& f) { return f.Studio1; }
inline TMenuItem* KeepFormantsItem(TForm1& f) { return f.KeepFormants1; }
inline TMenuItem* AboutItem(TForm1& f) { return f.Aboutthisapplication1; }
inline TTimer* PreviewTimer(TForm1& f) { return f.Timer1; }
inline TMediaPlayer* FilePlayer(TForm1& f) { return f.MediaPlayer1; }
inline TMediaPlayer* PreviewPlayer(TForm1& f) { return f.MediaPlayer2; }
inline TMenuItem* ViewMenu(TForm1& f) { return f.View1; }
inline TMenuItem* PlayerItem(TForm1& f) { return f.Player1; }

// Holds jobs at one named point of their work (see Job::Checkpoint and Job::Pause) until
// the test lets them go or the job is cancelled. HoldAt while a job waits lets it go on to
// the next such point, where it waits again.
class JobLatch {
public:
    void HoldAt(const std::string& where) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            where_ = where;
            held_ = true;
            arrived_ = false;
            ++generation_;
        }
        changed_.notify_all();
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // A job is waiting at the point (it stays there until Release or its cancel).
    bool Arrived() {
        const std::lock_guard<std::mutex> hold(lock_);
        return arrived_;
    }
    // On the job's thread.
    void Pass(const char* where, const std::atomic<bool>& cancel) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!held_ || where_ != where) return;
        const uint64_t mine = generation_;
        arrived_ = true;
        // The cancel flag is set without a word to this latch: look at it now and then.
        while (held_ && generation_ == mine && !cancel) changed_.wait_for(hold, std::chrono::milliseconds(1));
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string where_;
    bool held_ = false;
    bool arrived_ = false;
    uint64_t generation_ = 0;
};

class WindowFixture {
public:
    // fakePlayers false: both players are the real Qt Multimedia ones.
    explicit WindowFixture(bool fakePlayers = true) {
        SetMessageSink([this](const std::string& text) { messages.push_back(text); });
        SetQuestionSeam([this](const std::string& text) {
            questions.push_back(text);
            if (questionAnswers.empty()) return false;
            const bool yes = questionAnswers.front();
            questionAnswers.pop_front();
            return yes;
        });
        SetDialogSeam([this](const TFileDialog& dialog) -> std::optional<std::string> {
            dialogsRun.push_back(dialog.Name());
            dialogsOffered.push_back(dialog.FileName);
            dialogsFolder.push_back(dialog.InitialDir);
            if (dialogAnswers.empty()) return std::nullopt;
            std::optional<std::string> answer = dialogAnswers.front();
            dialogAnswers.pop_front();
            return answer;
        });
        if (fakePlayers) {
            SetMediaDeviceFactory([](const std::string&) { return std::make_unique<FakeMediaDevice>(); });
            SetAudioStreamFactory([this] { return std::make_unique<FakeAudioStream>(audio); });
        } else {
            SetMediaDeviceFactory({});
            SetAudioStreamFactory({});
        }
        JobRunner::SetCheckpointSeam(
            [this](const char* where, const std::atomic<bool>& cancel) { latch.Pass(where, cancel); });
        ForgetRemembered();
        form = std::make_unique<TForm1>();
        // Its own top-level window here, so that form and about may go in either order.
        about = std::make_unique<TOKRightDlg1>();
        StatusLine(*form)->OnSimpleText = [this](const std::string& text) { statusHistory.push_back(text); };
        form->show();
        form->activateWindow();
        (void)QTest::qWaitForWindowActive(form.get(), 1000);
    }

    ~WindowFixture() {
        latch.Release();
        about.reset();
        form.reset();
        JobRunner::SetCheckpointSeam({});
        SetMediaDeviceFactory({});
        SetAudioStreamFactory({});
        SetDialogSeam({});
        SetQuestionSeam({});
        SetMessageSink({});
    }

    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    FakeMediaDevice& Player1() { return static_cast<FakeMediaDevice&>(FilePlayer(*form)->Device()); }
    FakeMediaDevice& Player2() { return static_cast<FakeMediaDevice&>(PreviewPlayer(*form)->Device()); }

    // Until the running job (if any) has ended and its finish has run. False after a minute.
    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !form->workspace.jobs.Busy(); }, 60000);
    }

    // Until a job waits at the point the latch holds.
    bool WaitHeld() {
        return QTest::qWaitFor([this] { return latch.Arrived(); }, 60000);
    }

    // File > Open answered with path (nullopt: Cancel), run as the menu runs it.
    void Open(const std::optional<std::string>& path) {
        dialogAnswers.push_back(path);
        Guard([this] { form->Open1Click(); });
    }

    // Replaces the field's text in one user edit, as pasting over the whole
    // text does (an empty text deletes the selection).
    static void Type(TEdit* edit, const std::string& text) {
        edit->setFocus();
        edit->selectAll();
        if (text.empty())
            edit->del();
        else
            edit->insert(QString::fromStdString(text));
    }

    // Key by key at the end of the field: each key is a change of its own.
    static void TypeKeys(TEdit* edit, const std::string& keys) {
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, QString::fromStdString(keys));
    }

    // The focus moves from the field to another control.
    static void Leave(TEdit* edit) {
        QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &event);
    }

    // Types text and leaves the field: what a user does in a field with an exit handler.
    static void Enter(TEdit* edit, const std::string& text) {
        Type(edit, text);
        Leave(edit);
    }

    // Every test starts as a first run: what a test before it left in the settings and data
    // folders is gone. Only the folders the test program made for itself (gui_test_main.cpp),
    // never a user's.
    static void ForgetRemembered() {
        const QByteArray own = qgetenv("VELTRANO_TEST_KEPT");
        if (own.isEmpty()) return;
        for (const char* folder : {"/config", "/data"}) std::filesystem::remove_all(own.toStdString() + folder);
    }

    // A small AIFF file in the test's folder; returns its full path.
    std::string WriteAiff(const std::string& name, const AiffContents& contents = {}) {
        using namespace soundtest;
        const bool little = contents.compression && std::string(contents.compression, 4) == "sowt";
        // 16-bit samples carry the tone; other sizes are stored as zeros of their width.
        const int width = contents.sampleSize > 0 ? (contents.sampleSize + 7) / 8 : 2;
        const uint64_t stored = contents.storedFrames < 0 ? contents.frames : uint64_t(contents.storedFrames);
        const uint64_t written = contents.writtenFrames < 0 ? stored : uint64_t(contents.writtenFrames);
        Bytes samples;
        if (width == 2) {
            std::vector<int16_t> tone;
            tone.reserve(written * contents.channels);
            for (uint64_t f = 0; f < written; ++f) {
                const double phase = contents.rate > 0 ? 2 * M_PI * contents.toneHz * double(f) / contents.rate : 0;
                const auto sample = static_cast<int16_t>(std::lround(16383 * std::sin(phase)));
                tone.insert(tone.end(), contents.channels, sample);
            }
            samples = SampleBytes(tone, little);
        } else {
            samples.assign(written * contents.channels * width, 0);
        }
        const uint64_t hole = (stored - written) * contents.channels * width;

        const RateWords rate = NormalisedRate(contents.rate);
        const Bytes comm = contents.compression
                               ? CommC(contents.channels, contents.frames, contents.compression, "",
                                       contents.sampleSize, rate)
                               : Comm(contents.channels, contents.frames, contents.sampleSize, rate);
        const Bytes ssnd = SsndOf(samples, 0, static_cast<uint32_t>(hole));
        const char* formType = contents.compression ? "AIFC" : "AIFF";
        const auto holeBytes = static_cast<uint32_t>(hole);
        Bytes file;
        if (!contents.common)
            file = Form({ssnd}, formType, holeBytes);
        else if (contents.commonFirst)
            file = Form({comm, ssnd}, formType, holeBytes);
        else
            file = Form({ssnd, comm}, formType, holeBytes);
        return soundtest::WriteBytes(dir / name, file, hole);
    }

    // Any bytes at all, for files that are not AIFF.
    std::string WriteBytes(const std::string& name, const std::string& bytes) {
        return soundtest::WriteBytes(dir / name, soundtest::BytesOf(bytes));
    }

private:
    soundtest::TempDir folder_;  // made first, removed last

public:
    const std::filesystem::path dir = folder_.Path();      // the test's own, removed with the fixture
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TOKRightDlg1> about;
    std::deque<std::optional<std::string>> dialogAnswers;  // front first; none left answers Cancel
    std::vector<std::string> dialogsRun;                   // "OpenDialog1", "SaveDialog1", ...
    std::vector<std::string> dialogsOffered;               // the name each dialog opened with
    std::vector<std::string> dialogsFolder;                // the folder each dialog opened in
    JobLatch latch;                                        // holds nothing until told
    std::vector<std::string> messages;                     // every ShowMessage text, in order
    std::vector<std::string> questions;                    // every AskYesNo text, in order
    std::deque<bool> questionAnswers;                      // front first; none left answers No
    std::vector<std::string> statusHistory;                // every status line text, in order
    FakeAudioState audio;                                  // the player's sound, with fake players
};

// View ▸ Player, waited for until the player is the active window: its keys work then.
inline PlayerWindow& OpenPlayer(WindowFixture& w) {
    PlayerItem(*w.form)->Action()->trigger();
    PlayerWindow* player = w.form->Player();
    EXPECT_NE(player, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowActive(player, 5000));
    return *player;
}
