// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/mpeg_frames.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Header {
    int version = 0;  // 1, 2, or 25 for MPEG-2.5
    int layer = 0;
    int rate = 0;
    int channels = 0;
    int bytes = 0;    // the whole frame's
    int samples = 0;
};

// The four bytes at `p` as a frame header, or nothing.
std::optional<Header> ParseHeader(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (p[1] >> 3) & 3, layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;  // reserved, or a free bit rate whose frames cannot be measured
    static const int kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    Header h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.rate = kRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    const int bitrate = kKbps[h.version == 1 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000;
    if (h.layer == 1) {
        h.samples = 384;
        h.bytes = (12 * bitrate / h.rate + padding) * 4;
    } else {
        h.samples = h.layer == 3 && h.version != 1 ? 576 : 1152;
        h.bytes = h.samples / 8 * bitrate / h.rate + padding;
    }
    return h;
}

bool SameStream(const Header& a, const Header& b) {
    return a.version == b.version && a.layer == b.layer && a.rate == b.rate;
}

// The file's bytes, read ahead in blocks.
class Bytes {
public:
    explicit Bytes(int fd) : fd_(fd) {}
    // n bytes from `at` (n at most kBlock), or null past the end or on a failure.
    const uint8_t* At(int64_t at, int n) {
        if (at < first_ || at + n > first_ + held_) {
            first_ = at;
            held_ = 0;
            while (held_ < static_cast<int64_t>(sizeof block_)) {
                const ssize_t got = pread(fd_, block_ + held_, sizeof block_ - held_, first_ + held_);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                held_ += got;
            }
            if (n > held_) return nullptr;
        }
        return block_ + (at - first_);
    }

private:
    int fd_;
    int64_t first_ = 0, held_ = 0;
    uint8_t block_[1 << 16];
};

// Whether a Xing, Info or VBRI frame: the first frame, when it holds one, is no sound.
bool IsLengthTag(Bytes& bytes, int64_t at, const Header& h) {
    const int sideInfo = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const uint8_t* xing = bytes.At(at + 4 + sideInfo, 4);
    if (xing && (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0)) return true;
    const uint8_t* vbri = bytes.At(at + 36, 4);
    return vbri && std::memcmp(vbri, "VBRI", 4) == 0;
}

}  // namespace

std::optional<MpegFrames> ScanMpegFrames(int fd, bool wholeStream) {
    auto bytes = std::make_unique<Bytes>(fd);
    int64_t at = 0;
    // An ID3v2 tag: ten bytes, then a size in seven bits a byte, then a footer if flagged.
    if (const uint8_t* id3 = bytes->At(0, 10); id3 && std::memcmp(id3, "ID3", 3) == 0) {
        at = 10 + ((int64_t{id3[6] & 0x7F} << 21) | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 | (id3[9] & 0x7F));
        if (id3[5] & 0x10) at += 10;
    }
    const auto headerAt = [&bytes](int64_t where) -> std::optional<Header> {
        const uint8_t* p = bytes->At(where, 4);
        return p ? ParseHeader(p) : std::nullopt;
    };
    // A header counts when the frame after it starts with one of the same stream, or ends the file.
    const auto confirmed = [&](int64_t where, const Header* like) -> std::optional<Header> {
        const auto h = headerAt(where);
        if (!h || (like && !SameStream(*h, *like))) return std::nullopt;
        const int64_t next = where + h->bytes;
        if (!bytes->At(next, 4)) return bytes->At(next - 1, 1) ? h : std::nullopt;
        const auto after = headerAt(next);
        if (after && SameStream(*h, *after)) return h;
        const uint8_t* tag = bytes->At(next, 3);
        return tag && (std::memcmp(tag, "TAG", 3) == 0 || std::memcmp(tag, "APE", 3) == 0) ? h : std::nullopt;
    };
    // The stream must begin within a few bytes of the tag; a little junk is let be.
    std::optional<Header> first;
    for (int skipped = 0; skipped < 4096 && !first; ++skipped, ++at) first = confirmed(at, nullptr);
    if (!first) return std::nullopt;
    --at;
    MpegFrames frames;
    frames.samplesPerFrame = first->samples;
    frames.rate = first->rate;
    frames.lengthTagged = IsLengthTag(*bytes, at, *first);
    // A tagged stream's length and moments are known without its frames.
    while (wholeStream && !frames.lengthTagged) {
        const uint8_t* p = bytes->At(at, 4);
        if (!p) break;
        if (std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "APET", 4) == 0 || std::memcmp(p, "LYRI", 4) == 0) break;
        const auto h = confirmed(at, &*first);
        if (!h) {
            ++at;  // junk: on to the next run of frames that agree
            continue;
        }
        if (!bytes->At(at + h->bytes - 1, 1)) break;  // a frame cut off by the end decodes to nothing
        frames.starts.push_back(at);
        at += h->bytes;
    }
    return frames;
}
