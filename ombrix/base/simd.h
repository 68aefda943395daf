// Runtime dispatch of hot loops to AVX2. The program is built for plain x86-64; a function marked
// VECTOR_CLONES is compiled twice and the AVX2 copy is chosen at load time where the processor has
// it. It pays where a loop is bound by arithmetic: doubles, divisions, the filter taps of the true
// peak. The oscillator's and the soft bits' loops ran slower in their AVX2 copies and are left
// plain. AVX2 alone brings no fused multiply-add, so both copies round every operation
// alike and give the same bits.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif
