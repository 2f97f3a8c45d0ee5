// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The arithmetic of the window's parameter fields, free of Qt so that
// veltrano-cli gives byte-identical results for the same settings.
#include <cstdint>
#include <stdexcept>
#include <string>

// A field text that is not a number; the message quotes the text.
class NotANumberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "." is the decimal point whatever the locale; blanks around the number are allowed.
long double StrToFloat(const std::string& text);
int32_t StrToInt(const std::string& text);

std::string FormatFixed2(double value);  // "%.2f"
// What a conversion changed, for a saved file's comment: "pitch 1.12, speed 0.80", without
// a ratio of 1.
std::string ChangeText(float pitch, float speed);
std::string FormatInt(int32_t value);    // "%d"

float ToFactor(long double typed);  // nearest float
// A positive ratio that no float holds: ToFactor makes it 0 or infinity.
bool FactorOutOfRange(long double typed);
float PitchStepUp(float factor);    // one press of the sharp button
float PitchStepDown(float factor);  // one press of the flat button
float SpeedStepUp(float factor);    // +0.1
float SpeedStepDown(float factor);  // -0.1

// Seconds typed into From / To, turned into a frame and limited as the fields limit it.
uint32_t RangeStartFromSeconds(long double seconds, int32_t rate, uint32_t rangeEnd);
uint32_t RangeEndFromSeconds(long double seconds, int32_t rate, uint32_t numSampleFrames,
                             uint32_t rangeStart);
// The preview's end: previewSeconds of frames from rangeStart, counted in 64 bits and
// limited to the frames the file holds (never below rangeStart).
uint32_t PreviewEndFrame(uint32_t rangeStart, int32_t previewSeconds, int32_t rate,
                         uint32_t heldFrames);
// "%.2f" of frame / rate, the quotient formed in extended precision.
std::string FrameSecondsText(uint32_t frame, int32_t rate);

int32_t LimitInt(int32_t value, int32_t low, int32_t high);
constexpr int32_t kMinSegmentMs = 1, kMaxSegmentMs = 10000;
constexpr int32_t kMinPreviewSeconds = 1, kMaxPreviewSeconds = 60;

// trunc(rate * ms * 0.001) with the product taken in 64 bits; saturates at UINT32_MAX.
uint32_t SegmentSamples(int32_t rate, int32_t ms);

// The PlayTime label, e.g. "03m46.76sec (226.76sec)".
std::string PlayTimeText(uint32_t frames, int32_t rate);
