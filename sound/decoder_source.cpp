#include "sound/decoder_source.h"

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
            ended_ = true;  // fewer frames than the file announced: the rest is silence
            continue;
        }
        position_ += static_cast<uint64_t>(got);
        if (position_ - recentFirst_ > kRecentFrames) recentFirst_ = position_ - kRecentFrames;
    }
    for (int c = 0; c < channels; ++c) std::fill(to[c] + (at - first), to[c] + count, int16_t{0});
    if (result != 0) {
        // Where the decoder stands after a failure is unknown: the next read puts it anew.
        recentFirst_ = position_ = 0;
        placed_ = false;
    }
    return result;
}
