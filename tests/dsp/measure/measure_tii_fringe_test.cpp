// The TII list at the fringe of coverage: each code is detected against the measured noise of the
// TII carriers over the kept TII frames, so the two transmitters (the second 7 dB down) are listed
// with their relative delay where a single null symbol shows neither, no code is made of noise,
// and a code's level has the noise in its carriers taken out.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>

#include "dsp/measure_signal.h"
#include "dsp/measure/tii_reception.h"
#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

constexpr double SECOND_DB = -7.0;

const float UNIT_CARRIER = static_cast<float>(T_U / std::sqrt(double(K)));

// ---- frame records of noise and weak codes -------------------------------------------------------

// TII frames of two codes, the second SECOND_DB below the first, whose carriers stand `cn_db` above
// the noise of each carrier of the null symbol: both listed, the level within 0.3 dB from 12 dB on.
TEST(TiiWeakCodes, ListedOverTheKeptFramesWithTheNoiseTakenOutOfTheirLevels) {
    for (const double cn_db : {9.0, 12.0, 17.0, 25.0}) {
        SCOPED_TRACE(cn_db);
        RfMeasure m;
        const auto first = static_cast<float>(std::pow(10.0, cn_db / 20.0));
        const auto second = static_cast<float>(first * std::pow(10.0, SECOND_DB / 20.0));
        for (int f = 0; f < RfMeasure::TII_HISTORY; ++f) {
            FrameResult fr = test::synthetic_frame(UNIT_CARRIER, 1.0, static_cast<unsigned>(f + 100 * cn_db));
            test::add_tii(fr, 11, 1, first);
            test::add_tii(fr, 11, 5, second);
            m.update(fr);
        }
        const auto list = m.tii_list();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].sub, 5);
        if (cn_db >= 12.0) {
            EXPECT_NEAR(list[1].level_db, SECOND_DB, 0.3);
        }
    }
}

// Noise alone passes the test of a TII frame in some 3e-5 of the frames; no code is ever made of
// the frames that do, whatever their number.
TEST(TiiWeakCodes, NoiseAloneIsNoTiiFrameAndMakesNoCode) {
    RfMeasure m;
    for (unsigned f = 0; f < 400; ++f) m.update(test::synthetic_frame(UNIT_CARRIER, 1.0, f + 1));
    EXPECT_EQ(m.tii_frames(), 0);

    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    const auto noise = [&] { return std::complex<double>(normal(rng), normal(rng)); };
    for (const int frames : {1, 2, 6, RfMeasure::TII_HISTORY}) {
        int codes = 0, groups_out = 0, groups = 0;
        for (int trial = 0; trial < 100; ++trial) {
            RfMeasure::TiiEnergies e{};
            for (double& v : e) {
                std::complex<double> sum{};
                for (int n = 0; n < RfMeasure::TII_QUARTERS * frames; ++n)
                    sum += noise() * std::conj(noise());
                v = std::norm(2.0 * sum / double(frames));
            }
            codes += static_cast<int>(RfMeasure::decode_tii(e).size());
            const double mean = median(std::span<const double>(e)) / std::numbers::ln2;
            for (const double v : e) groups_out += v > 12.0 * mean;
            groups += static_cast<int>(e.size());
        }
        std::printf("noise over %d frames: %d of %d groups above 12 times the noise, %d codes\n", frames,
                    groups_out, groups, codes);
        EXPECT_EQ(codes, 0) << frames << " frames";
    }
}

// ---- the two transmitters through the demodulator -------------------------------------------------

struct FringeCase {
    const char* name;
    double cn_db;
    std::vector<test::FadingPath> (*paths)(double max_doppler_hz);
    long slip;
    double min_both;   // the share of reads listing both with their relative delay right
    double min_first;  // the share listing the first transmitter
};

std::vector<test::FadingPath> static_channel(double) { return {}; }

class TiiAtTheFringe : public ::testing::TestWithParam<FringeCase> {};

// Two seeds, reads from 6 s on; no read ever lists a code that neither transmitter sends.
TEST_P(TiiAtTheFringe, ListedWithTheirDelaysAndNoCodeOfNoise) {
    const FringeCase& c = GetParam();
    int reads = 0, both = 0, first = 0;
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        const auto got = test::receive_tii({.paths = c.paths(test::doppler_hz(75.0, 225.648e6)),
                                            .cn_db = c.cn_db,
                                            .second_db = SECOND_DB,
                                            .slip = c.slip,
                                            .seed = seed,
                                            .seconds = 9.5,
                                            .from_s = 6.0});
        for (const test::TiiRead& read : got) {
            ++reads;
            both += test::both_right(read);
            first += read.one.has_value();
            EXPECT_EQ(read.others, 0) << "seed " << seed;
        }
    }
    std::printf("%s: both right in %d, first in %d of %d reads\n", c.name, both, first, reads);
    ASSERT_GE(reads, 6);
    EXPECT_GE(both, c.min_both * reads);
    EXPECT_GE(first, c.min_first * reads);
}

const FringeCase FRINGE_CASES[] = {
    {"Cn9", 9.0, static_channel, 0, 0.8, 0.8},
    {"Cn5", 5.0, static_channel, 0, 0.0, 0.8},
    {"Cn3", 3.0, static_channel, 0, 0.0, 0.0},
    {"Cn3TypicalUrban", 3.0, test::cost207_typical_urban, 0, 0.0, 0.0},
    {"Cn9Slips", 9.0, static_channel, 1000, 0.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Sfn, TiiAtTheFringe, ::testing::ValuesIn(FRINGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
