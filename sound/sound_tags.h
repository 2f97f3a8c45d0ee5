// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// What a file says of its sound, in the fields every kind of tag holds; empty where it says
// nothing.
struct SoundTags {
    std::string title, artist, album, track, date, genre, comment;
};

// The tags with `note` added to the comment, after what it said.
inline SoundTags WithNote(SoundTags tags, const std::string& note) {
    if (!note.empty()) tags.comment = tags.comment.empty() ? note : tags.comment + "; " + note;
    return tags;
}
