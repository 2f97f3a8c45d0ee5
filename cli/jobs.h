// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What veltrano-cli does to one file: show its properties, or convert a range of it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "convert/chain.h"

// A file that could not be handled; `path` names it, what() gives the reason.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, const std::string& reason)
        : std::runtime_error(reason), path(std::move(path)) {}
    std::string path;
};

struct ConvertSettings {
    float pitchFactor = 1.0f;
    float speedFactor = 1.0f;
    std::optional<long double> fromSeconds;
    std::optional<long double> toSeconds;
    int32_t pitchSegmentMs = 200;  // already limited to kMinSegmentMs..kMaxSegmentMs
    int32_t speedSegmentMs = 150;
    veltrano::engine::ConversionMethod method = veltrano::engine::ConversionMethod::kClassic;
    bool keepFormants = false;  // the studio method only
    bool showProgress = false;
    // Set when a typed ratio is one no float holds: every input is refused with these words.
    std::string ratioRefusal;
};

// The "File Information" rows for one file.
std::string InfoText(const std::string& path);

// Converts input's range into output. On failure nothing is written and an
// existing output is left as it was.
void ConvertFile(const std::string& input, const std::string& output,
                 const ConvertSettings& settings);
