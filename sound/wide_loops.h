// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// VELTRANO_WIDE before a function with a simple loop builds it also for AVX2, the form
// picked once when the program loads. The AVX2 target does not bring fused multiply-add,
// so each lane rounds as the plain loop does: the same results on every processor. GCC on
// x86-64 only; elsewhere the plain loop alone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELTRANO_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define VELTRANO_WIDE
#endif
