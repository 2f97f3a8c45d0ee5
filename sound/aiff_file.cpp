// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/aiff_file.h"

#include <cstring>
#include <utility>

// Ties an open stream, its header records and a frame reader into one movable handle. Both ways of
// opening parse into local records and go through Adopt, which replaces the held file only after
// success, so a refusal leaves the handle as it was. Reads go through reader_, which borrows the
// descriptor of the stream in soundData_, so Close resets the two together.
AiffFile::AiffFile(AiffFile&& other) noexcept { *this = std::move(other); }

AiffFile& AiffFile::operator=(AiffFile&& other) noexcept {
    if (this == &other) return *this;
    Close();
    common_ = other.common_;
    soundData_ = other.soundData_;
    heldFrames_ = other.heldFrames_;
    readable_ = other.readable_;
    reader_ = other.reader_;
    info_ = std::move(other.info_);
    // The stream now belongs to this handle. Clearing the source's record first keeps
    // other.Close() from closing it.
    other.soundData_ = SoundDataChunk{};
    other.Close();
    return *this;
}

AiffFile::~AiffFile() { Close(); }

SoundResult AiffFile::Open(const std::string& path, std::string* reason) {
    CommonChunk common{};
    SoundDataChunk soundData{};
    // Adopt takes the records by reference, so its body sees what ReadAiff filled in; passed by
    // value, they could be copied before the call ran.
    return Adopt(ReadAiff(path.c_str(), common, soundData, reason), common, soundData);
}

SoundResult AiffFile::OpenStream(FILE* stream, std::string* reason) {
    CommonChunk common{};
    SoundDataChunk soundData{};
    return Adopt(ReadAiffFile(stream, common, soundData, reason), common, soundData);
}

SoundResult AiffFile::Adopt(SoundResult result, const CommonChunk& common, const SoundDataChunk& soundData) {
    if (result != SoundResult::kOk) return result;
    Close();
    common_ = common;
    soundData_ = soundData;
    heldFrames_ = SoundDataFrames(common_, soundData_);
    // Whatever the reader would say about a file it cannot read is said when it is read.
    const SoundDiagnosticsScope quiet(nullptr);
    // A refusal here does not undo the opening: a file of 24-bit samples stays open with its
    // header facts, and Read returns the stored result.
    readable_ = reader_.Open(common_, soundData_);

    info_ = SoundInfo{};
    info_.format = std::memcmp(common_.compressionType, "NONE", 4) == 0 ? "AIFF" : "AIFF-C";
    info_.sampleBits = common_.sampleSize;
    info_.channels = common_.numChannels;
    info_.rate = Rate();
    info_.declaredFrames = common_.numSampleFrames;
    info_.heldFrames = heldFrames_;
    return SoundResult::kOk;
}

void AiffFile::Close() {
    CloseSoundData(soundData_);
    common_ = CommonChunk{};
    heldFrames_ = 0;
    readable_ = SoundResult::kCannotOpen;
    reader_ = SoundFrameReader{};
    info_ = SoundInfo{};
}

SoundResult AiffFile::Readable() const {
    if (readable_ == SoundResult::kOk) return SoundResult::kOk;
    // Once more for its message, where the caller wants it.
    SoundFrameReader reader;
    return reader.Open(common_, soundData_);
}

SoundResult AiffFile::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    if (readable_ != SoundResult::kOk) return readable_;
    return reader_.Read(first, count, to);
}

SoundResult AiffFile::Load(uint32_t start, uint32_t end, SoundBuffer& dest, const LoadStop& stop) const {
    return LoadSoundRange(common_, soundData_, start, end, dest, stop);
}
