// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One way into a sound file of any format: what the file is, and its frames as 16-bit
// samples. Our AIFF reader (aiff_file.h), libsndfile and FFmpeg stand behind it; sound_file.h
// opens a file with the first of them that takes it.
#include <cstdint>
#include <string>

#include "sound/output_file.h"
#include "sound/sound_buffer.h"
#include "sound/sound_result.h"
#include "sound/sound_tags.h"

// The highest sample rate a file may have. The conversions size their pieces, searches and
// buffers in time, so a header's rate sets their memory: above the rates recordings are made
// at, a rate is far more likely a damaged header than a sound.
constexpr int32_t kMaxSoundRate = 768000;

// Why a file at `rate` is refused: "its sample rate, N Hz, is above the 768000 Hz ...".
std::string RateTooHighText(int32_t rate);

// What an opened file is.
struct SoundInfo {
    std::string format;    // "AIFF", "WAV", "FLAC", "MP3", "Ogg Vorbis", "Opus", "M4A", ...
    std::string encoding;  // how samples are coded when not plain PCM ("µ-law", "AAC"); else empty
    int sampleBits = 0;    // the file's own resolution; 0 for codecs that have none (MP3, ...)
    bool floating = false;
    uint16_t channels = 0;
    int32_t rate = 0;
    uint32_t declaredFrames = 0;  // what the header claims
    uint32_t heldFrames = 0;      // what can be read, never more than declaredFrames
    // Frames decode best one after the other (compressed data): readers should ask in order.
    bool readsInOrder = false;
};

// The SampleBits row of the file information: "16 bit" for 16-bit PCM AIFF, as always;
// otherwise the format and its resolution, and that the engine works on 16 bits:
// "WAV, 24 bit → 16 bit", "WAV, 16 bit", "MP3 → 16 bit".
std::string SampleBitsText(const SoundInfo& info);

// An opened file's frames as 16-bit samples: other resolutions are rounded to the nearest
// value (halves away from zero) and floating-point samples beyond full scale are clipped.
class SoundSource {
public:
    virtual ~SoundSource() = default;

    virtual const SoundInfo& Info() const = 0;
    // The file itself, which a writer must not replace.
    virtual FileIdentity Identity() const = 0;
    // Fills to[c][0 .. count) with frames [first, first + count); frames past heldFrames are
    // silence. Safe from any number of threads at once. Returns kOk or why not.
    virtual SoundResult Read(uint64_t first, uint32_t count, int16_t* const* to) const = 0;
    // Frames [start, end) into dest, which must be empty, as LoadSoundRange gives them, read a
    // piece at a time with `stop` asked before each (ReadInPieces). Returns kOk or why not
    // (kCancelled when stopped), with dest left empty.
    virtual SoundResult Load(uint32_t start, uint32_t end, SoundBuffer& dest, const LoadStop& stop = {}) const;
    // The words for a result this source returned, with what its library said.
    virtual std::string ErrorText(SoundResult result) const;
    // The file's tags, read when asked (a library may be loaded for them).
    virtual SoundTags Tags() const { return {}; }
};

// 16-bit samples from the decoders' values, as the engine takes them.
inline int16_t SampleFromFloat(double value) {
    const double scaled = value * 32768.0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    if (scaled != scaled) return 0;  // NaN
    // Exact: |scaled| < 2^15 leaves the half and the truncation without rounding error.
    return static_cast<int16_t>(static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5));
}

// A left-justified 32-bit sample (24-bit data shifted up by 8, say) to 16 bits.
inline int16_t SampleFromInt32(int32_t value) {
    const int64_t v = value;
    const int64_t rounded = v >= 0 ? (v + 0x8000) >> 16 : -((-v + 0x8000) >> 16);
    return static_cast<int16_t>(rounded > 32767 ? 32767 : rounded);
}
