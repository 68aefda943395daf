// The FEC library's seven functions, reached through the binding as the program reaches them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix/native/binding.h"

namespace ombrix::native {
namespace {

std::vector<uint8_t> random_bits(int n, std::mt19937& rng) {
    std::vector<uint8_t> bits(n);
    for (auto& b : bits) b = rng() & 1u;
    return bits;
}

std::vector<uint8_t> random_bytes(std::size_t n, std::mt19937& rng) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Code bit 0 -> +1, 1 -> -1, scaled.
std::vector<float> to_soft(const std::vector<uint8_t>& code, float magnitude = 1.0f) {
    std::vector<float> soft(code.size());
    std::transform(code.begin(), code.end(), soft.begin(),
                   [&](uint8_t c) { return c ? -magnitude : magnitude; });
    return soft;
}

std::span<const uint8_t> ascii(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------------------------
// Convolutional encoder

TEST(ConvEncode, SingleOneBitGivesTheFourImpulseResponses) {
    const std::vector<uint8_t> expected{1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1,
                                        0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1};
    const uint8_t one[] = {1};
    EXPECT_EQ(conv_encode(one), expected);
}

TEST(ConvEncode, NoBitsGiveTheZeroTail) { EXPECT_EQ(conv_encode({}), std::vector<uint8_t>(24, 0)); }

TEST(ConvEncode, OnlyBitZeroOfEachByteCounts) {
    const uint8_t bytes[] = {0x03, 0xFE, 0x81, 0x40};
    const uint8_t bits[] = {1, 0, 1, 0};
    EXPECT_EQ(conv_encode(bytes), conv_encode(bits));
}

// Code bits 0 and 3 come from the same generator.
TEST(ConvEncode, CodeBitsZeroAndThreeAgree) {
    std::mt19937 rng(7);
    const auto code = conv_encode(random_bits(500, rng));
    for (std::size_t t = 0; t < code.size(); t += 4) ASSERT_EQ(code[t], code[t + 3]) << "step " << t / 4;
}

// ---------------------------------------------------------------------------------------------
// Viterbi decoder: known answers

struct RoundTripCase {
    const char* name;
    int nbits;
    bool erase_tail;
};

class ViterbiRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ViterbiRoundTrip, ReturnsTheBitsWithoutErrors) {
    const RoundTripCase& c = GetParam();
    std::mt19937 rng(c.nbits);
    const auto bits = random_bits(c.nbits, rng);
    auto soft = to_soft(conv_encode(bits));
    if (c.erase_tail) std::fill(soft.end() - 24, soft.end(), 0.0f);
    const ViterbiResult r = viterbi(soft, c.nbits);
    EXPECT_EQ(r.bits, bits);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.compared, 4 * (c.nbits + (c.erase_tail ? 0 : 6)));
}

INSTANTIATE_TEST_SUITE_P(Blocks, ViterbiRoundTrip,
                         ::testing::Values(RoundTripCase{"one_bit", 1, false},
                                           RoundTripCase{"one_bit_no_tail", 1, true},
                                           RoundTripCase{"fib_block", 768, false},
                                           RoundTripCase{"fib_block_no_tail", 768, true},
                                           RoundTripCase{"odd_length", 1001, false},
                                           RoundTripCase{"odd_length_no_tail", 1001, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Viterbi, CountsFlippedSignsAndStillDecodes) {
    std::mt19937 rng(11);
    const int nbits = 2000;
    const auto bits = random_bits(nbits, rng);
    auto soft = to_soft(conv_encode(bits));
    int flipped = 0;
    for (std::size_t i = 5; i < soft.size(); i += 53) {  // far enough apart for the code to repair each
        soft[i] = -soft[i];
        ++flipped;
    }
    const ViterbiResult r = viterbi(soft, nbits);
    EXPECT_EQ(r.bits, bits);
    EXPECT_EQ(r.errors, flipped);
    EXPECT_EQ(r.compared, 4 * (nbits + 6));
}

TEST(Viterbi, AllErasedInputDecodesToZeros) {
    for (const int nbits : {1, 7, 300}) {
        const std::vector<float> soft(4 * (nbits + 6), 0.0f);
        const ViterbiResult r = viterbi(soft, nbits);
        EXPECT_EQ(r.bits, std::vector<uint8_t>(nbits, 0)) << nbits;
        EXPECT_EQ(r.errors, 0);
        EXPECT_EQ(r.compared, 0);
    }
}

TEST(Viterbi, NegativeZeroIsErasedLikePositiveZero) {
    std::mt19937 rng(3);
    const int nbits = 200;
    const auto bits = random_bits(nbits, rng);
    auto positive = to_soft(conv_encode(bits));
    for (std::size_t i = 0; i < positive.size(); i += 3) positive[i] = 0.0f;  // punctured positions
    auto negative = positive;
    int erased = 0;
    for (float& v : negative)
        if (v == 0.0f) v = -0.0f, ++erased;
    const ViterbiResult a = viterbi(positive, nbits), b = viterbi(negative, nbits);
    EXPECT_EQ(b.bits, bits);
    EXPECT_EQ(b.bits, a.bits);
    EXPECT_EQ(b.errors, 0);
    EXPECT_EQ(b.compared, a.compared);
    EXPECT_EQ(b.compared, 4 * (nbits + 6) - erased);
}

// A NaN carries no usable sign: it is compared and read as bit 0 whatever its sign bit, and the
// path metrics take it as erased.
TEST(Viterbi, NotANumberIsComparedAsZero) {
    const int nbits = 20;
    auto soft = to_soft(conv_encode(std::vector<uint8_t>(nbits, 0)));
    soft[9] = std::numeric_limits<float>::quiet_NaN();
    soft[30] = -std::numeric_limits<float>::quiet_NaN();
    const ViterbiResult r = viterbi(soft, nbits);
    EXPECT_EQ(r.bits, std::vector<uint8_t>(nbits, 0));
    EXPECT_EQ(r.compared, 4 * (nbits + 6));
    EXPECT_EQ(r.errors, 0);
}

TEST(Viterbi, LongBlockOfLargeMagnitudesStaysBounded) {
    std::mt19937 rng(5);
    const int nbits = 6000;
    const auto bits = random_bits(nbits, rng);
    auto soft = to_soft(conv_encode(bits), 1000.0f);
    std::normal_distribution<float> noise(0.0f, 700.0f);
    for (float& v : soft) v += noise(rng);
    int wrong_signs = 0;
    const auto code = conv_encode(bits);
    for (std::size_t i = 0; i < soft.size(); ++i) wrong_signs += (soft[i] < 0) != (code[i] != 0);
    const ViterbiResult r = viterbi(soft, nbits);
    EXPECT_EQ(r.bits, bits);
    EXPECT_EQ(r.errors, wrong_signs);
    EXPECT_EQ(r.compared, 4 * (nbits + 6));
}

TEST(Viterbi, SurplusSoftValuesAreIgnored) {
    const uint8_t one[] = {1};
    auto soft = to_soft(conv_encode(one));
    soft.resize(40, -5.0f);
    const ViterbiResult r = viterbi(soft, 1);
    EXPECT_EQ(r.bits, std::vector<uint8_t>{1});
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.compared, 28);
}

TEST(Viterbi, NoInformationBits) {
    const std::vector<float> soft(24, 1.0f);
    const ViterbiResult r = viterbi(soft, 0);
    EXPECT_TRUE(r.bits.empty());
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.compared, 0);
}

// ---------------------------------------------------------------------------------------------
// Viterbi decoder against an independent, plain transcription of the algorithm. The library may
// take a faster path; its decisions, error and compared counts must be exactly these.

struct Reference {
    std::vector<uint8_t> bits;
    int errors = 0, compared = 0;
};

int code_bits_of(unsigned x) {
    static constexpr unsigned masks[4] = {0x5B, 0x79, 0x65, 0x5B};
    int c = 0;
    for (int k = 0; k < 4; ++k) c |= (std::popcount(x & masks[k]) & 1) << k;
    return c;
}

// A soft value as the path metrics see it: in 1/64 steps, rounded half to even, within +-255.
int quantised(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(v * 64.0f, -255.0f, 255.0f)));
}

int16_t saturated(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

Reference reference_viterbi(std::span<const float> soft, int nbits) {
    const int steps = nbits + 6;
    std::array<int16_t, 64> old{}, next{};
    old.fill(-16384);
    old[0] = 0;
    std::vector<std::array<bool, 64>> from_odd(steps);
    for (int i = 0; i < steps; ++i) {
        for (int t = 0; t < 64; ++t) {
            const int even = 2 * (t & 31), u = t >> 5;
            const unsigned x_even = even | (u << 6), x_odd = x_even | 1u;
            auto metric = [&](unsigned x) {
                const int c = code_bits_of(x);
                int m = 0;
                for (int b = 0; b < 4; ++b)
                    m += ((c >> b) & 1) ? -quantised(soft[4 * i + b]) : quantised(soft[4 * i + b]);
                return m;
            };
            const int16_t a = saturated(old[even] + metric(x_even)),
                          b = saturated(old[even + 1] + metric(x_odd));
            from_odd[i][t] = b > a;
            next[t] = b > a ? b : a;
        }
        if (i % 16 == 15) {
            const int base = next[0];
            for (int16_t& v : next) v = saturated(v - base);
        }
        old = next;
    }
    Reference r;
    std::vector<uint8_t> all(steps);
    for (int t = steps - 1, s = 0; t >= 0; --t) {
        all[t] = static_cast<uint8_t>(s >> 5);
        s = ((s << 1) & 63) | from_odd[t][s];
    }
    unsigned x = 0;
    for (int t = 0; t < steps; ++t) {
        x = (x >> 1) | (unsigned(all[t]) << 6);
        for (int b = 0; b < 4; ++b) {
            const float v = soft[4 * t + b];
            if (v == 0.0f) continue;
            ++r.compared;
            r.errors += (v < 0.0f) != bool((code_bits_of(x) >> b) & 1);
        }
    }
    r.bits.assign(all.begin(), all.begin() + nbits);
    return r;
}

using DecodeOnPath = int32_t (*)(const float*, int32_t, uint8_t*, int32_t*, int32_t);

// The library's decoder with a chosen add-compare-select, opened from the same file the binding
// loaded.
DecodeOnPath decode_on_path() {
    static const DecodeOnPath fn = [] {
        const auto file = std::filesystem::path(OMBRIX_NATIVE_DIR) / "libferrox.so";
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<DecodeOnPath>(dlsym(handle, "viterbi_decode_path")) : nullptr;
    }();
    return fn;
}

// Scalar, AVX2.
constexpr int32_t VITERBI_PATHS[] = {0, 1};

// The decode on one path; absent when this processor lacks the path.
std::optional<Reference> viterbi_on_path(std::span<const float> soft, int nbits, int32_t path) {
    Reference r;
    r.bits.resize(nbits);
    r.errors = decode_on_path()(soft.data(), nbits, r.bits.data(), &r.compared, path);
    if (r.errors == -2) return std::nullopt;
    return r;
}

// Every path the processor runs makes the reference's decisions and counts.
void expect_every_path_matches(std::span<const float> soft, int nbits, const Reference& want,
                               const std::string& what) {
    for (const int32_t path : VITERBI_PATHS) {
        const auto got = viterbi_on_path(soft, nbits, path);
        if (!got) continue;
        EXPECT_EQ(got->bits, want.bits) << what << ", path " << path;
        EXPECT_EQ(got->errors, want.errors) << what << ", path " << path;
        EXPECT_EQ(got->compared, want.compared) << what << ", path " << path;
    }
}

TEST(Viterbi, PathsMatchTheProcessor) {
    ASSERT_NE(decode_on_path(), nullptr);
    const std::vector<float> soft(4 * 7, 1.0f);
    EXPECT_TRUE(viterbi_on_path(soft, 1, 0).has_value());
    EXPECT_EQ(viterbi_on_path(soft, 1, 1).has_value(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_FALSE(viterbi_on_path(soft, 1, 2).has_value());
}

struct RandomSoftCase {
    const char* name;
    int nbits;
    int levels;          // soft values are whole multiples of 1/levels..1: few levels give many ties
    double erase_share;  // share of soft values set to +0.0 or -0.0
    double noise;        // standard deviation of the channel noise relative to the signal
};

class ViterbiMatchesReference : public ::testing::TestWithParam<RandomSoftCase> {};

TEST_P(ViterbiMatchesReference, OnRandomSoftInput) {
    const RandomSoftCase& c = GetParam();
    std::mt19937 rng(c.nbits * 31 + c.levels);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(c.noise));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 4; ++trial) {
        const auto bits = random_bits(c.nbits, rng);
        auto soft = to_soft(conv_encode(bits));
        for (float& v : soft) {
            v += noise(rng);
            if (c.levels > 0) v = std::round(v * c.levels) / c.levels;
            if (unit(rng) < c.erase_share) v = (rng() & 1) ? 0.0f : -0.0f;
        }
        const Reference want = reference_viterbi(soft, c.nbits);
        const ViterbiResult got = viterbi(soft, c.nbits);
        ASSERT_EQ(got.bits, want.bits) << "trial " << trial;
        ASSERT_EQ(got.errors, want.errors) << "trial " << trial;
        ASSERT_EQ(got.compared, want.compared) << "trial " << trial;
        expect_every_path_matches(soft, c.nbits, want, "trial " + std::to_string(trial));
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ViterbiMatchesReference,
                         ::testing::Values(RandomSoftCase{"clean", 300, 0, 0.0, 0.3},
                                           RandomSoftCase{"noisy", 700, 0, 0.1, 1.0},
                                           RandomSoftCase{"hopeless", 700, 0, 0.2, 3.0},
                                           RandomSoftCase{"three_levels_with_ties", 600, 1, 0.3, 1.2},
                                           RandomSoftCase{"eight_levels", 900, 8, 0.25, 0.8},
                                           RandomSoftCase{"mostly_erased", 400, 2, 0.75, 0.8},
                                           RandomSoftCase{"renormalised", 1500, 4, 0.1, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The paths renormalise every 16 steps, the vector path moves its states through a round of four
// orders and counts disagreements 32 steps a round, and the trace handles the tail, the steps
// before its first whole round and the first six steps apart: every block length near those
// boundaries decodes as the reference does.
TEST(Viterbi, EveryPathMatchesTheReferenceAroundItsCycles) {
    std::vector<int> lengths;
    for (int n = 1; n <= 13; ++n) lengths.push_back(n);
    for (const int steps : {16, 32, 64, 256})  // renormalised after the last step, one before, one after
        for (int n = steps - 6 - 4; n <= steps - 6 + 4; ++n) lengths.push_back(n);
    std::mt19937 rng(41);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const int nbits : lengths) {
        const auto bits = random_bits(nbits, rng);
        auto soft = to_soft(conv_encode(bits));
        for (float& v : soft) {
            v = std::round((v + noise(rng)) * 2.0f) / 2.0f;  // few levels: many ties
            if (unit(rng) < 0.2) v = 0.0f;
        }
        expect_every_path_matches(soft, nbits, reference_viterbi(soft, nbits),
                                  "nbits " + std::to_string(nbits));
    }
}

// Where whole steps are erased every branch metric is 0 and every state's two sums tie: the tie
// rule must hold in each of the vector path's orders of the states, so stretches of erased steps
// start at every offset in a round of four and last from one step to beyond the constraint length.
TEST(Viterbi, EveryPathMatchesTheReferenceThroughErasedStretches) {
    struct Stretches {
        const char* name;
        int first, length, period;  // erased steps first + k * period .. + length - 1
        bool punctured;             // code bits 2 and 3 of every other step erased as well
    };
    const Stretches cases[] = {{"single_steps", 0, 1, 5, false},
                               {"pairs_from_one", 1, 2, 9, false},
                               {"three_from_two", 2, 3, 13, true},
                               {"seven_from_three", 3, 7, 23, false},
                               {"twenty_from_zero", 0, 20, 37, true}};
    std::mt19937 rng(47);
    std::normal_distribution<float> noise(0.0f, 0.7f);
    const int nbits = 300;
    for (const Stretches& c : cases) {
        const auto bits = random_bits(nbits, rng);
        auto soft = to_soft(conv_encode(bits));
        for (std::size_t i = 0; i < soft.size(); ++i) {
            const int step = static_cast<int>(i / 4);
            soft[i] += noise(rng);
            if (step >= c.first && (step - c.first) % c.period < c.length) soft[i] = 0.0f;
            if (c.punctured && step % 2 && i % 4 >= 2) soft[i] = -0.0f;
        }
        expect_every_path_matches(soft, nbits, reference_viterbi(soft, nbits), c.name);
    }
}

// The path metrics spread the most when every value lies at the largest magnitude the metrics
// take, or beyond, in runs of one sign and then the other: the sums come nearest to their 16-bit
// bounds just before each renormalisation, and values rounded at the half step or held at the
// bound must give every path the reference's decisions.
TEST(Viterbi, EveryPathMatchesTheReferenceAtTheLargestMagnitudes) {
    std::mt19937 rng(43);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    const int nbits = 1000;
    for (int trial = 0; trial < 6; ++trial) {
        const auto bits = random_bits(nbits, rng);
        auto soft = to_soft(conv_encode(bits), 255.0f / 64.0f);
        for (std::size_t i = 0; i < soft.size(); ++i) {
            const std::size_t step = i / 4;
            if (trial % 2) soft[i] += noise(rng);                       // beyond the bound, or rounded
            if (step % 64 >= 32) soft[i] = (rng() & 1) ? 4.0f : -4.0f;  // held at the bound, any sign
            if (trial >= 4 && i % 5 == 0)
                soft[i] = (std::floor(soft[i] * 64.0f) + 0.5f) / 64.0f;  // half steps
        }
        expect_every_path_matches(soft, nbits, reference_viterbi(soft, nbits),
                                  "trial " + std::to_string(trial));
    }
}

// Values no metric can absorb (infinities, NaN of either sign, quiet or signalling, huge
// magnitudes) still decode as the plain algorithm does, wherever they fall in a vector.
TEST(Viterbi, NonFiniteAndHugeValuesMatchTheReference) {
    std::mt19937 rng(13);
    const int nbits = 400;
    const auto bits = random_bits(nbits, rng);
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::signaling_NaN(),
                              3e38f,
                              -1e36f};
    for (const float special : specials) {
        auto soft = to_soft(conv_encode(bits));
        for (std::size_t i = 17; i < soft.size(); i += 97) soft[i] = special;
        const Reference want = reference_viterbi(soft, nbits);
        const ViterbiResult got = viterbi(soft, nbits);
        EXPECT_EQ(got.bits, want.bits) << special;
        EXPECT_EQ(got.errors, want.errors) << special;
        EXPECT_EQ(got.compared, want.compared) << special;
        expect_every_path_matches(soft, nbits, want, std::to_string(special));
    }
}

// A NaN weighs in no path metric: where half of a weak block's values are NaN, of either sign,
// every path decodes the bits it decodes with those values erased.
TEST(Viterbi, EveryPathWeighsNotANumberAsAnErasure) {
    std::mt19937 rng(17);
    const int nbits = 500;
    const auto bits = random_bits(nbits, rng);
    const auto weak = to_soft(conv_encode(bits), 0.25f);
    for (const float nan :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
        auto with_nan = weak, erased = weak;
        for (std::size_t i = 1; i < weak.size(); i += 2) with_nan[i] = nan, erased[i] = 0.0f;
        for (const int32_t path : VITERBI_PATHS) {
            const auto got = viterbi_on_path(with_nan, nbits, path),
                       want = viterbi_on_path(erased, nbits, path);
            if (!got) continue;
            EXPECT_EQ(got->bits, want->bits) << "path " << path << ", NaN " << std::signbit(nan);
            EXPECT_EQ(got->bits, bits) << "path " << path << ", NaN " << std::signbit(nan);
        }
    }
}

using PuncturedOnPath = int32_t (*)(const float*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t*,
                                    int32_t);

PuncturedOnPath punctured_on_path() {
    static const PuncturedOnPath fn = [] {
        const auto file = std::filesystem::path(OMBRIX_NATIVE_DIR) / "libferrox.so";
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<PuncturedOnPath>(dlsym(handle, "viterbi_decode_punctured_path"))
                      : nullptr;
    }();
    return fn;
}

// A block's transmitted values, in their order, in an array of exactly their number (so that the
// sanitizer sees any read beyond them), and the whole block with 0.0 at the places not sent.
struct Transmitted {
    std::vector<float> received, placed;
};

Transmitted transmit(std::span<const float> block, std::span<const uint8_t> sent) {
    Transmitted t;
    t.placed.assign(block.size(), 0.0f);
    for (std::size_t i = 0; i < block.size(); ++i)
        if (sent[i]) t.received.push_back(block[i]), t.placed[i] = block[i];
    return t;
}

// Decoding from the transmitted values alone is decoding the block with the others erased, on every
// path: masks of any density and any run of sent or punctured places, wherever the vector path's
// rounds of sixteen values end and its steps one at a time take over, and values of every kind.
TEST(Viterbi, PuncturedDecodeIsTheDecodeOfThePlacedValues) {
    ASSERT_NE(punctured_on_path(), nullptr);
    struct Case {
        const char* name;
        int nbits;
        double sent_share;  // of the places, each drawn alone; 1 sends all, 0 none
        int run;            // places drawn together, so that whole steps and rounds share a verdict
        bool specials;      // NaN, infinities, huge values and zeros of either sign among the sent
    };
    const Case cases[] = {{"all_sent", 300, 1.0, 1, false},
                          {"none_sent", 300, 0.0, 1, false},
                          {"half", 768, 0.5, 1, true},
                          {"two_thirds", 2304, 0.67, 1, false},
                          {"sparse", 500, 0.2, 1, true},
                          {"runs_of_steps", 700, 0.5, 4, true},
                          {"runs_of_rounds", 900, 0.6, 23, false},
                          {"punctured_tail", 200, 0.9, 60, false}};
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity(),
                              3e38f,
                              0.0f,
                              -0.0f};
    std::mt19937 rng(53);
    std::normal_distribution<float> noise(0.0f, 0.8f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<int> lengths;
    for (int n = 1; n <= 9; ++n) lengths.push_back(n);
    for (const Case& c : cases) {
        lengths.push_back(c.nbits);
        for (const int nbits : lengths) {
            const auto bits = random_bits(nbits, rng);
            auto block = to_soft(conv_encode(bits));
            std::vector<uint8_t> sent(block.size());
            for (std::size_t i = 0; i < block.size(); i += c.run) {
                const uint8_t verdict = unit(rng) < c.sent_share ? static_cast<uint8_t>(1 + rng() % 255) : 0;
                for (std::size_t j = i; j < std::min(block.size(), i + c.run); ++j) sent[j] = verdict;
            }
            for (float& v : block) {
                v += noise(rng);
                if (c.specials && unit(rng) < 0.05) v = specials[rng() % std::size(specials)];
            }
            if (c.name == std::string_view("punctured_tail"))
                std::fill(sent.end() - std::min<long>(40, static_cast<long>(sent.size())), sent.end(),
                          uint8_t{0});
            const Transmitted t = transmit(block, sent);
            const Reference want = reference_viterbi(t.placed, nbits);
            for (const int32_t path : VITERBI_PATHS) {
                Reference got;
                got.bits.resize(nbits);
                got.errors = punctured_on_path()(t.received.data(), static_cast<int32_t>(t.received.size()),
                                                 sent.data(), nbits, got.bits.data(), &got.compared, path);
                if (got.errors == -2) continue;
                const std::string what = std::string(c.name) + ", nbits " + std::to_string(nbits) +
                                         ", path " + std::to_string(path);
                EXPECT_EQ(got.bits, want.bits) << what;
                EXPECT_EQ(got.errors, want.errors) << what;
                EXPECT_EQ(got.compared, want.compared) << what;
            }
        }
        lengths.pop_back();
    }
}

// Every place sent up to a cut and none after it, the cut at each place of the block's last steps:
// wherever the values end within or after the vector path's rounds, each path decodes as the
// reference and reads none beyond the last (the sanitizer sees the end of their exact array).
TEST(Viterbi, PuncturedDecodeReadsNoValueBeyondTheLastSent) {
    ASSERT_NE(punctured_on_path(), nullptr);
    std::mt19937 rng(61);
    std::normal_distribution<float> noise(0.0f, 0.8f);
    for (const int nbits : {10, 41, 300}) {
        auto block = to_soft(conv_encode(random_bits(nbits, rng)));
        for (float& v : block) v += noise(rng);
        const std::size_t places = block.size();
        for (std::size_t cut = places > 160 ? places - 160 : 0; cut <= places; ++cut) {
            std::vector<uint8_t> sent(places, 0);
            std::fill(sent.begin(), sent.begin() + static_cast<long>(cut), uint8_t{1});
            const Transmitted t = transmit(block, sent);
            const std::vector<float> exact(t.received.begin(), t.received.end());
            const Reference want = reference_viterbi(t.placed, nbits);
            for (const int32_t path : VITERBI_PATHS) {
                Reference got;
                got.bits.resize(nbits);
                got.errors = punctured_on_path()(exact.data(), static_cast<int32_t>(exact.size()),
                                                 sent.data(), nbits, got.bits.data(), &got.compared, path);
                if (got.errors == -2) continue;
                const std::string what = "nbits " + std::to_string(nbits) + ", cut " + std::to_string(cut) +
                                         ", path " + std::to_string(path);
                EXPECT_EQ(got.bits, want.bits) << what;
                EXPECT_EQ(got.errors, want.errors) << what;
                EXPECT_EQ(got.compared, want.compared) << what;
            }
        }
    }
}

// Fewer values than the mask sends: no path reads beyond those given or writes a bit, whether the
// values run out within the vector path's rounds or in its steps one at a time.
TEST(Viterbi, PuncturedDecodeReadsNoValueBeyondThoseGiven) {
    std::mt19937 rng(59);
    for (const int nbits : {1, 5, 40, 768}) {
        const auto block = to_soft(conv_encode(random_bits(nbits, rng)));
        std::vector<uint8_t> sent(block.size());
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = (i % 3) != 1;
        const Transmitted t = transmit(block, sent);
        for (const std::size_t missing : {std::size_t{1}, std::size_t{17}, t.received.size()}) {
            const std::vector<float> short_of(t.received.begin(),
                                              t.received.end() - static_cast<long>(missing));
            for (const int32_t path : VITERBI_PATHS) {
                std::vector<uint8_t> out(nbits, 7);
                int32_t compared = -5;
                const int32_t answer =
                    punctured_on_path()(short_of.data(), static_cast<int32_t>(short_of.size()), sent.data(),
                                        nbits, out.data(), &compared, path);
                if (answer == -2) continue;
                EXPECT_EQ(answer, -3) << "nbits " << nbits << ", missing " << missing << ", path " << path;
                EXPECT_EQ(out, std::vector<uint8_t>(nbits, 7)) << "nbits " << nbits << ", path " << path;
                EXPECT_EQ(compared, -5) << "nbits " << nbits << ", path " << path;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reed-Solomon

// Independent GF(256) arithmetic (polynomial 0x11D) to evaluate code words at alpha^0..alpha^9.
uint8_t gf_multiply(uint8_t a, uint8_t b) {
    unsigned product = 0, x = a;
    for (; b; b >>= 1, x = (x << 1) ^ ((x & 0x80) ? 0x11D : 0)) product ^= (b & 1) ? x : 0;
    return static_cast<uint8_t>(product);
}

bool is_code_word(std::span<const uint8_t> word) {
    uint8_t root = 1;
    for (int i = 0; i < 10; ++i, root = gf_multiply(root, 2)) {
        uint8_t value = 0;
        for (uint8_t c : word) value = gf_multiply(value, root) ^ c;
        if (value) return false;
    }
    return true;
}

std::vector<uint8_t> code_word(std::span<const uint8_t> data) {
    std::vector<uint8_t> word(data.begin(), data.end());
    const auto parity = rs_encode(data);
    word.insert(word.end(), parity.begin(), parity.end());
    return word;
}

TEST(ReedSolomon, ParityOfOneIsTheGenerator) {
    const uint8_t one[] = {1};
    EXPECT_EQ(rs_encode(one), (std::array<uint8_t, 10>{216, 194, 159, 111, 199, 94, 95, 113, 157, 193}));
}

TEST(ReedSolomon, ZeroDataHasZeroParity) {
    for (const std::size_t n : {110u, 1u, 0u})
        EXPECT_EQ(rs_encode(std::vector<uint8_t>(n, 0)), (std::array<uint8_t, 10>{})) << n;
}

TEST(ReedSolomon, EncodedWordsVanishAtTheTenRoots) {
    std::mt19937 rng(17);
    for (const std::size_t n : {1u, 10u, 110u, 245u})
        EXPECT_TRUE(is_code_word(code_word(random_bytes(n, rng)))) << n;
}

TEST(ReedSolomon, CleanWordIsLeftAlone) {
    std::mt19937 rng(19);
    const auto word = code_word(random_bytes(110, rng));
    auto copy = word;
    EXPECT_EQ(rs_decode(copy), 0);
    EXPECT_EQ(copy, word);
    EXPECT_EQ(rs_decode(std::span<uint8_t>{}), 0);
}

struct CorruptionCase {
    const char* name;
    std::size_t data_bytes;
    int errors;
    bool at_the_ends;  // include the first byte and the last parity byte
};

class ReedSolomonCorrects : public ::testing::TestWithParam<CorruptionCase> {};

TEST_P(ReedSolomonCorrects, UpToFiveBytes) {
    const CorruptionCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.data_bytes * 7 + c.errors));
    for (int trial = 0; trial < 50; ++trial) {
        const auto word = code_word(random_bytes(c.data_bytes, rng));
        // Distinct positions; the two ends first when asked for.
        std::vector<std::size_t> positions(word.size());
        std::iota(positions.begin(), positions.end(), 0);
        if (c.at_the_ends) std::swap(positions[1], positions.back());
        std::shuffle(positions.begin() + (c.at_the_ends ? 2 : 0), positions.end(), rng);
        positions.resize(c.errors);
        auto damaged = word;
        for (std::size_t p : positions) damaged[p] ^= static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_EQ(rs_decode(damaged), c.errors) << "trial " << trial;
        ASSERT_EQ(damaged, word) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReedSolomonCorrects,
    ::testing::Values(CorruptionCase{"one", 110, 1, false}, CorruptionCase{"two", 110, 2, true},
                      CorruptionCase{"three", 110, 3, false}, CorruptionCase{"four", 110, 4, true},
                      CorruptionCase{"five", 110, 5, false}, CorruptionCase{"five_at_the_ends", 110, 5, true},
                      CorruptionCase{"shortest_word", 1, 5, true}, CorruptionCase{"short_word", 20, 3, true},
                      CorruptionCase{"full_length", 245, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReedSolomon, SixErrorsAreRejected) {
    std::mt19937 rng(23);
    int rejected = 0;
    const int trials = 200;
    for (int trial = 0; trial < trials; ++trial) {
        const auto word = code_word(random_bytes(110, rng));
        std::vector<std::size_t> positions(word.size());
        std::iota(positions.begin(), positions.end(), 0);
        std::shuffle(positions.begin(), positions.end(), rng);
        auto damaged = word;
        for (int e = 0; e < 6; ++e) damaged[positions[e]] ^= static_cast<uint8_t>(1 + rng() % 255);
        const int result = rs_decode(damaged);
        if (result == -1) {
            ++rejected;
        } else {
            // A rare miscorrection must at least land on another code word.
            EXPECT_TRUE(is_code_word(damaged));
            EXPECT_NE(damaged, word);
        }
    }
    EXPECT_GE(rejected, trials - 2);
}

// ---------------------------------------------------------------------------------------------
// Check words

struct CheckWordCase {
    const char* text;
    uint16_t crc, fire;
};

TEST(CheckWords, KnownAnswers) {
    for (const CheckWordCase& c : {CheckWordCase{"123456789", 0xD64E, 0xF8FA}, CheckWordCase{"", 0, 0}}) {
        EXPECT_EQ(crc16(ascii(c.text)), c.crc) << '"' << c.text << '"';
        EXPECT_EQ(firecode(ascii(c.text)), c.fire) << '"' << c.text << '"';
    }
}

TEST(CheckWords, WordFollowedByItsOwnFireCodeGivesZero) {
    std::mt19937 rng(29);
    for (const std::size_t n : {1u, 9u, 11u, 64u}) {
        auto word = random_bytes(n, rng);
        const uint16_t fire = firecode(word);
        word.push_back(static_cast<uint8_t>(fire >> 8));
        word.push_back(static_cast<uint8_t>(fire));
        EXPECT_EQ(firecode(word), 0) << n;
    }
}

// The inverted CRC leaves the fixed residue 0x1D0F over a word followed by its own check word.
TEST(CheckWords, CrcOfAProtectedWordHasTheFixedResidue) {
    std::mt19937 rng(31);
    for (const std::size_t n : {1u, 30u, 100u}) {
        auto word = random_bytes(n, rng);
        const uint16_t crc = crc16(word);
        word.push_back(static_cast<uint8_t>(crc >> 8));
        word.push_back(static_cast<uint8_t>(crc));
        EXPECT_EQ(crc16(word) ^ 0xFFFF, 0x1D0F) << n;
    }
}

}  // namespace
}  // namespace ombrix::native
