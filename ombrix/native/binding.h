// The program's only way into the FEC library libferrox.so: loaded once at start-up from the
// program's native folder by absolute path, then reached through typed wrappers over spans.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace ombrix::native {

// Loads dir/"libferrox.so", resolves its seven entry points and makes one Viterbi and one
// Reed-Solomon call so that the library's lazily built tables are complete before any other
// thread calls in. Call from main before other threads start; a second call does nothing.
// Throws std::system_error "ferrox library not found (run ombrix/native/build_native)" when the
// file is missing, std::runtime_error when it cannot be loaded or lacks an entry point.
void load(const std::filesystem::path& dir);

// Whether load has succeeded.
bool loaded();

struct ViterbiResult {
    std::vector<uint8_t> bits;  // the decoded information bits, each 0 or 1
    int errors;                 // compared soft values whose sign disagrees; -1 out of memory
    int compared;               // soft values that were not erased (0.0)
};

// Decodes nbits information bits from 4 * (nbits + 6) soft values (positive means 0, 0.0 is
// erased); surplus values are ignored. Throws std::invalid_argument when soft is too short or
// nbits is negative.
ViterbiResult viterbi(std::span<const float> soft, int nbits);

struct ViterbiCounts {
    int errors;    // as ViterbiResult::errors
    int compared;  // as ViterbiResult::compared
};

// viterbi into the first nbits bytes of the caller's `bits`, for decoders that run once per CIF
// and keep their buffer. Throws as viterbi does, and std::invalid_argument when bits is shorter
// than nbits.
ViterbiCounts viterbi_into(std::span<const float> soft, int nbits, std::span<uint8_t> bits);

// viterbi_into from a punctured code's transmitted values alone, without the caller putting them
// back at their places: sent marks (nonzero) each of the 4 * (nbits + 6) mother-code values that
// was transmitted, received holds those in their order (surplus ignored), and the rest decode as
// erased. Throws as viterbi_into does, with sent shorter than 4 * (nbits + 6) or received holding
// fewer values than sent marks.
ViterbiCounts viterbi_punctured_into(std::span<const float> received, std::span<const uint8_t> sent,
                                     int nbits, std::span<uint8_t> bits);

// The 4 * (n + 6) code bits of n information bits (bit 0 of each byte), tail included.
std::vector<uint8_t> conv_encode(std::span<const uint8_t> bits);

// The 10 Reed-Solomon parity bytes that follow data in its code word.
std::array<uint8_t, 10> rs_encode(std::span<const uint8_t> data);

// Corrects the code word in place: 0 clean, 1..5 corrected bytes, -1 uncorrectable (the word may
// then hold partial corrections: decode a copy if that matters). Throws std::invalid_argument
// for a word longer than 255 bytes.
int rs_decode(std::span<uint8_t> codeword);

// CRC-16 of the DAB layers (polynomial 0x1021, preset to ones, inverted); 0 for no bytes.
uint16_t crc16(std::span<const uint8_t> data);

// DAB+ superframe Fire code (polynomial 0x782F, preset to zero); 0 for no bytes.
uint16_t firecode(std::span<const uint8_t> data);

// The entry points of one opened copy of the library.
struct Entries {
    int32_t (*viterbi_decode)(const float* soft, int32_t nbits, uint8_t* out, int32_t* compared);
    int32_t (*viterbi_decode_punctured)(const float* received, int32_t nreceived, const uint8_t* sent,
                                        int32_t nbits, uint8_t* out, int32_t* compared);
    void (*conv_encode)(const uint8_t* bits, int32_t n, uint8_t* out);
    void (*rs_encode)(const uint8_t* data, int32_t len, uint8_t* parity);
    int32_t (*rs_decode)(uint8_t* cw, int32_t len);
    uint16_t (*crc16_ccitt)(const uint8_t* data, int32_t len);
    uint16_t (*firecode)(const uint8_t* data, int32_t len);
};

// Opens dir/"libferrox.so" by its absolute path (no search path, no other name) and resolves
// the seven entry points without installing them for the wrappers; load builds on it. Throws as
// load does. A library that opened stays loaded for the life of the process.
Entries open_library(const std::filesystem::path& dir);

}  // namespace ombrix::native
