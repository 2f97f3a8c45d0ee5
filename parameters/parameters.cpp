// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The sharp step is this double, not 2^(1/12); the flat step is its reciprocal
// held in extended precision, so that n sharps and n flats cancel exactly.
constexpr double kSemitoneUp = 1.059463094;
// The L suffix matters: without it the literal would be rounded to a double before it is stored.
constexpr long double kSemitoneDown = 0.94387431300178914316L;
constexpr double kSpeedStep = 0.1;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of nothing but blanks has to leave here, as substr would throw on npos.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Like trunc toward zero, but a value outside [low, high] (or NaN) goes to the nearer limit.
long double Limit(long double value, long double low, long double high) {
    // Written as a negation so that NaN, which fails every comparison, also goes to the low limit.
    // Callers cast the result to an integer, which needs it within range.
    if (!(value >= low)) return low;
    if (value > high) return high;
    return std::trunc(value);
}

}  // namespace

long double StrToFloat(const std::string& text) {
    std::string t = Trim(text);
    // from_chars does not take a leading plus, so one is removed first.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    long double value = 0;
    const char* end = t.data() + t.size();
    // from_chars would take "inf" and "nan"; no field means those.
    const bool plain = !t.empty() && t.find_first_not_of("0123456789.-eE+") == std::string::npos;
    auto [ptr, ec] = plain ? std::from_chars(t.data(), end, value, std::chars_format::general)
                           : std::from_chars_result{t.data(), std::errc::invalid_argument};
    // The number must reach the end of the text, so "1.5.2" is refused, as is an exponent too
    // large for a long double. The message quotes the text as typed, before trimming.
    if (ec != std::errc() || ptr != end)
        throw NotANumberError("'" + text + "' is not a valid floating point value");
    return value;
}

int32_t StrToInt(const std::string& text) {
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    int32_t value = 0;
    const char* end = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(t.data(), end, value);
    // "12.5" throws because parsing stops at the point, and a value outside 32 bits throws through
    // `ec`.
    if (t.empty() || ec != std::errc() || ptr != end)
        throw NotANumberError("'" + text + "' is not a valid integer value");
    return value;
}

std::string FormatFixed2(double value) {
    // The largest double has 309 digits before the point, so any value fits.
    char text[512];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The ratios are compared exactly, not as printed: 1.001 still gives "pitch 1.00". With both at 1
// the text is empty.
std::string ChangeText(float pitch, float speed) {
    std::string text;
    if (pitch != 1.0f) text = "pitch " + FormatFixed2(pitch);
    if (speed != 1.0f) text += (text.empty() ? "speed " : ", speed ") + FormatFixed2(speed);
    return text;
}

std::string FormatInt(int32_t value) { return std::to_string(value); }

float ToFactor(long double typed) { return static_cast<float>(typed); }

bool FactorOutOfRange(long double typed) {
    const float factor = ToFactor(typed);
    // Zero, negative numbers and NaN are not reported here, as they fail the first test. 1e-50
    // becomes 0 and 1e39 becomes infinity, so both are.
    return typed > 0 && (factor == 0.0f || std::isinf(factor));
}

float PitchStepUp(float factor) {
    // The product is formed in extended precision and rounded to float once, at the end.
    return static_cast<float>(static_cast<long double>(factor) * kSemitoneUp);
}

float PitchStepDown(float factor) {
    return static_cast<float>(static_cast<long double>(factor) * kSemitoneDown);
}

float SpeedStepUp(float factor) {
    return static_cast<float>(static_cast<long double>(factor) + kSpeedStep);
}

float SpeedStepDown(float factor) {
    // Nothing is limited here: stepping down from 0.05 gives about -0.05.
    return static_cast<float>(static_cast<long double>(factor) - kSpeedStep);
}

uint32_t RangeStartFromSeconds(long double seconds, int32_t rate, uint32_t rangeEnd) {
    // The fraction of a frame is dropped, not rounded. Negative times give 0, and times past the
    // range's end give that end.
    return static_cast<uint32_t>(Limit(seconds * rate, 0, rangeEnd));
}

uint32_t RangeEndFromSeconds(long double seconds, int32_t rate, uint32_t numSampleFrames,
                             uint32_t rangeStart) {
    // The low limit is -1 so that a negative time stays below every possible start. The next line
    // then returns rangeStart, and -1 is never cast to unsigned.
    const long double v = Limit(seconds * rate, -1, numSampleFrames);
    return v < rangeStart ? rangeStart : static_cast<uint32_t>(v);
}

uint32_t PreviewEndFrame(uint32_t rangeStart, int32_t previewSeconds, int32_t rate,
                         uint32_t heldFrames) {
    const int64_t span = int64_t{previewSeconds} * rate;
    // A negative span counts as none. From frame 100000, 5 seconds at 44100 Hz would end at
    // 320500; with 200000 frames held, the end is 200000.
    const int64_t end = std::min<int64_t>(int64_t{rangeStart} + std::max<int64_t>(span, 0), heldFrames);
    return static_cast<uint32_t>(std::max<int64_t>(end, rangeStart));
}

std::string FrameSecondsText(uint32_t frame, int32_t rate) {
    const long double seconds = static_cast<long double>(frame) / rate;
    return FormatFixed2(static_cast<double>(seconds));
}

int32_t LimitInt(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

uint32_t SegmentSamples(int32_t rate, int32_t ms) {
    // The double 0.001 lies slightly above a thousandth, which suits the truncation that follows:
    // 44100 Hz and 10 ms give 441, not 440. One millisecond gives 44.1, so 44.
    const long double samples = static_cast<long double>(int64_t{rate} * ms) * 0.001;
    return static_cast<uint32_t>(Limit(samples, 0, UINT32_MAX));
}

std::string PlayTimeText(uint32_t frames, int32_t rate) {
    // Every part below comes from this one float, so the split time and the total in brackets
    // agree. 3725 seconds leave 1 hour, then 125 seconds, then 2 minutes and 5 seconds:
    // "01h02m05.00sec (3725.00sec)".
    const float seconds = static_cast<float>(static_cast<long double>(frames) / rate);
    const auto hours = static_cast<int32_t>(seconds * (1.0L / 3600));
    const float rest = static_cast<float>(seconds - static_cast<long double>(hours) * 3600);
    const auto minutes = static_cast<int32_t>(rest * (1.0L / 60));
    const float secs = static_cast<float>(rest - static_cast<long double>(minutes) * 60);

    char piece[64];
    std::string text;
    // Hours appear only when there are some; minutes are written even at zero.
    if (hours != 0) {
        std::snprintf(piece, sizeof piece, hours >= 10 ? "%dh" : "0%dh", hours);
        text += piece;
    }
    std::snprintf(piece, sizeof piece, minutes >= 10 ? "%dm" : "0%dm", minutes);
    text += piece;
    std::snprintf(piece, sizeof piece, secs >= 10 ? "%.2fsec" : "0%.2fsec", double{secs});
    text += piece;
    std::snprintf(piece, sizeof piece, " (%.2fsec)", double{seconds});
    text += piece;
    return text;
}
