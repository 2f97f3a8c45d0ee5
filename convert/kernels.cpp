// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/kernels.h"

#include <algorithm>
#include <cmath>

#include "sound/simd.h"
#if VELTRANO_X86
#include <immintrin.h>
#endif

namespace veltrano::engine {
namespace {

// Holds the inner loops over samples: weighting by a window, correlating, mixing stereo with
// running energy sums, rounding to 16 bits and summing squares. The first three come as a plain
// loop, an SSE2 one and an AVX2 one, and the functions ending in For pick between them by level
// and processor. The plain loop sets the result that the others have to match, so a change to its
// rounding or order of additions must be made in all three. Vector loops take whole groups and
// hand the rest to a narrower version.
inline int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// Cuts the product to an integer before adding it. With 10 in `out`, sample -3 and weight 0.9, the
// product -2.7 becomes -2 and the result is 8; AccumulatePlain makes 7 of the same input. A 16-bit
// sample times a float is exact in double, so nothing rounds before the cut.
void AddTruncatedPlain(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = static_cast<int32_t>(static_cast<double>(samples[i]) * static_cast<double>(weights[i]));
        out[i] = Saturate16(out[i] + v);
    }
}

// Adds first and truncates the sum once: 10 - 2.7 = 7.3 gives 7.
void AccumulatePlain(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const double sum = static_cast<double>(samples[i]) * static_cast<double>(weights[i]) + static_cast<double>(out[i]);
        out[i] = Saturate16(static_cast<int32_t>(sum));
    }
}

// Overwrites `out` and does not clip, so the weights must keep each product within 16 bits. In
// that range the saturating packs of the vector versions change nothing.
void StorePlain(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(static_cast<double>(samples[i]) * static_cast<double>(weights[i]));
}

#if VELTRANO_X86

// Eight samples as two groups of four 32-bit integers.
inline void Widen8(__m128i s, __m128i& lo, __m128i& hi) {
    // Pairing each sample with itself puts it in the upper half of a 32-bit lane; the arithmetic
    // shift brings it down with its sign. SSE2 has no direct widening instruction.
    lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
    hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
}

// trunc(x * w [+ add]) for four lanes, two doubles at a time; the integers come back in the low 64 bits.
template <bool kAdd>
inline __m128i Products4(__m128i x, __m128 w, __m128i add) {
    // The conversions to double read only the two low lanes, so the upper pair is moved down
    // first.
    const __m128d x0 = _mm_cvtepi32_pd(x), x1 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x));
    const __m128d w0 = _mm_cvtps_pd(w), w1 = _mm_cvtps_pd(_mm_movehl_ps(w, w));
    __m128d p0 = _mm_mul_pd(x0, w0), p1 = _mm_mul_pd(x1, w1);
    // Without kAdd the last argument goes unused, and callers pass `x` again to fill the place.
    if constexpr (kAdd) {
        p0 = _mm_add_pd(p0, _mm_cvtepi32_pd(add));
        p1 = _mm_add_pd(p1, _mm_cvtepi32_pd(_mm_unpackhi_epi64(add, add)));
    }
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(p0), _mm_cvttpd_epi32(p1));
}

void AddTruncatedSse2(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i x0, x1;
        Widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), x0, x1);
        const __m128i v0 = Products4<false>(x0, _mm_loadu_ps(weights + i), x0);
        const __m128i v1 = Products4<false>(x1, _mm_loadu_ps(weights + i + 4), x1);
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        // The pack narrows the products to 16 bits and the saturating add clips the sum. This
        // equals the plain loop as long as each product itself fits 16 bits.
        _mm_storeu_si128(o, _mm_adds_epi16(_mm_loadu_si128(o), _mm_packs_epi32(v0, v1)));
    }
    // At most seven samples are left: of 21, two rounds take 16 and the plain loop takes 5.
    AddTruncatedPlain(samples + i, weights + i, out + i, count - i);
}

void AccumulateSse2(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i x0, x1, y0, y1;
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        Widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), x0, x1);
        Widen8(_mm_loadu_si128(o), y0, y1);
        const __m128i v0 = Products4<true>(x0, _mm_loadu_ps(weights + i), y0);
        const __m128i v1 = Products4<true>(x1, _mm_loadu_ps(weights + i + 4), y1);
        // `out` was added in double before the truncation, so this pack is the one place where the
        // sum is clipped, as Saturate16 does in the plain loop.
        _mm_storeu_si128(o, _mm_packs_epi32(v0, v1));
    }
    AccumulatePlain(samples + i, weights + i, out + i, count - i);
}

void StoreSse2(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i x0, x1;
        Widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), x0, x1);
        const __m128i v0 = Products4<false>(x0, _mm_loadu_ps(weights + i), x0);
        const __m128i v1 = Products4<false>(x1, _mm_loadu_ps(weights + i + 4), x1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(v0, v1));
    }
    StorePlain(samples + i, weights + i, out + i, count - i);
}

// Does for eight lanes what Products4 does for four, but returns them already narrowed to 16 bits.
// The target attribute allows AVX2 here without building the whole file for it, so these functions
// may run only after the processor check in the functions ending in For.
template <bool kAdd>
__attribute__((target("avx2"))) inline __m128i Products8(__m256i x, const float* w, __m256i add) {
    __m256d p0 = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), _mm256_cvtps_pd(_mm_loadu_ps(w)));
    __m256d p1 = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), _mm256_cvtps_pd(_mm_loadu_ps(w + 4)));
    if constexpr (kAdd) {
        p0 = _mm256_add_pd(p0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(add)));
        p1 = _mm256_add_pd(p1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(add, 1)));
    }
    // Saturating pack of the two truncated halves, in lane order.
    return _mm_packs_epi32(_mm256_cvttpd_epi32(p0), _mm256_cvttpd_epi32(p1));
}

__attribute__((target("avx2"))) void AddTruncatedAvx2(const int16_t* samples, const float* weights, int16_t* out,
                                                      uint32_t count) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i x0 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)));
        const __m256i x1 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 8)));
        // _mm256_set_m128i takes the upper half first, hence samples 8 to 15 before samples 0 to
        // 7.
        const __m256i v = _mm256_set_m128i(Products8<false>(x1, weights + i + 8, x1), Products8<false>(x0, weights + i, x0));
        __m256i* o = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(o, _mm256_adds_epi16(_mm256_loadu_si256(o), v));
    }
    // Legacy SSE code after dirty upper halves runs many times slower on some processors
    // (and the compiler does not clear them for a function with a target attribute).
    _mm256_zeroupper();
    // Up to 15 samples are left, and the SSE2 version can still take eight of them: 45 samples
    // split into 32, 8 and 5.
    AddTruncatedSse2(samples + i, weights + i, out + i, count - i);
}

__attribute__((target("avx2"))) void AccumulateAvx2(const int16_t* samples, const float* weights, int16_t* out,
                                                    uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)));
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        const __m256i y = _mm256_cvtepi16_epi32(_mm_loadu_si128(o));
        _mm_storeu_si128(o, Products8<true>(x, weights + i, y));
    }
    _mm256_zeroupper();
    // Steps of eight leave fewer than eight samples, too few for an SSE2 round.
    AccumulatePlain(samples + i, weights + i, out + i, count - i);
}

__attribute__((target("avx2"))) void StoreAvx2(const int16_t* samples, const float* weights, int16_t* out,
                                               uint32_t count) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i x0 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)));
        const __m256i x1 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Products8<false>(x0, weights + i, x0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), Products8<false>(x1, weights + i + 8, x1));
    }
    _mm256_zeroupper();
    StoreSse2(samples + i, weights + i, out + i, count - i);
}

#endif  // VELTRANO_X86

// Float addition depends on its order, so every version must add its eight lanes in this one:
// upper half onto lower half first, then neighbours, then the two pairs.
float SumLanes(const float* lane) {
    return ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
}

// The products left over after the whole groups of eight, into their lanes.
float FinishLanes(float* lane, const float* a, const float* b, uint32_t from, uint32_t length) {
    // `from` is a multiple of eight, so the leftovers start at lane 0: with `from` 8 and `length`
    // 11, products 8, 9 and 10 go to lanes 0, 1 and 2.
    for (uint32_t i = from; i < length; ++i) lane[i & 7] += a[i] * b[i];
    return SumLanes(lane);
}

// Writes to out[j] the sum of a[i] * b[j + i] over `length` values, so `b` must hold length + lags
// - 1 floats. Eight separate sums are kept, rather than one, to round just as the vector versions
// do.
void CorrelatePlain(const float* a, const float* b, uint32_t length, uint32_t lags, float* out) {
    // Rounds down to a multiple of eight: 21 gives 16.
    const uint32_t whole = length & ~7u;
    for (uint32_t j = 0; j < lags; ++j) {
        float lane[8] = {};
        for (uint32_t i = 0; i < whole; i += 8)
            for (int k = 0; k < 8; ++k) lane[k] += a[i + k] * b[j + i + k];
        out[j] = FinishLanes(lane, a, b + j, whole, length);
    }
}

#if VELTRANO_X86

void CorrelateSse2(const float* a, const float* b, uint32_t length, uint32_t lags, float* out) {
    const uint32_t whole = length & ~7u;
    for (uint32_t j = 0; j < lags; ++j) {
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
        for (uint32_t i = 0; i < whole; i += 8) {
            // `lo` holds lanes 0 to 3 and `hi` lanes 4 to 7. Multiply and add stay two steps,
            // since a fused one rounds once instead of twice and could change the sum.
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + j + i)));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + j + i + 4)));
        }
        float lane[8];
        _mm_storeu_ps(lane, lo);
        _mm_storeu_ps(lane + 4, hi);
        out[j] = FinishLanes(lane, a, b + j, whole, length);
    }
}

// The eight running sums, added up in SumLanes' order: ((0+4)+(1+5)) + ((2+6)+(3+7)).
__attribute__((target("avx2"))) inline float SumLanesAvx2(__m256 s) {
    // Folds the upper half onto the lower, giving 0+4, 1+5, 2+6 and 3+7.
    const __m128 v = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    const __m128 pairs = _mm_hadd_ps(v, v);
    // After the horizontal add, lane 0 holds the first two of those sums added up and lane 1 the
    // last two; movehdup brings lane 1 down to be added.
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

// Four lags at a time share each load of `a`. The last few products, fewer than eight,
// go into their lanes as one masked step: each lane receives at most one, as in
// CorrelatePlain.
__attribute__((target("avx2"))) void CorrelateAvx2(const float* a, const float* b, uint32_t length, uint32_t lags,
                                                   float* out) {
    const uint32_t whole = length & ~7u;
    // Sets the lanes whose number is below the count left over: with 3 left, lanes 0, 1 and 2;
    // with none left, no lane.
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(length - whole)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // A masked load reads zero in the unset lanes without touching their memory, so it stays
    // within `a` even when nothing is left over.
    const __m256 tail = _mm256_maskload_ps(a + whole, mask);
    uint32_t j = 0;
    for (; j + 4 <= lags; j += 4) {
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        const float* c = b + j;
        for (uint32_t i = 0; i < whole; i += 8) {
            const __m256 x = _mm256_loadu_ps(a + i);
            // Each lag reads `c` one float further on than the one before, so the loads are
            // unaligned.
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(x, _mm256_loadu_ps(c + i)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(x, _mm256_loadu_ps(c + i + 1)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(x, _mm256_loadu_ps(c + i + 2)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(x, _mm256_loadu_ps(c + i + 3)));
        }
        if (whole < length) {
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(tail, _mm256_maskload_ps(c + whole, mask)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(tail, _mm256_maskload_ps(c + whole + 1, mask)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(tail, _mm256_maskload_ps(c + whole + 2, mask)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(tail, _mm256_maskload_ps(c + whole + 3, mask)));
        }
        out[j] = SumLanesAvx2(s0);
        out[j + 1] = SumLanesAvx2(s1);
        out[j + 2] = SumLanesAvx2(s2);
        out[j + 3] = SumLanesAvx2(s3);
    }
    // Up to three lags remain after the groups of four: of 10 lags, two come here. The steps are
    // the same, so a lag's result does not depend on which loop made it.
    for (; j < lags; ++j) {
        __m256 s = _mm256_setzero_ps();
        for (uint32_t i = 0; i < whole; i += 8)
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + j + i)));
        if (whole < length) s = _mm256_add_ps(s, _mm256_mul_ps(tail, _mm256_maskload_ps(b + j + whole, mask)));
        out[j] = SumLanesAvx2(s);
    }
    _mm256_zeroupper();
}

#endif  // VELTRANO_X86

// `m` gets the mean of the two channels, while `sum` gets running totals of the squared x + y, not
// halved. The caller sets sum[0], and `sum` needs count + 1 entries; sum[k] - sum[j] is then the
// total for frames j to k - 1. For x = 3 and y = 4, `m` is 3.5 and the total grows by 49.
void MixStereoPlain(const int16_t* x, const int16_t* y, float* m, int64_t* sum, uint32_t count) {
    int64_t run = sum[0];
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = int32_t{x[i]} + y[i];
        m[i] = static_cast<float>(v) * 0.5f;
        // Widened before multiplying, because two samples of -32768 give a square of 2^32, too
        // large for 32 bits.
        run += int64_t{v} * v;
        sum[i + 1] = run;
    }
}

#if VELTRANO_X86

// The running sums pass from one group of frames to the next in a register; within a
// group they are made in a few steps of shifted adds. |x + y| <= 65536, so the square is
// exact as an unsigned 32-by-32-bit product.
void MixStereoSse2(const int16_t* x, const int16_t* y, float* m, int64_t* sum, uint32_t count) {
    uint32_t i = 0;
    const __m128 half = _mm_set1_ps(0.5f);
    __m128i carry = _mm_set1_epi64x(sum[0]);
    for (; i + 4 <= count; i += 4) {
        // Loads exactly eight bytes, the four samples of this step, so nothing past `count` is
        // read.
        const __m128i xs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i));
        const __m128i ys = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i));
        const __m128i v = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(xs, xs), 16),
                                        _mm_srai_epi32(_mm_unpacklo_epi16(ys, ys), 16));
        _mm_storeu_ps(m + i, _mm_mul_ps(_mm_cvtepi32_ps(v), half));
        // `sign` is all ones for a negative lane and zero otherwise; xor and subtract then give
        // the absolute value, as -5 becomes 4 and then 5. It is needed because the SSE2 multiply
        // used below is unsigned.
        const __m128i sign = _mm_srai_epi32(v, 31);
        const __m128i a = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
        const __m128i even = _mm_mul_epu32(a, a);  // frames 0 and 2
        // _mm_mul_epu32 reads only lanes 0 and 2, so lanes 1 and 3 are shifted down for a second
        // multiply.
        const __m128i high = _mm_srli_epi64(a, 32);
        const __m128i odd = _mm_mul_epu32(high, high);  // 1 and 3
        // Puts the squares back in frame order: 0 and 1 in `first`, 2 and 3 in `second`.
        __m128i first = _mm_unpacklo_epi64(even, odd), second = _mm_unpackhi_epi64(even, odd);
        // Adding the pair to itself moved up one lane makes s0, s0+s1; `carry` then adds the total
        // of all frames before.
        first = _mm_add_epi64(_mm_add_epi64(first, _mm_slli_si128(first, 8)), carry);
        // Copies the upper lane, the latest total, into both lanes for the next pair.
        carry = _mm_shuffle_epi32(first, _MM_SHUFFLE(3, 2, 3, 2));
        second = _mm_add_epi64(_mm_add_epi64(second, _mm_slli_si128(second, 8)), carry);
        carry = _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 2, 3, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i + 1), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i + 3), second);
    }
    // sum[i] already holds the total so far, from the last group or from the caller, so the plain
    // loop carries on from it.
    MixStereoPlain(x + i, y + i, m + i, sum + i, count - i);
}

// Lanes 0..3 become s0, s0+s1, s0+s1+s2, s0+s1+s2+s3, plus what came before; `carry`
// becomes the last of them in every lane.
__attribute__((target("avx2"))) inline __m256i RunningSums(__m256i s, __m256i& carry) {
    // Moves the lanes up by one with zero in lane 0, giving s0, s0+s1, s1+s2, s2+s3.
    s = _mm256_add_epi64(s, _mm256_blend_epi32(_mm256_permute4x64_epi64(s, _MM_SHUFFLE(2, 1, 0, 0)),
                                               _mm256_setzero_si256(), 0x03));
    // Moves that up by two lanes with zeros below, which adds s0 to lane 2 and s0+s1 to lane 3 and
    // completes the four sums.
    s = _mm256_add_epi64(s, _mm256_blend_epi32(_mm256_permute4x64_epi64(s, _MM_SHUFFLE(1, 0, 0, 0)),
                                               _mm256_setzero_si256(), 0x0F));
    s = _mm256_add_epi64(s, carry);
    carry = _mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 3, 3, 3));
    return s;
}

// Eight frames a step, as two groups of four.
__attribute__((target("avx2"))) void MixStereoAvx2(const int16_t* x, const int16_t* y, float* m, int64_t* sum,
                                                   uint32_t count) {
    uint32_t i = 0;
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256i carry = _mm256_set1_epi64x(sum[0]);
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_add_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i))),
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i))));
        _mm256_storeu_ps(m + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), half));
        // AVX2 has a signed 32-bit multiply, so the lanes are only widened with their sign and no
        // absolute value is taken.
        const __m256i low = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
        const __m256i high = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
        // The low group must go first: RunningSums updates `carry`, from which the high group
        // continues.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i + 1), RunningSums(_mm256_mul_epi32(low, low), carry));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i + 5), RunningSums(_mm256_mul_epi32(high, high), carry));
    }
    _mm256_zeroupper();
    MixStereoPlain(x + i, y + i, m + i, sum + i, count - i);
}

#endif  // VELTRANO_X86

}  // namespace

// Asking for Avx2 on a processor without it gives the SSE2 version, not the plain one.
MixStereoFunction MixStereoFor(KernelLevel level) {
#if VELTRANO_X86
    if (level == KernelLevel::Avx2 && __builtin_cpu_supports("avx2")) return MixStereoAvx2;
    if (level != KernelLevel::Plain) return MixStereoSse2;
#endif
    (void)level;
    return MixStereoPlain;
}

// All three loops come from the same level, with the same fallback as in MixStereoFor.
Kernels KernelsFor(KernelLevel level) {
#if VELTRANO_X86
    if (level == KernelLevel::Avx2 && __builtin_cpu_supports("avx2")) return {AddTruncatedAvx2, AccumulateAvx2, StoreAvx2};
    if (level != KernelLevel::Plain) return {AddTruncatedSse2, AccumulateSse2, StoreSse2};
#endif
    (void)level;
    return {AddTruncatedPlain, AccumulatePlain, StorePlain};
}

void RoundToSamples(const float* in, int16_t* out, uint32_t count) {
    uint32_t i = 0;
#if VELTRANO_X86
    // cvtps2dq rounds as the default rounding mode does (to nearest, ties to even); the
    // saturating pack clips. Values are kept within +-2^30 so that none converts to the
    // out-of-range marker.
    const __m128 limit = _mm_set1_ps(1073741824.0f), low = _mm_set1_ps(-1073741824.0f);
    for (; i + 8 <= count; i += 8) {
        // A value such as 1e10 is held at 2^30, converts cleanly and is clipped to 32767 by the
        // pack.
        const __m128 a = _mm_max_ps(low, _mm_min_ps(limit, _mm_loadu_ps(in + i)));
        const __m128 b = _mm_max_ps(low, _mm_min_ps(limit, _mm_loadu_ps(in + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    // nearbyint follows the current rounding mode, so in the default one 2.5 gives 2 and 3.5 gives
    // 4, as in the vector loop.
    for (; i < count; ++i) {
        const float v = std::clamp(in[i], -1073741824.0f, 1073741824.0f);
        out[i] = Saturate16(static_cast<int32_t>(std::nearbyint(v)));
    }
}

uint64_t SumOfSquares(const int16_t* x, uint32_t count) {
    uint64_t sum = 0;
    uint32_t i = 0;
#if VELTRANO_X86
    // pmaddwd adds two squares of at most 2^30 each: at most 2^31, which fits 32 bits
    // unsigned; those are widened before they are added up.
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i pairs = _mm_madd_epi16(v, v);
        // Interleaving with zero widens the pair sums as unsigned numbers. Two samples of -32768
        // make 2^31, which would turn negative if its sign were extended.
        acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), _mm_unpackhi_epi32(pairs, zero)));
    }
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = lanes[0] + lanes[1];
#endif
    // One square is at most 2^30 and fits int32_t; even 2^32 of them stay below 2^63, so the total
    // cannot overflow.
    for (; i < count; ++i) sum += static_cast<uint64_t>(int32_t{x[i]} * x[i]);
    return sum;
}

// The choice affects speed only, as long as all versions keep the lane order of SumLanes.
CorrelateFunction CorrelateFor(KernelLevel level) {
#if VELTRANO_X86
    if (level == KernelLevel::Avx2 && __builtin_cpu_supports("avx2")) return CorrelateAvx2;
    if (level != KernelLevel::Plain) return CorrelateSse2;
#endif
    (void)level;
    return CorrelatePlain;
}

}  // namespace veltrano::engine
