/* The entry points of the FEC library libferrox.so. The program never links against the
 * library: the binding loads it at run time and takes only the function types from here.
 * No function checks its pointers or lengths; the binding does before it calls. */
#ifndef OMBRIX_NATIVE_FERROX_H
#define OMBRIX_NATIVE_FERROX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Soft-decision Viterbi decoder for the rate-1/4, K=7 mother code (133, 171, 145, 133 octal).
 * soft: 4 * (nbits + 6) values, tail steps included; positive means 0, negative 1, 0.0 erased.
 * The path metrics see each value rounded to 1/64 and held to +-255/64 (a NaN as 0); the counts
 * see the values as they are. Writes nbits decoded bits to out and the number of non-erased soft
 * values to *compared (if not null). Returns the number of compared values whose sign disagrees
 * with the re-encoded decision, 0 with nothing written when nbits < 1, -1 when out of memory. */
int32_t viterbi_decode(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared);

/* viterbi_decode through a chosen add-compare-select: -1 the fastest this processor runs (what
 * viterbi_decode takes), 0 the scalar reference, 1 AVX2. Every path decodes alike; this lets
 * tests and benchmarks hold each to the reference. Returns -2 when the processor or the build
 * lacks the path. */
int32_t viterbi_decode_path(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared, int32_t path);

/* viterbi_decode from a punctured code's transmitted values alone: sent holds a byte for each of
 * the 4 * (nbits + 6) soft values, nonzero where that value was transmitted, and received the
 * transmitted values in their order; the others are erased. Decodes as viterbi_decode does the
 * block of soft values with the received ones at their places and 0.0 elsewhere. Returns -3, with
 * nothing read beyond the nreceived values and nothing written, when sent marks more of them. */
int32_t viterbi_decode_punctured(const float* received, int32_t nreceived, const uint8_t* sent, int32_t nbits,
                                 uint8_t* out, int32_t* compared);

/* viterbi_decode_punctured through a chosen add-compare-select, as viterbi_decode_path. */
int32_t viterbi_decode_punctured_path(const float* received, int32_t nreceived, const uint8_t* sent,
                                      int32_t nbits, uint8_t* out, int32_t* compared, int32_t path);

/* Encodes n bits (bit 0 of each byte) plus 6 zero tail bits into 4 * (n + 6) code bits. */
void conv_encode(const uint8_t* bits, int32_t n, uint8_t* out);

/* Ten Reed-Solomon parity bytes over GF(256) (polynomial 0x11D, roots alpha^0..alpha^9). */
void rs_encode(const uint8_t* data, int32_t len, uint8_t* parity);

/* Corrects a (shortened) code word of at most 255 bytes in place. Returns 0 when it was clean,
 * 1..5 corrected bytes, or -1 when it cannot be corrected. */
int32_t rs_decode(uint8_t* cw, int32_t len);

/* CRC-16 with polynomial 0x1021, register preset to ones, result inverted. */
uint16_t crc16_ccitt(const uint8_t* data, int32_t len);

/* Fire code check word with polynomial 0x782F, register preset to zero. */
uint16_t firecode(const uint8_t* data, int32_t len);

#ifdef __cplusplus
}
#endif

#endif
