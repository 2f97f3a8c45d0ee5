// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The practice player's view of the main window's ratios: the speed as a percentage, the
// pitch as semitones and cents, and the speed trainer's stepping. No Qt: the player shows
// and steps through these, the main window keeps its own fields and arithmetic.
#include <cstdint>
#include <string>
#include <vector>

constexpr int kMinSpeedPercent = 25, kMaxSpeedPercent = 200;
constexpr int kMinCents = -50, kMaxCents = 50;

// percent / 100 as the nearest float: 70 % is exactly 0.7f.
float SpeedOfPercent(int percent);
// The percentage nearest to a speed ratio (not limited to the slider's range).
int NearestPercent(float speed);

// A pitch as semitones and a fine tune in cents, the cents within [-50, 50].
struct Key {
    int semitones = 0;
    int cents = 0;
    bool operator==(const Key&) const = default;
};
// 2^((100 s + c) / 1200) as a float.
float PitchOfKey(Key key);
// The key nearest to a pitch ratio, to the cent; a half semitone goes up a semitone with
// -50 cents.
Key NearestKey(float pitch);

// "Speed 70 %  ·  Key −2 st +15 ct" (a real minus sign; the cents only when not 0).
std::string PracticeText(int percent, Key key);

// The speed trainer's settings, e.g. 60 % to 100 % in steps of 5 % every 2 repeats.
struct SpeedTrainerSettings {
    int startPercent = 60;
    int stepPercent = 5;
    int everyRepeats = 2;
    int targetPercent = 100;
    bool operator==(const SpeedTrainerSettings&) const = default;
};
// The settings made usable: percentages within the slider's range, a step of at least 1,
// at least one repeat a step.
SpeedTrainerSettings Usable(SpeedTrainerSettings settings);
// The percentage the trainer plays after `repeats` whole repeats: from the start toward the
// target one step every `everyRepeats`, never past the target (up or down).
int TrainerPercent(const SpeedTrainerSettings& settings, uint64_t repeats);
// Whole repeats after which the trainer has reached its target.
uint64_t TrainerRepeatsToTarget(const SpeedTrainerSettings& settings);

// What the player inserts before each repeat of a loop: a pause, then a count-in of clicks.
struct RepeatGap {
    double pauseSeconds = 0;  // 0 to 5
    int countInClicks = 0;    // 0: none
    double tempoBpm = 0;      // the clicks' tempo; 0: one a second
    bool operator==(const RepeatGap&) const = default;
};
// Seconds between two clicks of the count-in at the result's tempo: the tempo given is the
// recording's, heard `speed` times as fast.
double ClickSeconds(const RepeatGap& gap, float speed);

// The frames inserted before a repeat, interleaved: the pause's silence, then the count-in's
// clicks one ClickSeconds apart (the first higher), the music one click after the last.
std::vector<int16_t> RepeatGapFrames(const RepeatGap& gap, float speed, int32_t rate, uint16_t channels);
