// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit behaviours the handlers rely on: when edit boxes call their
// handlers, the exception guard, menu items under a disabled parent, the
// player bar over a device, dialog filters, the media
// backend choice.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "app/messages.h"
#include "app/playback.h"
#include "app/widgets.h"
#include "window_fixture.h"

namespace {

struct Messages {
    Messages() { SetMessageSink([this](const std::string& text) { shown.push_back(text); }); }
    ~Messages() { SetMessageSink({}); }
    std::vector<std::string> shown;
};

}  // namespace

TEST(Platform, EditBoxRunsItsChangeHandlerNestedOnlyForADifferentText) {
    Messages messages;
    QWidget window;
    auto* edit = new TEdit(&window);
    std::vector<std::string> seen;
    edit->OnChange = [&] {
        seen.push_back(edit->Text());
        if (edit->Text() == "1.234") edit->SetText("1.23");  // a handler rewriting its own field
    };
    Guard([&] { edit->SetText("7"); });
    EXPECT_EQ(seen, std::vector<std::string>{"7"});
    Guard([&] { edit->SetText("7"); });  // the same text: nothing
    EXPECT_EQ(seen.size(), 1u);
    Guard([&] {
        edit->SetText("1.234");
        seen.push_back("returned");
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"7", "1.234", "1.23", "returned"}));
    WindowFixture::Type(edit, "9");  // a user's edit
    EXPECT_EQ(seen.back(), "9");
    EXPECT_TRUE(messages.shown.empty());
}

// What the user types is pending until the exit handler has run through (by Enter or a move
// of the focus); OnTyping, when set, hears the user's changes instead of OnChange.
TEST(Platform, TypingIsPendingUntilEnterOrTheExitAppliesIt) {
    Messages messages;
    QWidget window;
    auto* edit = new TEdit(&window);
    std::vector<std::string> heard;
    edit->OnChange = [&] { heard.push_back("change " + edit->Text()); };
    edit->OnTyping = [&] { heard.push_back("typing " + edit->Text()); };
    bool refuse = true;
    edit->OnExit = [&] {
        heard.push_back("exit " + edit->Text());
        if (refuse) throw std::runtime_error("not yet");
    };
    edit->setFocus();
    QTest::keyClicks(edit, "4");
    EXPECT_TRUE(edit->Pending());
    QTest::keyClick(edit, Qt::Key_Return);  // refused: still pending
    EXPECT_TRUE(edit->Pending());
    EXPECT_EQ(messages.shown, std::vector<std::string>{"not yet"});
    refuse = false;
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_FALSE(edit->Pending());
    Guard([&] { edit->SetText("5"); });  // the program's change: not pending, OnChange
    EXPECT_FALSE(edit->Pending());
    EXPECT_EQ(heard, (std::vector<std::string>{"typing 4", "exit 4", "exit 4", "change 5"}));

    // With the value kept known, a refused text gives way to it, set as the program sets it.
    edit->Kept = [] { return std::string("5.00"); };
    refuse = true;
    heard.clear();
    QTest::keyClicks(edit, "x");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->Pending());
    EXPECT_EQ(edit->Text(), "5.00");
    EXPECT_EQ(heard, (std::vector<std::string>{"typing 5x", "exit 5x", "change 5.00"}));
}

TEST(Platform, ExitHandlerRunsOnlyWhenTheFocusMovesToAnotherControl) {
    QWidget window;
    auto* edit = new TEdit(&window);
    int exits = 0;
    edit->OnExit = [&] { ++exits; };
    const struct {
        Qt::FocusReason reason;
        int exits;
    } cases[] = {
        {Qt::TabFocusReason, 1},        {Qt::BacktabFocusReason, 1}, {Qt::MouseFocusReason, 1},
        {Qt::ActiveWindowFocusReason, 0},  // a message box or dialog came up
        {Qt::PopupFocusReason, 0},         {Qt::MenuBarFocusReason, 0},
    };
    for (const auto& c : cases) {
        exits = 0;
        QFocusEvent event(QEvent::FocusOut, c.reason);
        QApplication::sendEvent(edit, &event);
        EXPECT_EQ(exits, c.exits) << "reason " << c.reason;
    }
}

// Every event reaches its handler through one guard: the message is shown and
// the program goes on; a nested change handler's error ends the outer handler.
TEST(Platform, GuardShowsWhatEscapesAHandler) {
    Messages messages;
    QWidget window;
    auto* button = new TButton(&window, "Go");
    auto* edit = new TEdit(&window);
    bool afterSet = false;
    edit->OnChange = [] { throw std::runtime_error("'x' is not a valid floating point value"); };
    button->OnClick = [&] {
        edit->SetText("x");
        afterSet = true;
    };
    button->click();
    EXPECT_EQ(messages.shown, std::vector<std::string>{"'x' is not a valid floating point value"});
    EXPECT_FALSE(afterSet);
    EXPECT_EQ(edit->Text(), "x");
    button->click();  // still works
    EXPECT_EQ(messages.shown.size(), 1u);  // same text: no change, no error
}

TEST(Platform, DisabledTopLevelItemDisablesItsItemsAndTheirShortcuts) {
    QMenu menu;
    TMenuItem top(menu.menuAction());
    auto* open = new TMenuItem(menu.addAction("Open"), &top);
    auto* save = new TMenuItem(menu.addAction("Save"), &top);
    save->SetEnabled(false);
    top.SetEnabled(false);
    EXPECT_FALSE(open->Action()->isEnabled());
    EXPECT_TRUE(open->Enabled());
    top.SetEnabled(true);
    EXPECT_TRUE(open->Action()->isEnabled());
    EXPECT_FALSE(save->Action()->isEnabled());  // keeps its own setting
    save->SetEnabled(true);
    EXPECT_TRUE(save->Usable());
}

TEST(Platform, PlayerBarFollowsItsDevice) {
    Messages messages;
    SetMediaDeviceFactory([](const std::string&) { return std::make_unique<FakeMediaDevice>(); });
    QWidget window;
    auto* player = new TMediaPlayer(&window, "MediaPlayer1");
    SetMediaDeviceFactory({});
    auto& device = static_cast<FakeMediaDevice&>(player->Device());
    EXPECT_FALSE(player->PlayButton()->isEnabled());
    EXPECT_FALSE(player->PrevButton()->isEnabled());

    const soundtest::TempDir dir;
    const std::string path = dir.Write("a.aiff", soundtest::BytesOf("FORM"));
    player->FileName = path;
    player->Open();
    EXPECT_TRUE(player->PlayButton()->isEnabled());
    EXPECT_FALSE(player->StopButton()->isEnabled());
    player->PlayButton()->click();
    EXPECT_TRUE(device.playing);
    EXPECT_FALSE(player->PlayButton()->isEnabled());
    EXPECT_TRUE(player->StopButton()->isEnabled());
    player->StopButton()->click();
    player->PrevButton()->click();
    EXPECT_EQ(device.calls, (std::vector<std::string>{"Open " + player->FileName, "Play", "Stop", "Rewind"}));

    std::filesystem::remove(path);
    EXPECT_THROW(player->Open(), MediaError);  // the previous file was closed first
    EXPECT_FALSE(device.open);
    EXPECT_FALSE(player->PlayButton()->isEnabled());
    EXPECT_TRUE(messages.shown.empty());
}

TEST(Platform, DialogFiltersInQtSpelling) {
    EXPECT_EQ(QtFilter("AIFF|*.aiff;*aif|all|*.*").toStdString(), "AIFF (*.aiff *aif);;all (*.*)");
    EXPECT_EQ(QtFilter("aiff|*.aiff").toStdString(), "aiff (*.aiff)");
}

TEST(Platform, MediaBackendIsFFmpegUnlessTheUserChoseOne) {
    const QByteArray saved = qgetenv("QT_MEDIA_BACKEND");
    qunsetenv("QT_MEDIA_BACKEND");
    SelectMediaBackend();
    EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), "ffmpeg");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    SelectMediaBackend();
    EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), "gstreamer");
    qputenv("QT_MEDIA_BACKEND", saved);
}
