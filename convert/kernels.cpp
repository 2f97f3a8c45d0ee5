#include "convert/kernels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTRANO_X86 1
#endif

namespace veltrano::engine {
namespace {

inline int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

void AddTruncatedPlain(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = static_cast<int32_t>(static_cast<double>(samples[i]) * static_cast<double>(weights[i]));
        out[i] = Saturate16(out[i] + v);
    }
}

void AccumulatePlain(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const double sum = static_cast<double>(samples[i]) * static_cast<double>(weights[i]) + static_cast<double>(out[i]);
        out[i] = Saturate16(static_cast<int32_t>(sum));
    }
}

void StorePlain(const int16_t* samples, const float* weights, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(static_cast<double>(samples[i]) * static_cast<double>(weights[i]));
}

#if VELTRANO_X86

// Eight samples as two groups of four 32-bit integers.
inline void Widen8(__m128i s, __m128i& lo, __m128i& hi) {
    lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
    hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
}

// trunc(x * w [+ add]) for four lanes, two doubles at a time; the integers come back in the low 64 bits.
template <bool kAdd>
inline __m128i Products4(__m128i x, __m128 w, __m128i add) {
    const __m128d x0 = _mm_cvtepi32_pd(x), x1 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x));
    const __m128d w0 = _mm_cvtps_pd(w), w1 = _mm_cvtps_pd(_mm_movehl_ps(w, w));
    __m128d p0 = _mm_mul_pd(x0, w0), p1 = _mm_mul_pd(x1, w1);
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
        _mm_storeu_si128(o, _mm_adds_epi16(_mm_loadu_si128(o), _mm_packs_epi32(v0, v1)));
    }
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
        const __m256i v = _mm256_set_m128i(Products8<false>(x1, weights + i + 8, x1), Products8<false>(x0, weights + i, x0));
        __m256i* o = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(o, _mm256_adds_epi16(_mm256_loadu_si256(o), v));
    }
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
    StoreSse2(samples + i, weights + i, out + i, count - i);
}

#endif  // VELTRANO_X86

}  // namespace

KernelLevel BestKernelLevel() {
#if VELTRANO_X86
    static const KernelLevel best = __builtin_cpu_supports("avx2") ? KernelLevel::Avx2 : KernelLevel::Sse2;
    return best;
#else
    return KernelLevel::Plain;
#endif
}

Kernels KernelsFor(KernelLevel level) {
#if VELTRANO_X86
    if (level == KernelLevel::Avx2 && __builtin_cpu_supports("avx2")) return {AddTruncatedAvx2, AccumulateAvx2, StoreAvx2};
    if (level != KernelLevel::Plain) return {AddTruncatedSse2, AccumulateSse2, StoreSse2};
#endif
    (void)level;
    return {AddTruncatedPlain, AccumulatePlain, StorePlain};
}

}  // namespace veltrano::engine
