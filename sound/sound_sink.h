// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One way out, whatever the type: a writer chosen by the output name's extension. Our AIFF
// writer (the program's own bytes) for AIFF, libsndfile for WAV, FLAC, Ogg Vorbis and Opus,
// LAME for MP3. Every one puts its file in place through ReplacingFile, with its refusals.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sound/output_file.h"
#include "sound/sound_buffer.h"
#include "sound/sound_result.h"
#include "sound/sound_tags.h"

enum class OutputType { kAiff, kWav, kFlac, kOgg, kOpus, kMp3 };

// The type an extension names, with or without its dot, in any case ("wav", ".FLAC").
std::optional<OutputType> OutputTypeOfExtension(const std::string& extension);
// The extension of a file name ("song.wav": ".wav"); empty when it has none. A leading dot
// (".hidden") is part of the name.
std::string NameExtension(const std::string& path);
// The type an output name asks for: its extension's, AIFF when it has none (as ever), nullopt
// for an extension no type has.
std::optional<OutputType> OutputTypeOf(const std::string& path);
// The usual extension of a type, with its dot: ".aiff", ".wav", ".flac", ".ogg", ".opus", ".mp3".
const char* ExtensionOf(OutputType type);
// Why an output name is refused: its extension and the ones that are written.
std::string UnknownTypeText(const std::string& path);

// Writes a sound whose frames arrive piece by piece; the file appears at the path only when
// Finish succeeds, and a writer destroyed before that removes what it wrote.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Creates the file in the target's folder for `frames` frames. Returns kOk, a refusal of
    // ReplacingFile::Create (`keep` is the file that must not be replaced), or another
    // reason for ErrorText.
    virtual SoundResult Begin(const char* path, uint16_t channels, int32_t rate, uint32_t frames,
                              FileIdentity keep = {}) = 0;
    // Frames [first, first + count) from from[c][0 .. count). Returns kOk or why not.
    virtual SoundResult Write(uint64_t first, uint32_t count, const int16_t* const* from) = 0;
    // kOk once the file took the target's place, or why not (the target unchanged).
    virtual SoundResult Finish() = 0;
    // The words for a result of this writer, with what its library said.
    virtual std::string ErrorText(SoundResult result) const = 0;
    // True: pieces may come in any order, from several threads at once. False: one piece at
    // a time, each beginning where the last ended (an encoder's stream).
    virtual bool TakesAnyOrder() const = 0;
    // The most frames a file of this type holds at `channels` channels (1 or more), which
    // Begin keeps to; nullopt where the type sets no bound.
    virtual std::optional<uint64_t> MostFrames(uint16_t /*channels*/) const { return std::nullopt; }
    // The tags the file is to hold, given before Begin; AIFF files are written without.
    void SetTags(SoundTags tags) { tags_ = std::move(tags); }

protected:
    SoundTags tags_;
};

std::unique_ptr<SoundSink> MakeSoundSink(OutputType type);

// Hears the frames written so far after each piece of a write; what it throws ends the
// write, and the target stays as it was.
using WrittenFrames = std::function<void(uint32_t written)>;

// WriteAiff for any type: the sound written as `type` at path, through MakeSoundSink (AIFF
// through WriteAiff itself, unless `afterPiece` is given: then a piece at a time through
// the sink). Returns kOk or why not, with the reason in *errorText.
SoundResult WriteSound(const char* path, OutputType type, const SoundBuffer& buffer, FileIdentity keep,
                       std::string* errorText = nullptr, const WrittenFrames& afterPiece = {},
                       const SoundTags& tags = {});
