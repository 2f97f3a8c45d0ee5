// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/conversion_error.h"

namespace veltrano::engine {

// Gives each fault its sentence for the user. ConversionError passes it to std::runtime_error as
// it is built, so what() returns this text while fault() keeps the code for callers that must tell
// the cases apart.
std::string ConversionFaultText(ConversionFault fault) {
    switch (fault) {
        case ConversionFault::SegmentTooShort: return "The segment length must be at least 2 samples.";
        case ConversionFault::BadPitchRatio: return "The pitch ratio must be a positive number.";
        case ConversionFault::BadSpeedRatio: return "The speed ratio must be a positive number.";
        case ConversionFault::TooManyChannels: return "A sound may have 1 to 6 channels.";
        // 4294967295 is the largest value of the uint32_t that counts a sound's frames.
        case ConversionFault::ResultTooLong:
            return "The speed ratio is too small for this sound: the result would be longer than "
                   "4294967295 frames.";
        case ConversionFault::StretchTooLong:
            return "The pitch ratio is too large for this sound: the smooth method would stretch it "
                   "past 8589934592 frames.";
        case ConversionFault::ResamplerFailed: return "The resampler failed.";
        case ConversionFault::FormantsNeedStudio:
            return "Keeping the formants works with the studio method only.";
        case ConversionFault::NoMemory: return "Not enough memory to convert the sound.";
        case ConversionFault::Cancelled: return "The conversion was cancelled.";
    }
    // Reached only by a value that names no enumerator, such as one cast from a number; without it
    // the function would end with no return value.
    return "The sound cannot be converted.";
}

}  // namespace veltrano::engine
