// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sound_source.h"

#include <new>

std::string SampleBitsText(const SoundInfo& info) {
    const bool plain = info.encoding.empty() && !info.floating;
    // The program's own files read as they always did.
    if (plain && info.sampleBits == 16 && info.format.rfind("AIFF", 0) == 0) return "16 bit";
    std::string text = info.format;
    if (!info.encoding.empty()) text += ", " + info.encoding;
    if (info.sampleBits > 0) {
        // An encoding takes the comma, so the bits follow it after a space: "WAV", "µ-law" and 8
        // give "WAV, µ-law 8 bit → 16 bit".
        text += (info.encoding.empty() ? ", " : " ") + std::to_string(info.sampleBits) + " bit";
        if (info.floating) text += " float";
    }
    // Lossless 16-bit data is read as it is; everything else is converted.
    if (info.sampleBits != 16 || info.floating) text += " → 16 bit";
    return text;
}

std::string RateTooHighText(int32_t rate) {
    return "its sample rate, " + std::to_string(rate) + " Hz, is above the " + std::to_string(kMaxSoundRate) +
           " Hz this program converts";
}

// Everything is read into a local sound first, so a failure or a stop returns before dest is
// touched.
SoundResult SoundSource::Load(uint32_t start, uint32_t end, SoundBuffer& dest, const LoadStop& stop) const {
    const SoundInfo& info = Info();
    // Makes a reversed range empty. Without it the unsigned end - start would wrap: 4 - 10 gives
    // 4294967290 frames.
    if (end < start) end = start;
    OwnedSound loaded;
    try {
        AllocSoundBuffer(static_cast<int16_t>(info.channels), info.rate, end - start, loaded);
    } catch (const std::bad_alloc&) {
        return SoundResult::kNoMemory;
    }
    // Read is virtual, so each kind of source shares this loop and supplies just its own reading.
    const FrameRead read = [this](uint64_t first, uint32_t count, int16_t* const* to) {
        return Read(first, count, to);
    };
    if (const SoundResult failed = ReadInPieces(read, start, end - start, info.channels, loaded.samples, stop);
        failed != SoundResult::kOk)
        return failed;
    loaded.startFrame = start;
    loaded.endFrame = end;
    // The samples are handed over last, once all pieces are read and the range is noted.
    dest = loaded.Detach();
    return SoundResult::kOk;
}

std::string SoundSource::ErrorText(SoundResult result) const { return ResultText(result); }
