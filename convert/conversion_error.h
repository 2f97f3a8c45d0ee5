#pragma once
// The one error of the engine: input a conversion cannot work with, or memory that ran out.
// The output is left empty whenever it is thrown.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace veltrano::engine {

enum class ConversionFault {
    SegmentTooShort,   // fewer than 2 samples
    BadPitchRatio,     // not a positive finite number
    BadSpeedRatio,
    TooManyChannels,   // more than a sound buffer holds
    ResultTooLong,     // more than 4294967295 frames
    NoMemory,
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

}  // namespace veltrano::engine
