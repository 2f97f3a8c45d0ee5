#pragma once
// Helpers shared by the AIFF reader, loader and writer; not part of the interface.
#include <cstdint>
#include <cstdio>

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

// The rate the writer stores: MakeExtendedRate's words up to 65535 Hz, the
// exact normalised value above.
void MakeWriterRate(int32_t rate, CommonChunk& common);

}  // namespace aiff_detail
