// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An AIFF file opened for reading, from ReadAiff to the close: its records, the frames it
// really holds, and reads of those frames from any number of threads at once. The file
// closes when the handle goes. As a SoundSource it is the reader of 16-bit PCM AIFF.
#include <cstdint>
#include <cstdio>
#include <string>

#include "sound/aiff.h"
#include "sound/sound_source.h"

class AiffFile : public SoundSource {
public:
    AiffFile() = default;
    AiffFile(AiffFile&& other) noexcept;
    AiffFile& operator=(AiffFile&& other) noexcept;
    AiffFile(const AiffFile&) = delete;
    AiffFile& operator=(const AiffFile&) = delete;
    ~AiffFile() override;

    // ReadAiff of `path`: kOk, or its refusal with the reason in *reason (the handle keeps
    // the file it held before).
    SoundResult Open(const std::string& path, std::string* reason = nullptr);
    // The same for a stream already open (ReadAiffFile), which is handed over either way.
    SoundResult OpenStream(FILE* stream, std::string* reason = nullptr);
    void Close();
    bool IsOpen() const { return soundData_.file != nullptr; }

    const CommonChunk& common() const { return common_; }
    const SoundDataChunk& soundData() const { return soundData_; }
    int32_t Rate() const { return ExtendedRateToInt(common_); }
    uint16_t Channels() const { return common_.numChannels; }
    // What the file really holds, which its header may overstate (SoundDataFrames).
    uint32_t HeldFrames() const { return heldFrames_; }
    FileIdentity Identity() const override { return IdentityOf(soundData_.file); }
    const SoundInfo& Info() const override { return info_; }

    // kOk when Read can deliver this file's frames, else why not (a sample size other than
    // 16 bits, say), with the loader's message.
    SoundResult Readable() const;
    // SoundFrameReader::Read of this file; frames past HeldFrames are silence.
    SoundResult Read(uint64_t first, uint32_t count, int16_t* const* to) const override;
    // LoadSoundRange of this file.
    SoundResult Load(uint32_t start, uint32_t end, SoundBuffer& dest, const LoadStop& stop = {}) const override;

private:
    SoundResult Adopt(SoundResult result, const CommonChunk& common, const SoundDataChunk& soundData);

    CommonChunk common_{};
    SoundDataChunk soundData_{};
    uint32_t heldFrames_ = 0;
    SoundResult readable_ = SoundResult::kCannotOpen;
    SoundFrameReader reader_;
    SoundInfo info_;
};
