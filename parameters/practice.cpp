// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/practice.h"

#include <algorithm>
#include <cmath>

// Converts practice speeds and keys between whole numbers and float ratios, works out where a
// speed trainer stands, and makes the sound played between repeats. The trainer keeps no state
// here: its percentage is computed afresh from the number of repeats. Both trainer functions pass
// their settings through Usable first, so they count with the same limits. RepeatGapFrames spaces
// its clicks by ClickSeconds, which follows the playing speed.
float SpeedOfPercent(int percent) { return static_cast<float>(percent / 100.0); }

// Rounding is needed: 0.7 as a float times 100 is just under 70 and would truncate to 69.
int NearestPercent(float speed) { return static_cast<int>(std::lround(double(speed) * 100.0)); }

float PitchOfKey(Key key) { return static_cast<float>(std::exp2((100.0 * key.semitones + key.cents) / 1200.0)); }

Key NearestKey(float pitch) {
    // The negated test catches NaN along with zero and negative ratios; all of them give a default
    // Key.
    if (!(pitch > 0) || !std::isfinite(pitch)) return {};
    const long cents = std::lround(1200.0 * std::log2(double(pitch)));
    // The nearest semitone is taken, so the cents stay within -50 and 50. A ratio of 1.03 is 51
    // cents, which becomes 1 semitone and -49 cents.
    const long semitones = std::lround(cents / 100.0);
    return {static_cast<int>(semitones), static_cast<int>(cents - 100 * semitones)};
}

namespace {

// A real minus sign for negatives, a plus for positives.
std::string Signed(int value) {
    if (value < 0) return "\u2212" + std::to_string(-value);
    if (value > 0) return "+" + std::to_string(value);
    return "0";
}

}  // namespace

std::string PracticeText(int percent, Key key) {
    std::string text = "Speed " + std::to_string(percent) + " %  \u00b7  Key " + Signed(key.semitones) + " st";
    if (key.cents != 0) text += " " + Signed(key.cents) + " ct";
    return text;
}

SpeedTrainerSettings Usable(SpeedTrainerSettings s) {
    s.startPercent = std::clamp(s.startPercent, kMinSpeedPercent, kMaxSpeedPercent);
    s.targetPercent = std::clamp(s.targetPercent, kMinSpeedPercent, kMaxSpeedPercent);
    // The step's sign is dropped because start and target alone decide the direction. A minimum of
    // 1 here and for everyRepeats keeps the divisions below from dividing by zero.
    s.stepPercent = std::clamp(std::abs(s.stepPercent), 1, kMaxSpeedPercent);
    s.everyRepeats = std::max(1, s.everyRepeats);
    return s;
}

int TrainerPercent(const SpeedTrainerSettings& settings, uint64_t repeats) {
    const SpeedTrainerSettings s = Usable(settings);
    const uint64_t steps = repeats / static_cast<uint64_t>(s.everyRepeats);
    const uint64_t distance = static_cast<uint64_t>(std::abs(s.targetPercent - s.startPercent));
    // Capped at the distance, so the trainer stops on its target. From 70 to 100 by 5 every 2
    // repeats, 7 repeats make 3 whole steps: 85.
    const uint64_t moved = std::min(distance, steps * static_cast<uint64_t>(s.stepPercent));
    const int signedMoved = static_cast<int>(moved);
    return s.targetPercent >= s.startPercent ? s.startPercent + signedMoved : s.startPercent - signedMoved;
}

uint64_t TrainerRepeatsToTarget(const SpeedTrainerSettings& settings) {
    const SpeedTrainerSettings s = Usable(settings);
    const uint64_t distance = static_cast<uint64_t>(std::abs(s.targetPercent - s.startPercent));
    // Rounded up, since a last, shorter step still takes its full repeats: 70 to 100 by 7 needs 5
    // steps.
    const uint64_t steps = (distance + static_cast<uint64_t>(s.stepPercent) - 1) / static_cast<uint64_t>(s.stepPercent);
    return steps * static_cast<uint64_t>(s.everyRepeats);
}

double ClickSeconds(const RepeatGap& gap, float speed) {
    if (!(gap.tempoBpm > 0) || !(speed > 0)) return 1.0;
    // The tempo scales with the speed: 120 BPM at half speed gives one click a second.
    return 60.0 / (gap.tempoBpm * double(speed));
}

std::vector<int16_t> RepeatGapFrames(const RepeatGap& gap, float speed, int32_t rate, uint16_t channels) {
    if (rate <= 0 || channels == 0) return {};
    const double pause = std::clamp(gap.pauseSeconds, 0.0, 5.0);
    const int clicks = std::clamp(gap.countInClicks, 0, 16);
    const auto spacing = static_cast<size_t>(std::lround(ClickSeconds(gap, speed) * rate));
    const auto silence = static_cast<size_t>(std::lround(pause * rate));
    // The pause comes first, then each click with its full spacing, so a whole beat follows the
    // last click. At 44100 Hz, 1 second and 4 clicks at 120 BPM and full speed take 132300 frames.
    std::vector<int16_t> frames((silence + size_t(clicks) * spacing) * channels, 0);
    // A short decaying tone: heard as a click, without a step at its start (it starts at 0).
    const size_t length = std::min(spacing, static_cast<size_t>(rate / 40));
    const double pi = std::acos(-1.0);
    for (int k = 0; k < clicks; ++k) {
        // The first click is higher, to mark the start of the count.
        const double hz = k == 0 ? 2000 : 1500;
        const size_t at = silence + size_t(k) * spacing;
        for (size_t i = 0; i < length; ++i) {
            const double t = double(i) / rate;
            const double v = 12000 * std::exp(-t * 160) * std::sin(2 * pi * hz * t);
            for (uint16_t c = 0; c < channels; ++c)
                frames[(at + i) * channels + c] = static_cast<int16_t>(std::lrint(v));
        }
    }
    return frames;
}
