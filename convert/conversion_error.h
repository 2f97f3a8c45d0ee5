// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one error of the engine: input a conversion cannot work with, memory that ran out, or
// a caller that asked it to stop. The output is left empty whenever it is thrown.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace veltrano::engine {

enum class ConversionFault {
    SegmentTooShort,   // fewer than 2 samples
    BadPitchRatio,     // not a positive finite number
    BadSpeedRatio,
    TooManyChannels,   // more than a sound buffer holds
    ResultTooLong,     // more than 4294967295 frames
    StretchTooLong,    // the smooth method's stretched sound past 2^33 frames
    ResamplerFailed,
    FormantsNeedStudio,  // keeping formants asked of a method that cannot
    NoMemory,
    Cancelled,         // the caller's cancel flag was set while it ran
};

// What a fault means, in words for the user.
std::string ConversionFaultText(ConversionFault fault);

class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(ConversionFault fault)
        : std::runtime_error(ConversionFaultText(fault)), fault_(fault) {}
    ConversionFault fault() const { return fault_; }

private:
    ConversionFault fault_;
};

// Runs `work`, turning running out of memory into ConversionError: the engine's public
// functions report every failure the same way.
template <class Work>
decltype(auto) ReportingMemory(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw ConversionError(ConversionFault::NoMemory);
    }
}

}  // namespace veltrano::engine
