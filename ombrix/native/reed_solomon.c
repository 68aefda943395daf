/* The Reed-Solomon code of the FEC library: RS(255, 245) over GF(256), used shortened (RS(120, 110)
 * in DAB+ superframes). */
#include <string.h>

#include "ferrox_internal.h"

enum { RS_PARITY = 10, RS_MAX_ERRORS = 5, RS_FULL_LENGTH = 255 };

/* gf_exp holds the powers of alpha twice over (and two more) so that a sum of two logarithms
 * indexes it without a reduction modulo 255. */
static uint8_t gf_exp[512];
static uint8_t gf_log[256];
static uint8_t rs_genpoly[RS_PARITY + 1]; /* descending powers: [0] is the x^10 coefficient */

void reed_solomon_init(void) {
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
}

static inline uint8_t gf_mul(uint8_t a, uint8_t b) { return (a && b) ? gf_exp[gf_log[a] + gf_log[b]] : 0; }

static inline uint8_t gf_div(uint8_t a, uint8_t b) { return a ? gf_exp[gf_log[a] + 255 - gf_log[b]] : 0; }

/* alpha^power for any non-negative power. */
static inline uint8_t gf_pow_alpha(unsigned power) { return gf_exp[power % 255]; }
void reed_solomon_encode(const uint8_t* data, int32_t len, uint8_t* parity) {
    uint8_t p[RS_PARITY] = {0};
    for (int32_t i = 0; i < len; ++i) {
        const uint8_t f = data[i] ^ p[0];
        for (int k = 0; k < RS_PARITY - 1; ++k) p[k] = p[k + 1] ^ gf_mul(f, rs_genpoly[k + 1]);
        p[RS_PARITY - 1] = gf_mul(f, rs_genpoly[RS_PARITY]);
    }
    memcpy(parity, p, RS_PARITY);
}

/* S_i = c(alpha^i), i = 0..9, by Horner's rule; returns whether any is non-zero. The ten
 * evaluations advance together byte by byte, so their table look-ups overlap instead of
 * forming one long chain. */
static int rs_syndromes(const uint8_t* cw, int32_t len, uint8_t syndromes[RS_PARITY]) {
    uint8_t a[RS_PARITY] = {0};
    for (int32_t k = 0; k < len; ++k)
        for (int i = 0; i < RS_PARITY; ++i) a[i] = (a[i] ? gf_exp[gf_log[a[i]] + i] : 0) ^ cw[k];
    int dirty = 0;
    for (int i = 0; i < RS_PARITY; ++i) {
        syndromes[i] = a[i];
        dirty |= a[i] != 0;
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

int32_t reed_solomon_decode(uint8_t* cw, int32_t len) {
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
