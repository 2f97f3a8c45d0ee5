// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/decoder_source.h"

#include <sys/stat.h>

#include <algorithm>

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

std::string BadChannelsText(int channels) {
    return ResultText(SoundResult::kBadChannels) + "; this one has " + std::to_string(channels);
}

SoundResult DecoderSource::Fail(SoundResult result, const std::string& words) const {
    failure_ = words;
    return result;
}

std::string DecoderSource::ErrorText(SoundResult result) const {
    std::string text = ResultText(result);
    if (result == SoundResult::kUndecodable) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!failure_.empty()) text += ": " + failure_;
    }
    return text;
}

SoundResult DecoderSource::Watch(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return SoundResult::kCannotOpen;
    fd_ = fd;
    openedBytes_ = status.st_size;
    return SoundResult::kOk;
}

SoundResult DecoderSource::CheckClaimedLength() {
    if (info_.heldFrames <= static_cast<uint64_t>(std::max<int64_t>(openedBytes_, 1)) * kMostFramesPerByte)
        return SoundResult::kOk;
    std::vector<int16_t> scratch(size_t{kLeastDecode} * info_.channels);
    uint64_t frames = 0;
    if (const SoundResult sought = Seek(0); sought != SoundResult::kOk) return sought;
    while (frames < info_.heldFrames) {
        uint32_t got = 0;
        const SoundResult decoded = Decode(scratch.data(), static_cast<uint32_t>(kLeastDecode), got);
        if (decoded != SoundResult::kOk) return decoded;
        if (got == 0) break;
        frames += got;
    }
    info_.heldFrames = static_cast<uint32_t>(std::min<uint64_t>(frames, info_.heldFrames));
    placed_ = false;
    return SoundResult::kOk;
}

bool DecoderSource::Shrank() const {
    struct stat status;
    return fd_ >= 0 && fstat(fd_, &status) == 0 && status.st_size < openedBytes_;
}

SoundResult DecoderSource::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    const std::lock_guard<std::mutex> hold(lock_);
    // The decoder and what it keeps change with every read; what the file holds does not.
    return const_cast<DecoderSource*>(this)->ReadLocked(first, count, to);
}

SoundResult DecoderSource::ReadLocked(uint64_t first, uint32_t count, int16_t* const* to) {
    const int channels = info_.channels;
    const uint64_t end = std::min<uint64_t>(first + count, info_.heldFrames);
    if (recent_.empty() && first < end) recent_.resize(kRecentFrames * channels);
    uint64_t at = first;
    SoundResult result = SoundResult::kOk;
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
            if ((result = Seek(at)) != SoundResult::kOk) break;
            recentFirst_ = position_ = at;
            ended_ = false;
            placed_ = true;
        }
        const uint64_t slot = position_ % kRecentFrames;
        const uint64_t want = std::min(kRecentFrames - slot, std::max(end - position_, kLeastDecode));
        uint32_t got = 0;
        if ((result = Decode(recent_.data() + slot * channels, static_cast<uint32_t>(want), got)) !=
            SoundResult::kOk)
            break;
        if (got == 0) {
            // Fewer frames than the file announced: the rest is silence, unless the file was
            // cut while it was read.
            if (Shrank()) {
                result = SoundResult::kShrank;
                break;
            }
            ended_ = true;
            continue;
        }
        position_ += got;
        if (position_ - recentFirst_ > kRecentFrames) recentFirst_ = position_ - kRecentFrames;
    }
    for (int c = 0; c < channels; ++c) std::fill(to[c] + (at - first), to[c] + count, int16_t{0});
    // A cut shows to a decoder as damage, or as a seek out of reach.
    if (result != SoundResult::kOk && result != SoundResult::kShrank && Shrank()) result = SoundResult::kShrank;
    if (result != SoundResult::kOk) {
        // Where the decoder stands after a failure is unknown: the next read puts it anew.
        recentFirst_ = position_ = 0;
        placed_ = false;
    }
    return result;
}
