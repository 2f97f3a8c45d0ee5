#pragma once
// An AIFF file opened for reading, from ReadAiff to the close: its records, the frames it
// really holds, and reads of those frames from any number of threads at once. The file
// closes when the handle goes.
#include <cstdint>
#include <string>

#include "sound/aiff.h"

class AiffFile {
public:
    AiffFile() = default;
    AiffFile(AiffFile&& other) noexcept;
    AiffFile& operator=(AiffFile&& other) noexcept;
    AiffFile(const AiffFile&) = delete;
    AiffFile& operator=(const AiffFile&) = delete;
    ~AiffFile();

    // ReadAiff of `path`: 0, or its negative result with the reason in *reason (the handle
    // keeps the file it held before).
    int Open(const std::string& path, std::string* reason = nullptr);
    void Close();
    bool IsOpen() const { return soundData_.file != nullptr; }

    const CommonChunk& common() const { return common_; }
    const SoundDataChunk& soundData() const { return soundData_; }
    int32_t Rate() const { return ExtendedRateToInt(common_); }
    uint16_t Channels() const { return common_.numChannels; }
    // What the file really holds, which its header may overstate (SoundDataFrames).
    uint32_t HeldFrames() const { return heldFrames_; }
    FileIdentity Identity() const { return IdentityOf(soundData_.file); }

    // 0 when Read can deliver this file's frames, else why not (a sample size other than 16
    // bits, say), with the loader's message.
    int Readable() const;
    // SoundFrameReader::Read of this file; frames past HeldFrames are silence.
    int Read(uint64_t first, uint32_t count, int16_t* const* to) const;
    // LoadSoundRange of this file.
    int Load(uint32_t start, uint32_t end, SoundBuffer& dest) const;

private:
    CommonChunk common_{};
    SoundDataChunk soundData_{};
    uint32_t heldFrames_ = 0;
    int readable_ = kAiffCannotOpen;
    SoundFrameReader reader_;
};
