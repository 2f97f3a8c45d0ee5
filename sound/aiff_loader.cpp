// SPDX-License-Identifier: GPL-3.0-or-later
// The range loader: frames [start, end) of an opened file into one array per channel.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

using aiff_detail::Say;

// Turns a header's claims into frames that can be read, and reads them. SoundDataFrames gives the
// bound that SoundFrameReader::Open stores beside the descriptor, the sample order and the offset
// of frame 0. Read then fetches by absolute position, so threads share no file position.
// LoadSoundRange builds on that reader and hands its buffer to dest only after the whole read
// succeeded.
uint32_t SoundDataFrames(CommonChunk common, SoundDataChunk soundData) {
    const int channels = common.numChannels;
    const int sampleBits = common.sampleSize;
    if (channels < 1 || channels > kMaxChannels || sampleBits < 1 || sampleBits > 32 ||
        !soundData.file)
        return 0;
    // Sound data ends at numSampleFrames or at the end of the SSND body,
    // whichever comes first; the file itself may end sooner still.
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * ((sampleBits + 7) / 8);
    // The size is unsigned in the file; widened straight from int32_t, a chunk of 2 GiB or more
    // would become a huge 64-bit count.
    const uint64_t chunkBytes = static_cast<uint32_t>(soundData.ckSize);
    // ckSize also counts the offset and blockSize fields (8 bytes) and the bytes skipped before
    // frame 0. For 16-bit stereo with ckSize 4008 and offset 0, (4008 - 8) / 4 gives 1000 frames.
    const uint64_t headerBytes = 8 + uint64_t{soundData.offset};
    uint64_t frames = chunkBytes > headerBytes ? (chunkBytes - headerBytes) / frameBytes : 0;
    frames = std::min<uint64_t>(frames, common.numSampleFrames);
    const uint64_t first = uint64_t{soundData.dataStart} + soundData.offset;
    const uint64_t fileBytes = soundData.fileBytes;
    frames = std::min<uint64_t>(frames, fileBytes > first ? (fileBytes - first) / frameBytes : 0);
    return static_cast<uint32_t>(frames);
}

SoundResult LoadSoundRange(CommonChunk common, SoundDataChunk soundData, uint32_t start, uint32_t end,
                           SoundBuffer& dest, const LoadStop& stop) {
    SoundFrameReader reader;
    const SoundResult opened = reader.Open(common, soundData);
    if (opened != SoundResult::kOk) return opened;
    // A reversed range becomes an empty one: 10 to 4 would otherwise wrap to 4294967290 frames.
    if (end < start) end = start;
    const uint32_t frames = end - start;

    OwnedSound loaded;
    try {
        AllocSoundBuffer(static_cast<int16_t>(common.numChannels), ExtendedRateToInt(common), frames, loaded);
    } catch (const std::bad_alloc&) {
        return SoundResult::kNoMemory;
    }
    const FrameRead read = [&reader](uint64_t first, uint32_t count, int16_t* const* to) {
        return reader.Read(first, count, to);
    };
    if (const SoundResult failed = ReadInPieces(read, start, frames, common.numChannels, loaded.samples, stop);
        failed != SoundResult::kOk)
        return failed;
    loaded.startFrame = start;
    loaded.endFrame = end;
    dest = loaded.Detach();
    return SoundResult::kOk;
}

// The fields are set after the last check, so a refused Open leaves the reader as it was. The
// descriptor is borrowed and is not closed here.
SoundResult SoundFrameReader::Open(const CommonChunk& common, const SoundDataChunk& soundData) {
    const int channels = common.numChannels;
    if (channels < 1 || channels > kMaxChannels) {
        Say("not supported\n");
        return SoundResult::kBadChannels;
    }
    if (ExtendedRateToInt(common) <= 0) return SoundResult::kBadRate;
    const std::optional<SampleOrder> order = aiff_detail::SampleOrderOf(common.compressionType);
    if (!order) return SoundResult::kCompressed;
    if (common.sampleSize != 16) {
        // Worded, spelling included, as users and their scripts know it: kept on purpose.
        Say("not support sample size\n");
        return SoundResult::kBadSampleSize;
    }
    if (!soundData.file) return SoundResult::kCannotOpen;
    fd_ = fileno(soundData.file);
    channels_ = channels;
    order_ = *order;
    dataStart_ = uint64_t{soundData.dataStart} + soundData.offset;
    dataFrames_ = SoundDataFrames(common, soundData);
    return SoundResult::kOk;
}

// Needs a successful Open first: until then channels_ is 0, and blockFrames would be a division by
// zero.
SoundResult SoundFrameReader::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    // Small enough for the stack of any thread, large enough that calls are few.
    constexpr size_t kStackBytes = size_t{1} << 16;
    unsigned char block[kStackBytes];
    const size_t blockFrames = kStackBytes / frameBytes;
    // With 1000 frames held, first 990 and count 50, ten frames are read and the other forty
    // become silence.
    const uint64_t readable = first < dataFrames_ ? std::min<uint64_t>(count, dataFrames_ - first) : 0;
    uint64_t done = 0;
    SoundResult error = SoundResult::kOk;
    while (done < readable) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(blockFrames, readable - done)) * frameBytes;
        const auto at = static_cast<off_t>(dataStart_ + (first + done) * frameBytes);
        size_t got = 0;
        // pread may deliver less than asked, so the block is filled in as many calls as it takes;
        // an interrupted call is simply repeated.
        while (got < want) {
            const ssize_t n = pread(fd_, block + got, want - got, at + static_cast<off_t>(got));
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n == 0) {
                // ReadAiff saw these frames in the file: it has shrunk since.
                error = SoundResult::kShrank;
                break;
            } else if (errno != EINTR) {
                error = SystemResult(errno);
                break;
            }
        }
        // After a failure inside a frame, the whole frames before it still count: 10 bytes of
        // stereo give 2 frames.
        const size_t frames = got / frameBytes;
        Deinterleave16(block, order_, channels_, frames, to, static_cast<size_t>(done));
        done += frames;
        if (got < want) break;
    }
    // Runs after an error too, so the destination holds no leftover values in any of its count
    // frames.
    for (int k = 0; k < channels_; ++k) std::fill(to[k] + done, to[k] + count, int16_t{0});
    return error;
}
