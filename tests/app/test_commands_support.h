// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Convert, Save and preview tests share: the engine run by hand on
// the same frames, for comparison with what the window made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/convert.h"
#include "sound/aiff_file.h"
#include "tests/support/sound_result_print.h"
#include "window_fixture.h"

using namespace veltrano::engine;

// Frames [start, end) of an AIFF file; an end of UINT32_MAX means the file's end.
inline void LoadFile(const std::string& path, uint32_t start, uint32_t end, OwnedSound& into) {
    AiffFile file;
    ASSERT_EQ(file.Open(path), SoundResult::kOk) << path;
    if (end == UINT32_MAX) end = file.common().numSampleFrames;
    EXPECT_EQ(file.Load(start, end, into), SoundResult::kOk) << path;
}

inline void LoadWholeFile(const std::string& path, OwnedSound& into) {
    LoadFile(path, 0, UINT32_MAX, into);
}

// Pitch before speed, each only when its factor is not 1, segment lengths in samples.
inline void ConvertByHand(const std::string& path, uint32_t start, uint32_t end, float pitch,
                          float speed, uint32_t pitchSamples, uint32_t speedSamples,
                          OwnedSound& into, ConversionMethod method = ConversionMethod::kClassic,
                          bool keepFormants = false) {
    OwnedSound source, stage;
    LoadFile(path, start, end, source);
    ConversionChain chain = ConversionChain::For(pitch, pitchSamples, speed, speedSamples, method);
    chain.keepFormants = keepFormants;
    ConvertChain(source, chain, stage, into);
}

// The method as Action ▸ Method shows it.
inline ConversionMethod CheckedMethod(TForm1& f) {
    if (StudioItem(f)->Action()->isChecked()) return ConversionMethod::kStudio;
    return SmoothItem(f)->Action()->isChecked() ? ConversionMethod::kSmooth : ConversionMethod::kClassic;
}

// Action ▸ Keep Formants as it counts: checked, with Studio.
inline bool CountedFormants(TForm1& f) {
    return KeepFormantsItem(f)->Action()->isChecked() && CheckedMethod(f) == ConversionMethod::kStudio;
}

inline testing::AssertionResult SameSound(const SoundBuffer& a, const SoundBuffer& b) {
    if (a.rate != b.rate || a.channels != b.channels || a.frames != b.frames)
        return testing::AssertionFailure()
               << "rate/channels/frames " << a.rate << "/" << a.channels << "/" << a.frames
               << " vs " << b.rate << "/" << b.channels << "/" << b.frames;
    for (int c = 0; c < a.channels; ++c)
        if (a.frames && std::memcmp(a.samples[c], b.samples[c], size_t{a.frames} * 2) != 0)
            return testing::AssertionFailure() << "samples of channel " << c << " differ";
    return testing::AssertionSuccess();
}

// Filled or empty, never in between: rate 0 holds no arrays, any other rate all of them.
inline testing::AssertionResult WholeOrEmpty(const SoundBuffer& b) {
    for (int c = 0; c < kMaxChannels; ++c) {
        const bool wanted = b.rate != 0 && c < b.channels;
        if ((b.samples[c] != nullptr) != wanted)
            return testing::AssertionFailure()
                   << "rate " << b.rate << ", channels " << b.channels << ", array " << c
                   << (wanted ? " missing" : " left behind");
    }
    if (b.rate == 0 && (b.channels || b.frames))
        return testing::AssertionFailure() << "empty buffer keeps channels or frames";
    return testing::AssertionSuccess();
}

inline void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
