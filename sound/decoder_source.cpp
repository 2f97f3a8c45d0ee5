// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/decoder_source.h"

#include <sys/stat.h>

#include <algorithm>

#include "sound/aiff.h"
#include "sound/interleave.h"

namespace {

// Enough for the overlap of a stream's pieces at the default segment lengths, and small
// enough to keep for six channels (1.5 MB).
constexpr uint64_t kRecentFrames = uint64_t{1} << 17;
// A gap ahead this short is decoded through rather than sought over.
constexpr uint64_t kDecodeThroughFrames = uint64_t{1} << 15;
// Fewer frames than this are not worth a call to the decoder.
constexpr uint64_t kLeastDecode = uint64_t{1} << 12;
// More frames per byte of file than any codec reaches outside digital silence (FLAC and
// Opus code silence at a few hundred): a header that claims more is checked by decoding.
constexpr uint64_t kMostFramesPerByte = 1024;

}  // namespace

int DecoderSource::Fail(int code, const std::string& words) const {
    failure_ = words;
    return code;
}

std::string DecoderSource::ErrorText(int code) const {
    std::string text = AiffErrorText(code);
    if (code == kSoundUndecodable) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!failure_.empty()) text += ": " + failure_;
    }
    return text;
}

int DecoderSource::Watch(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return kAiffCannotOpen;
    fd_ = fd;
    openedBytes_ = status.st_size;
    return 0;
}

int DecoderSource::CheckClaimedLength() {
    if (info_.heldFrames <= static_cast<uint64_t>(std::max<int64_t>(openedBytes_, 1)) * kMostFramesPerByte)
        return 0;
    std::vector<int16_t> scratch(size_t{kLeastDecode} * info_.channels);
    uint64_t frames = 0;
    if (const int sought = Seek(0)) return sought;
    while (frames < info_.heldFrames) {
        const int64_t got = Decode(scratch.data(), static_cast<uint32_t>(kLeastDecode));
        if (got < 0) return static_cast<int>(got);
        if (got == 0) break;
        frames += static_cast<uint64_t>(got);
    }
    info_.heldFrames = static_cast<uint32_t>(std::min<uint64_t>(frames, info_.heldFrames));
    placed_ = false;
    return 0;
}

bool DecoderSource::Shrank() const {
    struct stat status;
    return fd_ >= 0 && fstat(fd_, &status) == 0 && status.st_size < openedBytes_;
}

int DecoderSource::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    const std::lock_guard<std::mutex> hold(lock_);
    // The decoder and what it keeps change with every read; what the file holds does not.
    return const_cast<DecoderSource*>(this)->ReadLocked(first, count, to);
}

int DecoderSource::ReadLocked(uint64_t first, uint32_t count, int16_t* const* to) {
    const int channels = info_.channels;
    const uint64_t end = std::min<uint64_t>(first + count, info_.heldFrames);
    if (recent_.empty() && first < end) recent_.resize(kRecentFrames * channels);
    uint64_t at = first;
    int result = 0;
    while (at < end) {
        if (at >= recentFirst_ && at < position_) {
            const uint64_t slot = at % kRecentFrames;
            const uint64_t frames = std::min({position_ - at, end - at, kRecentFrames - slot});
            Deinterleave16(reinterpret_cast<const unsigned char*>(recent_.data() + slot * channels),
                           SampleOrder::kLittleEndian, channels, frames, to, at - first);
            at += frames;
            continue;
        }
        if (ended_ && at >= position_) break;
        if (!placed_ || at < recentFirst_ || at > position_ + kDecodeThroughFrames) {
            if ((result = Seek(at)) != 0) break;
            recentFirst_ = position_ = at;
            ended_ = false;
            placed_ = true;
        }
        const uint64_t slot = position_ % kRecentFrames;
        const uint64_t want = std::min(kRecentFrames - slot, std::max(end - position_, kLeastDecode));
        const int64_t got = Decode(recent_.data() + slot * channels, static_cast<uint32_t>(want));
        if (got < 0) {
            result = static_cast<int>(got);
            break;
        }
        if (got == 0) {
            // Fewer frames than the file announced: the rest is silence, unless the file was
            // cut while it was read.
            if (Shrank()) {
                result = kAiffShrank;
                break;
            }
            ended_ = true;
            continue;
        }
        position_ += static_cast<uint64_t>(got);
        if (position_ - recentFirst_ > kRecentFrames) recentFirst_ = position_ - kRecentFrames;
    }
    for (int c = 0; c < channels; ++c) std::fill(to[c] + (at - first), to[c] + count, int16_t{0});
    // A cut shows to a decoder as damage, or as a seek out of reach.
    if (result != 0 && result != kAiffShrank && Shrank()) result = kAiffShrank;
    if (result != 0) {
        // Where the decoder stands after a failure is unknown: the next read puts it anew.
        recentFirst_ = position_ = 0;
        placed_ = false;
    }
    return result;
}
