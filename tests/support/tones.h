// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which of a few tones is strongest in a channel: the Goertzel filter's power at each.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace soundtest {

// `count` samples, `stride` apart (the channel's place in interleaved frames).
inline int StrongestTone(const int16_t* samples, size_t count, size_t stride, int rate,
                         const std::vector<int>& tones) {
    double best = -1;
    int found = 0;
    for (const int tone : tones) {
        const double k = 2 * std::cos(2 * M_PI * tone / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < count; ++i) {
            const double s0 = samples[i * stride] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > best) best = power, found = tone;
    }
    return found;
}

}  // namespace soundtest
