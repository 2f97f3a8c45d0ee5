// SPDX-License-Identifier: GPL-3.0-or-later
// The player's sections: named from the range, kept for the file across a restart of the
// window, played by a click or the keys 1 to 9, and out to and in from label tracks.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/player_window.h"
#include "app/sections_panel.h"
#include "app/waveform_view.h"
#include "test_commands_support.h"

namespace {

// The range typed into From and To, then named in the list as a user names it: Add opens the
// name for typing, Enter ends it.
void AddSection(WindowFixture& w, PlayerWindow& player, const char* from, const char* to, const char* name) {
    w.Enter(ToField(*w.form), "100");  // From is held below To
    w.Enter(FromField(*w.form), from);
    w.Enter(ToField(*w.form), to);
    Click(player.Sections()->AddButton());
    auto* editor = player.Sections()->List()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text().toStdString(), "Section " + std::to_string(player.Sections()->Sections().size()));
    editor->selectAll();
    editor->insert(QString::fromUtf8(name));  // as typed (or pasted): QTest types ASCII only
    QTest::keyClick(editor, Qt::Key_Return);
    // The list takes the name once the editor has closed, on the next turn of the event loop.
    const auto named = [&] {
        const std::vector<Section>& all = player.Sections()->Sections();
        return std::any_of(all.begin(), all.end(), [&](const Section& s) { return s.name == name; });
    };
    EXPECT_TRUE(QTest::qWaitFor(named, 5000)) << name;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.Sections()->List()->findChild<QLineEdit*>(); }, 5000));
}

// A second window in the same folders, as the next run of the program.
void Restart(WindowFixture& w) {
    w.form.reset();
    w.form = std::make_unique<TForm1>();
    w.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get(), 5000));
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Sections, AreKeptForTheFileAcrossARestart) {
    WindowFixture w;
    const std::string path = w.WriteAiff("tune.aiff", {.frames = 4 * 44100});
    w.Open(path);
    PlayerWindow& player = OpenPlayer(w);
    AddSection(w, player, "2.5", "3.25", "solo bar 12");
    AddSection(w, player, "0.5", "1.25", "bridge \xE2\x99\xAF");
    const std::vector<Section> expected = {{"bridge \xE2\x99\xAF", 22050, 55125}, {"solo bar 12", 110250, 143325}};
    ASSERT_EQ(player.Sections()->Sections(), expected);
    EXPECT_EQ(player.Sections()->List()->topLevelItem(0)->text(1).toStdString(), "bridge \xE2\x99\xAF");
    EXPECT_EQ(player.Sections()->List()->topLevelItem(1)->text(0), QStringLiteral("2"));

    Restart(w);
    w.Open(path);
    EXPECT_EQ(OpenPlayer(w).Sections()->Sections(), expected);
    // Another file has none; the same name rewritten with other contents has none either.
    w.Open(w.WriteAiff("other.aiff", {.frames = 44100}));
    EXPECT_TRUE(w.form->Player()->Sections()->Sections().empty());
    w.WriteAiff("tune.aiff", {.frames = 3 * 44100});
    w.Open(path);
    EXPECT_TRUE(w.form->Player()->Sections()->Sections().empty());
    EXPECT_TRUE(w.messages.empty());
}

TEST(Sections, KeysOneToNineAndAClickSelectTheRangeAndPlayIt) {
    WindowFixture w;
    TForm1& f = *w.form;
    w.Open(w.WriteAiff("tune.aiff", {.frames = 4 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    AddSection(w, player, "0.5", "1.25", "first");
    AddSection(w, player, "2", "3.5", "second");
    w.Enter(FromField(f), "0");
    w.Enter(ToField(f), "4");
    ASSERT_TRUE(QTest::qWaitForWindowActive(&player, 5000));
    player.activateWindow();

    QTest::keyClick(&player, Qt::Key_2);
    EXPECT_EQ(f.workspace.rangeStart, 88200u);
    EXPECT_EQ(f.workspace.rangeEnd, 154350u);
    EXPECT_EQ(FromField(f)->Text(), "2.00");
    EXPECT_EQ(ToField(f)->Text(), "3.50");
    EXPECT_TRUE(player.Playing());
    EXPECT_EQ(player.View()->SelectionFirst(), 88200u);

    // While playing, another section goes on from its own start; the keypad's digits as well.
    QTest::keyClick(&player, Qt::Key_1, Qt::KeypadModifier);
    EXPECT_EQ(f.workspace.rangeStart, 22050u);
    EXPECT_EQ(f.workspace.rangeEnd, 55125u);
    EXPECT_TRUE(player.Playing());
    EXPECT_EQ(player.View()->CursorFrame(), 22050u);

    // A key past the last section does nothing.
    QTest::keyClick(&player, Qt::Key_9);
    EXPECT_EQ(f.workspace.rangeStart, 22050u);

    player.Pause();
    QTreeWidget* list = player.Sections()->List();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    EXPECT_EQ(f.workspace.rangeStart, 88200u);
    EXPECT_TRUE(player.Playing());
    EXPECT_TRUE(w.messages.empty());
}

TEST(Sections, GoOutAsALabelTrackAndComeBackIn) {
    WindowFixture w;
    w.Open(w.WriteAiff("tune.aiff", {.frames = 4 * 44100}));
    PlayerWindow& player = OpenPlayer(w);
    SectionsPanel& panel = *player.Sections();
    EXPECT_FALSE(panel.ExportButton()->isEnabled());
    AddSection(w, player, "0.5", "1.25", "bridge");
    AddSection(w, player, "2", "3.5", "solo bar 12");
    const std::vector<Section> made = panel.Sections();

    const std::string labels = (w.dir / "labels.txt").string();
    w.dialogAnswers.push_back(labels);
    Click(panel.ExportButton());
    EXPECT_EQ(w.dialogsRun.back(), "ExportSectionsDialog");
    EXPECT_EQ(w.dialogsOffered.back(), (w.dir / "tune sections.txt").string());
    EXPECT_EQ(Contents(labels), "0.500000\t1.250000\tbridge\n2.000000\t3.500000\tsolo bar 12\n");

    panel.Remove(0);
    panel.Remove(0);
    ASSERT_TRUE(panel.Sections().empty());
    w.dialogAnswers.push_back(labels);
    Click(panel.ImportButton());
    EXPECT_EQ(panel.Sections(), made);
    EXPECT_TRUE(w.messages.empty());

    // Lines that are not sections are named, and the rest taken; those already there are
    // not doubled.
    const std::string edited = w.WriteBytes("edited.txt", "0.5 1.25 bridge\r\nnonsense\r\n3.75 3.9 coda\r\n");
    w.dialogAnswers.push_back(edited);
    Click(panel.ImportButton());
    ASSERT_EQ(panel.Sections().size(), 3u);
    EXPECT_EQ(panel.Sections()[2], (Section{"coda", 165375, 171990}));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find("line 2: \"nonsense\" is not a time in seconds"), std::string::npos) << w.messages[0];
    EXPECT_NE(panel.NoteLabel()->text().indexOf(QStringLiteral("1 sections added")), -1);
}

}  // namespace
