/*
 * Pins the signal constants to literal numbers, then checks how a carrier number maps to its
 * position among the active carriers and to its FFT bin.
 */
#include "ombrix/dsp/params.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ombrix::dsp {
namespace {

TEST(Params, ModeOneTimingAndSizes) {
    struct Case {
        const char* name;
        double value, expected;
    };
    // The first entry must spell out Case, since the list's element type is deduced from it.
    for (const Case c : {
             Case{"FS", FS, 2048000},
             {"T_U", T_U, 2048},
             {"T_G", T_G, 504},
             {"T_S", T_S, 2552},
             {"T_NULL", T_NULL, 2656},
             {"L_SYMBOLS", L_SYMBOLS, 76},
             {"FRAME", FRAME, 196608},
             {"K", K, 1536},
             {"CARRIER_SPACING", CARRIER_SPACING, 1000.0},
             {"FIC_SYMBOLS", FIC_SYMBOLS, 3},
             {"MSC_SYMBOLS", MSC_SYMBOLS, 72},
             {"CIF_BITS", CIF_BITS, 55296},
             {"CU_BITS", CU_BITS, 64},
             {"CIFS_PER_FRAME", CIFS_PER_FRAME, 4},
             {"FIC_BITS_PER_CIF", FIC_BITS_PER_CIF, 2304},
             {"BITS_PER_SYMBOL", BITS_PER_SYMBOL, 3072},
             {"CIF_CUS", CIF_CUS, 864},
         })
        EXPECT_EQ(c.value, c.expected) << c.name;
    // A frame lasts 96 ms, and the symbols after the null are phase reference, FIC and MSC.
    EXPECT_EQ(FRAME * 1000 / FS, 96);
    // 1 + 3 + 72 = 76.
    EXPECT_EQ(L_SYMBOLS, 1 + FIC_SYMBOLS + MSC_SYMBOLS);
}

TEST(Params, CarrierPositionsAndBins) {
    struct Case {
        int k, position, bin;
    };
    // Carrier 0 is skipped, so positions are k + 768 below it and k + 767 above: -1 gives 767 and
    // 1 gives 768. Bins wrap negative carriers by 2048, so -768 lands in 1280.
    for (const Case c : {Case{-768, 0, 1280},
                         {-767, 1, 1281},
                         {-1, 767, 2047},
                         {1, 768, 1},
                         {2, 769, 2},
                         {768, 1535, 768}}) {
        EXPECT_EQ(carrier_position(c.k), c.position) << c.k;
        EXPECT_EQ(carrier_bin(c.k), c.bin) << c.k;
    }
    // Zero is refused like the carriers beyond 768 on either side.
    for (const int k : {0, 769, -769, 100000}) EXPECT_THROW(carrier_position(k), std::out_of_range) << k;
}

}  // namespace
}  // namespace ombrix::dsp
