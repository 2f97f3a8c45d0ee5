// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The player's list of named sections of the opened file, beside the waveform: Add names the
// selected range, a click (or the keys 1 to 9, through the player) selects a section and plays
// it. The list is kept per file between runs (SectionStore) and goes out to and comes in from
// label tracks, which sound editors read and write.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/section_store.h"
#include "parameters/label_track.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class SectionsPanel : public QWidget {
public:
    struct Host {
        // The range selected now: what Add names.
        std::function<std::pair<uint32_t, uint32_t>()> selection;
        // Selects the section's range and plays it.
        std::function<void(const Section&)> play;
    };
    SectionsPanel(Host host, QWidget* parent);

    // The file the sections belong to: its kept sections are shown.
    void SetFile(const std::string& path, int32_t rate, uint32_t frames);
    // No file: no sections, nothing to add to.
    void Clear();

    // In the order of the recording, as listed; the first nine answer the keys 1 to 9.
    const std::vector<Section>& Sections() const { return sections_; }
    // The selected range as "Section N"; its name is then open for typing.
    void Add();
    void Rename(int index, const std::string& name);
    void Remove(int index);
    // Selects and plays the section at `index` (from 0); nothing when there is none.
    void PlayAt(int index);
    // Through a file dialog: the sections as a label track, or a label track's added.
    void Export();
    void Import();

    QTreeWidget* List() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RenameButton() const { return rename_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* ExportButton() const { return export_; }
    QPushButton* ImportButton() const { return import_; }
    // What the last import or the store said; empty when all went well.
    QLabel* NoteLabel() const { return note_; }

private:
    // Stores the list for the file, then shows it.
    void Keep();
    void ShowList();
    void RefreshButtons();
    int CurrentIndex() const;
    void EditName(int index);
    void NameEdited(QTreeWidgetItem* item, int column);

    Host host_;
    SectionStore store_;
    std::string path_;
    int32_t rate_ = 0;
    uint32_t frames_ = 0;
    std::vector<Section> sections_;
    QTreeWidget* list_;
    QPushButton *add_, *rename_, *delete_, *export_, *import_;
    QLabel* note_;
};
