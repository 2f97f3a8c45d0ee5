// SPDX-License-Identifier: GPL-3.0-or-later
// The one table that turns a result into words.
#include "sound/sound_result.h"

#include <cerrno>
#include <cstring>

namespace {

// The program's own results, and the errno values whose system words read oddly in a
// sentence ("No space left on device"); nullptr for the rest.
const char* OwnWords(SoundResult result) {
    // Zero and the negative values are matched here. There is no default, so an errno leaves this
    // switch unmatched and goes on to the next one, and a compiler that warns about unhandled
    // enumerators can point out a new SoundResult that has no words yet.
    switch (result) {
        case SoundResult::kOk: return "no error";
        case SoundResult::kCannotOpen: return "the file cannot be opened for reading";
        case SoundResult::kNotForm: return "not an AIFF file: it does not begin with FORM";
        case SoundResult::kTruncated: return "the file ends inside a header or before the sound data";
        case SoundResult::kBadCommon: return "the COMM chunk is shorter than 18 bytes";
        case SoundResult::kBadChannels: return "only files of 1 to 6 channels can be opened";
        case SoundResult::kBadRate: return "the sample rate is not a positive number of hertz";
        case SoundResult::kBadSampleSize: return "only 16-bit samples are supported";
        case SoundResult::kNoMemory: return "not enough memory for the sound data";
        // One text serves several refusals. SndfileSink gives it for a WAV with too many frames,
        // for instance: stereo takes 4 bytes a frame, so (4294967295 - 44) / 4 = 1073741812 frames
        // is the most.
        case SoundResult::kBadBuffer:
            return "the sound cannot be written: it needs 1 to 6 channels, a positive rate "
                   "and less than 4 GiB of samples";
        case SoundResult::kNoCommon: return "the file has no COMM chunk before its sound data";
        case SoundResult::kCompressed: return "compressed AIFF-C is not supported";
        case SoundResult::kShrank: return "the file became shorter while it was read";
        case SoundResult::kIsFolder: return "it is a folder, not a file";
        case SoundResult::kNotRegular: return "it is not a regular file (a pipe, socket or device)";
        case SoundResult::kDataBeyond4GiB:
            return "the sound data begins beyond 4 GiB, out of reach of AIFF's 32-bit sizes";
        case SoundResult::kSameAsSource: return "it is the file the sound is read from";
        case SoundResult::kLinkNotFollowed:
            return "a link that another user owns in a shared sticky folder is not followed";
        case SoundResult::kTargetNotRegular:
            return "not a regular file (a device, a pipe or a socket), so it is not replaced";
        case SoundResult::kNotRecognised:
            return "not an AIFF file, nor one of the formats libsndfile and FFmpeg recognise";
        case SoundResult::kUndecodable: return "the sound cannot be decoded";
        // The number is 2^32 - 1, the largest value of the uint32_t frame counts.
        case SoundResult::kTooLong: return "it holds more than 4294967295 frames, the most that can be handled";
        case SoundResult::kUnknownType: return "no known type of sound file has this extension";
        case SoundResult::kNotEncodable: return "the sound cannot be encoded";
        case SoundResult::kOutOfOrder: return "frames were handed to the writer out of order";
        case SoundResult::kTooManyChannelsForType: return "this type of file holds fewer channels";
        case SoundResult::kNamesOtherFiles: return "not a sound file this program reads";
        // The limit is spelled out here, while RateTooHighText takes it from kMaxSoundRate: change
        // both together.
        case SoundResult::kRateTooHigh: return "its sample rate is above the 768000 Hz this program converts";
        case SoundResult::kCancelled: return "the loading was cancelled";
    }
    // Errno constants are not enumerators of SoundResult, hence the cast. They are positive, so
    // they cannot clash with the program's own values above.
    switch (static_cast<int>(result)) {
        case ENOSPC: return "no space left on the device";
        case EDQUOT: return "the disk quota is used up";
        case EIO: return "the device failed to read or write (an input/output error)";
        // Not a failure in itself: it sends ResultText on to the system's words or the numbered
        // text.
        default: return nullptr;
    }
}

}  // namespace

// Own words come first, so ENOSPC reads as above, while EACCES passes both switches and gets
// strerror's text.
std::string ResultText(SoundResult result) {
    if (const char* words = OwnWords(result)) return words;
    const int code = static_cast<int>(result);
    if (code > 0) return std::strerror(code);
    // Zero has words and positive codes have returned, so just an unlisted negative value gets
    // here: -50 gives "unknown sound file error -50".
    return "unknown sound file error " + std::to_string(code);
}
