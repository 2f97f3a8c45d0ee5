// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// De-interleaved 16-bit sound in memory. No Qt, no files.
#include <cstdint>
#include <functional>

#include "sound/sound_result.h"

constexpr int kMaxChannels = 6;

struct SoundBuffer {
    int32_t rate = 0;          // samples per second; 0 marks an empty buffer holding no arrays
    uint16_t channels = 0;
    uint32_t frames = 0;       // length of every channel array
    uint32_t startFrame = 0;   // source frames this buffer came from, [startFrame, endFrame)
    uint32_t endFrame = 0;
    int16_t* samples[kMaxChannels] = {};
};

// Fills buffer with `channels` arrays of `frames` uninitialised samples.
// Returns 0. Throws std::bad_alloc (leaving buffer empty) when memory runs out,
// and std::invalid_argument for a channel count outside 0..6.
int AllocSoundBuffer(int16_t channels, int32_t rate, uint32_t frames, SoundBuffer& buffer);

// Releases the arrays and zeroes rate, channels, frames, startFrame, endFrame. Returns 0.
int FreeSoundBuffer(SoundBuffer& buffer);

// A SoundBuffer that owns its arrays: released when it goes, or when another sound is moved
// in. Anything that fills a SoundBuffer can fill one; it is empty (rate 0) or whole.
class OwnedSound : public SoundBuffer {
public:
    OwnedSound() = default;
    OwnedSound(OwnedSound&& other) noexcept : SoundBuffer(other) { static_cast<SoundBuffer&>(other) = {}; }
    OwnedSound& operator=(OwnedSound&& other) noexcept {
        if (this != &other) {
            Release();
            static_cast<SoundBuffer&>(*this) = other;
            static_cast<SoundBuffer&>(other) = {};
        }
        return *this;
    }
    OwnedSound(const OwnedSound&) = delete;
    OwnedSound& operator=(const OwnedSound&) = delete;
    ~OwnedSound() { Release(); }

    bool empty() const { return rate == 0; }
    // Frees the arrays; the buffer is empty afterwards.
    void Release() { FreeSoundBuffer(*this); }
    // Hands the record over: its arrays are the caller's to free, and this is empty.
    SoundBuffer Detach() {
        const SoundBuffer record = *this;
        static_cast<SoundBuffer&>(*this) = {};
        return record;
    }
};

// Asked before each piece of a load: true stops it there, with kCancelled.
using LoadStop = std::function<bool()>;

// The frames a load reads between two askings of its stop: seconds of sound, milliseconds of
// reading or decoding.
constexpr uint32_t kLoadPieceFrames = uint32_t{1} << 18;

// Fills to[c][0 .. count) with frames [first, first + count) through `read`, a piece of
// kLoadPieceFrames at a time, asking `stop` (when given) before each piece. kOk, the first
// failure of `read`, or kCancelled.
using FrameRead = std::function<SoundResult(uint64_t first, uint32_t count, int16_t* const* to)>;
SoundResult ReadInPieces(const FrameRead& read, uint64_t first, uint32_t count, int channels, int16_t* const* to,
                         const LoadStop& stop);
