#include "sound/aiff_file.h"

#include <utility>

AiffFile::AiffFile(AiffFile&& other) noexcept { *this = std::move(other); }

AiffFile& AiffFile::operator=(AiffFile&& other) noexcept {
    if (this == &other) return *this;
    Close();
    common_ = other.common_;
    soundData_ = other.soundData_;
    heldFrames_ = other.heldFrames_;
    readable_ = other.readable_;
    reader_ = other.reader_;
    other.soundData_ = SoundDataChunk{};
    other.Close();
    return *this;
}

AiffFile::~AiffFile() { Close(); }

int AiffFile::Open(const std::string& path, std::string* reason) {
    CommonChunk common{};
    SoundDataChunk soundData{};
    const int result = ReadAiff(path.c_str(), common, soundData, reason);
    if (result != kAiffOk) return result;
    Close();
    common_ = common;
    soundData_ = soundData;
    heldFrames_ = SoundDataFrames(common_, soundData_);
    // Whatever the reader would say about a file it cannot read is said when it is read.
    const SoundDiagnosticsScope quiet(nullptr);
    readable_ = reader_.Open(common_, soundData_);
    return kAiffOk;
}

void AiffFile::Close() {
    CloseSoundData(soundData_);
    common_ = CommonChunk{};
    heldFrames_ = 0;
    readable_ = kAiffCannotOpen;
    reader_ = SoundFrameReader{};
}

int AiffFile::Readable() const {
    if (readable_ == kAiffOk) return kAiffOk;
    // Once more for its message, where the caller wants it.
    SoundFrameReader reader;
    return reader.Open(common_, soundData_);
}

int AiffFile::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    if (readable_ != kAiffOk) return readable_;
    return reader_.Read(first, count, to);
}

int AiffFile::Load(uint32_t start, uint32_t end, SoundBuffer& dest) const {
    return LoadSoundRange(common_, soundData_, start, end, dest);
}
