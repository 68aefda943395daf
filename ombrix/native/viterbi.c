/* The convolutional code of the FEC library: the encoder, the add-compare-select kernels of the
 * soft-decision Viterbi decoder and their traceback. */
#include <stdlib.h>
#include <string.h>

#include "ferrox_internal.h"

#if defined(__SSE4_1__) && defined(__POPCNT__)
#include <nmmintrin.h>
#define FERROX_SSE 1
#endif
#if defined(FERROX_SSE) && defined(__GNUC__)
#include <immintrin.h>
/* Built for any x86-64-v2 machine; the wider decoder is compiled for AVX2 (with the fused
 * multiply-add that every AVX2 processor has) alone and taken only where the processor has both. */
#define FERROX_AVX2 1
#define AVX2_TARGET __attribute__((target("avx2,fma")))
#endif

/* ---------------------------------------------------------------------------------------------
 * Convolutional code: rate 1/4, constraint length 7, generators 133, 171, 145, 133 (octal).
 * The register x holds the newest bit in bit 6; code bit k is the parity of x & CODE_MASKS[k]. */

enum { VIT_STATES = 64, VIT_TAIL = 6, RENORM_PERIOD = 256 };

enum { MASK_133 = 0x5B, MASK_171 = 0x79, MASK_145 = 0x65 };
static const uint8_t CODE_MASKS[4] = {MASK_133, MASK_171, MASK_145, MASK_133};

/* Bit k of OUT_BITS[x] is code bit k for register value x. Every generator taps both the newest
 * and the oldest bit, so OUT_BITS[x ^ 1] == OUT_BITS[x ^ 64] == OUT_BITS[x] ^ 15. */
static uint8_t OUT_BITS[128];
/* Byte i of BIT_BYTES[b] is bit i of b: eight decided bits as the caller's eight bytes. */
static uint8_t BIT_BYTES[256][8];

/* Which add-compare-select runs: the widest the processor has, unless a caller asks for another. */
enum { PATH_BEST = VITERBI_FASTEST_PATH, PATH_SCALAR = 0, PATH_SSE = 1, PATH_AVX2 = 2 };
static int best_path;
static int path_available(int path);

#ifdef FERROX_SSE
/* The vector decoder handles states j = 4g..4g+3 (and j + 32) as group g. Because code bits 0
 * and 3 are equal, the branch metric of state j is sign_j * P[q_j], where P[q] is one of the four
 * sums ((s0 -+ s1) -+ s2) + s3 and sign_j the sign of code bit 0; negation is exact, so this
 * rounds exactly as the full 16-entry table does. Per group: the byte shuffle that picks P[q_j]
 * into lane j - 4g, and the sign bits. */
static uint8_t BRANCH_PICK[8][16] __attribute__((aligned(16)));
static uint32_t BRANCH_SIGN[8][4] __attribute__((aligned(16)));
/* The AVX2 decoder keeps eight states a vector, and lets their order inside the vectors rotate
 * through three layouts rather than restore the natural order every step (which costs two more
 * cross-half permutes per vector pair). In layout L, vector k holds the states
 * 8k + LAYOUT_STATE(L, 0..7); a step from layout L leaves layout (L + 1) % 3. */
enum { AVX2_LAYOUTS = 3 };
/* Packed a nibble a lane (lane 0 lowest), so that a lane's state with both arguments constant
 * is a constant expression, as the shuffle immediates built from it must be. */
#define LAYOUT_STATE(L, lane) \
    ((((L) == 0 ? 0x76543210u : (L) == 1 ? 0x76325410u : 0x75316420u) >> (4 * (lane))) & 7u)
/* The signs for vector G (states 8G + ..., and the same 32 higher) in each layout. */
static uint32_t BRANCH_SIGN8[AVX2_LAYOUTS][4][8] __attribute__((aligned(32)));

/* Every generator taps register bits 3 and 4 together or not at all, so x and x ^ 24 give the
 * same code bits: group g and group g ^ 3 (states j and j ^ 12) share their branch metrics. */
#define TAPS_3_AND_4_TOGETHER(mask) (((mask)&0x18) == 0 || ((mask)&0x18) == 0x18)
_Static_assert(TAPS_3_AND_4_TOGETHER(MASK_133) && TAPS_3_AND_4_TOGETHER(MASK_171) &&
                   TAPS_3_AND_4_TOGETHER(MASK_145),
               "groups g and g ^ 3 must share branch metrics");
#endif

void viterbi_init(void) {
    for (int x = 0; x < 128; ++x) {
        uint8_t c = 0;
        for (int k = 0; k < 4; ++k) c |= (uint8_t)(__builtin_parity((unsigned)(x & CODE_MASKS[k])) << k);
        OUT_BITS[x] = c;
    }
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) BIT_BYTES[b][i] = (uint8_t)((b >> i) & 1);
#ifdef FERROX_SSE
    for (int j = 0; j < 32; ++j) {
        const unsigned c = OUT_BITS[2 * j], c0 = c & 1u;
        const unsigned q = (c0 ^ ((c >> 1) & 1u)) | ((c0 ^ ((c >> 2) & 1u)) << 1);
        for (int b = 0; b < 4; ++b) BRANCH_PICK[j / 4][4 * (j % 4) + b] = (uint8_t)(4 * q + b);
        BRANCH_SIGN[j / 4][j % 4] = c0 << 31;
    }
    for (int layout = 0; layout < AVX2_LAYOUTS; ++layout)
        for (int lane = 0; lane < 32; ++lane) {
            const int G = lane / 8, j = 8 * G + (int)LAYOUT_STATE(layout, lane % 8);
            BRANCH_SIGN8[layout][G][lane % 8] = (OUT_BITS[2 * j] & 1u) << 31;
        }
#endif
    best_path = path_available(PATH_AVX2) ? PATH_AVX2 : path_available(PATH_SSE) ? PATH_SSE : PATH_SCALAR;
}

void viterbi_encode(const uint8_t* bits, int32_t n, uint8_t* out) {
    unsigned x = 0;
    for (int64_t t = 0; t < (int64_t)n + VIT_TAIL; ++t) {
        const unsigned u = t < n ? bits[t] & 1u : 0u;
        x = (x >> 1) | (u << 6);
        const uint8_t c = OUT_BITS[x];
        for (int k = 0; k < 4; ++k) out[4 * t + k] = (c >> k) & 1u;
    }
}

/* Correlation of the four soft values of a step with every code-bit pattern k (bit b of k set
 * means code bit b is 1), summed in code-bit order so that every decoder form rounds alike. */
static void branch_metrics(const float* s, float metric[16]) {
    for (int k = 0; k < 16; ++k) {
        float m = (k & 1) ? -s[0] : s[0];
        m += (k & 2) ? -s[1] : s[1];
        m += (k & 4) ? -s[2] : s[2];
        m += (k & 8) ? -s[3] : s[3];
        metric[k] = m;
    }
}

/* Subtracting the best metric keeps all metrics near zero however long the block is. */
static void renormalise(float metric[VIT_STATES]) {
    float best = metric[0];
    for (int k = 1; k < VIT_STATES; ++k)
        if (metric[k] > best) best = metric[k];
    for (int k = 0; k < VIT_STATES; ++k) metric[k] -= best;
}

/* The reference add-compare-select (also the decoder for soft values the vector form cannot
 * take): state j and j + 32 are both reached from 2j (even) and
 * 2j + 1 (odd); bit t of decisions[i] says state t was reached from its odd predecessor at step
 * i. A tie or an unordered comparison keeps the even predecessor. */
static void acs_scalar(const float* soft, size_t steps, uint64_t* decisions) {
    float metrics[2][VIT_STATES];
    float* old = metrics[0];
    float* next = metrics[1];
    old[0] = 0.0f;
    for (int k = 1; k < VIT_STATES; ++k) old[k] = -1e30f; /* the encoder starts in state 0 */

    for (size_t i = 0; i < steps; ++i) {
        float branch[16];
        branch_metrics(soft + 4 * i, branch);
        uint64_t decision = 0;
        for (int j = 0; j < VIT_STATES / 2; ++j) {
            const float m = branch[OUT_BITS[2 * j]];
            const float a = old[2 * j] + m, b = old[2 * j + 1] - m;
            const float c = old[2 * j] - m, d = old[2 * j + 1] + m;
            if (b > a) {
                next[j] = b;
                decision |= (uint64_t)1 << j;
            } else {
                next[j] = a;
            }
            if (d > c) {
                next[j + 32] = d;
                decision |= (uint64_t)1 << (j + 32);
            } else {
                next[j + 32] = c;
            }
        }
        decisions[i] = decision;
        if (i % RENORM_PERIOD == RENORM_PERIOD - 1) renormalise(next);
        float* swap = old;
        old = next;
        next = swap;
    }
}

/* Adds to *errors the soft values of one step whose sign disagrees with the code bits (bit b for
 * value b), and to *seen those compared: every non-erased one, a NaN included and read as 0.
 * Where the block holds no NaN (none reaches a vector decoder) the sign bits alone are the
 * hard decisions: a zero of either sign is not compared. */
static inline __attribute__((always_inline)) void count_step(const float* step, unsigned code,
                                                             int without_nan, int32_t* errors,
                                                             int32_t* seen) {
#ifdef FERROX_SSE
    const __m128 v = _mm_loadu_ps(step), zero = _mm_setzero_ps();
    const unsigned present = (unsigned)_mm_movemask_ps(_mm_cmpneq_ps(v, zero)); /* NaN included */
    const unsigned ones =
        (unsigned)_mm_movemask_ps(without_nan ? v : _mm_cmplt_ps(v, zero)); /* NaN read as 0 */
    *errors += __builtin_popcount((ones ^ code) & present);
    *seen += __builtin_popcount(present);
#else
    (void)without_nan;
    for (int b = 0; b < 4; ++b) {
        if (step[b] == 0.0f) continue;
        ++*seen;
        *errors += (step[b] < 0.0f) != ((code >> b) & 1u);
    }
#endif
}

/* The backward trace: its register's low six bits are the state, its bit 6 the bit decided at
 * the step just traced; older bits are shifted out of use. The count hangs off the chain from
 * one step to the next, which is the decoder's longest. */
struct trace {
    uint64_t reg;
    int without_nan;
    int32_t errors, seen;
};

/* Shifts into the register the decision of its state (its low six bits) in decision. A bit test
 * and an add-with-carry take two cycles where the plain shift, and and or take three. */
static inline uint64_t trace_shift(uint64_t reg, uint64_t decision) {
#if defined(__x86_64__) && defined(__GNUC__)
    /* bt takes its bit index modulo 64: the state */
    __asm__("bt %1, %2\n\tadc %0, %0" : "=r"(reg) : "0"(reg), "r"(decision) : "cc");
    return reg;
#else
    return (reg << 1) | ((decision >> (reg & 63u)) & 1u);
#endif
}

/* Traces step t. known masks the register bits that hold the encoder's initial zeros rather
 * than decided bits (the first six steps only). */
static inline __attribute__((always_inline)) void trace_step(struct trace* tr, const uint64_t* decisions,
                                                             const float* soft, size_t t, uint8_t* out,
                                                             unsigned known) {
    tr->reg = trace_shift(tr->reg, decisions[t]);
    if (out) out[t] = (uint8_t)((tr->reg >> 6) & 1u);
    count_step(soft + 4 * t, OUT_BITS[tr->reg & known], tr->without_nan, &tr->errors, &tr->seen);
}

/* Traces the decisions back from state 0 (the six zero tail bits end the encoder there), writes
 * the first nbits decided bits to out and returns how many compared soft values disagree with
 * the re-encoded decision, the number compared in *compared: these two counts give the channel
 * bit-error ratio. The encoder register at step t is x = (s << 1) | d, s the state after the step
 * and d its decision, so the trace itself re-encodes and no second pass is needed. */
static inline __attribute__((always_inline)) int32_t trace_and_count(const uint64_t* decisions,
                                                                     const float* soft, size_t nbits,
                                                                     uint8_t* out, int32_t* compared,
                                                                     int without_nan) {
    struct trace tr = {0, without_nan, 0, 0};
    size_t t = nbits + VIT_TAIL;
    const size_t first_full = nbits > VIT_TAIL ? nbits : VIT_TAIL;
    /* The tail first. Then eight steps a round: the register keeps the bits decided at the last
     * steps above its state, so they go out together, and the loop's own counting does not crowd
     * the trace's chain. Then the rest, and the first six steps. */
    while (t > first_full) trace_step(&tr, decisions, soft, --t, NULL, 127u);
    while (t >= VIT_TAIL + 8) {
        for (int k = 0; k < 8; ++k) trace_step(&tr, decisions, soft, --t, NULL, 127u);
        memcpy(out + t, BIT_BYTES[(tr.reg >> 6) & 255u], 8); /* bits 6..13: steps t..t + 7 */
    }
    while (t > VIT_TAIL) trace_step(&tr, decisions, soft, --t, out, 127u);
    while (t > 0) {
        --t;
        trace_step(&tr, decisions, soft, t, t < nbits ? out : NULL, (127u << (VIT_TAIL - t)) & 127u);
    }
    *compared = tr.seen;
    return tr.errors;
}

static int32_t traceback_and_count(const uint64_t* decisions, const float* soft, size_t nbits, uint8_t* out,
                                   int32_t* compared) {
    return trace_and_count(decisions, soft, nbits, out, compared, 0);
}

/* traceback_and_count for a block that holds no NaN. */
static int32_t traceback_and_count_without_nan(const uint64_t* decisions, const float* soft, size_t nbits,
                                               uint8_t* out, int32_t* compared) {
    return trace_and_count(decisions, soft, nbits, out, compared, 1);
}

#ifdef FERROX_SSE
/* Above this magnitude (or for infinities and NaN) a path metric could overflow or become
 * unordered, and the order of the vector reductions would start to matter: such blocks take the
 * reference decoder. Below it every metric stays far inside the float range (256 steps between
 * renormalisations move the best by at most 1024 * 1e30, and any state is six steps from any
 * other), so no reduction order can change a comparison: the vector decoder then makes exactly
 * the reference's decisions. */
#define SSE_SOFT_LIMIT 1e30f

/* One trellis step for groups g and g ^ 3, which see the same branch metrics m. max(b, a)
 * returns a on a tie, as the reference keeps the even predecessor. */
#define ACS_GROUP(g)                                                                                 \
    do {                                                                                             \
        const __m128 even = _mm_shuffle_ps(old[2 * (g)], old[2 * (g) + 1], _MM_SHUFFLE(2, 0, 2, 0)); \
        const __m128 odd = _mm_shuffle_ps(old[2 * (g)], old[2 * (g) + 1], _MM_SHUFFLE(3, 1, 3, 1));  \
        const __m128 a = _mm_add_ps(even, m), b = _mm_sub_ps(odd, m);                                \
        const __m128 c = _mm_sub_ps(even, m), d = _mm_add_ps(odd, m);                                \
        next[g] = _mm_max_ps(b, a);                                                                  \
        next[(g) + 8] = _mm_max_ps(d, c);                                                            \
        decision |= (uint64_t)_mm_movemask_ps(_mm_cmpgt_ps(b, a)) << (4 * (g));                      \
        decision |= (uint64_t)_mm_movemask_ps(_mm_cmpgt_ps(d, c)) << (4 * (g) + 32);                 \
    } while (0)

/* The four branch metrics of one trellis step from its four soft values (their sums under the
 * four sign patterns of a code word pair), and the step's soft values checked against
 * SSE_SOFT_LIMIT into *bounded. */
static inline __m128i branch_sums(const float* step, __m128* bounded) {
    const __m128 negate_odd_lanes = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
    const __m128 negate_high_lanes = _mm_castsi128_ps(_mm_setr_epi32(0, 0, INT32_MIN, INT32_MIN));
    const __m128 magnitude_bits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 s = _mm_loadu_ps(step);
    *bounded = _mm_and_ps(*bounded, _mm_cmple_ps(_mm_and_ps(s, magnitude_bits), _mm_set1_ps(SSE_SOFT_LIMIT)));
    const __m128 s1 = _mm_xor_ps(_mm_shuffle_ps(s, s, 0x55), negate_odd_lanes);
    const __m128 s2 = _mm_xor_ps(_mm_shuffle_ps(s, s, 0xAA), negate_high_lanes);
    return _mm_castps_si128(
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_shuffle_ps(s, s, 0x00), s1), s2), _mm_shuffle_ps(s, s, 0xFF)));
}

/* The add-compare-select of acs_scalar, four states a lane. Returns 0, with the decisions
 * unusable, when a soft value is beyond SSE_SOFT_LIMIT. */
static int acs_sse(const float* soft, size_t steps, uint64_t* decisions) {
    __m128 metrics[2][VIT_STATES / 4];
    __m128* old = metrics[0];
    __m128* next = metrics[1];
    old[0] = _mm_setr_ps(0.0f, -1e30f, -1e30f, -1e30f);
    for (int k = 1; k < VIT_STATES / 4; ++k) old[k] = _mm_set1_ps(-1e30f);
    __m128 bounded = _mm_castsi128_ps(_mm_set1_epi32(-1));

    for (size_t start = 0; start < steps; start += RENORM_PERIOD) {
        const size_t end = steps - start > RENORM_PERIOD ? start + RENORM_PERIOD : steps;
        for (size_t i = start; i < end; ++i) {
            const __m128i sums = branch_sums(soft + 4 * i, &bounded);
            uint64_t decision = 0;
            static const int FIRST_OF_PAIR[4] = {0, 1, 4, 5};
            for (int p = 0; p < 4; ++p) {
                const int g = FIRST_OF_PAIR[p];
                const __m128 m = _mm_xor_ps(
                    _mm_castsi128_ps(_mm_shuffle_epi8(sums, _mm_load_si128((const __m128i*)BRANCH_PICK[g]))),
                    _mm_load_ps((const float*)BRANCH_SIGN[g]));
                ACS_GROUP(g);
                ACS_GROUP(g ^ 3);
            }
            decisions[i] = decision;
            __m128* swap = old;
            old = next;
            next = swap;
        }
        if (end - start == RENORM_PERIOD) {
            __m128 best = old[0];
            for (int k = 1; k < VIT_STATES / 4; ++k) best = _mm_max_ps(best, old[k]);
            best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(2, 3, 0, 1)));
            best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
            for (int k = 0; k < VIT_STATES / 4; ++k) old[k] = _mm_sub_ps(old[k], best);
        }
    }
    return _mm_movemask_ps(bounded) == 15;
}

#endif

#ifdef FERROX_AVX2
/* True when no soft value of the block is beyond SSE_SOFT_LIMIT (a NaN is). As integers the
 * magnitudes of floats order as the floats do, with NaN above infinity, so the check is an
 * integer maximum over four independent lanes of vectors. */
AVX2_TARGET static int soft_within_limit(const float* soft, size_t n) {
    const float limit = SSE_SOFT_LIMIT;
    uint32_t limit_bits;
    memcpy(&limit_bits, &limit, sizeof limit_bits);
    const __m256i magnitude_bits = _mm256_set1_epi32(0x7FFFFFFF);
    __m256i largest[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
    size_t k = 0;
    for (; k + 32 <= n; k += 32)
        for (int j = 0; j < 4; ++j)
            largest[j] = _mm256_max_epu32(
                largest[j],
                _mm256_and_si256(_mm256_loadu_si256((const __m256i*)(soft + k + 8 * j)), magnitude_bits));
    for (; k + 8 <= n; k += 8)
        largest[0] = _mm256_max_epu32(
            largest[0], _mm256_and_si256(_mm256_loadu_si256((const __m256i*)(soft + k)), magnitude_bits));
    const __m256i all =
        _mm256_max_epu32(_mm256_max_epu32(largest[0], largest[1]), _mm256_max_epu32(largest[2], largest[3]));
    const __m256i limit_lanes = _mm256_set1_epi32((int32_t)limit_bits);
    int within =
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(all, limit_lanes), limit_lanes)) == -1;
    for (; k < n; ++k) within &= __builtin_fabsf(soft[k]) <= SSE_SOFT_LIMIT;
    return within;
}

/* Exchanges the bits selected by mask with those shift places higher. */
static inline uint64_t swap_bits(uint64_t w, uint64_t mask, unsigned shift) {
    const uint64_t t = (w ^ (w >> shift)) & mask;
    return w ^ t ^ (t << shift);
}

/* Which of the four branch sums state j takes (see BRANCH_PICK), as a constant expression. */
#define CODE_BIT(x, mask) ((unsigned)__builtin_parity((unsigned)(x) & (mask)))
#define SUM_OF_STATE(j)                                            \
    ((CODE_BIT(2 * (j), MASK_133) ^ CODE_BIT(2 * (j), MASK_171)) | \
     ((CODE_BIT(2 * (j), MASK_133) ^ CODE_BIT(2 * (j), MASK_145)) << 1))
/* The in-half shuffle that puts the sums of vector G's low-half states into their lanes. */
#define SUM_OF_LANE(layout, G, lane) SUM_OF_STATE(8 * (G) + LAYOUT_STATE(layout, lane))
#define PICK_SUMS(layout, G)                                                                           \
    (SUM_OF_LANE(layout, G, 0) | (SUM_OF_LANE(layout, G, 1) << 2) | (SUM_OF_LANE(layout, G, 2) << 4) | \
     (SUM_OF_LANE(layout, G, 3) << 6))
/* The shuffle's immediate must be a constant where it is written, not only after inlining: one
 * shuffle per layout, of which the always inlined acs_step_avx2 keeps the one its caller's constant
 * layout selects. */
#define SHUFFLE_SUMS(source, layout, G)                              \
    ((layout) == 0   ? _mm256_shuffle_epi32(source, PICK_SUMS(0, G)) \
     : (layout) == 1 ? _mm256_shuffle_epi32(source, PICK_SUMS(1, G)) \
                     : _mm256_shuffle_epi32(source, PICK_SUMS(2, G)))

/* The four branch sums of a step from broadcast loads of its soft values, added in the order
 * branch_sums adds them, so they round alike: the sums 0..3 in the low half and, in lane q of the
 * high half, the sum a high-half state takes where its low-half partner takes q (see
 * acs_step_avx2): sum q ^ 2 for a step into layout 0 or 1, sum q ^ 3 for a step into layout 2. */
AVX2_TARGET static inline __attribute__((always_inline)) __m256 branch_sums_avx2(const float* step, int out) {
    /* s1 is negated in the sums with q odd, s2 in those with q >= 2 */
    const __m256 negate_s1 = _mm256_castsi256_ps(
        out == 2 ? _mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, INT32_MIN, 0, INT32_MIN, 0)
                 : _mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    const __m256 negate_s2 =
        _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, 0));
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_broadcast_ss(step),
                                                     _mm256_xor_ps(_mm256_broadcast_ss(step + 1), negate_s1)),
                                       _mm256_xor_ps(_mm256_broadcast_ss(step + 2), negate_s2)),
                         _mm256_broadcast_ss(step + 3));
}

/* One trellis step from layout in to layout (in + 1) % 3 over the metrics in place, with the
 * step's branch sums in *branch; leaves there the sums of the following step (of next_step),
 * computed after this step's own work so that they never hold up the chain from one step's
 * metrics to the next. Returns the step's decisions in natural state order.
 *
 * The high half of a vector holds states one register bit away from the low half's: bit 3 in
 * layout 0, bit 2 in layout 1, both of which flip code bits 0 and 1 but not 2,
 * so a high-half state takes sum q ^ 2 where its low-half partner takes q; bit 1 in layout 2,
 * which flips code bit 0 alone: sum q ^ 3. With those sums in the high half of the sources, one
 * in-half shuffle with the same pattern for both halves picks every vector's sums.
 *
 * The adders bound this loop: they take the maxima and compares, so the candidates come from the
 * multipliers, as x * 1 + m and x * 1 - m, which round once, exactly as x + m and x - m do. */
AVX2_TARGET static inline __attribute__((always_inline)) uint64_t acs_step_avx2(__m256 metric[8],
                                                                                __m256* branch,
                                                                                const float* next_step,
                                                                                int in) {
    const int out = (in + 1) % AVX2_LAYOUTS;
    const __m256 source = *branch;
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 next[8];
    uint64_t decision = 0;
#define ACS_VECTOR_PAIR(G)                                                                                \
    do {                                                                                                  \
        const __m256 lo = metric[2 * (G)], hi = metric[2 * (G) + 1];                                      \
        /* layouts 0 and 1 interleave the predecessors within each 128-bit half, layout 2 across them */  \
        const __m256 even = in == 2 ? _mm256_permute2f128_ps(lo, hi, 0x20)                                \
                                    : _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));                 \
        const __m256 odd = in == 2 ? _mm256_permute2f128_ps(lo, hi, 0x31)                                 \
                                   : _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));                  \
        const __m256 m =                                                                                  \
            _mm256_xor_ps(_mm256_castsi256_ps(SHUFFLE_SUMS(_mm256_castps_si256(source), out, G)),         \
                          _mm256_load_ps((const float*)BRANCH_SIGN8[out][G]));                            \
        const __m256 a = _mm256_fmadd_ps(even, one, m), b = _mm256_fmsub_ps(odd, one, m);                 \
        const __m256 c = _mm256_fmsub_ps(even, one, m), d = _mm256_fmadd_ps(odd, one, m);                 \
        next[G] = _mm256_max_ps(b, a);                                                                    \
        next[(G) + 4] = _mm256_max_ps(d, c);                                                              \
        decision |= (uint64_t)(uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(b, a, _CMP_GT_OQ)) << (8 * (G)); \
        decision |= (uint64_t)(uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(d, c, _CMP_GT_OQ))               \
                    << (8 * (G) + 32);                                                                    \
    } while (0)
    ACS_VECTOR_PAIR(0);
    ACS_VECTOR_PAIR(1);
    ACS_VECTOR_PAIR(2);
    ACS_VECTOR_PAIR(3);
#undef ACS_VECTOR_PAIR
    for (int k = 0; k < 8; ++k) metric[k] = next[k];
    *branch = branch_sums_avx2(next_step, (out + 1) % AVX2_LAYOUTS);
    /* Bit l of each byte belongs to lane l: put it at its state's place. */
    const uint64_t MIDDLE_PAIRS = 0x0C0C0C0C0C0C0C0Cull, ODD_BITS_OF_PAIRS = 0x2222222222222222ull;
    if (out == 1) decision = swap_bits(decision, MIDDLE_PAIRS, 2);
    if (out == 2) decision = swap_bits(swap_bits(decision, MIDDLE_PAIRS, 2), ODD_BITS_OF_PAIRS, 1);
    return decision;
}

/* Subtracts the best metric from all (the reduction order cannot matter: see SSE_SOFT_LIMIT). */
AVX2_TARGET static inline __attribute__((always_inline)) void renormalise_avx2(__m256 metric[8]) {
    __m256 best = _mm256_max_ps(_mm256_max_ps(metric[0], metric[1]), _mm256_max_ps(metric[2], metric[3]));
    best = _mm256_max_ps(
        best, _mm256_max_ps(_mm256_max_ps(metric[4], metric[5]), _mm256_max_ps(metric[6], metric[7])));
    best = _mm256_max_ps(best, _mm256_permute2f128_ps(best, best, 1));
    best = _mm256_max_ps(best, _mm256_shuffle_ps(best, best, _MM_SHUFFLE(2, 3, 0, 1)));
    best = _mm256_max_ps(best, _mm256_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
    for (int k = 0; k < 8; ++k) metric[k] = _mm256_sub_ps(metric[k], best);
}

/* acs_sse with eight states a lane: the same sums, picks, candidates and maxima, so the same
 * decisions. Returns 0, with no decisions written, when a soft value is beyond SSE_SOFT_LIMIT. */
AVX2_TARGET static int acs_avx2(const float* soft, size_t steps, uint64_t* decisions) {
    if (!soft_within_limit(soft, 4 * steps)) return 0;
    __m256 metric[8];
    metric[0] = _mm256_setr_ps(0.0f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f);
    for (int k = 1; k < 8; ++k) metric[k] = _mm256_set1_ps(-1e30f);
    /* Three steps a round, one from each layout; the metrics are in natural order after a round. */
    size_t i = 0;
    __m256 branch = branch_sums_avx2(soft, 1);
#define STEP_FROM(layout)                                                                              \
    do {                                                                                               \
        decisions[i] = acs_step_avx2(metric, &branch, soft + 4 * (i + 1 < steps ? i + 1 : i), layout); \
        if (i % RENORM_PERIOD == RENORM_PERIOD - 1) renormalise_avx2(metric);                          \
        if (++i == steps) return 1;                                                                    \
    } while (0)
    for (;;) {
        STEP_FROM(0);
        STEP_FROM(1);
        STEP_FROM(2);
    }
#undef STEP_FROM
}
#endif

static int path_available(int path) {
    switch (path) {
        case PATH_SCALAR:
            return 1;
#ifdef FERROX_SSE
        case PATH_SSE:
            return 1;
#endif
#ifdef FERROX_AVX2
        case PATH_AVX2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
        default:
            return 0;
    }
}

/* Runs the chosen vector decoder; 0 when it cannot take this block (or there is none). */
static int acs_vector(int path, const float* soft, size_t steps, uint64_t* decisions) {
#ifdef FERROX_AVX2
    if (path == PATH_AVX2) return acs_avx2(soft, steps, decisions);
#endif
#ifdef FERROX_SSE
    if (path == PATH_SSE) return acs_sse(soft, steps, decisions);
#endif
    (void)path, (void)soft, (void)steps, (void)decisions;
    return 0;
}

int32_t viterbi_run(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared, int32_t path) {
    if (path == PATH_BEST) path = best_path;
    if (!path_available(path)) return -2;
    if (nbits < 1) return 0;
    const size_t steps = (size_t)nbits + VIT_TAIL;
    uint64_t* decisions = (uint64_t*)malloc(steps * sizeof(uint64_t));
    if (!decisions) return -1;
    const int vector = path != PATH_SCALAR && acs_vector(path, soft, steps, decisions);
    if (!vector) acs_scalar(soft, steps, decisions);
    int32_t seen;
    const int32_t errors = vector
                               ? traceback_and_count_without_nan(decisions, soft, (size_t)nbits, out, &seen)
                               : traceback_and_count(decisions, soft, (size_t)nbits, out, &seen);
    free(decisions);
    if (compared) *compared = seen;
    return errors;
}
