#include "ombrix/dsp/ofdm/ofdm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/tables.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr std::size_t FRAME_SAMPLES = FRAME;
// Mean power of the recorded signal (|x| RMS 0.2475).
constexpr double RECORDED_POWER = 0.0613;

// The 8 recorded frames; the recording holds whole frames, so it can be repeated into a longer,
// seamless transmission at the OFDM level.
const std::vector<cf32>& recording() {
    static const std::vector<cf32> x =
        test::read_cf32(test::testsignal("verif_A.cf32"), 0, 8 * FRAME_SAMPLES);
    return x;
}

std::vector<cf32> looped(std::size_t frames) {
    const auto& x = recording();
    std::vector<cf32> y;
    y.reserve(frames * FRAME_SAMPLES);
    while (y.size() < frames * FRAME_SAMPLES)
        y.insert(
            y.end(), x.begin(),
            x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), frames * FRAME_SAMPLES - y.size())));
    return y;
}

// Where the recording's first frame begins: the recording starts within a frame.
std::size_t first_null() {
    const auto& x = recording();
    std::size_t best = 0;
    double best_energy = std::numeric_limits<double>::infinity();
    for (std::size_t n = 0; n < FRAME_SAMPLES; ++n) {
        double energy = 0.0;
        for (std::size_t i = n; i < n + T_NULL; i += 16) energy += std::norm(x[i]);
        if (energy < best_energy) best_energy = energy, best = n;
    }
    return best;
}

std::vector<FrameResult> feed_blocks(OfdmDemod& d, std::span<const cf32> x, std::size_t block) {
    std::vector<FrameResult> all;
    for (std::size_t at = 0; at < x.size(); at += block)
        for (const auto& f : d.feed(x.subspan(at, std::min(block, x.size() - at)))) all.push_back(f);
    return all;
}

// Mean distance of the soft values from the ideal +-1/sqrt(2) of a clean D-QPSK constellation.
double soft_spread(const FrameResult& f) {
    double dev = 0.0;
    for (const float v : f.soft) dev += std::abs(std::abs(v) - std::numbers::sqrt2 / 2);
    return dev / static_cast<double>(f.soft.size());
}

TEST(OfdmRecorded, LocksAndDemodulatesEveryCompleteFrame) {
    OfdmDemod d;
    const auto results = feed_blocks(d, recording(), 50000);
    // The recording starts 22 samples into frame 0's null symbol, so acquisition locks on frame 1;
    // frame 7 lacks the next null symbol.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(d.sync_events(), 1);
    EXPECT_EQ(d.int_check(), 6);
    EXPECT_EQ(d.int_slips(), 0);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FrameResult& f = results[i];
        EXPECT_EQ(f.index, static_cast<std::int64_t>(i));
        EXPECT_EQ(f.carriers.size(), static_cast<std::size_t>(L_SYMBOLS) * K);
        EXPECT_EQ(f.soft.size(), static_cast<std::size_t>(OfdmDemod::SOFT_ROWS) * BITS_PER_SYMBOL);
        EXPECT_EQ(f.null_bins.size(), static_cast<std::size_t>(T_U));
        EXPECT_EQ(f.cir.size(), static_cast<std::size_t>(T_U));
        EXPECT_NEAR(f.freq_offset, 0.0, 1.0);
        EXPECT_EQ(f.timing_adj, 0);
        EXPECT_NEAR(f.frame_power, RECORDED_POWER, 0.002);
        EXPECT_LT(f.null_power, RECORDED_POWER / 40);  // TII carriers in every second null symbol
        EXPECT_LT(soft_spread(f), 0.02);
        // The impulse response of the clean signal is one path at lag MARGIN.
        EXPECT_NEAR(static_cast<double>(argmax_first(std::span<const float>(f.cir))), OfdmDemod::MARGIN, 1.0);
    }
}

TEST(OfdmRecorded, ResultsDoNotDependOnBlockSizes) {
    OfdmDemod whole, pieces;
    const auto a = whole.feed(recording());
    const auto b = feed_blocks(pieces, recording(), 77777);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].soft, b[i].soft);
        EXPECT_EQ(a[i].freq_offset, b[i].freq_offset);
    }
}

// The stream wraps round its ring, a block too large for it moves the live part into a larger one,
// and frames are handed out in reused buffers: none of it may show in the results, whatever the
// blocks the stream comes in.
class OfdmBlockSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OfdmBlockSizes, GiveTheResultsOfWholeFrames) {
    const auto x = looped(14);
    OfdmDemod by_frame, by_block;
    const auto a = feed_blocks(by_frame, x, FRAME_SAMPLES);
    const auto b = feed_blocks(by_block, x, GetParam());
    ASSERT_EQ(a.size(), 12u);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].index, b[i].index);
        EXPECT_EQ(a[i].soft, b[i].soft) << "frame " << i;
        EXPECT_EQ(a[i].carriers, b[i].carriers) << "frame " << i;
        EXPECT_EQ(a[i].null_bins, b[i].null_bins) << "frame " << i;
        EXPECT_EQ(a[i].cir, b[i].cir) << "frame " << i;
        EXPECT_EQ(a[i].freq_offset, b[i].freq_offset);
        EXPECT_EQ(a[i].frame_power, b[i].frame_power);
        EXPECT_EQ(a[i].null_power, b[i].null_power);
    }
    EXPECT_EQ(by_block.buffered(), by_frame.buffered());
}

INSTANTIATE_TEST_SUITE_P(Blocks, OfdmBlockSizes, ::testing::Values(4093, 65536, 300001, 3 * FRAME_SAMPLES));

TEST(OfdmRecorded, AcquiresFromAnyStartWithinTwoFrames) {
    const auto x = looped(12);
    std::mt19937 gen(11);
    std::uniform_int_distribution<std::size_t> start(0, 2 * FRAME_SAMPLES - 1);
    for (int trial = 0; trial < 3; ++trial) {
        const std::size_t from = start(gen);
        OfdmDemod d;
        const auto results = feed_blocks(d, std::span(x).subspan(from), 65536);
        // Frames after the start, less the partial first, the frame before the next null symbol and
        // at most one lost to a start inside a null symbol.
        EXPECT_GE(results.size(), (x.size() - from) / FRAME_SAMPLES - 3) << "start " << from;
        EXPECT_EQ(d.sync_events(), 1) << "start " << from;
        for (const auto& f : results) EXPECT_LT(soft_spread(f), 0.02) << "start " << from;
    }
}

TEST(OfdmRecorded, FindsItsFramesAgainAfterAGapInTheStream) {
    const auto x = looped(24);
    OfdmDemod d;
    // A dropout: 100000 samples of the stream never arrive.
    constexpr std::size_t GAP = 100000;
    const std::size_t gap_at = 6 * FRAME_SAMPLES + 12345;
    auto before = feed_blocks(d, std::span(x).first(gap_at), 65536);
    EXPECT_EQ(before.size(), 5u);
    const auto after = feed_blocks(d, std::span(x).subspan(gap_at + GAP), 65536);
    // The frame in flight keeps an intact phase reference and passes the frame test with garbage
    // behind it; the next frame is found where it now lies, and the lock goes on.
    EXPECT_EQ(d.lost(), 0);
    EXPECT_EQ(d.sync_events(), 1);
    EXPECT_EQ(d.realigns(), 1);
    EXPECT_TRUE(d.locked());
    ASSERT_GE(after.size() + 1, (x.size() - gap_at - GAP) / FRAME_SAMPLES);
    EXPECT_GT(soft_spread(after.front()), 0.02);
    for (auto f = after.begin() + 1; f != after.end(); ++f) EXPECT_LT(soft_spread(*f), 0.02);
}

// Zeros inserted into the stream, as a source that hands out empty transfers makes them: no frame
// of the signal is lost, but the frames the zeros take the time of are missed, each counted once,
// and a loss counts at most MAX_GAP_COUNTED of them with those refused before the lock ended.
TEST(OfdmRecorded, ZerosInsertedCountTheFramesOfTheirTime) {
    struct Case {
        double frames;
        std::int64_t least, most;
    };
    const Case cases[] = {
        {5.5, 5, 7}, {10.4, 10, 12}, {41.0, OfdmDemod::MAX_GAP_COUNTED, OfdmDemod::MAX_GAP_COUNTED}};
    const auto signal = looped(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<cf32> x(signal.begin(), signal.begin() + 5 * FRAME_SAMPLES + 54321);
        x.resize(x.size() + static_cast<std::size_t>(c.frames * FRAME_SAMPLES));
        x.insert(x.end(), signal.begin() + 5 * FRAME_SAMPLES + 54321, signal.end());
        OfdmDemod d;
        const auto results = feed_blocks(d, x, 65536);
        EXPECT_EQ(d.sync_events(), 2);
        EXPECT_GE(d.missed(), c.least);
        EXPECT_LE(d.missed(), c.most);
        EXPECT_GE(results.size(), 12u);
    }
}

// Samples lost within a frame put the symbols after them out of their windows: the frame is no
// measurement of its carrier. A loss inside the phase reference moves every guard interval of the
// frame alike, so the frame's own first symbols are no reference for its last ones.
TEST(OfdmRecorded, AFrameCutByLostSamplesIsNotSettled) {
    struct Case {
        const char* name;
        std::size_t at;  // into the frame, from its null symbol
        long lost;
    };
    constexpr std::size_t MIDDLE = T_NULL + 38 * T_S + 1000;
    // Where a guard interval begins, and near the end of the frame.
    constexpr std::size_t GUARD = T_NULL + 20 * T_S;
    constexpr std::size_t LATE = T_NULL + 70 * T_S + 1500;
    constexpr std::size_t EARLY = T_NULL + 9 * T_S + 300;
    const Case cases[] = {
        {"FewInTheMiddle", MIDDLE, 400},
        {"ManyInTheMiddle", MIDDLE, 1000},
        {"InThePhaseReference", T_NULL + 1500, 700},
        // Shorter slips leave the guard intervals in their windows.
        {"OneInTheMiddle", MIDDLE, 1},
        {"SevenInTheMiddle", MIDDLE, 7},
        {"FiftyAtAGuardInterval", GUARD, 50},
        {"HundredLate", LATE, 100},
        {"ThreeHundredInTheMiddle", MIDDLE, 300},
        // Longer ones also bring part of the next symbol into every window after them, so that
        // most of the frame's pairs hold little together: early in the frame, into a window or
        // between two.
        {"ThreeHundredEarly", EARLY, 300},
        {"ThreeHundredFiftyEarly", EARLY + 1200, 350},
        {"FourHundredEarly", T_NULL + 4 * T_S + 1500, 400},
        {"OneRepeated", MIDDLE, -1},
        {"HundredRepeatedAtAGuardInterval", GUARD, -100},
    };
    constexpr std::size_t CUT_FRAME = 6;
    const auto signal = looped(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = test::slipped(signal, c.lost, {first_null() + CUT_FRAME * FRAME_SAMPLES + c.at});
        OfdmDemod d;
        const auto results = feed_blocks(d, x, 65536);
        ASSERT_GT(results.size(), CUT_FRAME + 2);
        ASSERT_EQ(d.sync_events(), 1);
        for (std::size_t i = 2; i < CUT_FRAME; ++i) EXPECT_TRUE(results[i].settled) << i;
        EXPECT_FALSE(results[CUT_FRAME].settled);
        // Nor does it teach the carrier tracking anything: the lock keeps its carrier, and the
        // frames after the one found by the realignment are settled again.
        EXPECT_NEAR(results[CUT_FRAME].freq_offset, results[CUT_FRAME - 1].freq_offset, 1.0);
        for (std::size_t i = CUT_FRAME + 2; i < results.size(); ++i) EXPECT_TRUE(results[i].settled) << i;
    }
}

// Samples lost where the tuner's gain stepped up leave the pairs across the place holding less
// power than most of the frame's: they are no fade, and the frame is still found cut.
TEST(OfdmRecorded, AFrameCutWhereTheGainSteppedIsNotSettled) {
    constexpr std::size_t CUT_FRAME = 6;
    const std::size_t at = first_null() + CUT_FRAME * FRAME_SAMPLES + T_NULL + 11 * T_S;
    std::vector<cf32> signal = looped(10);
    for (std::size_t i = at; i < signal.size(); ++i) signal[i] *= std::sqrt(1.5f);
    OfdmDemod d;
    const auto results = feed_blocks(d, test::slipped(signal, 7, {at}), 65536);
    ASSERT_GT(results.size(), CUT_FRAME + 1);
    ASSERT_EQ(d.sync_events(), 1);
    for (std::size_t i = 2; i < CUT_FRAME; ++i) EXPECT_TRUE(results[i].settled) << i;
    EXPECT_FALSE(results[CUT_FRAME].settled);
}

// Samples handed over twice that hold a null symbol again put the frame already delivered back in
// the stream: the lock moves on to the next frame, and no frame is delivered twice.
TEST(OfdmRecorded, AFrameHandedOverAgainIsNotDeliveredTwice) {
    const auto signal = looped(12);
    OfdmDemod clean;
    const std::size_t frames = feed_blocks(clean, signal, 65536).size();
    for (const long repeated : {5104L, 8000L, 16384L, 65536L}) {
        // Into frame 6, past its null symbol: the samples repeated reach back over it.
        for (const std::size_t into : {std::size_t{1000}, std::size_t{4000}}) {
            SCOPED_TRACE(testing::Message() << repeated << " repeated " << into << " into the frame");
            OfdmDemod d;
            const auto x =
                test::slipped(signal, -repeated, {first_null() + 6 * FRAME_SAMPLES + T_NULL + into});
            EXPECT_EQ(feed_blocks(d, x, 65536).size(), frames);
            EXPECT_EQ(d.sync_events(), 1);
        }
    }
}

// Zeros handed over where no sample was lost, as a transfer of silence: they make a clearer dip
// than the null symbols, but the lock finds the frame after them where it now lies, and no frame
// is missed. Zeros early in a frame also lie a frame before the next null symbol, where samples
// lost would have put the next frame.
TEST(OfdmRecorded, ZerosInsertedWithinAFrameAreNoNullSymbol) {
    const auto signal = looped(12);
    OfdmDemod clean;
    const std::size_t frames = feed_blocks(clean, signal, 65536).size();
    for (const std::size_t zeros : {std::size_t{T_NULL}, std::size_t{8000}, std::size_t{16384}}) {
        for (const std::size_t into : {T_NULL + T_S + 500, T_NULL + 10 * T_S + 100, T_NULL + 60 * T_S}) {
            SCOPED_TRACE(testing::Message() << zeros << " zeros " << into << " into the frame");
            std::vector<cf32> x = signal;
            x.insert(x.begin() + static_cast<std::ptrdiff_t>(first_null() + 6 * FRAME_SAMPLES + into), zeros,
                     cf32{});
            OfdmDemod d;
            EXPECT_EQ(feed_blocks(d, x, 65536).size(), frames);
            EXPECT_EQ(d.missed(), 0);
            EXPECT_EQ(d.sync_events(), 1);
        }
    }
}

// No frame of an unbroken signal shows a step between its symbols: in noise down to C/N 5 dB, with
// the receiver's clock off, a carrier that drifts, or a moving receiver's fading paths. A slip of a
// sample between two symbols leaves the pairs across it below a quarter of what the others keep.
TEST(OfdmRules, AnUnbrokenSignalShowsNoStepBetweenSymbols) {
    struct Case {
        const char* name;
        test::ImpairmentConfig channel;
    };
    const double doppler = test::doppler_hz(75.0, 225.648e6);
    const auto two_paths = [&](double delay_us) {
        return std::vector<test::FadingPath>{{.max_doppler_hz = doppler},
                                             {.delay_us = delay_us, .max_doppler_hz = doppler}};
    };
    const Case cases[] = {
        {"Clean", {.signal_power = RECORDED_POWER}},
        {"Noise5dB", {.cn_db = 5.0, .signal_power = RECORDED_POWER}},
        {"Noise7dB", {.cn_db = 7.0, .signal_power = RECORDED_POWER}},
        {"ClockFast", {.cn_db = 5.0, .signal_power = RECORDED_POWER, .sample_rate_offset_ppm = 80.0}},
        {"CarrierDrifting", {.cn_db = 5.0, .signal_power = RECORDED_POWER, .freq_ramp_hz_per_s = 100.0}},
        {"TwoPaths10us", {.cn_db = 20.0, .signal_power = RECORDED_POWER, .fading = two_paths(10.0)}},
        {"TwoPaths50us", {.cn_db = 20.0, .signal_power = RECORDED_POWER, .fading = two_paths(50.0)}},
        {"TypicalUrban",
         {.cn_db = 20.0, .signal_power = RECORDED_POWER, .fading = test::cost207_typical_urban(doppler)}},
    };
    const auto signal = looped(14);
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            test::ImpairmentConfig channel = c.channel;
            channel.seed = seed;
            OfdmDemod d;
            const auto results = feed_blocks(d, test::Impairment(channel).process(signal), 65536);
            ASSERT_GE(results.size(), 10u);
            for (const FrameResult& r : results) {
                if (const std::optional<double> weakest = OfdmDemod::weakest_symbol_pair(r.carriers)) {
                    EXPECT_GE(*weakest, 0.25) << r.index;
                }
            }
        }
    }
    // One sample lost between two symbols of a clean frame.
    OfdmDemod d;
    const auto results = feed_blocks(
        d, test::slipped(signal, 1, {first_null() + 6 * FRAME_SAMPLES + T_NULL + 30 * T_S}), 65536);
    ASSERT_GT(results.size(), 6u);
    const auto stepped = std::find_if(results.begin(), results.end(), [](const FrameResult& r) {
        return OfdmDemod::weakest_symbol_pair(r.carriers).value_or(1.0) < 0.25;
    });
    ASSERT_NE(stepped, results.end());
    // The demodulator judges the pairs it summed as it read the symbols: the frame is not settled.
    EXPECT_FALSE(stepped->settled);
}

// Whatever path the processor takes, a pair's sums are the plain lane sums to the last bit: the
// product z of carrier j rounded in float, its terms z^4 / |z|^2 and |z|^2 added in float to lane
// j % 8, the lanes then summed in double. Noisy carriers of many sizes, with zero carriers (whose
// terms stay zero) and carriers near the largest and the smallest sizes whose fourth powers
// still fit a float.
TEST(OfdmRules, ASymbolPairsSumsAreThePlainLaneSumsBitForBit) {
    std::mt19937 gen(23);
    std::normal_distribution<float> value(0.0f, 1.0f);
    struct Case {
        const char* name;
        float size;
        std::size_t zero_every;
    };
    for (const Case& c : {Case{"unit", 1.0f, 0}, Case{"with zeros", 1.0f, 3}, Case{"large", 1e3f, 5},
                          Case{"small", 3e-5f, 7}}) {
        SCOPED_TRACE(c.name);
        std::vector<cf32> earlier(K), later(K);
        for (std::size_t j = 0; j < K; ++j) {
            const float size = c.size * (1.0f + static_cast<float>(j % 11) / 4.0f);
            earlier[j] = cf32(value(gen), value(gen)) * size;
            later[j] = c.zero_every && j % c.zero_every == 0 ? cf32{} : cf32(value(gen), value(gen)) * size;
        }
        std::array<float, 8> re{}, im{}, size{};
        for (std::size_t j = 0; j < K; ++j) {
            const cf32 e = earlier[j], l = later[j];
            const float zr = l.real() * e.real() + l.imag() * e.imag();
            const float zi = l.imag() * e.real() - l.real() * e.imag();
            const float p = zr * zr + zi * zi, sr = zr * zr - zi * zi, si = 2.0f * zr * zi;
            const float scale = 1.0f / (p + std::numeric_limits<float>::min());
            re[j % 8] += (sr * sr - si * si) * scale;
            im[j % 8] += 2.0f * sr * si * scale;
            size[j % 8] += p;
        }
        OfdmDemod::SymbolPair expected;
        for (std::size_t k = 0; k < 8; ++k) {
            expected.re += re[k];
            expected.im += im[k];
            expected.size += size[k];
        }
        const OfdmDemod::SymbolPair pair = OfdmDemod::symbol_pair(earlier.data(), later.data());
        ASSERT_TRUE(std::isfinite(pair.re) && std::isfinite(pair.im) && pair.size > 0.0);
        EXPECT_EQ(pair.re, expected.re);
        EXPECT_EQ(pair.im, expected.im);
        EXPECT_EQ(pair.size, expected.size);
    }
}

// Samples lost or repeated within a null symbol leave its start where the lock expects it, so no
// realignment places the frame, but its paths lie further off than the timing takes up in a frame.
// Until the timing has taken the slip up, the frames' guard intervals lie partly out of their
// windows, and what they read of the carrier is not the signal's: the carrier stays where the
// last frame in place left it.
TEST(OfdmRecorded, FramesLyingOffAfterASlipInANullSymbolTeachTheCarrierNothing) {
    constexpr std::size_t SLIP_FRAME = 6;
    constexpr std::size_t INTO_NULL = 1000;
    const auto signal = looped(16);
    int lying_off = 0;
    double worst_hz = 0.0;
    for (const double cn_db : {5.0, 9.0})
        for (const long slip : {-400L, -300L, 300L, 400L})
            for (std::uint64_t seed = 1; seed <= 2; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "C/N " << cn_db << " dB, slip " << slip << ", seed " << seed);
                test::Impairment noise({.cn_db = cn_db, .signal_power = RECORDED_POWER, .seed = seed});
                const auto x = test::slipped(noise.process(signal), slip,
                                             {first_null() + SLIP_FRAME * FRAME_SAMPLES + INTO_NULL});
                OfdmDemod d;
                const auto results = feed_blocks(d, x, 65536);
                ASSERT_EQ(d.sync_events(), 1);
                ASSERT_GT(results.size(), SLIP_FRAME + 2);
                double case_hz = 0.0;
                for (std::size_t i = SLIP_FRAME; i < results.size(); ++i)
                    if (std::abs(results[i].timing_adj) >= OfdmDemod::MAX_TIMING_STEP) {
                        ++lying_off;
                        case_hz =
                            std::max(case_hz, std::abs(results[i].freq_offset - results[i - 1].freq_offset));
                    }
                std::printf(
                    "C/N %.0f dB, slip %ld, seed %u: carrier moved %.3f Hz while the frames lay off\n", cn_db,
                    slip, static_cast<unsigned>(seed), case_hz);
                worst_hz = std::max(worst_hz, case_hz);
            }
    EXPECT_GE(lying_off, 16);
    EXPECT_LT(worst_hz, 0.1);
}

// Two paths of a moving receiver's channel: whenever the later one outgrows the first in a fade,
// the first path above a tenth of the strongest jumps by their distance, but no sample was lost
// or repeated and the lock stays where it is.
TEST(OfdmFading, ALatePathOutgrowingTheFirstIsNoSlip) {
    const auto signal = looped(48);
    const double doppler = test::doppler_hz(75.0, 225.648e6);
    for (const double delay_us : {10.0, 20.0, 30.0, 50.0}) {
        std::int64_t realigns = 0;
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            test::Impairment channel(
                {.cn_db = 20.0,
                 .signal_power = RECORDED_POWER,
                 .fading = {{.max_doppler_hz = doppler}, {.delay_us = delay_us, .max_doppler_hz = doppler}},
                 .seed = seed});
            OfdmDemod d;
            feed_blocks(d, channel.process(signal), 65536);
            realigns += d.realigns();
        }
        std::printf("two paths %.0f us apart: %lld realignments in two runs\n", delay_us,
                    static_cast<long long>(realigns));
        EXPECT_EQ(realigns, 0) << delay_us << " us";
    }
}

struct OffsetCase {
    const char* name;
    double freq_hz;
};

const OffsetCase OFFSET_CASES[] = {
    {"Plus3Point3Carriers", 3271.0},
    {"Minus2Point8Carriers", -2843.5},
    {"Plus23Carriers", 23300.0},
    {"Minus23Carriers", -23420.0},
    // Beyond 23 carriers the phase reference's alias 64 carriers away lies inside the search range.
    {"Plus40Carriers", 40300.0},
    {"Minus40Carriers", -40420.0},
    {"Plus40AndAHalfCarriers", 40490.0},
};

class OfdmOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OfdmOffsets, AcquiresAndTracksTheOffset) {
    test::Impairment channel({.signal_power = RECORDED_POWER, .freq_offset_hz = GetParam().freq_hz});
    const auto x = channel.process(recording());
    OfdmDemod d;
    const auto results = feed_blocks(d, x, 100000);
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(d.int_slips(), 0);
    for (const auto& f : results) {
        EXPECT_NEAR(f.freq_offset, GetParam().freq_hz, 5.0);
        EXPECT_LT(soft_spread(f), 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, OfdmOffsets, ::testing::ValuesIn(OFFSET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OfdmSearch, WaitsForAFullSearchWindow) {
    OfdmDemod d;
    const auto& x = recording();
    EXPECT_TRUE(d.feed(std::span(x).first(OfdmDemod::SEARCH_LEN - 1)).empty());
    EXPECT_FALSE(d.locked());
    EXPECT_EQ(d.buffered(), static_cast<std::size_t>(OfdmDemod::SEARCH_LEN - 1));
}

TEST(OfdmSearch, SilenceNeverLocks) {
    OfdmDemod d;
    const std::vector<cf32> zeros(100000);
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(d.feed(zeros).empty());
        if (static_cast<std::size_t>(i + 1) * zeros.size() >=
            static_cast<std::size_t>(OfdmDemod::SEARCH_LEN)) {
            EXPECT_GE(d.buffered(), static_cast<std::size_t>(FRAME + T_NULL));
            EXPECT_LT(d.buffered(), static_cast<std::size_t>(OfdmDemod::SEARCH_LEN));
        }
    }
    EXPECT_EQ(d.sync_events(), 0);
}

// Silence before the signal, as zeros or as an 8-bit source's constant mid-level, is a dip of power
// like a null symbol but holds no phase reference: the lock comes with the signal, once.
TEST(OfdmSearch, SilenceBeforeASignalIsNoLock) {
    const cf32 levels[] = {{0.0f, 0.0f}, {-0.5f / 127.5f, 0.5f / 127.5f}};
    for (const cf32 level : levels) {
        SCOPED_TRACE(level.real());
        std::vector<cf32> x(2 * static_cast<std::size_t>(FS), level);
        const auto signal = looped(10);
        x.insert(x.end(), signal.begin(), signal.end());
        OfdmDemod d;
        const auto results = feed_blocks(d, x, 65536);
        EXPECT_EQ(d.sync_events(), 1);
        EXPECT_EQ(d.missed(), 0);
        EXPECT_GE(results.size(), 8u);
    }
}

TEST(OfdmSearch, NoiseNeverLocks) {
    test::Impairment channel({.cn_db = 0.0, .signal_power = 1.0, .seed = 3});
    const auto x = channel.process(std::vector<cf32>(4 * FRAME_SAMPLES));
    OfdmDemod d;
    EXPECT_TRUE(d.feed(x).empty());
    EXPECT_EQ(d.sync_events(), 0);
}

TEST(OfdmLock, ForceResyncAndReset) {
    OfdmDemod d;
    d.force_resync();
    EXPECT_EQ(d.lost(), 0);
    const auto& x = recording();
    d.feed(std::span(x).first(3 * FRAME_SAMPLES));
    ASSERT_TRUE(d.locked());
    const std::size_t pos = d.pos(), held = d.buffered();
    d.force_resync();
    EXPECT_FALSE(d.locked());
    EXPECT_EQ(d.lost(), 1);
    EXPECT_EQ(d.pos(), pos);
    EXPECT_EQ(d.buffered(), held);
    d.force_resync();
    EXPECT_EQ(d.lost(), 1);
    d.reset();
    EXPECT_EQ(d.lost(), 0);
    EXPECT_EQ(d.sync_events(), 0);
    EXPECT_EQ(d.int_check(), 0);
    EXPECT_EQ(d.buffered(), 0u);
    EXPECT_EQ(d.freq(), 0.0);
}

TEST(OfdmLock, AnOverfullBufferDropsTheLockWithoutCountingALoss) {
    const auto x = looped(10);
    std::vector<cf32> block(x.begin(), x.end());
    block.insert(block.end(), x.begin(), x.begin() + FRAME_SAMPLES / 2);
    OfdmDemod d;
    const auto results = d.feed(block);
    EXPECT_EQ(d.lost(), 0);
    EXPECT_EQ(d.sync_events(), 2);
    EXPECT_TRUE(d.locked());
    EXPECT_GE(results.size(), 6u);
}

TEST(OfdmLock, FourBadFramesEndTheLock) {
    auto x = looped(10);
    // Silence from frame 4 on: every frame after it fails the impulse-response test.
    std::fill(x.begin() + 4 * FRAME_SAMPLES, x.end(), cf32{});
    OfdmDemod d;
    const auto results = d.feed(std::span(x).first(7 * FRAME_SAMPLES));
    EXPECT_EQ(results.size(), 3u);
    EXPECT_TRUE(d.locked());
    EXPECT_EQ(d.bad(), 2);
    d.feed(std::span(x).subspan(7 * FRAME_SAMPLES));
    EXPECT_FALSE(d.locked());
    EXPECT_EQ(d.bad(), 4);
    EXPECT_EQ(d.lost(), 1);
}

// A frame that only a realignment finds, and that is then refused, counts once towards the end of
// the lock: two such frames in a row leave the lock standing with two bad frames counted.
TEST(OfdmLock, AFrameFoundByARealignmentAndRefusedCountsOnce) {
    const auto signal = looped(12);
    constexpr std::size_t SPOILT[] = {5, 6};
    constexpr std::size_t NOISE_BEFORE = 5000;
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(RECORDED_POWER / 2)));
    const auto noise_samples = [&](std::size_t n) {
        std::vector<cf32> out(n);
        for (cf32& v : out) v = {noise(gen), noise(gen)};
        return out;
    };
    // Each spoilt frame comes NOISE_BEFORE samples late behind noise, and its phase reference is
    // noise too. No realignment moves to a dip that no phase reference follows, so the two are
    // refused where the lock expects them; the realignment finds the frame after them, NOISE_BEFORE
    // twice late, and not the spoilt one a frame before it, which no phase reference follows: two
    // frames missed, for the two spoilt.
    std::vector<cf32> x;
    std::size_t from = 0;
    for (const std::size_t frame : SPOILT) {
        const std::size_t at = first_null() + frame * FRAME_SAMPLES;
        x.insert(x.end(), signal.begin() + static_cast<std::ptrdiff_t>(from),
                 signal.begin() + static_cast<std::ptrdiff_t>(at));
        const auto late = noise_samples(NOISE_BEFORE);
        x.insert(x.end(), late.begin(), late.end());
        x.insert(x.end(), signal.begin() + static_cast<std::ptrdiff_t>(at),
                 signal.begin() + static_cast<std::ptrdiff_t>(at + T_NULL));
        const auto reference = noise_samples(T_S);
        x.insert(x.end(), reference.begin(), reference.end());
        from = at + T_NULL + T_S;
    }
    x.insert(x.end(), signal.begin() + static_cast<std::ptrdiff_t>(from), signal.end());
    OfdmDemod d;
    const auto results = feed_blocks(d, x, 65536);
    EXPECT_EQ(d.realigns(), 1);
    EXPECT_EQ(d.missed(), 2);
    EXPECT_EQ(d.lost(), 0);
    EXPECT_EQ(d.sync_events(), 1);
    EXPECT_TRUE(d.locked());
    EXPECT_GE(results.size(), 8u);
}

// --- decision rules -------------------------------------------------------------------------

std::vector<float> flat_cir(const std::vector<std::pair<int, float>>& paths, float floor = 1.0f) {
    std::vector<float> cir(T_U, floor);
    for (const auto& [lag, power] : paths) cir[static_cast<std::size_t>(floor_mod(lag, T_U))] = power;
    return cir;
}

TEST(OfdmRules, FrameTestThreshold) {
    EXPECT_TRUE(OfdmDemod::frame_good(flat_cir({{24, 40.0f}})));
    EXPECT_FALSE(OfdmDemod::frame_good(flat_cir({{24, 39.99f}})));
    EXPECT_FALSE(OfdmDemod::frame_good(std::vector<float>(T_U, 0.0f)));
}

struct TimingCase {
    const char* name;
    std::vector<std::pair<int, float>> paths;
    int adjustment;
};

const TimingCase TIMING_CASES[] = {
    {"OnTime", {{24, 100.0f}}, 0},
    {"OneLate", {{25, 100.0f}}, 0},
    {"OneEarly", {{23, 100.0f}}, 0},
    {"TwoLate", {{26, 100.0f}}, 2},
    {"ClippedEarly", {{-17, 100.0f}}, -40},
    {"ClippedLate", {{124, 100.0f}}, 40},
    {"PreEchoDecides", {{30, 100.0f}, {-10, 20.0f}}, -34},
    {"WeakPreEchoIgnored", {{30, 100.0f}, {-10, 9.0f}}, 6},
    {"OutsideGuardTakesPeak", {{700, 100.0f}}, 40},
    {"OutsideGuardBefore", {{-600, 100.0f}}, -40},
};

class OfdmTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(OfdmTiming, Adjustment) {
    EXPECT_EQ(OfdmDemod::timing_adjustment(flat_cir(GetParam().paths, 0.01f)), GetParam().adjustment);
}

INSTANTIATE_TEST_SUITE_P(Timing, OfdmTiming, ::testing::ValuesIn(TIMING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Half the residual up to 20 Hz, but a carrier found more than 40 Hz and up to 400 Hz off in two
// frames running, on the same side, is taken up whole.
TEST(OfdmRules, FrequencyStepIsHalfTheResidualUpTo20HzUnlessTheCarrierMoved) {
    struct Case {
        double residual, previous, step;
    };
    const Case cases[] = {
        {100.0, 0.0, 20.0},  {10.0, 0.0, 5.0},     {-30.0, -35.0, -15.0},   {-500.0, 0.0, -20.0},
        {0.0, 0.0, 0.0},     {100.0, 60.0, 100.0}, {-350.0, -41.0, -350.0}, {100.0, -60.0, 20.0},
        {100.0, 40.0, 20.0}, {40.0, 100.0, 20.0},  {450.0, 450.0, 20.0},    {-400.0, -300.0, -400.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OfdmDemod::tracking_step(c.residual, c.previous), c.step)
            << c.residual << " after " << c.previous;
}

// A late path that outgrew the first one in a fade leaves that one within the timing's reach: the
// frame came where the lock expected it. Noise and a far path alone do not.
TEST(OfdmRules, APathWithinTheTimingsReachIsClearOfTheNoise) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> paths;
        float floor;
        bool within_reach;
    };
    const Case cases[] = {
        {"FadedFirstPath", {{24, 30.0f}, {126, 1000.0f}}, 1.0f, true},
        {"FadedFirstPathEarly", {{-16, 30.0f}, {126, 1000.0f}}, 1.0f, true},
        {"OnlyTheFarPath", {{126, 1000.0f}}, 1.0f, false},
        {"BeyondTheReach", {{65, 30.0f}, {126, 1000.0f}}, 1.0f, false},
        {"InTheNoise", {{24, 19.0f}, {126, 1000.0f}}, 1.0f, false},
        {"UnderTheShare", {{24, 2.9f}, {126, 1000.0f}}, 0.1f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OfdmDemod::path_within_reach(flat_cir(c.paths, c.floor)), c.within_reach) << c.name;
}

TEST(OfdmRules, CarrierSlip) {
    EXPECT_EQ(OfdmDemod::carrier_slip(2.0, 1.0, 2.0), 1);
    EXPECT_EQ(OfdmDemod::carrier_slip(0.1, 1.0, 1.5), 0);
    EXPECT_EQ(OfdmDemod::carrier_slip(1.6, 1.0, 0.2), -1);
    EXPECT_EQ(OfdmDemod::carrier_slip(0.2, 1.0, 1.51), 1);
}

// --- metric and soft bits -------------------------------------------------------------------

TEST(OfdmMetric, PeaksAtTheShiftOfThePhaseReference) {
    const OfdmDemod d;
    std::vector<cf32> spectrum(PRS_FREQ.begin(), PRS_FREQ.end());
    // Every carrier pair except the one across the centre adds 1.
    EXPECT_NEAR(d.int_metric(spectrum, 0), K - 2, 1e-3);
    std::rotate(spectrum.rbegin(), spectrum.rbegin() + 3, spectrum.rend());  // 3 bins higher
    std::vector<double> m;
    for (int s = -OfdmDemod::MAX_INT_SHIFT; s <= OfdmDemod::MAX_INT_SHIFT; ++s)
        m.push_back(d.int_metric(spectrum, s));
    const std::size_t best = argmax_first(std::span<const double>(m));
    EXPECT_EQ(static_cast<int>(best) - OfdmDemod::MAX_INT_SHIFT, 3);
    std::sort(m.begin(), m.end());
    // The phase reference repeats its pattern partly every 16 carriers: the runner-up reaches
    // almost half the peak, still inside the ratio that acquisition requires.
    EXPECT_GE(m.back(), OfdmDemod::INT_RATIO * m[m.size() - 2]);
}

// Whatever path the processor takes, the metric is the plain sum to the last bit: each pair's term
// next * conj(previous) * conj(reference) rounded in float, the terms summed in carrier order in
// double. A noisy spectrum of many sizes, at shifts whose runs of bins wrap around its end.
TEST(OfdmMetric, EqualsThePlainSumBitForBit) {
    const OfdmDemod d;
    std::mt19937 gen(23);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<cf32> spectrum(T_U);
    for (std::size_t b = 0; b < T_U; ++b)
        spectrum[b] = cf32(value(gen), value(gen)) * (1.0f + static_cast<float>(b % 3));
    for (const int shift : {-OfdmDemod::MAX_INT_SHIFT, -2, -1, 0, 1, 2, 7, OfdmDemod::MAX_INT_SHIFT}) {
        double sum_re = 0.0, sum_im = 0.0;
        for (std::size_t i = 0; i + 1 < K; ++i) {
            if (CARRIERS[i + 1] - CARRIERS[i] != 1) continue;
            const cf32 previous = spectrum[static_cast<std::size_t>(floor_mod(CARRIERS[i] + shift, T_U))];
            const cf32 next = spectrum[static_cast<std::size_t>(floor_mod(CARRIERS[i + 1] + shift, T_U))];
            const cf32 ref = PRS_CARRIERS[i + 1] * std::conj(PRS_CARRIERS[i]);
            const float dr = next.real() * previous.real() + next.imag() * previous.imag();
            const float di = next.imag() * previous.real() - next.real() * previous.imag();
            sum_re += dr * ref.real() + di * ref.imag();
            sum_im += di * ref.real() - dr * ref.imag();
        }
        EXPECT_EQ(d.int_metric(spectrum, shift), std::sqrt(sum_re * sum_re + sum_im * sum_im))
            << "shift " << shift;
    }
}

// A demodulator fed the recording with its carrier `offset_hz` off.
OfdmDemod fed_at(double offset_hz) {
    test::Impairment channel({.signal_power = RECORDED_POWER, .freq_offset_hz = offset_hz});
    OfdmDemod d;
    d.feed(channel.process(recording()));
    return d;
}

// The oscillator against the exact phase e^(j (start + w n)) computed per sample in double: the
// recurrence must neither drift in phase nor grow or shrink in amplitude over a whole frame, and
// the turn is left out only where it lies below the samples' rounding (0 Hz, a phase within
// 2^-40 of a whole turn).
TEST(OfdmOscillator, FollowsTheExactPhaseOverAFrame) {
    const double offset_hz = 23420.0;
    OfdmDemod moving = fed_at(offset_hz);
    ASSERT_TRUE(moving.locked());
    ASSERT_NEAR(moving.freq(), offset_hz, 5.0);
    OfdmDemod still;
    ASSERT_EQ(still.freq(), 0.0);
    struct Case {
        const char* name;
        OfdmDemod* demod;
        double start;
    };
    const Case cases[] = {
        {"moving", &moving, 2.5},
        {"moving_from_a_whole_turn", &moving, 0.0},
        {"still_at_a_whole_turn", &still, 0.0},
        {"still_just_below_a_whole_turn", &still, 2.0 * std::numbers::pi - 1e-13},
        {"still_turned_ahead", &still, 1e-4},
        {"still_turned_back", &still, -1e-4},
    };
    const std::vector<cf32> ones(FRAME_SAMPLES + T_NULL + 5, cf32(1.0f, 0.0f));
    std::vector<cf32> mixed(ones.size());
    for (const Case& c : cases) {
        c.demod->nco(ones, c.start, mixed);
        const double w = -2.0 * std::numbers::pi * c.demod->freq() / FS;
        double worst = 0.0;
        for (std::size_t n = 0; n < ones.size(); ++n) {
            const std::complex<double> exact = std::polar(1.0, c.start + w * static_cast<double>(n));
            worst = std::max(worst, std::abs(std::complex<double>(mixed[n]) - exact));
        }
        EXPECT_LT(worst, 2e-5) << c.name;
    }
}

// Whatever path the processor takes, the mix is the plain recurrence to the last bit: every 1024
// samples eight phasors from the exact phase, each phasor the one eight samples earlier turned by
// the eight samples' step, each part one product and one sum rounded in float. At a carrier found
// far off and at a still one (a single phasor throughout), into another buffer and in place, at
// lengths around the vectors and the anchors.
TEST(OfdmOscillator, EqualsThePlainRecurrenceBitForBit) {
    const double offset_hz = -17300.0;
    OfdmDemod moving = fed_at(offset_hz);
    ASSERT_TRUE(moving.locked());
    ASSERT_NEAR(moving.freq(), offset_hz, 5.0);
    OfdmDemod still;
    ASSERT_EQ(still.freq(), 0.0);
    std::mt19937 gen(11);
    std::normal_distribution<float> value(0.0f, 0.4f);
    std::vector<cf32> x(3 * T_U + 7);
    for (cf32& s : x) s = {value(gen), value(gen)};
    const auto to_float = [](std::complex<double> z) {
        return cf32(static_cast<float>(z.real()), static_cast<float>(z.imag()));
    };
    for (OfdmDemod* demod : {&moving, &still}) {
        const double w = -2.0 * std::numbers::pi * demod->freq() / FS;
        const cf32 step = to_float(std::polar(1.0, w * 8));
        for (const double start : {0.056, -2.9, 1e-4}) {
            for (const std::size_t n : {std::size_t{1}, std::size_t{4}, std::size_t{7}, std::size_t{8},
                                        std::size_t{9}, std::size_t{1024}, std::size_t{1031}, x.size()}) {
                std::vector<cf32> expected(n);
                for (std::size_t from = 0; from < n; from += 1024) {
                    std::vector<cf32> phasor(std::min<std::size_t>(1024, n - from));
                    const std::complex<double> anchor =
                        std::polar(1.0, start + w * static_cast<double>(from));
                    for (std::size_t i = 0; i < phasor.size(); ++i) {
                        if (i < 8) {
                            phasor[i] = to_float(anchor * std::polar(1.0, w * static_cast<double>(i)));
                            continue;
                        }
                        const cf32 p = phasor[i - 8];
                        phasor[i] = {p.real() * step.real() - p.imag() * step.imag(),
                                     p.real() * step.imag() + p.imag() * step.real()};
                    }
                    for (std::size_t i = 0; i < phasor.size(); ++i) {
                        const cf32 s = x[from + i], p = phasor[i];
                        expected[from + i] = {s.real() * p.real() - s.imag() * p.imag(),
                                              s.real() * p.imag() + s.imag() * p.real()};
                    }
                }
                const std::span<const cf32> in = std::span(x).first(n);
                std::vector<cf32> out(n), in_place(in.begin(), in.end());
                demod->nco(in, start, out);
                demod->nco(in_place, start, in_place);
                const char* name = demod == &moving ? "moving" : "still";
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(out[i], expected[i])
                        << name << ", start " << start << ", " << n << " samples, at " << i;
                    ASSERT_EQ(in_place[i], expected[i])
                        << name << " in place, start " << start << ", " << n << " samples, at " << i;
                }
            }
        }
    }
}

// Bits placed on the carriers the way a transmitter does (QPSK symbol n on carrier FI_POS[n],
// differentially on the previous symbol) come back as soft bits of the right sign and size.
TEST(OfdmSoft, UndoesDifferentialModulationAndFrequencyInterleaving) {
    std::mt19937 gen(5);
    std::bernoulli_distribution coin;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(OfdmDemod::SOFT_ROWS) * BITS_PER_SYMBOL);
    for (auto& b : bits) b = coin(gen);
    std::vector<cf32> carriers(static_cast<std::size_t>(L_SYMBOLS) * K);
    std::copy(PRS_CARRIERS.begin(), PRS_CARRIERS.end(), carriers.begin());
    const float a = static_cast<float>(std::numbers::sqrt2 / 2);
    for (int l = 1; l < L_SYMBOLS; ++l) {
        const std::uint8_t* row_bits = bits.data() + static_cast<std::size_t>(l - 1) * BITS_PER_SYMBOL;
        for (int n = 0; n < K; ++n) {
            const cf32 z(a * (1 - 2 * row_bits[n]), a * (1 - 2 * row_bits[n + K]));
            const std::size_t at = static_cast<std::size_t>(FI_POS[static_cast<std::size_t>(n)]);
            carriers[static_cast<std::size_t>(l) * K + at] =
                carriers[static_cast<std::size_t>(l - 1) * K + at] * z;
        }
    }
    std::vector<float> soft(bits.size());
    OfdmDemod::soft_bits(carriers, soft);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        ASSERT_EQ(soft[i] < 0, bits[i] == 1) << i;
        ASSERT_NEAR(std::abs(soft[i]), a, 1e-4) << i;
    }
}

// Whatever path the processor takes, each soft bit is the plain one to the last bit: the product
// of the two carriers rounded in float, its row scaled by the mean magnitude summed in eight
// double lanes in carrier order, read out in the interleaver's order. Noisy carriers of any size,
// so that every other order of the sums rounds differently.
TEST(OfdmSoft, EqualsThePlainProductsAndScaleBitForBit) {
    std::mt19937 gen(9);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<cf32> carriers(static_cast<std::size_t>(L_SYMBOLS) * K);
    for (std::size_t i = 0; i < carriers.size(); ++i)
        carriers[i] = cf32(value(gen), value(gen)) * (1.0f + static_cast<float>(i % 7));
    std::vector<float> soft(static_cast<std::size_t>(OfdmDemod::SOFT_ROWS) * BITS_PER_SYMBOL);
    OfdmDemod::soft_bits(carriers, soft);
    for (int row = 0; row < OfdmDemod::SOFT_ROWS; ++row) {
        const cf32* e = carriers.data() + static_cast<std::size_t>(row) * K;
        const cf32* l = e + K;
        std::vector<float> re(K), im(K);
        std::array<double, 8> lane{};
        for (std::size_t j = 0; j < K; ++j) {
            re[j] = l[j].real() * e[j].real() + l[j].imag() * e[j].imag();
            im[j] = l[j].imag() * e[j].real() - l[j].real() * e[j].imag();
            const float magnitude = std::sqrt(re[j] * re[j] + im[j] * im[j]);
            lane[j % 8] += magnitude;
        }
        double sum = 0.0;
        for (const double m : lane) sum += m;
        const float scale = 1.0f / static_cast<float>(sum / K + 1e-12);
        const float* out = soft.data() + static_cast<std::size_t>(row) * BITS_PER_SYMBOL;
        for (std::size_t n = 0; n < K; ++n) {
            const auto at = static_cast<std::size_t>(FI_POS[n]);
            ASSERT_EQ(out[n], re[at] * scale) << "row " << row << ", real part " << n;
            ASSERT_EQ(out[n + K], im[at] * scale) << "row " << row << ", imaginary part " << n;
        }
    }
}

// Whatever path the processor takes, the correlation is the plain lane sums to the last bit: the
// product of sample j rounded in float and added in float to lane j % 8, the lanes then summed in
// double. Noisy samples of many sizes, so that any other order of the sums rounds differently, at
// lengths around the lanes and the guard interval's.
TEST(OfdmCorrelation, EqualsThePlainLaneSumsBitForBit) {
    std::mt19937 gen(17);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<cf32> x(2 * 1024);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = cf32(value(gen), value(gen)) * (1.0f + static_cast<float>(i % 5));
    for (const std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 456, 1001}) {
        const std::span<const cf32> early = std::span(x).first(n), late = std::span(x).subspan(1024, n);
        std::array<float, 8> re{}, im{};
        for (std::size_t j = 0; j < n; ++j) {
            const cf32 a = early[j], b = late[j];
            re[j % 8] += b.real() * a.real() + b.imag() * a.imag();
            im[j % 8] += b.real() * a.imag() - b.imag() * a.real();
        }
        double sum_re = 0.0, sum_im = 0.0;
        for (std::size_t k = 0; k < 8; ++k) {
            sum_re += re[k];
            sum_im += im[k];
        }
        const std::complex<double> c = OfdmDemod::correlation(early, late);
        EXPECT_EQ(c.real(), sum_re) << n << " samples";
        EXPECT_EQ(c.imag(), sum_im) << n << " samples";
    }
    EXPECT_THROW(OfdmDemod::correlation(std::span(x).first(3), std::span(x).first(4)), std::invalid_argument);
}

}  // namespace
}  // namespace ombrix::dsp
