// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/interleave.h"

#include <bit>
#include <cstring>

#include "sound/simd.h"

namespace {

// Converts 16-bit samples between interleaved bytes in either byte order and one array per
// channel. The two public functions turn the byte order into a template argument, then SplitAny or
// JoinAny picks a loop by channel count. On a little-endian host mono and stereo take the
// whole-word loops; other cases go byte by byte through Load16 and Store16. No state is kept and
// no bound is checked, so the caller's arrays must cover `at + frames` samples per channel and the
// byte buffer two bytes per sample.
template <bool Little>
inline int16_t Load16(const unsigned char* p) {
    // The bytes are joined as unsigned and only then made signed: little-endian FE FF gives
    // 0xFFFE, which is -2.
    return static_cast<int16_t>(Little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                                       : static_cast<uint16_t>((p[0] << 8) | p[1]));
}

template <bool Little>
inline void Store16(unsigned char* p, int16_t value) {
    // Unsigned first, so the shift below brings in zeros rather than copies of the sign.
    const auto u = static_cast<uint16_t>(value);
    p[Little ? 0 : 1] = static_cast<unsigned char>(u & 0xFF);
    p[Little ? 1 : 0] = static_cast<unsigned char>(u >> 8);
}

// A fixed channel count lets the compiler unroll the inner loop; these run over every frame
// of every file read or written.
template <int C, bool Little>
void Split(const unsigned char* from, size_t frames, int16_t* const* to, size_t at) {
    // `at` moves only the channel side; bytes count from frame 0. With six channels, frame 2 of
    // channel 1 is sample 13, at byte 26.
    for (size_t i = 0; i < frames; ++i)
        for (int k = 0; k < C; ++k) to[k][at + i] = Load16<Little>(from + (i * C + k) * 2);
}

template <int C, bool Little>
void Join(const int16_t* const* from, size_t at, size_t frames, unsigned char* to) {
    for (size_t i = 0; i < frames; ++i)
        for (int k = 0; k < C; ++k) Store16<Little>(to + (i * C + k) * 2, from[k][at + i]);
}

// Mono and stereo, nearly every file, get loops over whole words with the arrays apart:
// through byte pointers the compiler would have to assume the channel arrays change on
// every store, and could not vectorise (for AVX2 too, whose byte shuffle swaps the bytes).
// The words are read as a little-endian machine lays them out.
constexpr bool kLittleHost = std::endian::native == std::endian::little;


// Swapping is its own inverse, so the same function serves reading and writing. It holds only
// where kLittleHost is true, since little-endian words pass through untouched.
template <bool Little>
inline uint16_t Ordered(uint16_t v) {
    return Little ? v : static_cast<uint16_t>((v >> 8) | (v << 8));
}

template <bool Little>
VELTRANO_WIDE void Split1(const unsigned char* __restrict from, size_t frames, int16_t* __restrict to) {
    for (size_t i = 0; i < frames; ++i) {
        uint16_t v;
        // memcpy because `from` may sit at an odd address, where reading through a uint16_t
        // pointer would be undefined.
        std::memcpy(&v, from + 2 * i, 2);
        to[i] = static_cast<int16_t>(Ordered<Little>(v));
    }
}

// `left` and `right` must not overlap each other or `from`: __restrict promises that to the
// compiler.
template <bool Little>
VELTRANO_WIDE void Split2(const unsigned char* __restrict from, size_t frames, int16_t* __restrict left,
            int16_t* __restrict right) {
    for (size_t i = 0; i < frames; ++i) {
        uint32_t v;
        std::memcpy(&v, from + 4 * i, 4);
        // The first two bytes land in the low half. Bytes 01 02 03 04 load as 0x04030201: left is
        // 0x0201 and right 0x0403, or 0x0102 and 0x0304 after the big-endian swap.
        left[i] = static_cast<int16_t>(Ordered<Little>(static_cast<uint16_t>(v)));
        right[i] = static_cast<int16_t>(Ordered<Little>(static_cast<uint16_t>(v >> 16)));
    }
}

template <bool Little>
VELTRANO_WIDE void Join1(const int16_t* __restrict from, size_t frames, unsigned char* __restrict to) {
    for (size_t i = 0; i < frames; ++i) {
        const uint16_t v = Ordered<Little>(static_cast<uint16_t>(from[i]));
        std::memcpy(to + 2 * i, &v, 2);
    }
}

template <bool Little>
VELTRANO_WIDE void Join2(const int16_t* __restrict left, const int16_t* __restrict right, size_t frames,
           unsigned char* __restrict to) {
    for (size_t i = 0; i < frames; ++i) {
        // The right sample is widened to uint32_t before the shift; as a promoted int, its top bit
        // would reach the sign bit.
        const uint32_t v = Ordered<Little>(static_cast<uint16_t>(left[i])) |
                           uint32_t{Ordered<Little>(static_cast<uint16_t>(right[i]))} << 16;
        std::memcpy(to + 4 * i, &v, 4);
    }
}

template <bool Little>
void SplitAny(int channels, const unsigned char* from, size_t frames, int16_t* const* to, size_t at) {
    switch (channels) {
        case 1:
            // The word loops take no offset, so `at` is added to the channel pointer here.
            if constexpr (kLittleHost) Split1<Little>(from, frames, to[0] + at);
            else Split<1, Little>(from, frames, to, at);
            break;
        case 2:
            if constexpr (kLittleHost) Split2<Little>(from, frames, to[0] + at, to[1] + at);
            else Split<2, Little>(from, frames, to, at);
            break;
        case 3: Split<3, Little>(from, frames, to, at); break;
        case 4: Split<4, Little>(from, frames, to, at); break;
        case 5: Split<5, Little>(from, frames, to, at); break;
        // Any count outside 1 to 5 runs as six channels and uses to[0] to to[5], so callers must
        // keep to 1..6.
        default: Split<6, Little>(from, frames, to, at); break;
    }
}

template <bool Little>
void JoinAny(int channels, const int16_t* const* from, size_t at, size_t frames, unsigned char* to) {
    switch (channels) {
        case 1:
            if constexpr (kLittleHost) Join1<Little>(from[0] + at, frames, to);
            else Join<1, Little>(from, at, frames, to);
            break;
        case 2:
            if constexpr (kLittleHost) Join2<Little>(from[0] + at, from[1] + at, frames, to);
            else Join<2, Little>(from, at, frames, to);
            break;
        case 3: Join<3, Little>(from, at, frames, to); break;
        case 4: Join<4, Little>(from, at, frames, to); break;
        case 5: Join<5, Little>(from, at, frames, to); break;
        default: Join<6, Little>(from, at, frames, to); break;
    }
}

}  // namespace

void Deinterleave16(const unsigned char* from, SampleOrder order, int channels, size_t frames,
                    int16_t* const* to, size_t at) {
    if (order == SampleOrder::kLittleEndian)
        SplitAny<true>(channels, from, frames, to, at);
    else
        SplitAny<false>(channels, from, frames, to, at);
}

void Interleave16(const int16_t* const* from, size_t at, int channels, size_t frames, SampleOrder order,
                  unsigned char* to) {
    if (order == SampleOrder::kLittleEndian)
        JoinAny<true>(channels, from, at, frames, to);
    else
        JoinAny<false>(channels, from, at, frames, to);
}
