// The range loader: frames [start, end) of an opened file into one array per channel.
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "sound/aiff.h"
#include "sound/aiff_internal.h"

using aiff_detail::Diagnostics;
using aiff_detail::LoadBigEndian16;

namespace {

inline int16_t LoadLittleEndian16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

template <int C, bool Little>
void Deinterleave(const unsigned char* from, size_t frames, int16_t* const* to, size_t at) {
    for (size_t i = 0; i < frames; ++i)
        for (int k = 0; k < C; ++k) {
            const unsigned char* p = from + (i * C + k) * 2;
            to[k][at + i] = Little ? LoadLittleEndian16(p) : LoadBigEndian16(p);
        }
}

template <bool Little>
void DeinterleaveAny(int channels, const unsigned char* from, size_t frames, int16_t* const* to,
                     size_t at) {
    switch (channels) {
        case 1: Deinterleave<1, Little>(from, frames, to, at); break;
        case 2: Deinterleave<2, Little>(from, frames, to, at); break;
        case 3: Deinterleave<3, Little>(from, frames, to, at); break;
        case 4: Deinterleave<4, Little>(from, frames, to, at); break;
        case 5: Deinterleave<5, Little>(from, frames, to, at); break;
        default: Deinterleave<6, Little>(from, frames, to, at); break;
    }
}

// Fresh arrays are touched page by page; with 4 KiB pages the faults cost more
// than the reading. Ask for huge pages where an array spans them.
void PreferHugePages(int16_t* array, uint32_t frames) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<uintptr_t>(array);
    const uintptr_t end = begin + uintptr_t{frames} * sizeof(int16_t);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)array;
    (void)frames;
#endif
}

void Say(const char* text) {
    if (FILE* out = Diagnostics()) std::fputs(text, out);
}

}  // namespace

uint32_t SoundDataFrames(CommonChunk common, SoundDataChunk soundData) {
    const int channels = common.numChannels;
    const int sampleBits = common.sampleSize;
    if (channels < 1 || channels > kMaxChannels || sampleBits < 1 || sampleBits > 32 ||
        !soundData.file)
        return 0;
    // Sound data ends at numSampleFrames or at the end of the SSND body,
    // whichever comes first; the file itself may end sooner still.
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * ((sampleBits + 7) / 8);
    const uint64_t chunkBytes = static_cast<uint32_t>(soundData.ckSize);
    const uint64_t headerBytes = 8 + uint64_t{soundData.offset};
    uint64_t frames = chunkBytes > headerBytes ? (chunkBytes - headerBytes) / frameBytes : 0;
    frames = std::min<uint64_t>(frames, common.numSampleFrames);
    const uint64_t first = uint64_t{soundData.dataStart} + soundData.offset;
    const uint64_t fileBytes = soundData.fileBytes;
    frames = std::min<uint64_t>(frames, fileBytes > first ? (fileBytes - first) / frameBytes : 0);
    return static_cast<uint32_t>(frames);
}

int LoadSoundRange(CommonChunk common, SoundDataChunk soundData, uint32_t start, uint32_t end,
                   SoundBuffer& dest) {
    SoundFrameReader reader;
    const int opened = reader.Open(common, soundData);
    if (opened != kAiffOk) return opened;
    if (end < start) end = start;
    const uint32_t frames = end - start;

    int16_t* arrays[kMaxChannels] = {};
    for (int k = 0; k < common.numChannels; ++k) {
        arrays[k] = new (std::nothrow) int16_t[frames];
        if (!arrays[k]) {
            for (int j = 0; j < k; ++j) delete[] arrays[j];
            return kAiffNoMemory;
        }
        PreferHugePages(arrays[k], frames);
    }
    if (const int failed = reader.Read(start, frames, arrays)) {
        for (int k = 0; k < common.numChannels; ++k) delete[] arrays[k];
        return failed;
    }

    dest.rate = ExtendedRateToInt(common);
    dest.channels = common.numChannels;
    dest.frames = frames;
    dest.startFrame = start;
    dest.endFrame = end;
    for (int k = 0; k < kMaxChannels; ++k) dest.samples[k] = arrays[k];
    return kAiffOk;
}

int SoundFrameReader::Open(const CommonChunk& common, const SoundDataChunk& soundData) {
    const int channels = common.numChannels;
    if (channels < 1 || channels > kMaxChannels) {
        Say("not supported\n");
        return kAiffBadChannels;
    }
    if (ExtendedRateToInt(common) <= 0) return kAiffBadRate;
    const aiff_detail::SampleOrder order = aiff_detail::SampleOrderOf(common.compressionType);
    if (order == aiff_detail::SampleOrder::kUnreadable) return kAiffCompressed;
    if (common.sampleSize != 16) {
        Say("not support sample size\n");
        return kAiffBadSampleSize;
    }
    if (!soundData.file) return kAiffCannotOpen;
    fd_ = fileno(soundData.file);
    channels_ = channels;
    littleEndian_ = order == aiff_detail::SampleOrder::kLittleEndian;
    dataStart_ = uint64_t{soundData.dataStart} + soundData.offset;
    dataFrames_ = SoundDataFrames(common, soundData);
    return kAiffOk;
}

int SoundFrameReader::Read(uint64_t first, uint32_t count, int16_t* const* to) const {
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    // Small enough for the stack of any thread, large enough that calls are few.
    constexpr size_t kStackBytes = size_t{1} << 16;
    unsigned char block[kStackBytes];
    const size_t blockFrames = kStackBytes / frameBytes;
    const uint64_t readable = first < dataFrames_ ? std::min<uint64_t>(count, dataFrames_ - first) : 0;
    uint64_t done = 0;
    int error = 0;
    while (done < readable) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(blockFrames, readable - done)) * frameBytes;
        const auto at = static_cast<off_t>(dataStart_ + (first + done) * frameBytes);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = pread(fd_, block + got, want - got, at + static_cast<off_t>(got));
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n == 0) {
                // ReadAiff saw these frames in the file: it has shrunk since.
                error = kAiffShrank;
                break;
            } else if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        const size_t frames = got / frameBytes;
        if (littleEndian_)
            DeinterleaveAny<true>(channels_, block, frames, to, static_cast<size_t>(done));
        else
            DeinterleaveAny<false>(channels_, block, frames, to, static_cast<size_t>(done));
        done += frames;
        if (got < want) break;
    }
    for (int k = 0; k < channels_; ++k) std::fill(to[k] + done, to[k] + count, int16_t{0});
    return error;
}
