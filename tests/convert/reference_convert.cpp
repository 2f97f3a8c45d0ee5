// SPDX-License-Identifier: GPL-3.0-or-later
#include "reference_convert.h"

#include <cmath>

namespace reference {
namespace {

// Gives s as a percentage of frames, fraction dropped: 500 of 2000 is 500 / 20 = 25. Both callers
// leave their loop once s reaches frames, so frames is never zero here.
int ProgressPosition(uint64_t s, uint64_t frames) {
    return static_cast<int>(static_cast<double>(s) / (static_cast<double>(frames) * 0.01));
}

int16_t Saturate(long long v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace

// Needs n of at least 2, because h is a divisor. The weight peaks at 0.707 where i equals h and
// falls to about 0.146 at i = 0, so block edges do not fade to silence.
std::vector<double> Window(uint32_t n) {
    const uint32_t h = n >> 1;
    std::vector<double> w(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t d = static_cast<int32_t>(i) - static_cast<int32_t>(h);
        const long double q = (static_cast<long double>(d) * static_cast<long double>(2.199114857512853)) /
                              static_cast<long double>(h);
        const double x = static_cast<double>(q);
        const long double y = cosl(static_cast<long double>(x));
        w[i] = static_cast<double>(((y + 1.0L) * 0.5L) * static_cast<long double>(0.707));
    }
    return w;
}

// Blocks start every h frames in input and output alike, so the length stays; stepping through the
// input by factor within a block shifts the pitch.
Result Pitch(const Channels& input, uint32_t frames, float factor, uint32_t n) {
    Result result;
    result.progress.push_back(0);
    const uint64_t F = frames;
    result.channels.assign(input.size(), std::vector<int16_t>(F, 0));
    const std::vector<double> w = Window(n);
    const uint64_t h = n >> 1;
    for (uint64_t b = 0;; ++b) {
        const uint64_t s = b * h;
        if (s >= F) break;
        if (s % 500 == 0) result.progress.push_back(ProgressPosition(s, F));
        for (uint32_t i = 0; i < n; ++i) {
            const long double sum = static_cast<long double>(i) * static_cast<long double>(factor) +
                                    static_cast<long double>(s);
            const double position = static_cast<double>(sum);
            // With a positive factor both values only grow with i, so nothing later in the block
            // could fit either.
            if (position >= static_cast<double>(frames) || s + i > F - 1) break;
            const uint32_t r = static_cast<uint32_t>(position);
            const float g = static_cast<float>(w[i]);
            for (size_t c = 0; c < input.size(); ++c) {
                const long double product = static_cast<long double>(input[c][r]) * static_cast<long double>(g);
                // The product is truncated before it is added, unlike in Speed: with 10 in out and
                // a product of -1.5, this gives 9, while Speed truncates 8.5 to 8.
                const long long v = static_cast<long long>(product);
                int16_t& out = result.channels[c][s + i];
                // Clamping happens at each addition, so the order of blocks affects clipped
                // samples.
                out = Saturate(out + v);
            }
        }
    }
    return result;
}

Result Speed(const Channels& input, uint32_t frames, float factor, uint32_t n) {
    Result result;
    result.progress.push_back(0);
    const uint64_t F = static_cast<uint64_t>(static_cast<long double>(frames) / static_cast<long double>(factor));
    result.channels.assign(input.size(), std::vector<int16_t>(F, 0));
    const std::vector<double> w = Window(n);
    const uint64_t h = n >> 1;
    for (uint64_t b = 0;; ++b) {
        const uint64_t s = b * h;
        if (s >= F) break;
        if (s % 200 == 0) result.progress.push_back(ProgressPosition(s, F));
        for (uint32_t i = 0; i < n; ++i) {
            // Input is read frame by frame from a start scaled by factor. The start uses b * n /
            // 2, not s: for n = 6615, b = 1 and factor 1.25 it is 4134.375, while s is 3307.
            const long double position =
                (static_cast<long double>(b * n) * static_cast<long double>(factor)) * 0.5L +
                static_cast<long double>(i);
            if (position >= static_cast<long double>(frames) || s + i > F - 1) break;
            const uint32_t r = static_cast<uint32_t>(position);
            const float g = static_cast<float>(w[i]);
            for (size_t c = 0; c < input.size(); ++c) {
                int16_t& out = result.channels[c][s + i];
                const long double sum = static_cast<long double>(input[c][r]) * static_cast<long double>(g) +
                                        static_cast<long double>(out);
                out = Saturate(static_cast<long long>(sum));
            }
        }
    }
    return result;
}

}  // namespace reference
