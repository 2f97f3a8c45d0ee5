#pragma once
// Helpers shared by the AIFF reader, loader and writer; not part of the interface.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "aiff.h"

namespace aiff_detail {

// Where the dumps and messages go; nullptr when silenced.
FILE* Diagnostics();

inline int16_t LoadBigEndian16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

inline void StoreBigEndian16(unsigned char* p, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    p[0] = static_cast<unsigned char>(u >> 8);
    p[1] = static_cast<unsigned char>(u & 0xFF);
}

// How the samples of an AIFF-C compression type lie: 'NONE' and 'twos' big-endian, 'sowt'
// little-endian, zeros (a record built by hand) as 'NONE'. Other types are not plain PCM.
enum class SampleOrder { kBigEndian, kLittleEndian, kUnreadable };

inline SampleOrder SampleOrderOf(const char* compressionType) {
    static const char zeros[4] = {};
    for (const char* big : {"NONE", "twos", zeros})
        if (std::memcmp(compressionType, big, 4) == 0) return SampleOrder::kBigEndian;
    if (std::memcmp(compressionType, "sowt", 4) == 0) return SampleOrder::kLittleEndian;
    return SampleOrder::kUnreadable;
}

// The rate the writer stores: MakeExtendedRate's words up to 65535 Hz, the
// exact normalised value above.
void MakeWriterRate(int32_t rate, CommonChunk& common);

}  // namespace aiff_detail
