/* ferrox: the forward-error-correction core of the receiver, built as its own shared library
 * (C runtime only) and loaded at run time by ombrix/native/binding.cpp. This file holds the
 * library's entry points and the check words; viterbi.c and reed_solomon.c the two codes.
 *
 * The lazily built tables (the code tables, the Galois field) are filled without synchronisation;
 * the binding makes one Viterbi and one Reed-Solomon call while it loads, before any other
 * thread can call in. The check-word tables are built by the loader itself. After that every
 * function only reads them. */
#include "ferrox.h"

#include "ferrox_internal.h"

#define FERROX_EXPORT __attribute__((visibility("default")))

static int32_t viterbi_ready, reed_solomon_ready;

static void ensure_viterbi(void) {
    if (viterbi_ready) return;
    viterbi_init();
    viterbi_ready = 1;
}

static void ensure_reed_solomon(void) {
    if (reed_solomon_ready) return;
    reed_solomon_init();
    reed_solomon_ready = 1;
}

FERROX_EXPORT void conv_encode(const uint8_t* bits, int32_t n, uint8_t* out) {
    ensure_viterbi();
    viterbi_encode(bits, n, out);
}

FERROX_EXPORT int32_t viterbi_decode_path(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared,
                                          int32_t path) {
    ensure_viterbi();
    return viterbi_run(soft, 0, 0, nbits, out, compared, path);
}

FERROX_EXPORT int32_t viterbi_decode(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared) {
    return viterbi_decode_path(soft, nbits, out, compared, VITERBI_FASTEST_PATH);
}

FERROX_EXPORT int32_t viterbi_decode_punctured_path(const float* received, int32_t nreceived,
                                                    const uint8_t* sent, int32_t nbits, uint8_t* out,
                                                    int32_t* compared, int32_t path) {
    ensure_viterbi();
    return viterbi_run(received, sent, nreceived, nbits, out, compared, path);
}

FERROX_EXPORT int32_t viterbi_decode_punctured(const float* received, int32_t nreceived, const uint8_t* sent,
                                               int32_t nbits, uint8_t* out, int32_t* compared) {
    return viterbi_decode_punctured_path(received, nreceived, sent, nbits, out, compared,
                                         VITERBI_FASTEST_PATH);
}

FERROX_EXPORT void rs_encode(const uint8_t* data, int32_t len, uint8_t* parity) {
    ensure_reed_solomon();
    reed_solomon_encode(data, len, parity);
}

FERROX_EXPORT int32_t rs_decode(uint8_t* cw, int32_t len) {
    ensure_reed_solomon();
    return reed_solomon_decode(cw, len);
}

/* ---------------------------------------------------------------------------------------------
 * Check words: both registers shift towards the most significant bit. */

/* The register's next value for each top byte after a byte has been added in, one table per
 * polynomial: eight shifts in one look-up. Built when the library is loaded, before any call. */
static uint16_t CRC_CCITT_STEPS[256], FIRE_STEPS[256];

static void crc_steps(uint16_t polynomial, uint16_t steps[256]) {
    for (unsigned top = 0; top < 256; ++top) {
        unsigned r = top << 8;
        for (int b = 0; b < 8; ++b)
            r = (r & 0x8000u) ? ((r << 1) ^ polynomial) & 0xFFFFu : (r << 1) & 0xFFFFu;
        steps[top] = (uint16_t)r;
    }
}

__attribute__((constructor)) static void crc_init(void) {
    crc_steps(0x1021, CRC_CCITT_STEPS);
    crc_steps(0x782F, FIRE_STEPS);
}

static uint16_t crc_register(const uint8_t* data, int32_t len, uint16_t preset, const uint16_t steps[256]) {
    unsigned r = preset;
    for (int32_t i = 0; i < len; ++i) r = ((r << 8) & 0xFFFFu) ^ steps[(r >> 8) ^ data[i]];
    return (uint16_t)r;
}

/* The CRC of EN 300 401: x^16 + x^12 + x^5 + 1, preset to ones, inverted (CRC-16/GENIBUS). */
FERROX_EXPORT uint16_t crc16_ccitt(const uint8_t* data, int32_t len) {
    if (len <= 0) return 0;
    return (uint16_t)(crc_register(data, len, 0xFFFF, CRC_CCITT_STEPS) ^ 0xFFFFu);
}

/* The DAB+ superframe Fire code: (x^11 + 1)(x^5 + x^3 + x^2 + x + 1), preset to zero. */
FERROX_EXPORT uint16_t firecode(const uint8_t* data, int32_t len) {
    if (len <= 0) return 0;
    return crc_register(data, len, 0x0000, FIRE_STEPS);
}
