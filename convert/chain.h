// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The words every part of the engine speaks: what a conversion makes (the chain of
// changes and its method), how it reports and is stopped, and how frames come in and go
// out. Nothing here converts; every other header of convert/ may include this one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace veltrano::engine {

// Receives progress positions 0..100 on the calling thread.
using ProgressReceiver = std::function<void(int position)>;

// Another thread sets it to stop a conversion early: the conversion then ends in
// ConversionError(Cancelled), its output left empty. nullptr: never stopped.
using CancelFlag = const std::atomic<bool>*;

// Fills to[c][0 .. count) with frames [first, first + count) of the source. Called from
// several threads at once.
using FrameReader = std::function<void(uint64_t first, uint32_t count, int16_t* const* to)>;
// Takes frames [first, first + count) of the result from from[c][0 .. count). Called from
// several threads at once, pieces in any order; each frame is handed over once.
using FrameWriter = std::function<void(uint64_t first, uint32_t count, const int16_t* const* from)>;

// How the reader and the writer are called.
enum class FrameOrder {
    kAny,  // as above: both from several threads at once, pieces in any order
    // One call at a time each. Every read begins after the previous read's beginning (it
    // may overlap its end), and each write where the previous one ended: what a decoder of
    // compressed data and an encoder need. The pieces still convert on every core.
    kInOrder,
};

struct ConversionStep {
    float factor;
    uint32_t n;  // segment length in samples

    bool operator==(const ConversionStep&) const = default;
};

enum class ConversionMethod {
    // Windowed segments overlap-added where they fall, the pitch change and then the speed
    // change (classic.h; ConvertPitch and ConvertSpeed make one of them).
    kClassic,
    // Pieces spliced where the waveform matches, attacks kept in place, the pitch moved by
    // band-limited resampling; both changes in one pass (smooth/smooth.h). The speed step's
    // segment length (the pitch step's without one) sets the splicing pieces: a fifth of it,
    // at least 5 ms. Lengths as the classic method gives them.
    kSmooth,
    // Short-time spectra whose partials keep their phases locked to their peaks, attacks
    // passed through at their own time, the pitch moved by band-limited resampling; both
    // changes in one pass (studio/studio.h). Segment lengths are not used. Lengths as the
    // classic method gives them.
    kStudio,
};

// The pitch change (if any) first, then the speed change (if any).
struct ConversionChain {
    std::optional<ConversionStep> pitch;
    std::optional<ConversionStep> speed;
    ConversionMethod method = ConversionMethod::kClassic;
    // The spectral envelope of the input kept through a pitch change, so that a voice keeps
    // its timbre: the studio method only, the others refuse it.
    bool keepFormants = false;

    // Each change only where its ratio is not exactly 1.
    static ConversionChain For(float pitchFactor, uint32_t pitchSamples, float speedFactor,
                               uint32_t speedSamples, ConversionMethod method = ConversionMethod::kClassic);
    bool Changes() const { return pitch || speed; }
    // The same conversion: the same steps by the same method.
    bool operator==(const ConversionChain&) const = default;
};

}  // namespace veltrano::engine
