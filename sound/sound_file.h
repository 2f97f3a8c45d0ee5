// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A sound file of any format opened for reading, from Open to the close: the handle the
// window and veltrano-cli hold. Our AIFF reader takes 16-bit PCM AIFF and AIFF-C (its
// results are the program's own); libsndfile takes what else it knows (WAV, FLAC, Ogg,
// Opus, MP3, other AIFF, ...); FFmpeg takes the rest it can decode (M4A, ...).
#include <cstdint>
#include <memory>
#include <string>

#include "sound/sound_source.h"

// Why Open refused a file, and whether the file is an AIFF file: named .aif, .aiff or .aifc
// (in any case), or beginning with an AIFF or AIFF-C header ("FORM", a size, then "AIFF" or
// "AIFC"). A file that cannot be read at all is judged by its name. The window words an AIFF
// file's refusal its own way.
struct OpenRefusal {
    std::string reason;
    bool aiff = false;
};

class SoundFile {
public:
    // Opens path with the first reader that takes it. kOk, or why not, with the most telling
    // reason in *reason (the handle keeps the file it held before).
    SoundResult Open(const std::string& path, std::string* reason = nullptr);
    // The same, telling also whether a refused file is an AIFF file.
    SoundResult Open(const std::string& path, OpenRefusal& refusal);
    void Close() { source_.reset(); }
    bool IsOpen() const { return source_ != nullptr; }

    // Empty while nothing is open.
    const SoundInfo& Info() const;
    int32_t Rate() const { return Info().rate; }
    uint16_t Channels() const { return Info().channels; }
    uint32_t DeclaredFrames() const { return Info().declaredFrames; }
    uint32_t HeldFrames() const { return Info().heldFrames; }
    FileIdentity Identity() const { return source_ ? source_->Identity() : FileIdentity{}; }
    SoundTags Tags() const { return source_ ? source_->Tags() : SoundTags{}; }

    // SoundSource's; a closed handle reads nothing (kCannotOpen).
    SoundResult Read(uint64_t first, uint32_t count, int16_t* const* to) const;
    SoundResult Load(uint32_t start, uint32_t end, SoundBuffer& dest, const LoadStop& stop = {}) const;
    std::string ErrorText(SoundResult result) const;

private:
    std::unique_ptr<SoundSource> source_;
};
