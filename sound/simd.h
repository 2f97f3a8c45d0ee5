// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the program uses the processor's vector instructions. Kernels written by
// hand come at explicit levels (KernelLevel), chosen at run time; simple loops are written
// plainly and, marked VELTRANO_WIDE, built also for AVX2, the form picked once when the
// program loads. Neither brings fused multiply-add, so each lane rounds as the plain code
// does: the same results on every processor, whichever forms run.

#if defined(__x86_64__) || defined(__i386__)
#define VELTRANO_X86 1
#else
#define VELTRANO_X86 0
#endif

// GCC on x86-64 only; elsewhere the plain loop alone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELTRANO_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define VELTRANO_WIDE
#endif

enum class KernelLevel { Plain, Sse2, Avx2 };

// The best level this processor runs (every x86-64 processor has SSE2).
inline KernelLevel BestKernelLevel() {
#if VELTRANO_X86
    static const KernelLevel best = __builtin_cpu_supports("avx2") ? KernelLevel::Avx2 : KernelLevel::Sse2;
    return best;
#else
    return KernelLevel::Plain;
#endif
}
