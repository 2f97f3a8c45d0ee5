// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/sections_panel.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/messages.h"
#include "app/widgets.h"

namespace {

// Shows a file's sections in a tree and keeps the tree, sections_ and the store in step. Button,
// shortcut and list signals run through Guard to the actions; an action that changes the sections
// edits sections_ and ends in Keep, which sorts, saves, shows the store's note and rebuilds the
// rows. Row i of the tree is sections_[i], so an index is good only until the next Keep. Add and
// Import do nothing until SetFile has given a path.
constexpr int kKeyColumn = 0, kNameColumn = 1, kTimeColumn = 2;
// A label track longer than this is not one.
constexpr qint64 kMostLabelBytes = 16 << 20;
constexpr const char* kLabelFilter = "Label track|*.txt|all|*.*";

// Minutes and seconds of a frame: 3307500 at a rate of 44100 is 75 s and gives "1:15.00". A rate
// of 0, as after Clear, gives 0:00.00 instead of a division by zero.
std::string Clock(uint32_t frame, int32_t rate) {
    const double seconds = rate > 0 ? double(frame) / rate : 0.0;
    const int minutes = static_cast<int>(seconds / 60);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - minutes * 60.0);
    return text;
}

QString Local(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SectionsPanel::SectionsPanel(Host host, QWidget* parent) : QWidget(parent), host_(std::move(host)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(3);
    list_->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Section"), QStringLiteral("Time")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    // Editing starts only through EditName, which picks the name column. ItemIsEditable holds for
    // a whole row, so Qt's own triggers would open the key and time columns as well.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::ClickFocus);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(kKeyColumn, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(kTimeColumn, QHeaderView::ResizeToContents);
    list_->setMinimumWidth(250);
    column->addWidget(list_, 1);

    auto* buttons = new QGridLayout;
    buttons->setSpacing(4);
    const auto button = [&](const char* caption, const char* tip, int row, int col) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setToolTip(QString::fromUtf8(tip));
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b, row, col);
        return b;
    };
    add_ = button("Add", "Name the selected range as a section", 0, 0);
    rename_ = button("Rename", "Rename the chosen section (F2, or a double click)", 0, 1);
    delete_ = button("Delete", "Delete the chosen section (Delete)", 0, 2);
    import_ = button("Import…", "Add the sections of a label track (start, end, name a line)", 1, 0);
    export_ = button("Export…", "Write the sections as a label track that sound editors read", 1, 1);
    column->addLayout(buttons);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setMaximumWidth(list_->minimumWidth());
    column->addWidget(note_);

    connect(add_, &QPushButton::clicked, this, [this] { Guard([this] { Add(); }); });
    connect(rename_, &QPushButton::clicked, this, [this] { Guard([this] { EditName(CurrentIndex()); }); });
    connect(delete_, &QPushButton::clicked, this, [this] { Guard([this] { Remove(CurrentIndex()); }); });
    connect(export_, &QPushButton::clicked, this, [this] { Guard([this] { Export(); }); });
    connect(import_, &QPushButton::clicked, this, [this] { Guard([this] { Import(); }); });
    // A double click sends itemClicked for its first click too, so the section starts playing
    // before its name opens.
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { Guard([&] { PlayAt(list_->indexOfTopLevelItem(item)); }); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { Guard([&] { EditName(list_->indexOfTopLevelItem(item)); }); });
    // Text set by code sends itemChanged as well, which is why ShowList blocks the list's signals
    // while it fills the rows.
    connect(list_, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { Guard([&] { NameEdited(item, column); }); });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { RefreshButtons(); });
    // Binds a key to an action on the current row. WidgetShortcut asks that the list itself has
    // the focus, so Delete pressed in the name editor, a child widget, stays with the editor.
    const auto listKey = [this](QKeySequence keys, void (SectionsPanel::*action)(int)) {
        auto* s = new QShortcut(keys, list_);
        s->setContext(Qt::WidgetShortcut);
        connect(s, &QShortcut::activated, this, [this, action] { Guard([this, action] { (this->*action)(CurrentIndex()); }); });
    };
    listKey(QKeySequence(Qt::Key_F2), &SectionsPanel::EditName);
    listKey(QKeySequence(Qt::Key_Delete), &SectionsPanel::Remove);
    RefreshButtons();
}

void SectionsPanel::SetFile(const std::string& path, int32_t rate, uint32_t frames) {
    path_ = path;
    rate_ = rate;
    frames_ = frames;
    sections_ = store_.Load(Local(path));
    note_->setText(store_.Note());
    ShowList();
}

// Does not go through Keep, which would save the emptied list; what the store holds for the file
// stays for the next SetFile.
void SectionsPanel::Clear() {
    path_.clear();
    rate_ = 0;
    frames_ = 0;
    sections_.clear();
    note_->clear();
    ShowList();
}

void SectionsPanel::Add() {
    if (path_.empty() || !host_.selection) return;
    const auto [first, end] = host_.selection();
    if (end <= first) throw CommandError("The range is empty: select a stretch of the waveform to name it.");
    Section section{NextSectionName(sections_), first, end};
    sections_.push_back(section);
    Keep();
    // Keep has sorted the list, so the new section need not be last and is looked up by value.
    // With sections starting at 0 and 5000, one added at 3000 lands at index 1.
    const auto added = std::find(sections_.begin(), sections_.end(), section);
    EditName(static_cast<int>(added - sections_.begin()));
}

void SectionsPanel::Rename(int index, const std::string& name) {
    if (index < 0 || index >= int(sections_.size())) return;
    const QString trimmed = Local(name).trimmed();
    // An emptied name keeps the one it had.
    if (!trimmed.isEmpty()) sections_[index].name = trimmed.toStdString();
    // Runs for an emptied name too: ShowList then puts the old name back in the row that was
    // cleared.
    Keep();
}

void SectionsPanel::Remove(int index) {
    if (index < 0 || index >= int(sections_.size())) return;
    sections_.erase(sections_.begin() + index);
    Keep();
}

void SectionsPanel::PlayAt(int index) {
    if (index < 0 || index >= int(sections_.size())) return;
    list_->setCurrentItem(list_->topLevelItem(index));
    if (host_.play) host_.play(sections_[index]);
}

void SectionsPanel::Keep() {
    SortSections(sections_);
    // An unreadable store is set aside by Save, which says so; a failed write says why.
    store_.Save(Local(path_), sections_);
    note_->setText(store_.Note());
    ShowList();
}

void SectionsPanel::ShowList() {
    // Taken before clear(), which leaves no current item. The row number is kept, not the section:
    // after deleting row 1 of three, the former row 2 is current; after deleting the last row,
    // none is.
    const int current = CurrentIndex();
    // Without this the texts set below would reach NameEdited as typed names, and each would
    // rename and rebuild the list again. currentItemChanged is silenced as well, so RefreshButtons
    // is called by hand at the end.
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        auto* item = new QTreeWidgetItem(list_);
        // Only nine rows have a key: i = 8 shows 9, i = 9 shows nothing.
        item->setText(kKeyColumn, i < 9 ? QString::number(i + 1) : QString());
        item->setText(kNameColumn, Local(s.name));
        item->setText(kTimeColumn, Local(Clock(s.first, rate_) + " – " + Clock(s.end, rate_)));
        // A new QTreeWidgetItem lacks this flag, and editItem opens no editor without it.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    if (current >= 0 && current < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(current));
    RefreshButtons();
}

void SectionsPanel::RefreshButtons() {
    const bool file = !path_.empty();
    const bool chosen = CurrentIndex() >= 0;
    add_->setEnabled(file);
    import_->setEnabled(file);
    export_->setEnabled(file && !sections_.empty());
    rename_->setEnabled(chosen);
    delete_->setEnabled(chosen);
}

// Gives -1 when no row is current; the actions turn that down by their range checks, EditName
// because topLevelItem then gives null.
int SectionsPanel::CurrentIndex() const { return list_->indexOfTopLevelItem(list_->currentItem()); }

void SectionsPanel::EditName(int index) {
    QTreeWidgetItem* item = list_->topLevelItem(index);
    if (!item) return;
    list_->setCurrentItem(item);
    list_->editItem(item, kNameColumn);
}

void SectionsPanel::NameEdited(QTreeWidgetItem* item, int column) {
    if (column != kNameColumn) return;
    // Renaming rebuilds the list: not while the list is still inside the editor's commit.
    const int index = list_->indexOfTopLevelItem(item);
    const std::string name = item->text(kNameColumn).toStdString();
    // Index and name are copied, not the item, since ShowList deletes the items and this one may
    // be gone when the call runs. With the panel as context, the call is dropped if the panel is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this, index, name] { Guard([&] { Rename(index, name); }); }, Qt::QueuedConnection);
}

void SectionsPanel::Export() {
    if (path_.empty() || sections_.empty()) return;
    TFileDialog dialog(this, TFileDialog::Kind::Save, "ExportSectionsDialog", kLabelFilter);
    const QFileInfo sound(Local(path_));
    // Only the last suffix goes: take.1.wav proposes "take.1 sections.txt" in the sound's own
    // folder.
    dialog.FileName = (sound.absolutePath() + QStringLiteral("/") + sound.completeBaseName() +
                       QStringLiteral(" sections.txt")).toStdString();
    if (!dialog.Execute()) return;
    QSaveFile out(Local(dialog.FileName));
    const std::string text = WriteLabelTrack(sections_, rate_);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), qint64(text.size())) < 0 || !out.commit())
        throw CommandError("Cannot write " + dialog.FileName + ": " + out.errorString().toStdString(),
                           MessageKind::Error);
    note_->setText(QStringLiteral("%1 sections written to %2").arg(sections_.size()).arg(Local(dialog.FileName)));
}

void SectionsPanel::Import() {
    if (path_.empty()) return;
    TFileDialog dialog(this, TFileDialog::Kind::Open, "ImportSectionsDialog", kLabelFilter);
    dialog.InitialDir = QFileInfo(Local(path_)).absolutePath().toStdString();
    if (!dialog.Execute()) return;
    QFile in(Local(dialog.FileName));
    if (!in.open(QIODevice::ReadOnly))
        throw CommandError("Cannot read " + dialog.FileName + ": " + in.errorString().toStdString(), MessageKind::Error);
    if (in.size() > kMostLabelBytes) throw CommandError(dialog.FileName + " is too large for a label track.");
    const QByteArray bytes = in.readAll();
    const LabelTrackReading reading = ReadLabelTrack(std::string_view(bytes.constData(), size_t(bytes.size())), rate_, frames_);
    size_t added = 0;
    // A section equal to a listed one is passed over, so importing an unchanged track twice adds
    // nothing the second time. Repeats within the track are caught too, as sections_ grows during
    // the loop.
    for (const Section& s : reading.sections)
        if (std::find(sections_.begin(), sections_.end(), s) == sections_.end()) {
            sections_.push_back(s);
            ++added;
        }
    Keep();
    QString said = QStringLiteral("%1 sections added from %2").arg(added).arg(QFileInfo(Local(dialog.FileName)).fileName());
    if (!reading.problems.empty()) {
        said += QStringLiteral("; %1 lines not read").arg(reading.problems.size());
        std::string lines;
        // At most ten problems are quoted: with 12, the message shows ten and "...", while the
        // note counts all 12.
        for (size_t i = 0; i < reading.problems.size() && i < 10; ++i) lines += "\n" + reading.problems[i];
        if (reading.problems.size() > 10) lines += "\n...";
        note_->setText(said);
        ShowMessage("Some lines of " + dialog.FileName + " are not sections and were left out:" + lines);
        return;
    }
    note_->setText(said);
}
