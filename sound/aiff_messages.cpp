// SPDX-License-Identifier: GPL-3.0-or-later
// Diagnostics stream and the one table that turns a result into words.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"
#include "sound/sound_source.h"

namespace {

// The process's choice (stdout until a program's main says otherwise), and a scope's choice
// on each thread, which wins while the scope lasts.
std::atomic<bool> processChose{false};
std::atomic<FILE*> processStream{nullptr};
thread_local bool scopeChose = false;
thread_local FILE* scopeStream = nullptr;

}  // namespace

FILE* SetSoundDiagnostics(FILE* out) {
    FILE* before = processChose ? processStream.load() : stdout;
    processStream = out;
    processChose = true;
    return before;
}

SoundDiagnosticsScope::SoundDiagnosticsScope(FILE* out) : outerChose_(scopeChose), outerStream_(scopeStream) {
    scopeChose = true;
    scopeStream = out;
}

SoundDiagnosticsScope::~SoundDiagnosticsScope() {
    scopeChose = outerChose_;
    scopeStream = outerStream_;
}

FILE* aiff_detail::Diagnostics() {
    if (scopeChose) return scopeStream;
    return processChose ? processStream.load() : stdout;
}

std::string AiffErrorText(int code) {
    switch (code) {
        case kAiffOk: return "no error";
        case kAiffCannotOpen: return "the file cannot be opened for reading";
        case kAiffNotForm: return "not an AIFF file: it does not begin with FORM";
        case kAiffTruncated: return "the file ends inside a header or before the sound data";
        case kAiffBadCommon: return "the COMM chunk is shorter than 18 bytes";
        case kAiffBadChannels: return "only files of 1 to 6 channels can be opened";
        case kAiffBadRate: return "the sample rate is not a positive number of hertz";
        case kAiffBadSampleSize: return "only 16-bit samples are supported";
        case kAiffNoMemory: return "not enough memory for the sound data";
        case kAiffBadBuffer:
            return "the sound cannot be written: it needs 1 to 6 channels, a positive rate "
                   "and less than 4 GiB of samples";
        case kAiffNoCommon: return "the file has no COMM chunk before its sound data";
        case kAiffCompressed: return "compressed AIFF-C is not supported";
        case kAiffShrank: return "the file became shorter while it was read";
        case kAiffIsFolder: return "it is a folder, not a file";
        case kAiffNotRegular: return "it is not a regular file (a pipe, socket or device)";
        case kAiffDataBeyond4GiB:
            return "the sound data begins beyond 4 GiB, out of reach of AIFF's 32-bit sizes";
        case kAiffSameAsSource: return "it is the file the sound is read from";
        case kAiffLinkNotFollowed:
            return "a link that another user owns in a shared sticky folder is not followed";
        case kAiffNotRegularFile:
            return "not a regular file (a device, a pipe or a socket), so it is not replaced";
        case kSoundNotRecognised:
            return "not an AIFF file, nor one of the formats libsndfile and FFmpeg recognise";
        case kSoundUndecodable: return "the sound cannot be decoded";
        case kSoundTooLong: return "it holds more than 4294967295 frames, the most that can be handled";
        case kSoundUnknownType: return "no known type of sound file has this extension";
        case kSoundNotEncodable: return "the sound cannot be encoded";
        case kSoundOutOfOrder: return "frames were handed to the writer out of order";
        case kSoundTooManyChannelsForType: return "this type of file holds fewer channels";
        case kSoundNotFollowed: return "not a sound file this program reads";
        case kSoundRateTooHigh: return "its sample rate is above the 768000 Hz this program converts";
        // The system's words for these ("No space left on device") read oddly in a sentence.
        case ENOSPC: return "no space left on the device";
        case EDQUOT: return "the disk quota is used up";
        case EIO: return "the device failed to read or write (an input/output error)";
        default: break;
    }
    if (code > 0) return std::strerror(code);
    return "unknown sound file error " + std::to_string(code);
}

std::string AiffCompressionText(const char compressionType[4]) {
    // The four bytes come from the file: nothing unprintable reaches a terminal.
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(compressionType[i]);
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return "compressed AIFF-C ('" + name + "') is not supported";
}
