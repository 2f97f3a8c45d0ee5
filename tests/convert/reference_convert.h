// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain, step-by-step rendering of the two conversions, kept only as the tests' oracle:
// extended precision everywhere, one sample at a time, no tables, no threads.
#include <cstdint>
#include <vector>

namespace reference {

using Channels = std::vector<std::vector<int16_t>>;

struct Result {
    Channels channels;
    std::vector<int> progress;
};

std::vector<double> Window(uint32_t n);
Result Pitch(const Channels& input, uint32_t frames, float factor, uint32_t n);
Result Speed(const Channels& input, uint32_t frames, float factor, uint32_t n);

}  // namespace reference
