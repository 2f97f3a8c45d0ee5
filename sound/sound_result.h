// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every reader and writer of sound/ answers, and the one table that puts it in words.
// Zero is success; negative values are the program's own; a positive value is the errno of a
// failure the system reported.
#include <string>

enum class SoundResult : int {
    kOk = 0,
    // The AIFF reader and loader.
    kCannotOpen = -1,       // the file cannot be opened for reading
    kNotForm = -2,          // the file does not begin with "FORM"
    kTruncated = -3,        // ends inside a header or before the SSND chunk
    kBadCommon = -4,        // COMM body shorter than 18 bytes
    kBadChannels = -5,      // 0 or more than 6 channels
    kBadRate = -6,          // the sample rate reads as 0 or less
    kBadSampleSize = -7,    // a sample size other than 16 bits
    kNoMemory = -8,         // the arrays cannot be allocated
    kBadBuffer = -9,        // writers: channels outside 1..6, rate not positive, or over 4 GiB
    kNoCommon = -10,        // no COMM chunk before the SSND chunk
    kCompressed = -11,      // AIFF-C compressed other than 'NONE', 'twos', 'sowt'
    kShrank = -12,          // frames the file held are gone
    kIsFolder = -13,        // the path names a folder
    kNotRegular = -14,      // the path names a pipe, socket or device, not a regular file
    kDataBeyond4GiB = -15,  // the sound data begins past what 32 bits can reach
    // ReplacingFile's refusals, for every writer.
    kSameAsSource = -20,      // the target is the file the sound is read from
    kLinkNotFollowed = -21,   // a link another user planted in a shared folder
    kTargetNotRegular = -22,  // the target is a device, a pipe or a socket
    // The other readers and the writers.
    kNotRecognised = -30,          // no reader knows the file's format
    kUndecodable = -31,            // the decoder refused the file or its sound data
    kTooLong = -32,                // more frames than 32 bits count
    kUnknownType = -33,            // an output name whose extension names no type that is written
    kNotEncodable = -34,           // the encoder refused the sound
    kOutOfOrder = -35,             // a writer that takes frames in order was handed them otherwise
    kTooManyChannelsForType = -36,  // more channels than the output type holds
    kNamesOtherFiles = -37,        // a container that names other files or streams (a playlist)
    kRateTooHigh = -38,            // a sample rate above kMaxSoundRate
    kCancelled = -39,              // a load stopped between its pieces when asked to
};

// Every result of the program's own, for those who go through them all.
inline constexpr SoundResult kOwnSoundResults[] = {
    SoundResult::kOk,           SoundResult::kCannotOpen,      SoundResult::kNotForm,
    SoundResult::kTruncated,    SoundResult::kBadCommon,       SoundResult::kBadChannels,
    SoundResult::kBadRate,      SoundResult::kBadSampleSize,   SoundResult::kNoMemory,
    SoundResult::kBadBuffer,    SoundResult::kNoCommon,        SoundResult::kCompressed,
    SoundResult::kShrank,       SoundResult::kIsFolder,        SoundResult::kNotRegular,
    SoundResult::kDataBeyond4GiB, SoundResult::kSameAsSource,  SoundResult::kLinkNotFollowed,
    SoundResult::kTargetNotRegular, SoundResult::kNotRecognised, SoundResult::kUndecodable,
    SoundResult::kTooLong,      SoundResult::kUnknownType,     SoundResult::kNotEncodable,
    SoundResult::kOutOfOrder,   SoundResult::kTooManyChannelsForType, SoundResult::kNamesOtherFiles,
    SoundResult::kRateTooHigh,  SoundResult::kCancelled,
};

// A failure the system reported, by its errno value (positive).
constexpr SoundResult SystemResult(int error) { return static_cast<SoundResult>(error); }

// The words for a result, as users read them.
std::string ResultText(SoundResult result);
