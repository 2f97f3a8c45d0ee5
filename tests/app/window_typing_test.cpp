// SPDX-License-Identifier: GPL-3.0-or-later
// The window from the keyboard: typing into the fields key by key without the text being
// rewritten under the typist, Enter applying a field as leaving it does, commands chosen by
// shortcut applying what was typed, and the menus opened by Alt and F10.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <functional>

#include "test_commands_support.h"

namespace {

// Twenty seconds of a 44,100 Hz stereo file, opened.
struct TypingWindow : WindowFixture {
    TypingWindow() {
        path = WriteAiff("twenty.aiff", {.frames = 20 * 44100, .writtenFrames = 44100});
        Open(path);
    }
    std::string path;
};

// Selects the field's text with Ctrl+A and types over it, key by key; returns the text and
// caret after each key.
std::vector<std::pair<std::string, int>> TypeOver(TEdit* field, const std::string& keys) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    std::vector<std::pair<std::string, int>> seen;
    for (char key : keys) {
        QTest::keyClicks(field, QString(QChar(key)));
        seen.emplace_back(field->Text(), field->cursorPosition());
    }
    return seen;
}

QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

}  // namespace

// "1.5" typed into From: the text is never rewritten while typing, the range follows each
// number, and Enter shows the two-decimal form with the frame of its text.
TEST(Typing, FromTakesWhatIsTypedKeyByKey) {
    TypingWindow w;
    TForm1& f = *w.form;
    std::vector<uint32_t> starts;
    FromField(f)->OnTyping = [&, typing = FromField(f)->OnTyping] {
        typing();
        starts.push_back(f.workspace.rangeStart);
    };
    const auto seen = TypeOver(FromField(f), "1.5");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"1", 1}, {"1.", 2}, {"1.5", 3}}));
    EXPECT_EQ(starts, (std::vector<uint32_t>{44100, 44100, 66150}));
    EXPECT_TRUE(w.messages.empty());
    QTest::keyClick(FromField(f), Qt::Key_Return);
    EXPECT_EQ(FromField(f)->Text(), "1.50");
    EXPECT_EQ(f.workspace.rangeStart, 66150u);
    EXPECT_EQ(QApplication::focusWidget(), FromField(f));  // Enter applies; the focus stays

    const auto end = TypeOver(ToField(f), "12");
    EXPECT_EQ(end.back(), std::make_pair(std::string("12"), 2));
    EXPECT_EQ(f.workspace.rangeEnd, 12u * 44100);
    QTest::keyClick(ToField(f), Qt::Key_Tab);
    EXPECT_EQ(ToField(f)->Text(), "12.00");
    EXPECT_TRUE(w.messages.empty());
}

// A field that is empty or not a number yet is no error while it is typed; Enter or leaving
// it then says so (or takes the number), once, and a refused text gives way to the value kept.
TEST(Typing, HalfTypedTextIsNoErrorUntilEnter) {
    struct Case {
        const char* keys;
        const char* shown;  // after Enter: the number taken, or after a refusal the value kept
        bool refused;
    };
    // "1e" is refused, but the 1 typed on the way stands.
    const Case cases[] = {{"1.", "1.00", false}, {"-", "0.00", true}, {".", "0.00", true}, {"1e", "1.00", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TypingWindow w;
        TForm1& f = *w.form;
        TypeOver(FromField(f), c.keys);
        EXPECT_TRUE(w.messages.empty());
        QTest::keyClick(FromField(f), Qt::Key_Enter);  // the keypad's Enter
        EXPECT_EQ(FromField(f)->Text(), c.shown);
        EXPECT_EQ(FrameSecondsText(f.workspace.rangeStart, 44100), c.shown);
        EXPECT_FALSE(FromField(f)->Pending());
        if (!c.refused) {
            EXPECT_TRUE(w.messages.empty());
        } else {
            ASSERT_EQ(w.messages.size(), 1u);
            EXPECT_NE(w.messages[0].find(std::string("'") + c.keys + "'"), std::string::npos) << w.messages[0];
        }
    }

    TypingWindow w;  // emptied by Backspace
    TForm1& f = *w.form;
    FromField(f)->setFocus();
    QTest::keyClick(FromField(f), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(FromField(f), Qt::Key_Backspace);
    EXPECT_EQ(FromField(f)->Text(), "");
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(f.workspace.rangeStart, 0u);
}

// Enter in any field applies it as leaving it does.
TEST(Typing, EnterAppliesEachField) {
    struct Case {
        std::function<TEdit*(TForm1&)> field;
        const char* keys;
        std::function<bool(TForm1&)> applied;
        const char* shown;
    };
    const Case cases[] = {
        {[](TForm1& f) { return PitchField(f); }, "2", [](TForm1& f) { return f.workspace.conversion.pitchFactor == 2.0f; }, "2.00"},
        {[](TForm1& f) { return SpeedField(f); }, "0.75", [](TForm1& f) { return f.workspace.conversion.speedFactor == 0.75f; }, "0.75"},
        {[](TForm1& f) { return ToField(f); }, "3.333", [](TForm1& f) { return f.workspace.rangeEnd == 146853; }, "3.33"},
        {[](TForm1& f) { return PitchSegmentField(f); }, "99999",
         [](TForm1& f) { return f.workspace.conversion.pitchSegmentMs == 10000; }, "10000"},
        {[](TForm1& f) { return SpeedSegmentField(f); }, "75", [](TForm1& f) { return f.workspace.conversion.speedSegmentMs == 75; }, "75"},
        {[](TForm1& f) { return PreviewLengthField(f); }, "9", [](TForm1& f) { return f.workspace.previewSeconds == 9; }, "9"},
    };
    TypingWindow w;
    TForm1& f = *w.form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEdit* field = c.field(f);
        if (field->parentWidget() != f.PageControl1->currentWidget())
            f.PageControl1->setCurrentWidget(field->parentWidget());
        TypeOver(field, c.keys);
        EXPECT_TRUE(field->Pending());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(c.applied(f));
        EXPECT_EQ(field->Text(), c.shown);
        EXPECT_FALSE(field->Pending());
    }
    EXPECT_TRUE(w.messages.empty());
}

// Ctrl+D, Test and Ctrl+S right after typing take the typed value first, as if the field had
// been left; a typed text that is not a number stops the command with its message, and the
// field shows the value kept, which the next command takes.
TEST(Typing, CommandsApplyWhatWasJustTyped) {
    TypingWindow w;
    TForm1& f = *w.form;
    TypeOver(PitchField(f), "2");
    w.statusHistory.clear();
    QTest::keyClick(PitchField(f), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 2.0f);
    EXPECT_EQ(PitchField(f)->Text(), "2.00");
    EXPECT_EQ(w.statusHistory, (std::vector<std::string>{"Sound Data Loading...", "Converting Pitch...", "Done..."}));
    EXPECT_EQ(f.workspace.resultSound.frames, 20u * 44100);

    TypeOver(SpeedField(f), "1.5");
    TestButton(f)->click();  // as the keyboard presses it: the focus stays in the field
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.5f);
    ASSERT_TRUE(f.workspace.preview.made);
    EXPECT_EQ(f.workspace.preview.made->speedFactor, 1.5f);
    EXPECT_TRUE(PreviewTimer(f)->Enabled());
    TestButton(f)->click();

    TypeOver(SpeedField(f), "abc");
    w.statusHistory.clear();
    QTest::keyClick(SpeedField(f), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_TRUE(w.statusHistory.empty());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].find("'abc'"), 0u) << w.messages[0];
    EXPECT_EQ(SpeedField(f)->Text(), "1.50");
    EXPECT_EQ(f.workspace.conversion.speedFactor, 1.5f);
    QTest::keyClick(SpeedField(f), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(w.dialogsRun, (std::vector<std::string>{"OpenDialog1", "SaveDialog1"}));
    EXPECT_EQ(w.messages.size(), 1u);
}

// Alt and a menu's letter, or F10, open the menus, so About is reached without the mouse.
TEST(Typing, MenusOpenFromTheKeyboard) {
    TypingWindow w;
    TForm1& f = *w.form;
    QTest::keyClick(&f, Qt::Key_F, Qt::AltModifier);
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(OpenMenu()->menuAction(), FileMenu(f)->Action());
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    EXPECT_EQ(OpenMenu(), nullptr);

    QTest::keyClick(&f, Qt::Key_A, Qt::AltModifier);
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(OpenMenu()->menuAction(), ActionMenu(f)->Action());
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);

    // Action ▸ Method ▸ Studio, then Action ▸ Keep Formants, by their letters.
    QTest::keyClick(&f, Qt::Key_A, Qt::AltModifier);
    ASSERT_NE(OpenMenu(), nullptr);
    QTest::keyClick(OpenMenu(), Qt::Key_M);
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(OpenMenu()->menuAction(), MethodMenu(f)->Action());
    QTest::keyClick(OpenMenu(), Qt::Key_T);
    EXPECT_EQ(OpenMenu(), nullptr);
    EXPECT_TRUE(StudioItem(f)->Action()->isChecked());
    QTest::keyClick(&f, Qt::Key_A, Qt::AltModifier);
    ASSERT_NE(OpenMenu(), nullptr);
    QTest::keyClick(OpenMenu(), Qt::Key_F);
    EXPECT_TRUE(f.workspace.conversion.keepFormants);

    QTest::keyClick(&f, Qt::Key_F10);
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(OpenMenu()->menuAction(), FileMenu(f)->Action());
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);

    QTest::keyClick(&f, Qt::Key_H, Qt::AltModifier);
    ASSERT_NE(OpenMenu(), nullptr);
    QTest::keyClick(OpenMenu(), Qt::Key_A);
    EXPECT_TRUE(w.about->isVisible());
    w.about->OKBtnClick();
    f.activateWindow();  // the offscreen platform leaves the hidden box active
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));

    // While a job runs, File and Action stay shut; F10 opens what can be opened.
    w.Enter(PitchField(f), "2");
    w.latch.HoldAt("start");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitHeld());
    QTest::keyClick(&f, Qt::Key_F10);
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(OpenMenu()->menuAction(), ViewMenu(f)->Action());  // the player may open meanwhile
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTest::keyClick(&f, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(OpenMenu(), nullptr);
    w.latch.Release();
    ASSERT_TRUE(w.WaitIdle());
}
