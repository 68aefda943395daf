/* The convolutional code of the FEC library: the encoder and the soft-decision Viterbi decoder,
 * whose add-compare-select runs on 16-bit integer path metrics (sixteen states a vector where the
 * processor has AVX2, a plain loop elsewhere; both make the same decisions). */
#include <stdlib.h>
#include <string.h>

#include "ferrox_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
/* Built for any x86-64-v2 machine; the vector decoder is compiled for AVX2 alone and taken only
 * where the processor has it. */
#define FERROX_AVX2 1
#define AVX2_TARGET __attribute__((target("avx2")))
#endif

/* ---------------------------------------------------------------------------------------------
 * Convolutional code: rate 1/4, constraint length 7, generators 133, 171, 145, 133 (octal).
 * The register x holds the newest bit in bit 6; code bit k is the parity of x & CODE_MASKS[k]. */

enum { VIT_STATES = 64, VIT_TAIL = 6 };

enum { MASK_133 = 0x5B, MASK_171 = 0x79, MASK_145 = 0x65 };
static const uint8_t CODE_MASKS[4] = {MASK_133, MASK_171, MASK_145, MASK_133};

/* Bit k of OUT_BITS[x] is code bit k for register value x. Every generator taps both the newest
 * and the oldest bit, so OUT_BITS[x ^ 1] == OUT_BITS[x ^ 64] == OUT_BITS[x] ^ 15. */
static uint8_t OUT_BITS[128];
/* Byte i of BIT_BYTES[b] is bit i of b: eight decided bits as eight bytes. */
static uint8_t BIT_BYTES[256][8];

/* Soft values become integers: SOFT_SCALE a unit (the demodulator scales its soft bits to a mean
 * magnitude near 1), held to +-SOFT_MAX, a NaN 0. A branch metric is then at most 4 * SOFT_MAX,
 * and the path metrics of any two states differ by at most 6 * 8 * SOFT_MAX, since every state
 * is six steps from every other. Every RENORM_PERIOD steps state 0's metric is subtracted from
 * all: between two such steps a metric moves by at most 4 * SOFT_MAX a step, so all of them stay
 * within (48 + 4 * RENORM_PERIOD) * SOFT_MAX = 28560 of zero, and the saturating sums never
 * saturate once the start's unreachable states have died out. */
enum { SOFT_SCALE = 64, SOFT_MAX = 255, RENORM_PERIOD = 16 };
#define METRIC_UNREACHED (-16384)
_Static_assert((48 + 4 * RENORM_PERIOD) * SOFT_MAX < 32767, "path metrics must fit 16 bits");

/* A step's branch metrics: with code bits 0 and 3 equal, the metric of a code word is
 * +-P[q], P[q] = s0 + (q & 1 ? -s1 : s1) + (q & 2 ? -s2 : s2) + s3; entry q holds P[q] and entry
 * q + 4 holds -P[q]. BRANCH_ENTRY[j] is the entry of the word that leaves state 2j with a 0. */
typedef struct {
    int16_t p[8];
} branch_row;
static uint8_t BRANCH_ENTRY[VIT_STATES / 2];

/* The vector decoder lets its order of the states run through LAYOUTS arrangements, step i in
 * arrangement i % LAYOUTS, and a step's decisions are one 64-bit word in the order that step
 * produces them: bit DECISION_BIT[i % LAYOUTS][s] says state s was reached from its odd
 * predecessor. RENORM_PERIOD is a whole number of rounds, so every renormalisation finds the
 * first arrangement. */
enum { LAYOUTS = 4 };
_Static_assert(RENORM_PERIOD % LAYOUTS == 0, "renormalise in the first arrangement");
static uint8_t DECISION_BIT[LAYOUTS][VIT_STATES];
/* A step's decisions as its two halves, the states of the vector pairs 0 and 1: bit 5 of a
 * state's DECISION_BIT, which picks the half, is the state's lowest bit. */
typedef struct {
    uint32_t half[2];
} decision_word;
/* A state's decision sits in the half its lowest bit picks (the bit the trace decided last), and
 * its place there follows from its other five bits, which the trace knows two steps early but
 * for the one bit decided in between: PLACE_TWO_AHEAD[a][d][x] is the place, in arrangement a,
 * of the state two steps after the state in x's low six bits when that bit is d. A decided bit
 * then only picks a half and a place, and the table loads stay off the path from one decided
 * bit to the next. */
static uint8_t PLACE_TWO_AHEAD[LAYOUTS][2][256];

/* Which add-compare-select runs: the widest the processor has, unless a caller asks for another. */
enum { PATH_BEST = VITERBI_FASTEST_PATH, PATH_SCALAR = 0, PATH_AVX2 = 1 };
static int best_path;
static int path_available(int path);

#ifdef FERROX_AVX2
/* BRANCH_PICK[a][k] is the byte shuffle that takes each lane's branch metric out of its step's
 * branch_row for the vectors k and k + 2 in arrangement a (see the vector decoder). */
static uint8_t BRANCH_PICK[LAYOUTS][2][32] __attribute__((aligned(32)));
/* EXPAND_PICK[m] spreads the next values received over the eight places of two steps whose
 * transmitted ones are the set bits of m: lane l takes the value numbered by the set bits below
 * it, and a lane not sent is -1, whose sign makes it an erasure. Bytes, widened as they load, so
 * that m indexes them as it is. */
static int8_t EXPAND_PICK[256][8];
#endif

static unsigned reverse6(unsigned s) {
    unsigned r = 0;
    for (int b = 0; b < 6; ++b) r |= ((s >> b) & 1u) << (5 - b);
    return r;
}

/* The vector decoder holds the states by their bit-reversed numbers r in an arrangement: lane l
 * of vector v holds r = 16v + lane_order[l]. State r's predecessors are r >> 1 and (r >> 1) + 32,
 * so vectors k and k + 2 hold the two predecessors of the pairs of states 2R, 2R + 1 (R the
 * even predecessor's r) lane for lane, in every arrangement: the metrics of 2R come out in a
 * vector "low", those of 2R + 1 in "high", lane for lane with their predecessors. The next
 * step's vectors 2k and 2k + 1 are made of pair k's low and high: after the first arrangement
 * from their 128-bit halves (the low halves of low and high, then their high halves), after the
 * other three by interleaving the lanes of low and high (the low four of each half, then the
 * high four). Either way vector 2k + 1 holds vector 2k's numbers plus 16 lane for lane, and
 * pair 1 pair 0's plus 32, so the next step finds its pairs again. Four steps bring back the
 * first order; a step moves lanes with two shuffles a pair where one fixed order takes four.
 * Writes the arrangement after step a of its round. */
static void next_lane_order(const uint8_t* lane_order, int a, uint8_t* next) {
    for (int l = 0; l < 16; ++l) {
        /* which lane of low or high lands in lane l, and whether from high */
        const int from = a == 0 ? l % 8 : 8 * (l / 8) + (l % 8) / 2;
        const int high = a == 0 ? l / 8 : l % 2;
        next[l] = (uint8_t)(2 * lane_order[from] + high);
    }
}

/* The bit of a step's decision word that the vector decoder gives the state of reversed number
 * r in an arrangement: per pair k of vectors the 32 bits of a byte mask of its two compares,
 * packed per half. */
static unsigned decision_bit_of_reversed(const uint8_t* lane_order, unsigned r) {
    const unsigned R = r >> 1, u = r & 1u, k = R / 16;
    unsigned lane = 0;
    while (lane_order[lane] != R % 16) ++lane;
    return 32 * k + 16 * (lane / 8) + 8 * u + lane % 8;
}

void viterbi_init(void) {
    for (int x = 0; x < 128; ++x) {
        uint8_t c = 0;
        for (int k = 0; k < 4; ++k) c |= (uint8_t)(__builtin_parity((unsigned)(x & CODE_MASKS[k])) << k);
        OUT_BITS[x] = c;
    }
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) BIT_BYTES[b][i] = (uint8_t)((b >> i) & 1);
    for (int j = 0; j < VIT_STATES / 2; ++j) {
        const unsigned c = OUT_BITS[2 * j], c0 = c & 1u;
        const unsigned q = (c0 ^ ((c >> 1) & 1u)) | ((c0 ^ ((c >> 2) & 1u)) << 1);
        BRANCH_ENTRY[j] = (uint8_t)(q + 4 * c0);
    }
    uint8_t lane_order[16];
    for (int l = 0; l < 16; ++l) lane_order[l] = (uint8_t)l;
    for (int a = 0; a < LAYOUTS; ++a) {
        for (unsigned s = 0; s < VIT_STATES; ++s)
            DECISION_BIT[a][s] = (uint8_t)decision_bit_of_reversed(lane_order, reverse6(s));
#ifdef FERROX_AVX2
        for (int k = 0; k < 2; ++k)
            for (int lane = 0; lane < 16; ++lane) {
                /* the even state 2j of reversed number R has j = (R reversed) >> 1 */
                const unsigned j = reverse6(16u * (unsigned)k + lane_order[lane]) >> 1;
                const unsigned entry = BRANCH_ENTRY[j];
                BRANCH_PICK[a][k][2 * lane] = (uint8_t)(2 * entry);
                BRANCH_PICK[a][k][2 * lane + 1] = (uint8_t)(2 * entry + 1);
            }
#endif
        for (int d = 0; d < 2; ++d)
            for (int x = 0; x < 256; ++x)
                PLACE_TWO_AHEAD[a][d][x] = DECISION_BIT[a][((x << 2) | (d << 1)) & 63];
        uint8_t next[16];
        next_lane_order(lane_order, a, next);
        memcpy(lane_order, next, sizeof next);
    }
#ifdef FERROX_AVX2
    for (int m = 0; m < 256; ++m)
        for (int l = 0; l < 8; ++l)
            EXPAND_PICK[m][l] =
                (int8_t)((m >> l) & 1 ? __builtin_popcount((unsigned)m & ((1u << l) - 1u)) : -1);
#endif
    best_path = path_available(PATH_AVX2) ? PATH_AVX2 : PATH_SCALAR;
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

/* A soft value as an integer-valued float (see SOFT_SCALE); rint rounds half to even, as the
 * vector form does. */
static float quantise(float v) {
    if (v != v) return 0.0f;
    float x = v * (float)SOFT_SCALE;
    x = x > (float)SOFT_MAX ? (float)SOFT_MAX : x < -(float)SOFT_MAX ? -(float)SOFT_MAX : x;
    return __builtin_rintf(x);
}

/* A step's hard decisions, for the count of disagreements: bits 0-3 the values read as 1 (below
 * zero), bits 4-7 those compared (not erased; a NaN is compared and read as 0). */
static uint8_t hard_bits(const float* step) {
    unsigned ones = 0, compared = 0;
    for (int b = 0; b < 4; ++b) {
        ones |= (unsigned)(step[b] < 0.0f) << b;
        compared |= (unsigned)!(step[b] == 0.0f) << b;
    }
    return (uint8_t)(ones | compared << 4);
}

static void branch_rows_scalar(const float* soft, size_t steps, branch_row* rows, uint8_t* hard) {
    for (size_t i = 0; i < steps; ++i) {
        hard[i] = hard_bits(soft + 4 * i);
        float s[4];
        for (int b = 0; b < 4; ++b) s[b] = quantise(soft[4 * i + b]);
        for (int q = 0; q < 4; ++q) {
            const int p = (int)(s[0] + ((q & 1) ? -s[1] : s[1]) + ((q & 2) ? -s[2] : s[2]) + s[3]);
            rows[i].p[q] = (int16_t)p;
            rows[i].p[q + 4] = (int16_t)-p;
        }
    }
}

/* Puts the received values from received[*next] on at the places sent marks, erasures (0) at the
 * others, over the places from..to-1; 0 when the nreceived values run out first. */
static int depuncture(const float* received, size_t nreceived, const uint8_t* sent, size_t from, size_t to,
                      size_t* next, float* full) {
    for (size_t i = from; i < to; ++i) {
        if (!sent[i]) {
            full[i - from] = 0.0f;
            continue;
        }
        if (*next == nreceived) return 0;
        full[i - from] = received[(*next)++];
    }
    return 1;
}

static int16_t saturate16(int v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

/* The reference add-compare-select: state j and j + 32 are both reached from 2j (even) and
 * 2j + 1 (odd), the sums saturating as the vector form's do. A tie keeps the even predecessor. */
static void acs_scalar(const branch_row* rows, size_t steps, decision_word* decisions) {
    int16_t metrics[2][VIT_STATES];
    int16_t* old = metrics[0];
    int16_t* next = metrics[1];
    for (int k = 0; k < VIT_STATES; ++k) old[k] = METRIC_UNREACHED; /* the encoder starts in state 0 */
    old[0] = 0;

    for (size_t i = 0; i < steps; ++i) {
        const uint8_t* bit = DECISION_BIT[i % LAYOUTS];
        uint64_t decision = 0;
        for (int j = 0; j < VIT_STATES / 2; ++j) {
            const int m = rows[i].p[BRANCH_ENTRY[j]];
            const int16_t a = saturate16(old[2 * j] + m), b = saturate16(old[2 * j + 1] - m);
            const int16_t c = saturate16(old[2 * j] - m), d = saturate16(old[2 * j + 1] + m);
            next[j] = b > a ? b : a;
            next[j + 32] = d > c ? d : c;
            decision |= (uint64_t)(b > a) << bit[j];
            decision |= (uint64_t)(d > c) << bit[j + 32];
        }
        decisions[i].half[0] = (uint32_t)decision;
        decisions[i].half[1] = (uint32_t)(decision >> 32);
        if (i % RENORM_PERIOD == RENORM_PERIOD - 1) {
            const int base = next[0];
            for (int k = 0; k < VIT_STATES; ++k) next[k] = saturate16(next[k] - base);
        }
        int16_t* swap = old;
        old = next;
        next = swap;
    }
}

#ifdef FERROX_AVX2
/* Two steps' soft values as integers (see quantise), but a NaN as INT32_MIN: min and max pass a
 * NaN in their second operand through, and its conversion gives INT32_MIN. cvtps rounds in the
 * current mode, as rintf does. */
AVX2_TARGET static inline __attribute__((always_inline)) __m256i quantise_avx2(__m256 v) {
    const __m256 x = _mm256_mul_ps(v, _mm256_set1_ps((float)SOFT_SCALE));
    return _mm256_cvtps_epi32(
        _mm256_max_ps(_mm256_set1_ps(-(float)SOFT_MAX), _mm256_min_ps(_mm256_set1_ps((float)SOFT_MAX), x)));
}

/* The packed words of quantise_avx2 with its NaNs, saturated to -32768, made 0: every other word
 * is within +-SOFT_MAX, so w + 32768 saturates to a positive value except at -32768, where it is
 * 0 and the sign operation zeroes the word. One pass over sixteen words where masking the floats
 * took two over eight. */
AVX2_TARGET static inline __attribute__((always_inline)) __m256i nan_words_to_zero(__m256i w) {
    return _mm256_sign_epi16(w, _mm256_subs_epi16(w, _mm256_set1_epi16(INT16_MIN)));
}

/* branch_rows_scalar for four steps, v01 and v23 their values, on 16-bit integers (a row's sums
 * stay within 4 * SOFT_MAX, so the same rows). With A = s0 + s3, B = s1 + s2, C = s1 - s2 a row's
 * first half is A + B, A - C, A + C, A - B: adding each step's values reversed, the last two
 * negated, gives A, B, -C; one shuffle spreads A, another B, -C, -C, B, whose last two the signs
 * turn. */
AVX2_TARGET static inline __attribute__((always_inline)) void four_rows_avx2(__m256 v01, __m256 v23,
                                                                             branch_row* rows,
                                                                             uint8_t* hard) {
    const __m256i reverse = _mm256_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5,
                                             2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9);
    const __m256i turn_last_two = _mm256_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1);
    const __m256i spread_a = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0,
                                              1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
    const __m256i spread_bc = _mm256_setr_epi8(2, 3, 4, 5, 4, 5, 2, 3, 10, 11, 12, 13, 12, 13, 10, 11, 2, 3,
                                               4, 5, 4, 5, 2, 3, 10, 11, 12, 13, 12, 13, 10, 11);
    const __m256 zero = _mm256_setzero_ps();
    /* per step the masks of the values read as 1 and of those compared, packed to bytes in the
     * order of hard_bits' bits; the packs leave the steps 0, 2, 1, 3 */
    const __m256i masks01 = _mm256_packs_epi32(_mm256_castps_si256(_mm256_cmp_ps(v01, zero, _CMP_LT_OQ)),
                                               _mm256_castps_si256(_mm256_cmp_ps(v01, zero, _CMP_NEQ_UQ)));
    const __m256i masks23 = _mm256_packs_epi32(_mm256_castps_si256(_mm256_cmp_ps(v23, zero, _CMP_LT_OQ)),
                                               _mm256_castps_si256(_mm256_cmp_ps(v23, zero, _CMP_NEQ_UQ)));
    const uint32_t bytes =
        (uint32_t)_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(masks01, masks23), 0xD8));
    memcpy(hard, &bytes, sizeof bytes);
    /* the steps 0, 2 | 1, 3 as words */
    const __m256i w = nan_words_to_zero(_mm256_packs_epi32(quantise_avx2(v01), quantise_avx2(v23)));
    const __m256i abc =
        _mm256_add_epi16(w, _mm256_sign_epi16(_mm256_shuffle_epi8(w, reverse), turn_last_two));
    const __m256i half =
        _mm256_add_epi16(_mm256_shuffle_epi8(abc, spread_a),
                         _mm256_sign_epi16(_mm256_shuffle_epi8(abc, spread_bc), turn_last_two));
    const __m256i negated = _mm256_sub_epi16(_mm256_setzero_si256(), half);
    _mm256_storeu_si256((__m256i*)rows, _mm256_unpacklo_epi64(half, negated));
    _mm256_storeu_si256((__m256i*)(rows + 2), _mm256_unpackhi_epi64(half, negated));
}

AVX2_TARGET static void branch_rows_avx2(const float* soft, size_t steps, branch_row* rows, uint8_t* hard) {
    size_t i = 0;
    for (; i + 4 <= steps; i += 4)
        four_rows_avx2(_mm256_loadu_ps(soft + 4 * i), _mm256_loadu_ps(soft + 4 * i + 8), rows + i, hard + i);
    if (i < steps) branch_rows_scalar(soft + 4 * i, steps - i, rows + i, hard + i);
}

/* What a round of four steps takes from its sixteen marks (which places were sent): for each two
 * steps their row of EXPAND_PICK and the number of values they received. */
typedef struct {
    __m256i pick[2];
    unsigned count[2];
} round_picks;

AVX2_TARGET static inline __attribute__((always_inline)) round_picks picks_of(const uint8_t* sent) {
    const __m128i places = _mm_loadu_si128((const __m128i*)sent);
    const unsigned m = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(places, _mm_setzero_si128()));
    round_picks picks;
    for (int h = 0; h < 2; ++h) {
        const unsigned marks = (m >> (8 * h)) & 0xFFu;
        picks.pick[h] = _mm256_cvtepi8_epi32(_mm_loadl_epi64((const __m128i*)EXPAND_PICK[marks]));
        picks.count[h] = (unsigned)__builtin_popcount(marks);
    }
    return picks;
}

/* Four steps' rows from the values received from *next on, spread over their places by picks,
 * the places not sent erased. */
AVX2_TARGET static inline __attribute__((always_inline)) void punctured_round_avx2(
    const float* received, size_t* next, const round_picks* picks, branch_row* rows, uint8_t* hard) {
    __m256 values[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i pick = picks->pick[h];
        const __m256 spread = _mm256_permutevar8x32_ps(_mm256_loadu_ps(received + *next), pick);
        values[h] = _mm256_blendv_ps(spread, _mm256_setzero_ps(), _mm256_castsi256_ps(pick));
        *next += picks->count[h];
    }
    four_rows_avx2(values[0], values[1], rows, hard);
}

/* branch_rows_avx2 straight from the transmitted values (see depuncture), 0 when they run out. A
 * round reads at most sixteen values on from the next, so rounds run while that many are left;
 * the rest a step at a time. Each round's picks are read a round early, so that its values wait
 * on no load of the marks and their table; two rounds a turn, so that the picks read ahead stay in
 * their registers. */
AVX2_TARGET static int branch_rows_punctured_avx2(const float* received, size_t nreceived,
                                                  const uint8_t* sent, size_t steps, branch_row* rows,
                                                  uint8_t* hard) {
    size_t i = 0, next = 0;
    if (steps >= 12 && nreceived >= 32) {
        round_picks first = picks_of(sent);
        for (; i + 12 <= steps && next + 32 <= nreceived; i += 8) {
            const round_picks second = picks_of(sent + 4 * i + 16);
            punctured_round_avx2(received, &next, &first, rows + i, hard + i);
            first = picks_of(sent + 4 * i + 32);
            punctured_round_avx2(received, &next, &second, rows + i + 4, hard + i + 4);
        }
    }
    for (; i + 4 <= steps && next + 16 <= nreceived; i += 4) {
        const round_picks picks = picks_of(sent + 4 * i);
        punctured_round_avx2(received, &next, &picks, rows + i, hard + i);
    }
    for (; i < steps; ++i) {
        float step[4];
        if (!depuncture(received, nreceived, sent, 4 * i, 4 * i + 4, &next, step)) return 0;
        branch_rows_scalar(step, 1, rows + i, hard + i);
    }
    return 1;
}

/* One step over the metrics in place, in arrangement a of their reversed order (see
 * next_lane_order); writes the decision word. For a pair k the two vectors give the metrics of
 * the even states 2R (from state R's metric plus m, its partner's minus m) and of the odd
 * 2R + 1, which two shuffles take into the next arrangement. */
AVX2_TARGET static inline __attribute__((always_inline)) void acs_step_avx2(__m256i metric[4],
                                                                            const branch_row* row, int a,
                                                                            decision_word* decision) {
    const __m256i entries = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)row));
    uint32_t chosen[2];
    __m256i next[4];
    for (int k = 0; k < 2; ++k) {
        const __m256i m = _mm256_shuffle_epi8(entries, _mm256_load_si256((const __m256i*)BRANCH_PICK[a][k]));
        const __m256i even = metric[k], odd = metric[k + 2];
        const __m256i low_a = _mm256_adds_epi16(even, m), low_b = _mm256_subs_epi16(odd, m);
        const __m256i high_a = _mm256_subs_epi16(even, m), high_b = _mm256_adds_epi16(odd, m);
        const __m256i low = _mm256_max_epi16(low_a, low_b), high = _mm256_max_epi16(high_a, high_b);
        const __m256i chose =
            _mm256_packs_epi16(_mm256_cmpgt_epi16(low_b, low_a), _mm256_cmpgt_epi16(high_b, high_a));
        chosen[k] = (uint32_t)_mm256_movemask_epi8(chose);
        if (a == 0) {
            next[2 * k] = _mm256_permute2x128_si256(low, high, 0x20);
            next[2 * k + 1] = _mm256_permute2x128_si256(low, high, 0x31);
        } else {
            next[2 * k] = _mm256_unpacklo_epi16(low, high);
            next[2 * k + 1] = _mm256_unpackhi_epi16(low, high);
        }
    }
    decision->half[0] = chosen[0];
    decision->half[1] = chosen[1];
    for (int k = 0; k < 4; ++k) metric[k] = next[k];
}

AVX2_TARGET static void acs_avx2(const branch_row* rows, size_t steps, decision_word* decisions) {
    __m256i metric[4];
    for (int k = 0; k < 4; ++k) metric[k] = _mm256_set1_epi16(METRIC_UNREACHED);
    metric[0] = _mm256_insert_epi16(metric[0], 0, 0);
    size_t i = 0;
    for (; i + RENORM_PERIOD <= steps; i += RENORM_PERIOD) {
        /* whole between renormalisations, so that the metrics keep their registers from round
         * to round instead of being copied back at each round's end */
#pragma GCC unroll 4
        for (size_t r = i; r < i + RENORM_PERIOD; r += LAYOUTS)
            for (int a = 0; a < LAYOUTS; ++a) acs_step_avx2(metric, rows + r + a, a, decisions + r + a);
        /* back in the first arrangement: state 0 is lane 0 of vector 0 */
        const __m256i base = _mm256_broadcastw_epi16(_mm256_castsi256_si128(metric[0]));
        for (int k = 0; k < 4; ++k) metric[k] = _mm256_subs_epi16(metric[k], base);
    }
    for (; i + LAYOUTS <= steps; i += LAYOUTS)
        for (int a = 0; a < LAYOUTS; ++a) acs_step_avx2(metric, rows + i + a, a, decisions + i + a);
    for (int a = 0; i < steps; ++i, ++a) acs_step_avx2(metric, rows + i, a, decisions + i);
}
#endif

/* The trace's register is one byte wide, but kept in a whole register: the bit shifted in by the
 * byte form of adc leaves the upper bits at zero, so reg indexes the tables as it is. */
typedef struct {
    uint64_t reg;
    uint32_t half;     /* the picked half of the step's decision word */
    uint32_t place[2]; /* the places of the step's and the next step's decisions in their halves */
} trace_state;

/* One traced step: shifts the decision at the picked half and place into reg; by it, picks the
 * half of next, the next step's word, and the place of the step after next, in arrangement
 * after_next_a. The bit test's carry does all three, so a step waits on the test and one pick. */
static inline __attribute__((always_inline)) void trace_step(trace_state* st, const decision_word* next,
                                                             size_t after_next_a) {
    uint32_t place_if_0 = PLACE_TWO_AHEAD[after_next_a][0][st->reg];
    const uint32_t place_if_1 = PLACE_TWO_AHEAD[after_next_a][1][st->reg];
    uint32_t next_half = next->half[0];
#if defined(__x86_64__) && defined(__GNUC__)
    __asm__(
        "bt %[place], %[half]\n\t"
        "cmovc %[high], %[next_half]\n\t"
        "cmovc %[place_if_1], %[place_if_0]\n\t"
        "adc %b[reg], %b[reg]"
        : [reg] "+r"(st->reg), [next_half] "+&r"(next_half), [place_if_0] "+&r"(place_if_0)
        : [half] "r"(st->half), [place] "r"(st->place[0]), [high] "m"(next->half[1]),
          [place_if_1] "r"(place_if_1)
        : "cc");
#else
    const uint32_t bit = (st->half >> st->place[0]) & 1u;
    if (bit) {
        next_half = next->half[1];
        place_if_0 = place_if_1;
    }
    st->reg = ((st->reg << 1) | bit) & 255u;
#endif
    st->half = next_half;
    st->place[0] = st->place[1];
    st->place[1] = place_if_0;
}

/* Traces the decisions back from state 0 (the six zero tail bits end the encoder there) into
 * decided, the encoder's register bits over the whole block: decided[VIT_TAIL + t] is the bit
 * decided at step t, the six bytes before the first hold the encoder's initial zeros and the six
 * after the last the tail's. Tracing step t, whose register x = (s << 1) | d holds its state s
 * after the step and its decision d, decides the bit of step t - VIT_TAIL: the last step down to
 * step VIT_TAIL decide the nbits bits, and the first six steps, which could only decide the
 * initial zeros, are not traced (the last traced step picks step VIT_TAIL - 1's half unused). */
static void traceback(const decision_word* decisions, size_t nbits, uint8_t* decided) {
    const size_t steps = nbits + VIT_TAIL;
    memset(decided, 0, VIT_TAIL);
    memset(decided + steps, 0, VIT_TAIL);
    /* the low six bits are the state; above them the bits decided at the steps just traced, the
     * latest lowest, so eight steps a round leave theirs in the low byte and go out together. A
     * round starts on a whole round of arrangements, so each of its steps knows its own. */
    size_t t = steps;
    /* from state 0, whose successor's place does not depend on the bit decided at it */
    trace_state st = {0,
                      decisions[t - 1].half[0],
                      {DECISION_BIT[(t - 1) % LAYOUTS][0], DECISION_BIT[(t - 2) % LAYOUTS][0]}};
    for (; t > VIT_TAIL && t % LAYOUTS != 0; --t) {
        trace_step(&st, decisions + t - 2, (t + 1) % LAYOUTS);
        decided[t - 1] = (uint8_t)(st.reg & 1u);
    }
    for (; t >= VIT_TAIL + 8; t -= 8) {
        for (size_t k = 0; k < 8; ++k)
            trace_step(&st, decisions + t - 2 - k, LAYOUTS - 1 - (k + 2) % LAYOUTS);
        memcpy(decided + t - 8, BIT_BYTES[st.reg], 8);
    }
    for (; t > VIT_TAIL; --t) {
        trace_step(&st, decisions + t - 2, (t + 1) % LAYOUTS);
        decided[t - 1] = (uint8_t)(st.reg & 1u);
    }
}

/* The disagreements of the steps from..to-1 (see count_disagreements), re-encoding decided one
 * step at a time: the register at step t is decided[t..t + 6], the newest in bit 6. */
static void count_steps(const uint8_t* hard, const uint8_t* decided, size_t from, size_t to, int64_t* errors,
                        int64_t* seen) {
    unsigned x = 0;
    for (size_t i = from; i < from + VIT_TAIL; ++i) x = (x >> 1) | (unsigned)decided[i] << 6;
    for (size_t t = from; t < to; ++t) {
        x = (x >> 1) | (unsigned)decided[t + VIT_TAIL] << 6;
        const unsigned present = hard[t] >> 4u;
        *errors += __builtin_popcount((hard[t] ^ OUT_BITS[x]) & present);
        *seen += __builtin_popcount(present);
    }
}

#ifdef FERROX_AVX2
/* count_steps 32 steps a round, over the steps of whole rounds from 0; returns the steps counted.
 * Code bit k of 32 steps is the xor of the decided bytes its generator taps, read at the offsets
 * of its taps; the bits of a step's code word and of its hard decisions share their places, and
 * a nibble's ones are counted by a table. */
AVX2_TARGET static size_t count_rounds_avx2(const uint8_t* hard, const uint8_t* decided, size_t steps,
                                            int64_t* errors, int64_t* seen) {
    _Static_assert(MASK_133 == 0x5B && MASK_171 == 0x79 && MASK_145 == 0x65, "the taps below");
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    const __m256i ones_of_nibble = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                                    2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i zero = _mm256_setzero_si256();
    __m256i wrong_sum = zero, present_sum = zero;
    size_t t = 0;
    for (; t + 32 <= steps; t += 32) {
        __m256i d[7];
        for (int i = 0; i < 7; ++i) d[i] = _mm256_loadu_si256((const __m256i*)(decided + t + i));
        /* taps 0, 1, 3, 4, 6 (133); 0, 3, 4, 5, 6 (171); 0, 2, 5, 6 (145) */
        const __m256i ends = _mm256_xor_si256(d[0], d[6]);
        const __m256i shared = _mm256_xor_si256(ends, _mm256_xor_si256(d[3], d[4]));
        const __m256i c133 = _mm256_xor_si256(shared, d[1]), c171 = _mm256_xor_si256(shared, d[5]);
        const __m256i c145 = _mm256_xor_si256(ends, _mm256_xor_si256(d[2], d[5]));
        /* the bytes are 0 or 1, so word shifts move no bit into the next byte */
        const __m256i code =
            _mm256_or_si256(_mm256_or_si256(c133, _mm256_slli_epi16(c171, 1)),
                            _mm256_or_si256(_mm256_slli_epi16(c145, 2), _mm256_slli_epi16(c133, 3)));
        const __m256i h = _mm256_loadu_si256((const __m256i*)(hard + t));
        const __m256i present = _mm256_and_si256(_mm256_srli_epi16(h, 4), low_nibbles);
        const __m256i wrong = _mm256_and_si256(_mm256_xor_si256(h, code), present);
        wrong_sum =
            _mm256_add_epi64(wrong_sum, _mm256_sad_epu8(_mm256_shuffle_epi8(ones_of_nibble, wrong), zero));
        present_sum = _mm256_add_epi64(present_sum,
                                       _mm256_sad_epu8(_mm256_shuffle_epi8(ones_of_nibble, present), zero));
    }
    int64_t lanes[4];
    _mm256_storeu_si256((__m256i*)lanes, wrong_sum);
    *errors += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm256_storeu_si256((__m256i*)lanes, present_sum);
    *seen += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return t;
}
#endif

/* How many compared soft values disagree with the re-encoded decision, the number compared in
 * *compared: these two counts give the channel bit-error ratio. */
static int32_t count_disagreements(const uint8_t* hard, const uint8_t* decided, size_t steps, int path,
                                   int32_t* compared) {
    int64_t errors = 0, seen = 0;
    size_t t = 0;
#ifdef FERROX_AVX2
    if (path == PATH_AVX2) t = count_rounds_avx2(hard, decided, steps, &errors, &seen);
#else
    (void)path;
#endif
    count_steps(hard, decided, t, steps, &errors, &seen);
    *compared = (int32_t)seen;
    return (int32_t)errors;
}

static int path_available(int path) {
    switch (path) {
        case PATH_SCALAR:
            return 1;
#ifdef FERROX_AVX2
        case PATH_AVX2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return 0;
    }
}

int32_t viterbi_run(const float* soft, const uint8_t* sent, int32_t nreceived, int32_t nbits, uint8_t* out,
                    int32_t* compared, int32_t path) {
    if (path == PATH_BEST) path = best_path;
    if (!path_available(path)) return -2;
    if (nbits < 1) return 0;
    const size_t steps = (size_t)nbits + VIT_TAIL;
    const size_t available = nreceived > 0 ? (size_t)nreceived : 0;
    /* one block: the decisions, the branch rows (16 bytes each, so aligned alike), for the scalar
     * path from transmitted values the whole block of values, the hard decisions and the decided
     * bits with the six zeros before and after them */
    const size_t full_values = sent && path == PATH_SCALAR ? 4 * steps : 0;
    decision_word* decisions = (decision_word*)malloc(
        steps * (sizeof(decision_word) + sizeof(branch_row) + 2) + full_values * sizeof(float) + VIT_TAIL);
    if (!decisions) return -1;
    branch_row* rows = (branch_row*)(decisions + steps);
    float* full = (float*)(rows + steps);
    uint8_t* hard = (uint8_t*)(full + full_values);
    uint8_t* decided = hard + steps;
#ifdef FERROX_AVX2
    if (path == PATH_AVX2) {
        if (!sent)
            branch_rows_avx2(soft, steps, rows, hard);
        else if (!branch_rows_punctured_avx2(soft, available, sent, steps, rows, hard)) {
            free(decisions);
            return -3;
        }
        acs_avx2(rows, steps, decisions);
    }
#endif
    if (path == PATH_SCALAR) {
        if (sent) {
            size_t next = 0;
            if (!depuncture(soft, available, sent, 0, 4 * steps, &next, full)) {
                free(decisions);
                return -3;
            }
            soft = full;
        }
        branch_rows_scalar(soft, steps, rows, hard);
        acs_scalar(rows, steps, decisions);
    }
    traceback(decisions, (size_t)nbits, decided);
    memcpy(out, decided + VIT_TAIL, (size_t)nbits);
    int32_t seen;
    const int32_t errors = count_disagreements(hard, decided, steps, path, &seen);
    free(decisions);
    if (compared) *compared = seen;
    return errors;
}
