// Tables of transmission mode I generated from EN 300 401 V2.1.1: carrier numbering, phase
// reference symbol, frequency interleaving, puncturing and protection profiles, time interleaving,
// energy dispersal, TII carrier patterns and the Band III channel table. Everything here is either
// constexpr or built once before main() and never changes, so any thread may read it without a lock.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix/base/cf32.h"
#include "ombrix/dsp/errors.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {

// ---------------------------------------------------------------------------------------------
// Carrier numbering

// Carrier indices in ascending order: -768..-1, 1..768.
inline constexpr std::array<int, K> CARRIERS = [] {
    std::array<int, K> c{};
    for (int p = 0, k = -K / 2; k <= K / 2; ++k)
        if (k != 0) c[p++] = k;
    return c;
}();

// FFT bin of each carrier, in carrier order.
inline constexpr std::array<int, K> CARRIER_BINS = [] {
    std::array<int, K> b{};
    for (int p = 0; p < K; ++p) b[p] = carrier_bin(CARRIERS[p]);
    return b;
}();

// ---------------------------------------------------------------------------------------------
// Phase reference symbol

namespace detail {
// EN 300 401 table 24: time-frequency-phase parameter h(i, j), i = 0..3, j = 0..31.
inline constexpr int PRS_H[4][32] = {
    {0, 2, 0, 0, 0, 0, 1, 1, 2, 0, 0, 0, 2, 2, 1, 1, 0, 2, 0, 0, 0, 0, 1, 1, 2, 0, 0, 0, 2, 2, 1, 1},
    {0, 3, 2, 3, 0, 1, 3, 0, 2, 1, 2, 3, 2, 3, 3, 0, 0, 3, 2, 3, 0, 1, 3, 0, 2, 1, 2, 3, 2, 3, 3, 0},
    {0, 0, 0, 2, 0, 2, 1, 3, 2, 2, 0, 2, 2, 0, 1, 3, 0, 0, 0, 2, 0, 2, 1, 3, 2, 2, 0, 2, 2, 0, 1, 3},
    {0, 1, 2, 1, 0, 3, 3, 2, 2, 3, 2, 1, 2, 1, 3, 2, 0, 1, 2, 1, 0, 3, 3, 2, 2, 3, 2, 1, 2, 1, 3, 2},
};

// EN 300 401 table 23 (mode I): row (k', i, n) governs carriers k'..k'+31.
struct PrsRow {
    int k0, i, n;
};
inline constexpr PrsRow PRS_TABLE[48] = {
    {-768, 0, 1}, {-736, 1, 2}, {-704, 2, 0}, {-672, 3, 1}, {-640, 0, 3}, {-608, 1, 2}, {-576, 2, 2},
    {-544, 3, 3}, {-512, 0, 2}, {-480, 1, 1}, {-448, 2, 2}, {-416, 3, 3}, {-384, 0, 1}, {-352, 1, 2},
    {-320, 2, 3}, {-288, 3, 3}, {-256, 0, 2}, {-224, 1, 2}, {-192, 2, 2}, {-160, 3, 1}, {-128, 0, 1},
    {-96, 1, 3},  {-64, 2, 1},  {-32, 3, 2},  {1, 0, 3},    {33, 3, 1},   {65, 2, 1},   {97, 1, 1},
    {129, 0, 2},  {161, 3, 2},  {193, 2, 1},  {225, 1, 0},  {257, 0, 2},  {289, 3, 2},  {321, 2, 3},
    {353, 1, 3},  {385, 0, 0},  {417, 3, 2},  {449, 2, 1},  {481, 1, 3},  {513, 0, 3},  {545, 3, 3},
    {577, 2, 3},  {609, 1, 0},  {641, 0, 3},  {673, 3, 0},  {705, 2, 1},  {737, 1, 1},
};
}  // namespace detail

// Phase of carrier k in quarter turns, h(i, k - k') + n, not reduced modulo 4 (0..6).
constexpr int prs_quarter_turns(int k) {
    for (const auto& row : detail::PRS_TABLE)
        if (row.k0 <= k && k <= row.k0 + 31) return detail::PRS_H[row.i][k - row.k0] + row.n;
    throw std::invalid_argument("no phase reference row covers carrier " + std::to_string(k));
}

// phi(k) in radians: a whole multiple of pi/2 from 0 to 3 pi (carrier -1 has 2 pi, not 0).
constexpr double prs_phase(int k) { return std::numbers::pi / 2 * prs_quarter_turns(k); }

// phi(k) in carrier order; look a carrier up with PRS_PHASE[carrier_position(k)].
inline constexpr std::array<double, K> PRS_PHASE = [] {
    std::array<double, K> p{};
    for (int i = 0; i < K; ++i) p[i] = prs_phase(CARRIERS[i]);
    return p;
}();

namespace detail {
std::array<cf32, T_U> make_prs_freq();
std::array<cf32, K> make_prs_carriers();
}  // namespace detail

// exp(j phi(k)), evaluated in double and stored as float: in FFT-bin order (bins without a
// carrier hold 0), and in carrier order.
inline const std::array<cf32, T_U> PRS_FREQ = detail::make_prs_freq();
inline const std::array<cf32, K> PRS_CARRIERS = detail::make_prs_carriers();

// ---------------------------------------------------------------------------------------------
// Frequency interleaving (EN 300 401 clause 14.6.1)

// Element n is the carrier index that carries the n-th QPSK symbol of an OFDM symbol:
// Pi(i) = (13 Pi(i-1) + 511) mod 2048, keeping 256 <= Pi <= 1792 without 1024, minus 1024.
inline constexpr std::array<int, K> FREQ_INTERLEAVE = [] {
    std::array<int, K> f{};
    int kept = 0;
    for (int i = 0, pi = 0; i < T_U; ++i, pi = (13 * pi + 511) % T_U) {
        if (pi < 256 || pi > 1792 || pi == 1024) continue;
        if (kept == K) throw ConsistencyError("frequency interleaving keeps too many values");
        f[kept++] = pi - 1024;
    }
    if (kept != K) throw ConsistencyError("frequency interleaving keeps too few values");
    return f;
}();

// Position in CARRIERS of FREQ_INTERLEAVE[n]: QPSK symbol n is read from (and sent on) this position.
inline constexpr std::array<int, K> FI_POS = [] {
    std::array<int, K> p{};
    for (int n = 0; n < K; ++n) p[n] = carrier_position(FREQ_INTERLEAVE[n]);
    return p;
}();

// ---------------------------------------------------------------------------------------------
// Puncturing (EN 300 401 clause 11)

// A mask over mother-code bits: 1 where the bit is sent, 0 where it is punctured.
using PunctureMask = std::vector<uint8_t>;

// `count` blocks of 128 mother-code bits (32 information bits) punctured with index `pi` (1..24).
struct PunctureBlock {
    int count = 0;
    int pi = 0;
    friend constexpr bool operator==(const PunctureBlock&, const PunctureBlock&) = default;
};
using PunctureProfile = std::vector<PunctureBlock>;

// EN 300 401 table 13 as printed: the vector of puncturing index PI is PVEC[PI - 1].
inline constexpr std::array<std::string_view, 24> PVEC = {
    "1100 1000 1000 1000 1000 1000 1000 1000", "1100 1000 1000 1000 1100 1000 1000 1000",
    "1100 1000 1100 1000 1100 1000 1000 1000", "1100 1000 1100 1000 1100 1000 1100 1000",
    "1100 1100 1100 1000 1100 1000 1100 1000", "1100 1100 1100 1000 1100 1100 1100 1000",
    "1100 1100 1100 1100 1100 1100 1100 1000", "1100 1100 1100 1100 1100 1100 1100 1100",
    "1110 1100 1100 1100 1100 1100 1100 1100", "1110 1100 1100 1100 1110 1100 1100 1100",
    "1110 1100 1110 1100 1110 1100 1100 1100", "1110 1100 1110 1100 1110 1100 1110 1100",
    "1110 1110 1110 1100 1110 1100 1110 1100", "1110 1110 1110 1100 1110 1110 1110 1100",
    "1110 1110 1110 1110 1110 1110 1110 1100", "1110 1110 1110 1110 1110 1110 1110 1110",
    "1111 1110 1110 1110 1110 1110 1110 1110", "1111 1110 1110 1110 1111 1110 1110 1110",
    "1111 1110 1111 1110 1111 1110 1110 1110", "1111 1110 1111 1110 1111 1110 1111 1110",
    "1111 1111 1111 1110 1111 1110 1111 1110", "1111 1111 1111 1110 1111 1111 1111 1110",
    "1111 1111 1111 1111 1111 1111 1111 1110", "1111 1111 1111 1111 1111 1111 1111 1111",
};

namespace detail {
constexpr std::array<uint8_t, 32> parse_pvec(std::string_view text) {
    std::array<uint8_t, 32> v{};
    std::size_t n = 0;
    for (const char c : text) {
        if (c == ' ') continue;
        if (n == v.size()) throw ConsistencyError("puncturing vector longer than 32 bits");
        v[n++] = c == '1';
    }
    if (n != v.size()) throw ConsistencyError("puncturing vector shorter than 32 bits");
    return v;
}

inline constexpr std::array<std::array<uint8_t, 32>, 24> PVEC_BITS = [] {
    std::array<std::array<uint8_t, 32>, 24> all{};
    for (int pi = 1; pi <= 24; ++pi) {
        all[pi - 1] = parse_pvec(PVEC[pi - 1]);
        if (std::count(all[pi - 1].begin(), all[pi - 1].end(), 1) != 8 + pi)
            throw ConsistencyError("puncturing vector without 8 + PI sent bits");
    }
    return all;
}();
}  // namespace detail

// The 32-bit puncturing vector of index pi; a pi outside 1..24 is a missing key (std::out_of_range).
constexpr const std::array<uint8_t, 32>& pvec(int pi) {
    if (pi < 1 || pi > 24) throw std::out_of_range("no puncturing vector " + std::to_string(pi));
    return detail::PVEC_BITS[pi - 1];
}

// The 24 mother-code bits of the 6 tail bits keep 12.
inline constexpr std::array<uint8_t, 24> TAIL_VEC = {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0,
                                                     1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};

// Mask over the 4 x (nbits + 6) mother-code bits of a codeword of nbits information bits. Throws
// std::out_of_range for an unknown PI, std::invalid_argument for a negative block count and
// ConsistencyError when the profile does not span nbits.
constexpr PunctureMask puncture_mask(std::span<const PunctureBlock> profile, int nbits) {
    PunctureMask mask;
    for (const PunctureBlock& b : profile) {
        if (b.count < 0)
            throw std::invalid_argument("negative puncturing block count " + std::to_string(b.count));
        if (b.count == 0) continue;
        const auto& v = pvec(b.pi);
        for (int r = 0; r < 4 * b.count; ++r) mask.insert(mask.end(), v.begin(), v.end());
    }
    mask.insert(mask.end(), TAIL_VEC.begin(), TAIL_VEC.end());
    if (mask.size() != 4 * (static_cast<std::size_t>(nbits) + 6))
        throw ConsistencyError("puncture mask length mismatch: (" + std::to_string(mask.size()) + ", " +
                               std::to_string(nbits) + ")");
    return mask;
}

constexpr int sent_bits(std::span<const uint8_t> mask) {
    return static_cast<int>(std::count(mask.begin(), mask.end(), uint8_t{1}));
}

// The FIC of one CIF: 768 information bits coded into FIC_BITS_PER_CIF channel bits.
inline constexpr std::array<PunctureBlock, 2> FIC_PROFILE = {{{21, 16}, {3, 15}}};
inline constexpr int FIC_INFO_BITS = 768;
static_assert(sent_bits(puncture_mask(FIC_PROFILE, FIC_INFO_BITS)) == FIC_BITS_PER_CIF);
inline const PunctureMask FIC_MASK = puncture_mask(FIC_PROFILE, FIC_INFO_BITS);

// ---------------------------------------------------------------------------------------------
// Protection profiles of MSC sub-channels

// EN 300 401 table 8, indexed by the 6-bit UEP table index of FIG 0/1.
struct UepSize {
    int size_cu;
    int level;    // 1 (strongest) .. 5
    int bitrate;  // kbit/s
};
inline constexpr std::array<UepSize, 64> UEP_TABLE8 = {{
    {16, 5, 32},   {21, 4, 32},   {24, 3, 32},   {29, 2, 32},   {35, 1, 32},   {24, 5, 48},   {29, 4, 48},
    {35, 3, 48},   {42, 2, 48},   {52, 1, 48},   {29, 5, 56},   {35, 4, 56},   {42, 3, 56},   {52, 2, 56},
    {32, 5, 64},   {42, 4, 64},   {48, 3, 64},   {58, 2, 64},   {70, 1, 64},   {40, 5, 80},   {52, 4, 80},
    {58, 3, 80},   {70, 2, 80},   {84, 1, 80},   {48, 5, 96},   {58, 4, 96},   {70, 3, 96},   {84, 2, 96},
    {104, 1, 96},  {58, 5, 112},  {70, 4, 112},  {84, 3, 112},  {104, 2, 112}, {64, 5, 128},  {84, 4, 128},
    {96, 3, 128},  {116, 2, 128}, {140, 1, 128}, {80, 5, 160},  {104, 4, 160}, {116, 3, 160}, {140, 2, 160},
    {168, 1, 160}, {96, 5, 192},  {116, 4, 192}, {140, 3, 192}, {168, 2, 192}, {208, 1, 192}, {116, 5, 224},
    {140, 4, 224}, {168, 3, 224}, {208, 2, 224}, {232, 1, 224}, {128, 5, 256}, {168, 4, 256}, {192, 3, 256},
    {232, 2, 256}, {280, 1, 256}, {160, 5, 320}, {208, 4, 320}, {280, 2, 320}, {192, 5, 384}, {280, 3, 384},
    {416, 1, 384},
}};

// EN 300 401 table 15, keyed by (bitrate, level): block counts L1..L4 with their puncturing
// indices (PI 0 only with a count of 0, in the fourth place) and the filler bits per CIF.
struct UepProfile {
    int bitrate;
    int level;
    std::array<int, 4> blocks;
    std::array<int, 4> pi;
    int filler;
};
inline constexpr std::array<UepProfile, 64> UEP_TABLE15 = {{
    {32, 5, {3, 4, 17, 0}, {5, 3, 2, 0}, 0},         {32, 4, {3, 3, 18, 0}, {11, 6, 5, 0}, 0},
    {32, 3, {3, 4, 14, 3}, {15, 9, 6, 8}, 0},        {32, 2, {3, 4, 14, 3}, {22, 13, 8, 13}, 0},
    {32, 1, {3, 5, 13, 3}, {24, 17, 12, 17}, 4},     {48, 5, {4, 3, 26, 3}, {5, 4, 2, 3}, 0},
    {48, 4, {3, 4, 26, 3}, {9, 6, 4, 6}, 0},         {48, 3, {3, 4, 26, 3}, {15, 10, 6, 9}, 4},
    {48, 2, {3, 4, 26, 3}, {24, 14, 8, 15}, 0},      {48, 1, {3, 5, 25, 3}, {24, 18, 13, 18}, 0},
    {56, 5, {6, 10, 23, 3}, {5, 4, 2, 3}, 0},        {56, 4, {6, 10, 23, 3}, {9, 6, 4, 5}, 0},
    {56, 3, {6, 12, 21, 3}, {16, 7, 6, 9}, 0},       {56, 2, {6, 10, 23, 3}, {23, 13, 8, 13}, 8},
    {64, 5, {6, 9, 31, 2}, {5, 3, 2, 3}, 0},         {64, 4, {6, 9, 33, 0}, {11, 6, 5, 0}, 0},
    {64, 3, {6, 12, 27, 3}, {16, 8, 6, 9}, 0},       {64, 2, {6, 10, 29, 3}, {23, 13, 8, 13}, 8},
    {64, 1, {6, 11, 28, 3}, {24, 18, 12, 18}, 4},    {80, 5, {6, 10, 41, 3}, {6, 3, 2, 3}, 0},
    {80, 4, {6, 10, 41, 3}, {11, 6, 5, 6}, 0},       {80, 3, {6, 11, 40, 3}, {16, 8, 6, 7}, 0},
    {80, 2, {6, 10, 41, 3}, {23, 13, 8, 13}, 8},     {80, 1, {6, 10, 41, 3}, {24, 17, 12, 18}, 4},
    {96, 5, {7, 9, 53, 3}, {5, 4, 2, 4}, 0},         {96, 4, {7, 10, 52, 3}, {9, 6, 4, 6}, 0},
    {96, 3, {6, 12, 51, 3}, {16, 9, 6, 10}, 4},      {96, 2, {6, 10, 53, 3}, {22, 12, 9, 12}, 0},
    {96, 1, {6, 13, 50, 3}, {24, 18, 13, 19}, 0},    {112, 5, {14, 17, 50, 3}, {5, 4, 2, 5}, 0},
    {112, 4, {11, 21, 49, 3}, {9, 6, 4, 8}, 0},      {112, 3, {11, 23, 47, 3}, {16, 8, 6, 9}, 0},
    {112, 2, {11, 21, 49, 3}, {23, 12, 9, 14}, 4},   {128, 5, {12, 19, 62, 3}, {5, 3, 2, 4}, 0},
    {128, 4, {11, 21, 61, 3}, {11, 6, 5, 7}, 0},     {128, 3, {11, 22, 60, 3}, {16, 9, 6, 10}, 4},
    {128, 2, {11, 21, 61, 3}, {22, 12, 9, 14}, 0},   {128, 1, {11, 20, 62, 3}, {24, 17, 13, 19}, 8},
    {160, 5, {11, 19, 87, 3}, {5, 4, 2, 4}, 0},      {160, 4, {11, 23, 83, 3}, {11, 6, 5, 9}, 0},
    {160, 3, {11, 24, 82, 3}, {16, 8, 6, 11}, 0},    {160, 2, {11, 21, 85, 3}, {22, 11, 9, 13}, 0},
    {160, 1, {11, 22, 84, 3}, {24, 18, 12, 19}, 0},  {192, 5, {11, 20, 110, 3}, {6, 4, 2, 5}, 0},
    {192, 4, {11, 22, 108, 3}, {10, 6, 4, 9}, 0},    {192, 3, {11, 24, 106, 3}, {16, 10, 6, 11}, 0},
    {192, 2, {11, 20, 110, 3}, {22, 13, 9, 13}, 8},  {192, 1, {11, 21, 109, 3}, {24, 20, 13, 24}, 0},
    {224, 5, {12, 22, 131, 3}, {8, 6, 2, 6}, 4},     {224, 4, {12, 26, 127, 3}, {12, 8, 4, 11}, 0},
    {224, 3, {11, 20, 134, 3}, {16, 10, 7, 9}, 0},   {224, 2, {11, 22, 132, 3}, {24, 16, 10, 15}, 0},
    {224, 1, {11, 24, 130, 3}, {24, 20, 12, 20}, 4}, {256, 5, {11, 24, 154, 3}, {6, 5, 2, 5}, 0},
    {256, 4, {11, 24, 154, 3}, {12, 9, 5, 10}, 4},   {256, 3, {11, 27, 151, 3}, {16, 10, 7, 10}, 0},
    {256, 2, {11, 22, 156, 3}, {24, 14, 10, 13}, 8}, {256, 1, {11, 26, 152, 3}, {24, 19, 14, 18}, 4},
    {320, 5, {11, 26, 200, 3}, {8, 5, 2, 6}, 4},     {320, 4, {11, 25, 201, 3}, {13, 9, 5, 10}, 8},
    {320, 2, {11, 26, 200, 3}, {24, 17, 9, 17}, 0},  {384, 5, {11, 27, 247, 3}, {8, 6, 2, 7}, 0},
    {384, 3, {11, 24, 250, 3}, {16, 9, 7, 10}, 4},   {384, 1, {12, 28, 245, 3}, {24, 20, 14, 23}, 8},
}};

// The table 15 entry of (bitrate, level); an absent pair is a missing key (std::out_of_range).
const UepProfile& uep_profile(int bitrate, int level);

// Protection of one MSC sub-channel. Never changed after construction; the constructor throws
// ConsistencyError when the sent bits of the mask plus the padding do not fill size_cu CUs.
struct SubchannelProtection {
    SubchannelProtection(int bitrate, int size_cu, PunctureProfile profile, std::string label,
                         int padding = 0);

    int bitrate;              // kbit/s
    int size_cu;              // capacity units of CU_BITS bits
    PunctureProfile profile;  // in codeword order
    std::string label;        // "UEP 3", "EEP 2-A", "EEP 1-B"
    int padding;              // filler bits after the coded bits in every CIF (0 for EEP)
    int info_bits;            // 24 x bitrate information bits per 24 ms CIF
    PunctureMask mask;        // puncture_mask(profile, info_bits)

    // Filler bits count in the denominator.
    double code_rate() const { return double(info_bits) / (double(size_cu) * CU_BITS); }
};

// UEP profile of table index 0..63 (std::out_of_range otherwise).
SubchannelProtection uep(int table_index);

// EEP profile of a sub-channel of size_cu CUs. option 0 is set A (8n kbit/s), any other value set
// B (32n kbit/s); level 0..3 stands for protection levels 1..4 (std::out_of_range otherwise). A
// size that is not a multiple of the set's divisor fails the size check (ConsistencyError); a size
// below it gives a negative block count (std::invalid_argument), and so does a size far beyond
// any CIF.
SubchannelProtection eep(int option, int level, int size_cu);

// Size in CUs of an EEP sub-channel of the given bit rate (rounded down to a multiple of 8 kbit/s
// for set A, 32 kbit/s for set B); a level outside 0..3 is std::out_of_range, a rate far beyond
// any CIF std::invalid_argument.
int eep_size(int option, int level, int bitrate);

// Time interleaving: codeword bit i is delayed by TI_DELAY[i mod 16] CIFs (4-bit bit reversal).
inline constexpr std::array<int, 16> TI_DELAY = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// ---------------------------------------------------------------------------------------------
// Energy dispersal: x^9 + x^5 + 1 from the all-ones state, one bit (0 or 1) per element.

// The first n bits of the sequence, generated anew.
std::vector<uint8_t> prbs(std::size_t n);

// The first min(n, CIF_BITS) bits, shared read-only storage valid for the whole program.
std::span<const uint8_t> prbs_seq(std::size_t n);

// ---------------------------------------------------------------------------------------------
// Transmitter identification

// Every byte with exactly four bits set, ascending; the position is the TII main identifier.
// Bit 7 stands for comb position 0, bit 0 for comb position 7.
inline constexpr std::array<int, 70> TII_PATTERNS = [] {
    std::array<int, 70> p{};
    std::size_t n = 0;
    for (unsigned v = 0; v < 256; ++v)
        if (std::popcount(v) == 4) {
            if (n == p.size()) throw ConsistencyError("more than 70 TII patterns");
            p[n++] = static_cast<int>(v);
        }
    if (n != p.size()) throw ConsistencyError("fewer than 70 TII patterns");
    return p;
}();

// Lower carrier k of each of the 16 TII carrier pairs (k, k + 1) of main_id 0..69
// (std::out_of_range otherwise) and sub_id, ascending. sub_id is not checked: beyond 0..23 the
// carriers leave their quarter of the band.
std::array<int, 16> tii_carriers(int main_id, int sub_id);

// ---------------------------------------------------------------------------------------------
// Band III channels

struct Channel {
    std::string_view name;
    double mhz;  // centre frequency; x 1e6 is a whole number of Hz
};

// Ascending frequency.
inline constexpr std::array<Channel, 41> CHANNELS = {{
    {"5A", 174.928},  {"5B", 176.640},  {"5C", 178.352},  {"5D", 180.064},  {"6A", 181.936},
    {"6B", 183.648},  {"6C", 185.360},  {"6D", 187.072},  {"7A", 188.928},  {"7B", 190.640},
    {"7C", 192.352},  {"7D", 194.064},  {"8A", 195.936},  {"8B", 197.648},  {"8C", 199.360},
    {"8D", 201.072},  {"9A", 202.928},  {"9B", 204.640},  {"9C", 206.352},  {"9D", 208.064},
    {"10A", 209.936}, {"10N", 210.096}, {"10B", 211.648}, {"10C", 213.360}, {"10D", 215.072},
    {"11A", 216.928}, {"11N", 217.088}, {"11B", 218.640}, {"11C", 220.352}, {"11D", 222.064},
    {"12A", 223.936}, {"12N", 224.096}, {"12B", 225.648}, {"12C", 227.360}, {"12D", 229.072},
    {"13A", 230.784}, {"13B", 232.496}, {"13C", 234.208}, {"13D", 235.776}, {"13E", 237.488},
    {"13F", 239.200},
}};

// The channels a band scan visits: all but the "N" channels, in table order.
inline constexpr std::array<std::string_view, 38> SCAN_CHANNELS = [] {
    std::array<std::string_view, 38> s{};
    std::size_t n = 0;
    for (const Channel& c : CHANNELS)
        if (!c.name.ends_with('N')) {
            if (n == s.size()) throw ConsistencyError("too many scan channels");
            s[n++] = c.name;
        }
    if (n != s.size()) throw ConsistencyError("too few scan channels");
    return s;
}();

// The channel whose centre lies strictly less than 5 kHz from freq_hz, if any.
std::optional<std::string_view> channel_of(double freq_hz);

// Centre frequency in MHz of a channel name, if it is one.
std::optional<double> channel_mhz(std::string_view name);

}  // namespace ombrix::dsp
