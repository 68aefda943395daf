// Numbers of DAB transmission mode I (EN 300 401 V2.1.1). Sample counts are at FS.
#pragma once

#include <stdexcept>
#include <string>

namespace ombrix::dsp {

inline constexpr int FS = 2'048'000;                    // complex baseband samples per second
inline constexpr int T_U = 2048;                        // useful symbol part (1 ms), also the FFT length
inline constexpr int T_G = 504;                         // guard interval (cyclic prefix), about 246 us
inline constexpr int T_S = T_U + T_G;                   // one OFDM symbol with its guard interval
inline constexpr int T_NULL = 2656;                     // null symbol that opens each transmission frame
inline constexpr int L_SYMBOLS = 76;                    // symbols after the null: phase reference, FIC, MSC
inline constexpr int FRAME = T_NULL + L_SYMBOLS * T_S;  // one transmission frame, 96 ms
inline constexpr int K = 1536;                          // active carriers per symbol
inline constexpr double CARRIER_SPACING = double(FS) / T_U;         // Hz
inline constexpr double GUARD_US = double(T_G) / FS * 1'000'000.0;  // echoes later than this interfere
inline constexpr int FIC_SYMBOLS = 3;
inline constexpr int MSC_SYMBOLS = 72;
inline constexpr int CIF_BITS = 55'296;  // one common interleaved frame: 18 symbols, 864 CUs
inline constexpr int CU_BITS = 64;       // one capacity unit
inline constexpr int CIFS_PER_FRAME = 4;
inline constexpr int FIC_BITS_PER_CIF = 2304;  // the three FIC symbols carry 4 x 2304 bits
inline constexpr int BITS_PER_SYMBOL = K * 2;  // one QPSK symbol (two bits) per carrier
inline constexpr int CIF_CUS = CIF_BITS / CU_BITS;

static_assert(T_S == 2552 && FRAME == 196'608 && CARRIER_SPACING == 1000.0 && GUARD_US == 246.09375);
static_assert(CIF_BITS == 18 * BITS_PER_SYMBOL && CIF_CUS == 864);
static_assert(FIC_SYMBOLS * BITS_PER_SYMBOL == CIFS_PER_FRAME * FIC_BITS_PER_CIF);
static_assert(MSC_SYMBOLS * BITS_PER_SYMBOL == CIFS_PER_FRAME * CIF_BITS);

// Carriers are named by k = -768..-1, 1..768 (k = 0 carries nothing). Every per-carrier array is
// in ascending k, so carrier k sits at this position; 0 or |k| > 768 is no carrier.
constexpr int carrier_position(int k) {
    if (k == 0 || k < -K / 2 || k > K / 2)
        throw std::out_of_range("not a carrier index: " + std::to_string(k));
    return k < 0 ? k + K / 2 : k + K / 2 - 1;
}

// Bin of an unshifted T_U-point FFT (DC at bin 0) on which carrier k lies.
constexpr int carrier_bin(int k) { return k < 0 ? k + T_U : k; }

}  // namespace ombrix::dsp
