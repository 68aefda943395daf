// Runtime dispatch of hot loops to AVX2. The program is built for plain x86-64; a function marked
// VECTOR_CLONES is compiled twice and the AVX2 copy is chosen at load time where the processor has
// it. It pays where a loop is bound by arithmetic: doubles, divisions, the filter taps of the true
// peak. The compiler's AVX2 copies of the oscillator's loops ran slower: they have kernels of
// their own below. AVX2 alone brings no fused multiply-add, so both copies round every operation
// alike and give the same bits.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

// Kernels written for AVX2 by hand, where the compiler's vectors are poor (the plain build has no
// add-subtract or wide conversions), each chosen at run time beside its plain copy.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define AVX2_KERNELS 1
#define AVX2_TARGET __attribute__((target("avx2")))

namespace ombrix {
// Whether the processor has AVX2, asked once.
inline bool has_avx2() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return yes;
}
}  // namespace ombrix
#endif
