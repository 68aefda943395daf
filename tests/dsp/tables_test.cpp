/*
 * Checks signal tables and their lookup functions in three ways: against pinned values, against
 * number files in the shared test data directory, and against rules worked out again inside the
 * tests. Carrier positions tie the first groups together: a position indexes the carrier list, its
 * FFT bins and the phase reference values, and the interleaving table is checked through it too.
 * Further down, puncturing vectors are checked first, then the masks built from them, then the
 * protection profiles whose masks must fill a subchannel. The remaining groups cover delays, the
 * dispersal sequence, transmitter codes and channel frequencies.
 */
#include "ombrix/dsp/tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <numbers>
#include <numeric>
#include <set>
#include <sstream>
#include <vector>

#include "support/paths.h"

namespace ombrix::dsp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Returns the message of a thrown std::exception, or an empty string when nothing is thrown, so a
// HasSubstr check with a non-empty text also fails if the call succeeds. Exceptions of other types
// pass through to the test runner.
template <typename F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Rows of numbers of a standard table file, comment lines left out.
std::vector<std::vector<int>> table_rows(const char* name) {
    std::ifstream in(test::shared_dir() / "data" / name);
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns one. A file that cannot be opened gives no rows, and the callers
    // stop at their own size check before indexing.
    EXPECT_TRUE(in) << name;
    std::vector<std::vector<int>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // The row is added before its fields are read, so a line without numbers still counts as
        // an empty row. Reading stops at the first field that is not an integer.
        rows.emplace_back();
        for (int v; fields >> v;) rows.back().push_back(v);
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Carriers and phase reference

TEST(Carriers, AscendingWithoutTheCentre) {
    EXPECT_EQ(CARRIERS[0], -768);
    EXPECT_EQ(CARRIERS[767], -1);
    EXPECT_EQ(CARRIERS[768], 1);
    EXPECT_EQ(CARRIERS[1535], 768);
    EXPECT_TRUE(std::is_sorted(CARRIERS.begin(), CARRIERS.end()));
    EXPECT_EQ(std::count(CARRIERS.begin(), CARRIERS.end(), 0), 0);
    // carrier_position must be the inverse of CARRIERS. Because 0 is skipped, the offset changes
    // at the centre: -1 is at -1 + 768 = 767, while 1 is at 1 + 767 = 768.
    for (int p = 0; p < K; ++p) EXPECT_EQ(carrier_position(CARRIERS[p]), p);
}

// Negative carriers wrap to the top of a 2048-point transform: -768 + 2048 = 1280 and -1 + 2048 =
// 2047. Positive carriers keep their own number as the bin.
TEST(Carriers, BinsOfAnUnshiftedFft) {
    EXPECT_EQ(CARRIER_BINS[carrier_position(-768)], 1280);
    EXPECT_EQ(CARRIER_BINS[carrier_position(-1)], 2047);
    EXPECT_EQ(CARRIER_BINS[carrier_position(1)], 1);
    EXPECT_EQ(CARRIER_BINS[carrier_position(768)], 768);
    // The set merges repeated bins, so a size of K proves that no two carriers share one.
    std::set<int> bins(CARRIER_BINS.begin(), CARRIER_BINS.end());
    EXPECT_EQ(bins.size(), std::size_t(K));
    // Bin 0 is the centre, and 769 to 1279 is the gap between the highest positive and the lowest
    // negative carrier. Both edges of that gap are probed.
    for (const int empty : {0, 769, 1024, 1279}) EXPECT_FALSE(bins.count(empty)) << empty;
}

TEST(PhaseReference, TablesAsTheStandardPrintsThem) {
    const auto h = table_rows("prs_mode1_h.txt");
    // ASSERT stops the test on a wrong row count, because the loop below would otherwise index
    // past the rows that were read.
    ASSERT_EQ(h.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_THAT(h[i], ElementsAreArray(detail::PRS_H[i])) << i;
    const auto index = table_rows("prs_mode1_index.txt");
    ASSERT_EQ(index.size(), 48u);
    for (int r = 0; r < 48; ++r) {
        const auto& row = detail::PRS_TABLE[r];
        EXPECT_THAT(index[r], ElementsAre(row.k0, row.i, row.n)) << r;
    }
}

// Quarter turns are not reduced modulo 4: carrier -1 has 4 and carrier 2 has 5. PRS_PHASE must
// keep the same unreduced angle, so 5 turns are 5 * pi / 2 and not pi / 2.
TEST(PhaseReference, KnownPhases) {
    struct Case {
        int k;
        int quarter_turns;
    };
    // Only the first element spells out Case. That fixes the element type of the list, and the
    // plain braces after it convert to it.
    for (const Case c : {Case{-768, 1}, {-767, 3}, {-1, 4}, {1, 3}, {2, 5}, {768, 1}}) {
        EXPECT_EQ(prs_quarter_turns(c.k), c.quarter_turns) << c.k;
        EXPECT_DOUBLE_EQ(PRS_PHASE[carrier_position(c.k)], c.quarter_turns * std::numbers::pi / 2) << c.k;
    }
}

TEST(PhaseReference, CarrierOutsideTheIndexTableIsAValueError) {
    // The centre and the first carrier beyond each edge, which are the nearest values that must be
    // refused. The message has to name the carrier.
    for (const int k : {0, 769, -769}) {
        EXPECT_THROW(prs_phase(k), std::invalid_argument);
        EXPECT_THAT(error_text([&] { prs_phase(k); }), HasSubstr(std::to_string(k)));
    }
}

TEST(PhaseReference, ValuesPerQuadrant) {
    // 1, j, -1, -j
    const std::array<cf32, 4> unit = {cf32(1, 0), cf32(0, 1), cf32(-1, 0), cf32(0, -1)};
    std::array<int, 4> count{};
    for (int p = 0; p < K; ++p) {
        // The unreduced sum may reach 6, so it is taken modulo 4 before it selects a unit value: 5
        // turns select j, just as 1 turn does.
        const int q = prs_quarter_turns(CARRIERS[p]);
        ASSERT_GE(q, 0);
        ASSERT_LE(q, 6);
        ++count[q % 4];
        EXPECT_NEAR(std::abs(PRS_CARRIERS[p] - unit[q % 4]), 0.0f, 1e-6f) << CARRIERS[p];
        // Exact equality is intended: the bin array holds the same values as the carrier array,
        // only placed by bin, so no rounding may come between them.
        EXPECT_EQ(PRS_FREQ[CARRIER_BINS[p]], PRS_CARRIERS[p]);
    }
    // The four counts add up to 364 + 404 + 356 + 412 = 1536, one for each carrier.
    EXPECT_THAT(count, ElementsAre(364, 404, 356, 412));
}

TEST(PhaseReference, FrequencyBins) {
    EXPECT_EQ(PRS_FREQ[0], cf32(0, 0));
    EXPECT_EQ(PRS_FREQ[1024], cf32(0, 0));
    // Bin 1280 is carrier -768 with one quarter turn, hence j. Bin 2047 is carrier -1 with four
    // quarter turns, hence 1.
    EXPECT_NEAR(std::abs(PRS_FREQ[1280] - cf32(0, 1)), 0.0f, 1e-6f);
    EXPECT_NEAR(std::abs(PRS_FREQ[2047] - cf32(1, 0)), 0.0f, 1e-6f);
    int zero = 0;
    for (const cf32 v : PRS_FREQ) {
        // Comparing with exact zero is enough to tell the two kinds of bin apart: unused bins are
        // never written with a phase, and used ones have magnitude one up to rounding.
        if (v == cf32(0, 0)) {
            ++zero;
        } else {
            EXPECT_NEAR(std::abs(v), 1.0f, 1e-6f);
        }
    }
    EXPECT_EQ(zero, T_U - K);
}

// ---------------------------------------------------------------------------------------------
// Frequency interleaving

TEST(FrequencyInterleaving, KnownStartAndEnd) {
    EXPECT_THAT(std::vector<int>(FREQ_INTERLEAVE.begin(), FREQ_INTERLEAVE.begin() + 8),
                ElementsAre(-513, -14, 329, 692, -733, 13, 680, 273));
    EXPECT_THAT(std::vector<int>(FREQ_INTERLEAVE.end() - 6, FREQ_INTERLEAVE.end()),
                ElementsAre(119, 10, 641, 652, 606, 197));
    // Positions of the carriers listed above: -513 + 768 = 255 for a negative one, and 13 + 767 =
    // 780 for a positive one.
    EXPECT_THAT(std::vector<int>(FI_POS.begin(), FI_POS.begin() + 8),
                ElementsAre(255, 754, 1096, 1459, 35, 780, 1447, 1040));
}

// Sorting each table must give back the full list, so nothing is missing or repeated. The last
// loop then checks that both tables describe the same order, which sorting alone cannot show.
TEST(FrequencyInterleaving, PermutationsOfCarriersAndPositions) {
    auto sorted = FREQ_INTERLEAVE;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, CARRIERS);
    auto positions = FI_POS;
    std::sort(positions.begin(), positions.end());
    std::array<int, K> all{};
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(positions, all);
    for (int n = 0; n < K; ++n) EXPECT_EQ(CARRIERS[FI_POS[n]], FREQ_INTERLEAVE[n]);
}

// ---------------------------------------------------------------------------------------------
// Puncturing

TEST(Puncturing, VectorsFollowTheGroupRule) {
    // PI = 8k + m: every group of four has k + 1 leading ones, and the first m groups of the order
    // 1, 5, 3, 7, 2, 6, 4, 8 one more.
    const int order[8] = {1, 5, 3, 7, 2, 6, 4, 8};
    for (int pi = 1; pi <= 24; ++pi) {
        // For PI 11, k = 10 / 8 = 1 and m = 10 % 8 + 1 = 3. Groups 1, 5 and 3 get three ones and
        // the other five get two, so 9 + 10 = 19 = 8 + 11 bits are sent.
        const int k = (pi - 1) / 8, m = (pi - 1) % 8 + 1;
        std::array<uint8_t, 32> expected{};
        for (int group = 1; group <= 8; ++group) {
            const bool upgraded = std::find(order, order + m, group) != order + m;
            for (int b = 0; b < k + 1 + (upgraded ? 1 : 0); ++b) expected[4 * (group - 1) + b] = 1;
        }
        EXPECT_EQ(pvec(pi), expected) << "PI " << pi;
        EXPECT_EQ(sent_bits(pvec(pi)), 8 + pi) << "PI " << pi;
    }
    // PVEC counts from 0 and holds text, while pvec takes PI from 1 to 24. PVEC[0] is therefore PI
    // 1, where only group 1 has a second one.
    EXPECT_EQ(PVEC[0], "1100 1000 1000 1000 1000 1000 1000 1000");
    EXPECT_EQ(PVEC[23], "1111 1111 1111 1111 1111 1111 1111 1111");
    for (const int pi : {0, 25, -1}) EXPECT_THROW(pvec(pi), std::out_of_range) << pi;
}

TEST(Puncturing, FicMask) {
    // The length is 4 * (768 + 6) = 3096: four coded bits for each information bit, and six
    // further steps for the tail. The 2304 sent bits include the 12 from the tail.
    ASSERT_EQ(FIC_MASK.size(), 3096u);
    EXPECT_EQ(sent_bits(FIC_MASK), 2304);
    EXPECT_TRUE(std::equal(TAIL_VEC.begin(), TAIL_VEC.end(), FIC_MASK.end() - 24));
    EXPECT_EQ(sent_bits(TAIL_VEC), 12);
}

TEST(Puncturing, MaskIsVectorsRepeatedPerBlockThenTail) {
    // A block covers 32 information bits, or 128 mask bits, and repeats its 32-entry vector four
    // times. Two blocks of PI 7 fill 0 to 255, the block with count 0 adds nothing, and PI 24
    // fills 256 to 383.
    const PunctureBlock profile[] = {{2, 7}, {0, 3}, {1, 24}};
    const PunctureMask mask = puncture_mask(profile, 96);
    ASSERT_EQ(mask.size(), 4u * (96 + 6));
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(mask[i], pvec(7)[i % 32]) << i;
    for (std::size_t i = 256; i < 384; ++i) EXPECT_EQ(mask[i], 1) << i;
    EXPECT_TRUE(std::equal(TAIL_VEC.begin(), TAIL_VEC.end(), mask.begin() + 384));
    // With no information bits the mask is the tail alone, and a block with count 0 is accepted as
    // input.
    const PunctureBlock empty[] = {{0, 5}};
    EXPECT_THAT(puncture_mask(empty, 0), ElementsAreArray(TAIL_VEC));
}

TEST(Puncturing, MaskErrors) {
    const PunctureBlock bad_pi[] = {{1, 25}}, negative[] = {{-1, 5}}, short_profile[] = {{1, 5}};
    EXPECT_THROW(puncture_mask(bad_pi, 32), std::out_of_range);
    EXPECT_THROW(puncture_mask(negative, 32), std::invalid_argument);
    EXPECT_THROW(puncture_mask(short_profile, 64), ConsistencyError);
    // One block gives 128 mask bits plus 24 of tail, 152 in total, but 64 information bits need
    // two blocks. The message carries the mask length reached and the information bits asked for.
    EXPECT_THAT(error_text([&] { puncture_mask(short_profile, 64); }), HasSubstr("(152, 64)"));
}

// ---------------------------------------------------------------------------------------------
// Protection profiles

struct ProfileCase {
    const char* name;
    // A function pointer, so the protection is built inside the test body and not while the cases
    // are being registered. Lambdas used here must have no captures, or they would not convert.
    SubchannelProtection (*make)();
    int bitrate, size_cu;
    PunctureProfile profile;
    std::string label;
    int padding;
    std::size_t mask_size;
    // Counts bits that pass the mask, tail included and padding excluded. For uep63, 26616 sent
    // and 8 of padding make 26624 = 416 * 64.
    int sent;
    // Information bits over the whole capacity of the subchannel, so padding lowers it: uep63
    // divides by 26624 and not by 26616.
    double code_rate;
};
// GoogleTest finds this overload by argument lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class Profiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, MatchTheStandard) {
    const ProfileCase& c = GetParam();
    const SubchannelProtection p = c.make();
    EXPECT_EQ(p.bitrate, c.bitrate);
    EXPECT_EQ(p.size_cu, c.size_cu);
    EXPECT_EQ(p.profile, c.profile);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.padding, c.padding);
    EXPECT_EQ(p.info_bits, 24 * c.bitrate);
    EXPECT_EQ(p.mask.size(), c.mask_size);
    EXPECT_EQ(sent_bits(p.mask), c.sent);
    EXPECT_DOUBLE_EQ(p.code_rate(), c.code_rate);
}

// A block with PI p sends 4 * (8 + p) bits. For uep0 that is 3 * 52 + 4 * 44 + 17 * 40 = 1012, and
// the 12 tail bits make 1024, exactly 16 units of 64 bits. The block counts add up to 24, and 24 *
// 32 = 768 = 24 * bitrate. The case names become part of the test names, so they are limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Known, Profiles,
    ::testing::Values(
        ProfileCase{
            "uep0", [] { return uep(0); }, 32, 16, {{3, 5}, {4, 3}, {17, 2}}, "UEP 5", 0, 3096, 1024, 0.75},
        ProfileCase{"uep63",
                    [] { return uep(63); },
                    384,
                    416,
                    {{12, 24}, {28, 20}, {245, 14}, {3, 23}},
                    "UEP 1",
                    8,
                    36888,
                    26616,
                    9216.0 / 26624},
        ProfileCase{"eep_0_1_8",
                    [] { return eep(0, 1, 8); },
                    8,
                    8,
                    {{5, 13}, {1, 12}},
                    "EEP 2-A",
                    0,
                    792,
                    512,
                    192.0 / 512},
        ProfileCase{"eep_0_2_36",
                    [] { return eep(0, 2, 36); },
                    48,
                    36,
                    {{33, 8}, {3, 7}},
                    "EEP 3-A",
                    0,
                    4632,
                    2304,
                    0.5},
        ProfileCase{"eep_1_1_21",
                    [] { return eep(1, 1, 21); },
                    32,
                    21,
                    {{21, 6}, {3, 5}},
                    "EEP 2-B",
                    0,
                    3096,
                    1344,
                    768.0 / 1344},
        ProfileCase{"eep_2_0_27",
                    [] { return eep(2, 0, 27); },
                    32,
                    27,
                    {{21, 10}, {3, 9}},
                    "EEP 1-B",
                    0,
                    3096,
                    1728,
                    768.0 / 1728}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtectionTables, Table15HasExactlyTheKeysOfTable8) {
    std::set<std::pair<int, int>> keys8, keys15;
    for (const UepSize& r : UEP_TABLE8) keys8.insert({r.bitrate, r.level});
    for (const UepProfile& p : UEP_TABLE15) keys15.insert({p.bitrate, p.level});
    // Sets drop repeated pairs, so 64 keys mean 64 distinct combinations. Fourteen rates with five
    // levels would give 70, so six combinations do not exist.
    EXPECT_EQ(keys8.size(), 64u);
    EXPECT_EQ(keys8, keys15);
    EXPECT_EQ(UEP_TABLE8[0].size_cu, 16);
    EXPECT_EQ(UEP_TABLE8[63].size_cu, 416);
    const std::set<int> rates{32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    for (const UepSize& r : UEP_TABLE8) {
        EXPECT_TRUE(rates.count(r.bitrate)) << r.bitrate;
        EXPECT_GE(r.level, 1);
        EXPECT_LE(r.level, 5);
    }
    const UepProfile& first = uep_profile(32, 5);
    // The arrays have four places whatever the profile uses; an unused place is 0 in both. uep
    // leaves such a place out, which is why uep0 lists three blocks.
    EXPECT_EQ(first.blocks, (std::array<int, 4>{3, 4, 17, 0}));
    EXPECT_EQ(first.pi, (std::array<int, 4>{5, 3, 2, 0}));
    EXPECT_THROW(uep_profile(32, 6), std::out_of_range);
    // Rate 320 and level 3 are each valid, but this pair is one of the missing combinations, so
    // the lookup has to test the pair and not each value by itself.
    EXPECT_THROW(uep_profile(320, 3), std::out_of_range);
}

TEST(ProtectionTables, TablesAsTheStandardPrintsThem) {
    const auto sizes = table_rows("uep_table8.txt");
    ASSERT_EQ(sizes.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        const UepSize& r = UEP_TABLE8[i];
        // The file's first column is the index passed to uep, so the order of UEP_TABLE8 matters
        // and must not be changed.
        EXPECT_THAT(sizes[i], ElementsAre(i, r.size_cu, r.level, r.bitrate)) << i;
    }
    const auto profiles = table_rows("uep_table15.txt");
    ASSERT_EQ(profiles.size(), 64u);
    for (const auto& row : profiles) {
        ASSERT_EQ(row.size(), 11u);
        // Rows are looked up by rate and level, so this table may be stored in a different order
        // from the file.
        const UepProfile& p = uep_profile(row[0], row[1]);
        EXPECT_THAT(row, ElementsAre(p.bitrate, p.level, p.blocks[0], p.blocks[1], p.blocks[2], p.blocks[3],
                                     p.pi[0], p.pi[1], p.pi[2], p.pi[3], p.filler));
    }
}

TEST(ProtectionTables, EveryUepIndexBuildsItsTableSize) {
    for (int i = 0; i < 64; ++i) {
        const SubchannelProtection p = uep(i);
        EXPECT_EQ(p.size_cu, UEP_TABLE8[i].size_cu) << i;
        EXPECT_EQ(p.bitrate, UEP_TABLE8[i].bitrate) << i;
        EXPECT_EQ(p.label, "UEP " + std::to_string(UEP_TABLE8[i].level)) << i;
        // Padding makes up the difference between the bits sent and whole units of 64 bits.
        EXPECT_TRUE(p.padding == 0 || p.padding == 4 || p.padding == 8) << i;
        for (const PunctureBlock& b : p.profile) EXPECT_GT(b.count, 0) << i;
    }
    for (const int i : {-1, 64}) EXPECT_THROW(uep(i), std::out_of_range) << i;
}

TEST(ProtectionTables, EepErrors) {
    // Size 13 lies between two steps of 12 units. The 768 in the message is 12 * 64 bits, while 13
    // units hold 832. Sizes below one full step, such as 6 here or 26 with a step of 27, are
    // refused with a different exception type.
    EXPECT_THROW(eep(0, 0, 13), ConsistencyError);
    EXPECT_THAT(error_text([] { eep(0, 0, 13); }), HasSubstr("(EEP 1-A, 768, 0, 13)"));
    EXPECT_THROW(eep(0, 0, 6), std::invalid_argument);
    EXPECT_THROW(eep(1, 0, 26), std::invalid_argument);
    EXPECT_THROW(eep(0, 4, 12), std::out_of_range);
    EXPECT_THROW(eep(0, -1, 12), std::out_of_range);
    EXPECT_THROW(eep_size(1, 4, 64), std::out_of_range);
    // Sizes and rates far beyond a CIF are refused before their arithmetic could overflow.
    EXPECT_THROW(eep(0, 3, 2'000'000'000), std::invalid_argument);
    EXPECT_THROW(eep_size(0, 0, 2'000'000'000), std::invalid_argument);
}

TEST(ProtectionTables, EepSize) {
    struct Case {
        int option, level, bitrate, size;
    };
    // Size is the number of whole rate steps times the units per step: 64 / 8 * 6 = 48 and 96 / 32
    // * 15 = 45. A rate between steps is rounded down, so 20 gives 2 * 12 = 24 and 48 with option
    // 1 gives 27.
    for (const Case c : {Case{0, 2, 64, 48}, {1, 3, 96, 45}, {0, 0, 20, 24}, {1, 0, 48, 27}, {0, 3, 8, 4}})
        EXPECT_EQ(eep_size(c.option, c.level, c.bitrate), c.size)
            << c.option << " " << c.level << " " << c.bitrate;
}

TEST(ProtectionTables, EepRoundTripsThroughItsSize) {
    // Capacity units for one rate step, by option and level. A step is 8 for option 0 and 32 for
    // option 1.
    const int divisor[2][4] = {{12, 8, 6, 4}, {27, 21, 18, 15}};
    for (int option = 0; option <= 1; ++option)
        for (int level = 0; level <= 3; ++level)
            for (int n = 1; n <= 72; ++n) {
                const int rate = option == 0 ? 8 * n : 32 * n;
                // At n = 72 the largest size is 72 * 27 = 1944 units, which must still build, so a
                // tighter upper limit in eep would break this loop.
                const SubchannelProtection direct = eep(option, level, n * divisor[option][level]);
                EXPECT_EQ(direct.bitrate, rate);
                // Equal error protection fills its units exactly, with no padding, for each size
                // tried here.
                EXPECT_EQ(sent_bits(direct.mask), direct.size_cu * CU_BITS);
                EXPECT_EQ(eep(option, level, eep_size(option, level, rate)).bitrate, rate)
                    << option << " " << level << " " << n;
            }
}

TEST(TimeInterleaving, DelaysAreTheFourBitReversal) {
    for (int i = 0; i < 16; ++i) {
        // Bits 0 and 3 change places, as do bits 1 and 2: 1 becomes 8, 2 becomes 4 and 3 becomes
        // 12.
        const int reversed = ((i & 1) << 3) | ((i & 2) << 1) | ((i & 4) >> 1) | ((i & 8) >> 3);
        EXPECT_EQ(TI_DELAY[i], reversed) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Energy dispersal

TEST(EnergyDispersal, KnownStart) {
    // The first five outputs each XOR two of the starting ones and give 0. The sixth combines a
    // starting one with the first output, 0, and gives 1.
    EXPECT_THAT(prbs(16), ElementsAre(0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0));
    EXPECT_TRUE(prbs(0).empty());
}

TEST(EnergyDispersal, RecurrenceAndPeriod) {
    // Output i is the XOR of the outputs 9 and 5 steps earlier, the register starting as nine ones.
    const std::vector<uint8_t> seq = prbs(CIF_BITS);
    std::vector<uint8_t> x(9, 1);
    for (int i = 0; i < CIF_BITS; ++i) x.push_back(x[x.size() - 9] ^ x[x.size() - 5]);
    // The nine starting ones come first in x and are not output, so the comparison begins after
    // them.
    EXPECT_TRUE(std::equal(seq.begin(), seq.end(), x.begin() + 9));
    // 511 = 2^9 - 1. Adding to i in the condition avoids an unsigned subtraction that would wrap
    // for a short sequence.
    for (std::size_t i = 0; i + 511 < seq.size(); ++i) ASSERT_EQ(seq[i], seq[i + 511]) << i;
    // Maximal length: no shorter period than 511.
    for (const std::size_t p : {7u, 73u})
        EXPECT_FALSE(std::equal(seq.begin(), seq.begin() + 600, seq.begin() + p));
}

TEST(EnergyDispersal, CachedPrefixes) {
    const std::vector<uint8_t> full = prbs(CIF_BITS);
    for (const std::size_t n : {0u, 1u, 768u, 1000u, 55295u, 55296u}) {
        const auto view = prbs_seq(n);
        ASSERT_EQ(view.size(), n);
        EXPECT_TRUE(std::equal(view.begin(), view.end(), full.begin())) << n;
    }
    // A request beyond CIF_BITS is cut to that length without an error, so callers must look at
    // the size of the view they get.
    EXPECT_EQ(prbs_seq(60000).size(), std::size_t(CIF_BITS));
    // Views of different lengths begin at the same storage, so asking for another length does not
    // build a new sequence.
    EXPECT_EQ(prbs_seq(768).data(), prbs_seq(10).data());
}

// ---------------------------------------------------------------------------------------------
// Transmitter identification

TEST(Tii, Patterns) {
    EXPECT_THAT(std::vector<int>(TII_PATTERNS.begin(), TII_PATTERNS.begin() + 8),
                ElementsAre(15, 23, 27, 29, 30, 39, 43, 45));
    EXPECT_THAT(std::vector<int>(TII_PATTERNS.end() - 4, TII_PATTERNS.end()),
                ElementsAre(226, 228, 232, 240));
    EXPECT_TRUE(std::is_sorted(TII_PATTERNS.begin(), TII_PATTERNS.end()));
    // is_sorted accepts equal neighbours, so this check is needed to rule out duplicates. Exactly
    // 70 bytes have four bits set, which matches main ids 0 to 69.
    EXPECT_EQ(std::adjacent_find(TII_PATTERNS.begin(), TII_PATTERNS.end()), TII_PATTERNS.end());
    for (const int p : TII_PATTERNS) EXPECT_EQ(std::popcount(unsigned(p)), 4) << p;
}

TEST(Tii, KnownCarriers) {
    // Each carrier is the start of its quarter + 48 * group + 2 * sub_id, with groups counted from
    // the pattern's highest bit. Pattern 15 selects groups 4 to 7, so the first is -768 + 192 =
    // -576. For main id 69, pattern 240 selects groups 0 to 3, and the first is -768 + 2 * 23 =
    // -722.
    EXPECT_THAT(tii_carriers(0, 0), ElementsAre(-576, -528, -480, -432, -192, -144, -96, -48, 193, 241, 289,
                                                337, 577, 625, 673, 721));
    EXPECT_THAT(tii_carriers(69, 23), ElementsAre(-722, -674, -626, -578, -338, -290, -242, -194, 47, 95, 143,
                                                  191, 431, 479, 527, 575));
    for (const int main_id : {-1, 70}) EXPECT_THROW(tii_carriers(main_id, 0), std::out_of_range) << main_id;
    // 1 + 4 * 48 + 2 * 24 = 241 is the same carrier that sub_id 0 has in the next group, so codes
    // are distinct only while callers keep sub_id below 24.
    EXPECT_EQ(tii_carriers(0, 24)[8], 241);  // sub_id is not checked
}

TEST(Tii, EveryCodeStaysInItsQuartersAndIsUnique) {
    // The third quarter begins at 1 because carrier 0 is not used.
    const int quarter_low[4] = {-768, -384, 1, 385};
    std::set<std::array<int, 16>> seen;
    int lowest = 1000, highest = -1000;
    for (int main_id = 0; main_id < 70; ++main_id)
        for (int sub_id = 0; sub_id < 24; ++sub_id) {
            const auto c = tii_carriers(main_id, sub_id);
            EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
            for (int q = 0; q < 4; ++q)
                for (int j = 0; j < 4; ++j) {
                    const int k = c[4 * q + j];
                    EXPECT_GE(k, quarter_low[q]);
                    // The neighbour k + 1 must stay in the quarter as well. The largest offset is
                    // 7 * 48 + 2 * 23 = 382, so k + 1 just reaches the limit of 383.
                    EXPECT_LE(k + 1, quarter_low[q] + 383);
                }
            lowest = std::min(lowest, c.front());
            highest = std::max(highest, c.back());
            seen.insert(c);
        }
    // 70 main ids times 24 sub ids; a code shared by two pairs would make the set smaller.
    EXPECT_EQ(seen.size(), 1680u);
    EXPECT_EQ(lowest, -768);
    EXPECT_EQ(highest, 767);
}

// ---------------------------------------------------------------------------------------------
// Band III channels

TEST(Channels, Table) {
    EXPECT_TRUE(std::is_sorted(CHANNELS.begin(), CHANNELS.end(),
                               [](const Channel& a, const Channel& b) { return a.mhz < b.mhz; }));
    for (const Channel& c : CHANNELS) {
        const double hz = c.mhz * 1e6;
        // Scaling a decimal MHz value by 1e6 may leave a rounding error, so whole hertz are
        // checked with a tolerance.
        EXPECT_NEAR(hz, std::round(hz), 1e-6) << c.name;
    }
    EXPECT_EQ(CHANNELS.front().name, "5A");
    EXPECT_EQ(CHANNELS.back().name, "13F");
    EXPECT_EQ(channel_mhz("12N"), 224.096);
    EXPECT_EQ(channel_mhz("13G"), std::nullopt);
}

TEST(Channels, ScanListLeavesOutTheNChannels) {
    EXPECT_EQ(SCAN_CHANNELS.front(), "5A");
    EXPECT_EQ(SCAN_CHANNELS.back(), "13F");
    for (const char* n : {"10N", "11N", "12N"})
        EXPECT_EQ(std::find(SCAN_CHANNELS.begin(), SCAN_CHANNELS.end(), n), SCAN_CHANNELS.end()) << n;
    const auto a10 = std::find(SCAN_CHANNELS.begin(), SCAN_CHANNELS.end(), "10A");
    ASSERT_NE(a10, SCAN_CHANNELS.end());
    // By frequency, 10N at 210.096 MHz lies directly after 10A at 209.936 MHz. Finding 10B here
    // shows that the N channel was taken out without disturbing the order.
    EXPECT_EQ(*(a10 + 1), "10B");
}

TEST(Channels, ChannelOfAFrequency) {
    struct Case {
        double hz;
        std::optional<std::string_view> channel;
    };
    // A channel matches only when it is less than 5 kHz away: 4999 Hz is accepted on either side
    // and 5000 Hz is not. 10A and 10N are 160 kHz apart, so their ranges cannot overlap.
    for (const Case c : {Case{174928000, "5A"},
                         {174932999, "5A"},
                         {174923001, "5A"},
                         {174933000, std::nullopt},  // exactly 5 kHz away
                         {174923000, std::nullopt},
                         {210096000, "10N"},
                         {209936000, "10A"},
                         {239200000.4, "13F"},
                         {100000000, std::nullopt}})
        EXPECT_EQ(channel_of(c.hz), c.channel) << c.hz;
}

}  // namespace
}  // namespace ombrix::dsp
