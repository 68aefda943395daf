/* ferrox: the forward-error-correction core of the receiver, built as its own shared library
 * (C runtime only) and loaded at run time by ombrix/native/binding.cpp.
 *
 * The lazily built tables (OUT_BITS, the Galois field) are filled without synchronisation;
 * the binding makes one Viterbi and one Reed-Solomon call while it loads, before any other
 * thread can call in. After that every function only reads them. */
#include "ferrox.h"

#include <stdlib.h>
#include <string.h>

#define FERROX_EXPORT __attribute__((visibility("default")))

/* ---------------------------------------------------------------------------------------------
 * Convolutional code: rate 1/4, constraint length 7, generators 133, 171, 145, 133 (octal).
 * The register x holds the newest bit in bit 6; code bit k is the parity of x & CODE_MASKS[k]. */

enum { VIT_STATES = 64, VIT_TAIL = 6, RENORM_PERIOD = 256 };

static const uint8_t CODE_MASKS[4] = {0x5B, 0x79, 0x65, 0x5B};

/* Bit k of OUT_BITS[x] is code bit k for register value x. Every generator taps both the newest
 * and the oldest bit, so OUT_BITS[x ^ 1] == OUT_BITS[x ^ 64] == OUT_BITS[x] ^ 15. */
static uint8_t OUT_BITS[128];
static int32_t vit_ready;

static void vit_init(void) {
    for (int x = 0; x < 128; ++x) {
        uint8_t c = 0;
        for (int k = 0; k < 4; ++k) c |= (uint8_t)(__builtin_parity((unsigned)(x & CODE_MASKS[k])) << k);
        OUT_BITS[x] = c;
    }
    vit_ready = 1;
}

FERROX_EXPORT void conv_encode(const uint8_t* bits, int32_t n, uint8_t* out) {
    if (!vit_ready) vit_init();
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

/* The reference add-compare-select: state j and j + 32 are both reached from 2j (even) and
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

/* The six zero tail bits end the encoder in state 0, so the trace starts there. */
static void traceback(const uint64_t* decisions, size_t steps, uint8_t* bits) {
    unsigned s = 0;
    for (size_t t = steps; t-- > 0;) {
        bits[t] = (uint8_t)(s >> 5);
        s = ((s << 1) & 63u) | (unsigned)((decisions[t] >> s) & 1u);
    }
}

/* Re-encodes the decision and compares it with the sign of every non-erased soft value (a NaN is
 * compared and read as 0): these two counts give the channel bit-error ratio. */
static int32_t count_errors(const float* soft, const uint8_t* bits, size_t steps, int32_t* compared) {
    int32_t errors = 0, seen = 0;
    unsigned x = 0;
    for (size_t t = 0; t < steps; ++t) {
        x = ((x >> 1) | ((unsigned)bits[t] << 6)) & 127u;
        const uint8_t c = OUT_BITS[x];
        for (int b = 0; b < 4; ++b) {
            const float v = soft[4 * t + b];
            if (v == 0.0f) continue;
            ++seen;
            const unsigned hard = v < 0.0f;
            errors += hard != ((c >> b) & 1u);
        }
    }
    *compared = seen;
    return errors;
}

FERROX_EXPORT int32_t viterbi_decode(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared) {
    if (!vit_ready) vit_init();
    if (nbits < 1) return 0;
    const size_t steps = (size_t)nbits + VIT_TAIL;
    uint64_t* decisions = (uint64_t*)malloc(steps * sizeof(uint64_t));
    uint8_t* bits = (uint8_t*)malloc(steps);
    if (!decisions || !bits) {
        free(decisions);
        free(bits);
        return -1;
    }
    acs_scalar(soft, steps, decisions);
    traceback(decisions, steps, bits);
    memcpy(out, bits, (size_t)nbits);
    int32_t seen = 0;
    const int32_t errors = count_errors(soft, bits, steps, &seen);
    free(decisions);
    free(bits);
    if (compared) *compared = seen;
    return errors;
}

/* ---------------------------------------------------------------------------------------------
 * Reed-Solomon RS(255, 245) over GF(256), used shortened (RS(120, 110) in DAB+ superframes). */

enum { RS_PARITY = 10, RS_MAX_ERRORS = 5, RS_FULL_LENGTH = 255 };

/* gf_exp holds the powers of alpha twice over (and two more) so that a sum of two logarithms
 * indexes it without a reduction modulo 255. */
static uint8_t gf_exp[512];
static uint8_t gf_log[256];
static uint8_t rs_genpoly[RS_PARITY + 1]; /* descending powers: [0] is the x^10 coefficient */
static int32_t rs_ready;

static void rs_init(void) {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        gf_exp[i] = (uint8_t)x;
        x <<= 1;
        if (x > 255) x ^= 0x11D;
    }
    for (int i = 0; i <= 256; ++i) gf_exp[255 + i] = gf_exp[i];
    for (int i = 0; i < 255; ++i) gf_log[gf_exp[i]] = (uint8_t)i;
    gf_log[0] = 0;

    uint8_t g[RS_PARITY + 1] = {1}; /* ascending powers while multiplying out (x + alpha^i) */
    for (int i = 0; i < RS_PARITY; ++i) {
        const uint8_t root = gf_exp[i];
        for (int j = i + 1; j >= 1; --j) g[j] = g[j - 1] ^ (g[j] ? gf_exp[gf_log[root] + gf_log[g[j]]] : 0);
        g[0] = g[0] ? gf_exp[gf_log[root] + gf_log[g[0]]] : 0;
    }
    for (int i = 0; i <= RS_PARITY; ++i) rs_genpoly[i] = g[RS_PARITY - i];
    rs_ready = 1;
}

static inline uint8_t gf_mul(uint8_t a, uint8_t b) { return (a && b) ? gf_exp[gf_log[a] + gf_log[b]] : 0; }

static inline uint8_t gf_div(uint8_t a, uint8_t b) { return a ? gf_exp[gf_log[a] + 255 - gf_log[b]] : 0; }

/* alpha^power for any non-negative power. */
static inline uint8_t gf_pow_alpha(unsigned power) { return gf_exp[power % 255]; }

FERROX_EXPORT void rs_encode(const uint8_t* data, int32_t len, uint8_t* parity) {
    if (!rs_ready) rs_init();
    uint8_t p[RS_PARITY] = {0};
    for (int32_t i = 0; i < len; ++i) {
        const uint8_t f = data[i] ^ p[0];
        for (int k = 0; k < RS_PARITY - 1; ++k) p[k] = p[k + 1] ^ gf_mul(f, rs_genpoly[k + 1]);
        p[RS_PARITY - 1] = gf_mul(f, rs_genpoly[RS_PARITY]);
    }
    memcpy(parity, p, RS_PARITY);
}

/* S_i = c(alpha^i), i = 0..9; returns whether any is non-zero. */
static int rs_syndromes(const uint8_t* cw, int32_t len, uint8_t syndromes[RS_PARITY]) {
    int dirty = 0;
    for (int i = 0; i < RS_PARITY; ++i) {
        const uint8_t root = gf_exp[i];
        uint8_t a = 0;
        for (int32_t k = 0; k < len; ++k) a = gf_mul(a, root) ^ cw[k];
        syndromes[i] = a;
        dirty |= a != 0;
    }
    return dirty;
}

/* Berlekamp-Massey: fills the error locator lambda and returns its degree L. */
static int rs_locator(const uint8_t syndromes[RS_PARITY], uint8_t lambda[RS_PARITY + 1]) {
    uint8_t previous[RS_PARITY + 1] = {1};
    memset(lambda, 0, RS_PARITY + 1);
    lambda[0] = 1;
    int degree = 0, gap = 1;
    uint8_t previous_discrepancy = 1;
    for (int n = 0; n < RS_PARITY; ++n) {
        uint8_t d = syndromes[n];
        for (int i = 1; i <= degree; ++i) d ^= gf_mul(lambda[i], syndromes[n - i]);
        if (!d) {
            ++gap;
            continue;
        }
        uint8_t saved[RS_PARITY + 1];
        memcpy(saved, lambda, sizeof saved);
        const uint8_t scale = gf_div(d, previous_discrepancy);
        for (int k = 0; k + gap <= RS_PARITY; ++k) lambda[k + gap] ^= gf_mul(scale, previous[k]);
        if (2 * degree <= n) {
            degree = n + 1 - degree;
            memcpy(previous, saved, sizeof saved);
            previous_discrepancy = d;
            gap = 1;
        } else {
            ++gap;
        }
    }
    return degree;
}

FERROX_EXPORT int32_t rs_decode(uint8_t* cw, int32_t len) {
    if (!rs_ready) rs_init();
    if (len <= 0) return 0;
    uint8_t syndromes[RS_PARITY];
    if (!rs_syndromes(cw, len, syndromes)) return 0;

    uint8_t lambda[RS_PARITY + 1];
    const int degree = rs_locator(syndromes, lambda);
    if (degree > RS_MAX_ERRORS) return -1;

    /* Chien search over the transmitted positions only: position j has X = alpha^(len-1-j). */
    int32_t positions[RS_MAX_ERRORS];
    unsigned inverse_logs[RS_MAX_ERRORS];
    int roots = 0;
    for (int32_t j = 0; j < len; ++j) {
        const unsigned e = (unsigned)(256 - len + j) % 255u;
        uint8_t sum = 0;
        for (int i = 0; i <= degree; ++i) sum ^= gf_mul(lambda[i], gf_pow_alpha(i * e));
        if (sum) continue;
        if (roots == degree) return -1; /* more roots than the degree allows */
        positions[roots] = j;
        inverse_logs[roots] = e;
        ++roots;
    }
    if (roots != degree) return -1;

    uint8_t omega[RS_PARITY]; /* error evaluator S * lambda mod x^10 */
    for (int i = 0; i < RS_PARITY; ++i) {
        uint8_t sum = 0;
        for (int k = 0; k <= i && k <= degree; ++k) sum ^= gf_mul(lambda[k], syndromes[i - k]);
        omega[i] = sum;
    }

    for (int r = 0; r < roots; ++r) { /* Forney */
        const unsigned e = inverse_logs[r];
        uint8_t omega_at = 0;
        for (int i = 0; i < RS_PARITY; ++i) omega_at ^= gf_mul(omega[i], gf_pow_alpha(i * e));
        /* formal derivative: only the odd terms survive in characteristic 2 */
        const uint8_t derivative =
            lambda[1] ^ gf_mul(lambda[3], gf_pow_alpha(2 * e)) ^ gf_mul(lambda[5], gf_pow_alpha(4 * e));
        if (!derivative) return -1;
        const uint8_t location = gf_pow_alpha((unsigned)(len - 1 - positions[r]) % 255u);
        cw[positions[r]] ^= gf_mul(location, gf_div(omega_at, derivative));
    }

    if (rs_syndromes(cw, len, syndromes)) return -1;
    return roots;
}

/* ---------------------------------------------------------------------------------------------
 * Check words: both registers shift towards the most significant bit. */

static uint16_t crc_register(const uint8_t* data, int32_t len, uint16_t preset, uint16_t polynomial) {
    unsigned r = preset;
    for (int32_t i = 0; i < len; ++i) {
        r ^= (unsigned)data[i] << 8;
        for (int b = 0; b < 8; ++b)
            r = (r & 0x8000u) ? ((r << 1) ^ polynomial) & 0xFFFFu : (r << 1) & 0xFFFFu;
    }
    return (uint16_t)r;
}

/* The CRC of EN 300 401: x^16 + x^12 + x^5 + 1, preset to ones, inverted (CRC-16/GENIBUS). */
FERROX_EXPORT uint16_t crc16_ccitt(const uint8_t* data, int32_t len) {
    if (len <= 0) return 0;
    return (uint16_t)(crc_register(data, len, 0xFFFF, 0x1021) ^ 0xFFFFu);
}

/* The DAB+ superframe Fire code: (x^11 + 1)(x^5 + x^3 + x^2 + x + 1), preset to zero. */
FERROX_EXPORT uint16_t firecode(const uint8_t* data, int32_t len) {
    if (len <= 0) return 0;
    return crc_register(data, len, 0x0000, 0x782F);
}
