/* What the files of the FEC library share: the kernels behind the entry points of ferrox.c, kept
 * out of the library's symbol table. Each init builds its tables; ferrox.c runs it once before
 * the first call of its kind. */
#ifndef OMBRIX_NATIVE_FERROX_INTERNAL_H
#define OMBRIX_NATIVE_FERROX_INTERNAL_H

#include <stdint.h>

#define FERROX_INTERNAL __attribute__((visibility("hidden")))

/* The path argument of viterbi_decode_path that asks for the fastest the processor runs. */
enum { VITERBI_FASTEST_PATH = -1 };

FERROX_INTERNAL void viterbi_init(void);
FERROX_INTERNAL void viterbi_encode(const uint8_t* bits, int32_t n, uint8_t* out);
/* viterbi_decode_path once the tables are built, or with sent not null
 * viterbi_decode_punctured_path, soft then the nreceived values received. */
FERROX_INTERNAL int32_t viterbi_run(const float* soft, const uint8_t* sent, int32_t nreceived, int32_t nbits,
                                    uint8_t* out, int32_t* compared, int32_t path);

FERROX_INTERNAL void reed_solomon_init(void);
FERROX_INTERNAL void reed_solomon_encode(const uint8_t* data, int32_t len, uint8_t* parity);
FERROX_INTERNAL int32_t reed_solomon_decode(uint8_t* cw, int32_t len);

#endif
