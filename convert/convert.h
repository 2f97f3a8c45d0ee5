#pragma once
// Pitch and speed conversion by windowed overlap-add. No Qt, no files.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "sound/sound_buffer.h"

// Input a conversion cannot work with, or memory that ran out; the output is left empty.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives progress positions 0..100 on the calling thread.
using ProgressReceiver = std::function<void(int position)>;

std::vector<double> BuildSegmentWindow(uint32_t n);

// Output keeps the input's length; throws ConversionError before allocating on bad input.
void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress = {});

// Output has trunc(input.frames / factor) frames.
void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress = {});
