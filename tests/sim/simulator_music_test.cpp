// The test programme: determinism, chords, swell, accent, right-channel rotation and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

constexpr int FS = 48000;

// The noise-free parts of the programme in closed form.
double tone(double base, bool major, double t) {
    const double third = major ? 1.25 : 1.2;
    const double two_pi = 2.0 * std::numbers::pi;
    return std::sin(two_pi * base * t) + std::sin(two_pi * base * third * t + 0.3) / 2.0 +
           std::sin(two_pi * base * 1.5 * t + 0.6) / 3.0;
}
double envelope(double t) {
    const double s = std::sin(2.0 * std::numbers::pi * 0.07 * t);
    return 0.55 + 0.45 * s * s;
}
double accent(double t) { return std::fmod(t, 0.5) < 0.12 ? 1.0 : 0.6; }

struct Residuals {
    std::vector<double> left, right;
};

// What is left of each channel after removing the tone and undoing envelope and accent: the noise
// w on the left and 0.8 w on the right, if the block follows the programme's definition.
Residuals residuals(const std::vector<double>& block, std::int64_t first, double base, bool major) {
    const std::size_t n = block.size() / 2;
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = tone(base, major, double(first + std::int64_t(i)) / FS);
    Residuals r;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(first + std::int64_t(i)) / FS;
        const double scale = 0.5 * envelope(t) * accent(t);
        r.left.push_back(block[2 * i] / scale - 0.35 * s[i]);
        r.right.push_back(block[2 * i + 1] / scale - 0.35 * s[(i + n - 24 % n) % n]);
    }
    return r;
}

void expect_programme(const std::vector<double>& block, std::int64_t first, double base, bool major) {
    const Residuals r = residuals(block, first, base, major);
    double sum = 0.0, sum2 = 0.0;
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        ASSERT_NEAR(r.right[i], 0.8 * r.left[i], 1e-9) << "sample " << i;
        sum += r.left[i];
        sum2 += r.left[i] * r.left[i];
    }
    if (r.left.size() >= 1000) {
        const double mean = sum / double(r.left.size());
        EXPECT_NEAR(mean, 0.0, 0.01);
        EXPECT_NEAR(std::sqrt(sum2 / double(r.left.size()) - mean * mean), 0.08, 0.008);
    }
}

TEST(MusicGen, SameSeedSameBlocks) {
    MusicGen a(220.0, FS, 7), b(220.0, FS, 7);
    for (int n : {960, 1920, 17, 1920}) EXPECT_EQ(a.block(n), b.block(n));
    EXPECT_EQ(a.n, 960 + 1920 + 17 + 1920);
}

TEST(MusicGen, SeedChangesOnlyTheNoise) {
    MusicGen a(330.0, FS, 1), b(330.0, FS, 2);
    const std::vector<double> x = a.block(1920), y = b.block(1920);
    EXPECT_NE(x, y);
    // 0.8 L - R holds no noise: the noise of the right channel is 0.8 times the left's.
    for (std::size_t i = 0; i < 1920; ++i)
        ASSERT_NEAR(0.8 * x[2 * i] - x[2 * i + 1], 0.8 * y[2 * i] - y[2 * i + 1], 1e-12);
}

TEST(MusicGen, FirstBlockFollowsTheProgramme) {
    MusicGen gen(220.0);
    const std::vector<double> block = gen.block(4800);
    expect_programme(block, 0, 220.0, true);
    // At t = 0 the swell is at its floor of 0.55 and the accent on.
    const double s0 = std::sin(0.3) / 2.0 + std::sin(0.6) / 3.0;
    const Residuals r = residuals(block, 0, 220.0, true);
    EXPECT_NEAR(block[0], 0.5 * (0.35 * s0 + r.left[0]) * 0.55, 1e-12);
}

struct ChordCase {
    double start_s;
    bool major;
};

class MusicGenChord : public testing::TestWithParam<ChordCase> {};

// The chord is that of a block's first sample, also when the block runs past a 4 s boundary.
TEST_P(MusicGenChord, BlockKeepsTheChordOfItsStart) {
    const auto first = static_cast<std::int64_t>(std::llround(GetParam().start_s * FS));
    MusicGen gen(262.0, FS, 3);
    if (first > 0) gen.block(static_cast<int>(first));
    expect_programme(gen.block(1920), first, 262.0, GetParam().major);
}

INSTANTIATE_TEST_SUITE_P(Starts, MusicGenChord,
                         testing::Values(ChordCase{0.0, true}, ChordCase{2.0, true}, ChordCase{3.99, true},
                                         ChordCase{4.0, false}, ChordCase{6.0, false}, ChordCase{7.99, false},
                                         ChordCase{8.0, true}));

TEST(MusicGen, AccentEdges) {
    // The accent and swell enter the exact residual relation, here over a block that spans the
    // accent's edges at 0.12 s, 0.5 s and 0.62 s.
    MusicGen gen(180.0, FS, 4);
    expect_programme(gen.block(int(0.7 * FS)), 0, 180.0, true);
}

TEST(MusicGen, SplitBlocksDifferOnlyInTheRightChannelRotation) {
    MusicGen whole(440.0, FS, 9), split(440.0, FS, 9);
    const std::vector<double> w = whole.block(1000);
    std::vector<double> s = split.block(400);
    const std::vector<double> tail = split.block(600);
    s.insert(s.end(), tail.begin(), tail.end());
    for (std::size_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(w[2 * i], s[2 * i]) << "left " << i;
        const bool rotated_head = i < 24 || (i >= 400 && i < 424);
        if (rotated_head)
            EXPECT_NE(w[2 * i + 1], s[2 * i + 1]) << "right " << i;
        else
            EXPECT_EQ(w[2 * i + 1], s[2 * i + 1]) << "right " << i;
    }
}

TEST(MusicGen, ShortBlockRotatesModuloItsLength) {
    MusicGen gen(220.0, FS, 5);
    expect_programme(gen.block(10), 0, 220.0, true);
    expect_programme(gen.block(1), 10, 220.0, true);
}

TEST(MusicGen, StaysInsideFullScale) {
    MusicGen gen(220.0, FS, 6);
    for (int b = 0; b < 10; ++b)
        for (double v : gen.block(4800)) ASSERT_LT(std::abs(v), 0.6);
}

TEST(MusicGen, EmptyBlockIsRefused) {
    MusicGen gen(220.0);
    EXPECT_THROW(gen.block(0), std::invalid_argument);
}

}  // namespace
}  // namespace ombrix::sim
