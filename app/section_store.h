// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sections named in the player, kept per sound file between runs in one small JSON file
// in the user's data folder. A file is known by its path, size and modification time: a file
// rewritten since does not get the sections of what it held before.
//
// Sections are kept in sample frames, not seconds: the range they select is counted in
// frames, and the size and time pin the file (and so its rate), so frames come back exact.
#include <QString>

#include <vector>

#include "parameters/label_track.h"

class SectionStore {
public:
    // The store at `path`; empty: sections.json in the user's data folder.
    explicit SectionStore(QString path = {});

    // The sections kept for the sound file as it is now, in the order of the recording; none
    // when it changed since, or when the store cannot be read (Note says why).
    std::vector<Section> Load(const QString& soundPath);
    // Keeps them for the sound file as it is now (none: forgets it). A store that cannot be
    // read is set aside beside it first, never overwritten. False when it cannot be written
    // (Note says why).
    bool Save(const QString& soundPath, const std::vector<Section>& sections);

    // Why the last Load or Save left something out; empty when nothing was.
    const QString& Note() const { return note_; }
    const QString& Path() const { return path_; }

private:
    QString path_;
    QString note_;
};
