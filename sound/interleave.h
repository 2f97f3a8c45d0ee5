// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Between interleaved 16-bit frames in a byte order (files, audio devices) and one array
// per channel (sound buffers, the engine).
#include <cstddef>
#include <cstdint>

enum class SampleOrder { kBigEndian, kLittleEndian };

// to[c][at + i] = sample c of frame i of `from`, for `frames` frames of `channels` (1..6).
void Deinterleave16(const unsigned char* from, SampleOrder order, int channels, size_t frames,
                    int16_t* const* to, size_t at);

// Frame i of `to` = from[c][at + i] for every channel c, for `frames` frames.
void Interleave16(const int16_t* const* from, size_t at, int channels, size_t frames, SampleOrder order,
                  unsigned char* to);
