// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frames of an MPEG audio file (MP3, MP2), found by walking their headers: what a file
// without a Xing, Info or VBRI frame holds is known only this way, since its header tells
// neither the number of frames nor, in a variable bit rate, where a moment lies.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct MpegFrames {
    int samplesPerFrame = 0;  // 1152 for MPEG-1 Layer III, 576 for MPEG-2 and 2.5, ...
    int rate = 0;
    bool lengthTagged = false;   // a Xing, Info or VBRI frame tells the length and the delay
    std::vector<int64_t> starts;  // the byte where each audio frame begins, in order
};

// The audio frames of the MPEG audio stream in the file open as `fd`, after any ID3v2 tag
// and up to the end or an ID3v1 or APE tag; nullopt when it does not begin with one. A
// frame broken by junk is skipped to the next run of two frames that agree. Without
// `wholeStream`, or when the first frame tells the length (lengthTagged), only the first
// frame is looked at (`starts` stays empty).
std::optional<MpegFrames> ScanMpegFrames(int fd, bool wholeStream = true);
