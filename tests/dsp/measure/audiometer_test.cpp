#include "ombrix/dsp/measure/audiometer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "dsp/measure/audio_reference.h"
#include "ombrix/base/decibel.h"
#include "ombrix/base/firdesign.h"
#include "ombrix/base/numeric.h"

namespace ombrix::dsp {
namespace {

using test::AUDIO_RATE;
using test::stereo_tone;

constexpr std::size_t BLOCK = AudioMeter::BLOCK;

// Feeds interleaved stereo one 100 ms block at a time, with the record after each block.
void feed(AudioMeter& meter, std::span<const float> pcm,
          const std::function<void(std::size_t, const AudioMeterRecord&)>& after_block = {}) {
    for (std::size_t b = 0; (b + 1) * 2 * BLOCK <= pcm.size(); ++b) {
        meter.add(pcm.subspan(b * 2 * BLOCK, 2 * BLOCK));
        if (after_block) after_block(b + 1, meter.snapshot());
    }
}

std::vector<float> interleave(const std::vector<double>& l, const std::vector<double>& r) {
    std::vector<float> pcm(2 * l.size());
    for (std::size_t i = 0; i < l.size(); ++i) {
        pcm[2 * i] = static_cast<float>(l[i]);
        pcm[2 * i + 1] = static_cast<float>(r[i]);
    }
    return pcm;
}

std::vector<double> wave(std::size_t n, const std::function<double(std::size_t)>& f) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = f(i);
    return x;
}

double cycle(double hz, std::size_t i) {
    return 2.0 * std::numbers::pi * hz * static_cast<double>(i) / AUDIO_RATE;
}

// Highest |x| of the whole signal 4x oversampled, written as the plain zero-stuffing
// convolution: nothing outside the signal, no blocks.
double reference_true_peak_db(const std::vector<double>& x) {
    std::vector<double> h = kaiser_lowpass(81, 0.25, 5.0);
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& t : h) t *= 4.0 / sum;
    const auto n = static_cast<long>(x.size());
    double peak = 0.0;
    for (long j = 0; j < 4 * n; ++j) {
        double acc = 0.0;
        for (long k = 0; k < 81; ++k) {
            const long u = j + 40 - k;
            if (u % 4 == 0 && u >= 0 && u / 4 < n)
                acc += h[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(u / 4)];
        }
        peak = std::max(peak, std::abs(acc));
    }
    return 20.0 * std::log10(peak);
}

TEST(AudioMeter, ResetRecord) {
    AudioMeter meter;
    feed(meter, stereo_tone(1000, {{1.0, -10}}));
    meter.reset();
    const AudioMeterRecord r = meter.snapshot();
    EXPECT_EQ(r.peak, (std::array<double, 2>{-120.0, -120.0}));
    EXPECT_EQ(r.tp, (std::array<double, 2>{-120.0, -120.0}));
    EXPECT_EQ(r.rms, (std::array<double, 2>{-120.0, -120.0}));
    EXPECT_EQ(r.max_tp, -120.0);
    EXPECT_EQ(r.silence_s, 0.0);
    EXPECT_FALSE(r.corr || r.lufs_m || r.lufs_s || r.lufs_i || r.lra || r.max_m);
}

TEST(AudioMeter, MeasuresCompleteBlocksOnly) {
    const auto pcm = stereo_tone(440, {{0.1, -6}, {0.1, -12}});
    AudioMeter meter;
    meter.add(std::span(pcm).first(2 * (BLOCK - 1)));
    EXPECT_EQ(meter.snapshot(), AudioMeter().snapshot());
    meter.add(std::span(pcm).subspan(2 * (BLOCK - 1), 2));
    EXPECT_NEAR(meter.snapshot().peak[0], -6.0, 0.01);

    // However the samples are split into calls, the same blocks are measured in the same order.
    AudioMeter whole, blockwise, ragged;
    whole.add(pcm);
    feed(blockwise, pcm);
    for (std::size_t at = 0, step = 1; at < pcm.size(); at += 2 * step, step = step * 7 % 5003 + 1)
        ragged.add(std::span(pcm).subspan(at, std::min(2 * step, pcm.size() - at)));
    EXPECT_EQ(whole.snapshot(), blockwise.snapshot());
    EXPECT_EQ(whole.snapshot(), ragged.snapshot());
    EXPECT_NE(whole.snapshot(), meter.snapshot());

    meter.add({});
    EXPECT_NEAR(meter.snapshot().peak[0], -6.0, 0.01);
    EXPECT_THROW(meter.add(std::span(pcm).first(3)), std::invalid_argument);
}

// Left channel levels of a block, right silent; `block` counts from 1 after a reset.
struct LevelCase {
    std::string name;
    std::function<double(std::size_t)> left;  // sample at index i since the reset
    std::size_t block;
    double peak, rms, tp, tp_tol;
};

class BlockLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(BlockLevels, PeakRmsAndTruePeak) {
    const LevelCase& c = GetParam();
    AudioMeter meter;
    const std::size_t n = BLOCK * c.block;
    feed(meter, interleave(wave(n, c.left), std::vector<double>(n, 0.0)));
    const AudioMeterRecord r = meter.snapshot();
    EXPECT_NEAR(r.peak[0], c.peak, 0.005);
    EXPECT_NEAR(r.rms[0], c.rms, 0.005);
    EXPECT_NEAR(r.tp[0], c.tp, c.tp_tol);
    EXPECT_GE(r.tp[0], r.peak[0]);
    EXPECT_EQ(r.peak[1], -240.0);
    EXPECT_FALSE(r.corr.has_value());
}

const auto sine_1k = [](std::size_t i) { return std::sin(cycle(1000, i)); };
const auto sine_12k_45 = [](std::size_t i) { return std::sin(cycle(12000, i) + std::numbers::pi / 4); };
const auto dc_then_silence = [](std::size_t i) { return i < 2 * BLOCK ? 1.0 : 0.0; };

INSTANTIATE_TEST_SUITE_P(
    Signals, BlockLevels,
    ::testing::Values(LevelCase{"FullScale1kHz", sine_1k, 1, 0.0, -3.0103, 0.006, 0.001},
                      LevelCase{"FullScale1kHzLater", sine_1k, 5, 0.0, -3.0103, 0.006, 0.001},
                      // Sampled 45 degrees off the crests: the samples read -3 dB, the waveform reaches 0 dB.
                      // The first block holds the step from silence at the start, later ones do not.
                      LevelCase{"Sine12kHzStart", sine_12k_45, 1, -3.0103, -3.0103, 0.1, 0.05},
                      LevelCase{"Sine12kHzLater", sine_12k_45, 2, -3.0103, -3.0103, 0.015, 0.005},
                      // The step from silence to a constant full-scale signal overshoots; the constant
                      // across the next block boundary does not.
                      LevelCase{"ConstantStep", dc_then_silence, 1, 0.0, 0.0, 1.087, 0.005},
                      LevelCase{"ConstantLater", dc_then_silence, 2, 0.0, 0.0, 0.0055, 0.0005}),
    [](const auto& info) { return info.param.name; });

TEST(AudioMeter, StepBackToSilenceIsReportedOnce) {
    AudioMeter meter;
    feed(meter, interleave(wave(4 * BLOCK, dc_then_silence), std::vector<double>(4 * BLOCK, 0.0)),
         [](std::size_t n, const AudioMeterRecord& r) {
             if (n == 3) {
                 EXPECT_NEAR(r.tp[0], 1.087, 0.005);
             }
             if (n == 4) {
                 EXPECT_EQ(r.tp[0], -240.0);
             }
         });
}

// The mended fault: the interpolation continues across block boundaries, so a continuous
// signal's true peak does not depend on where the blocks are cut.
TEST(AudioMeter, TruePeakDoesNotDependOnBlockCuts) {
    // Programme-like material with a smooth start, so the start itself is no step.
    test::Noise noise(11);
    const std::size_t len = 3 * BLOCK + 1717;
    std::vector<double> x(len);
    double lp = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
        lp += 0.3 * (noise.uniform() - lp);
        const double fade = std::min(1.0, static_cast<double>(i) / 480.0);
        const double v = 0.45 * std::sin(cycle(1000, i)) + 0.3 * std::cos(cycle(3300, i)) + 0.3 * lp;
        x[i] = static_cast<float>(fade * v);
    }
    const double want = reference_true_peak_db(x);
    // Cuts right before and right after the largest sample would show any edge effect there.
    std::size_t largest = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (std::abs(x[i]) > std::abs(x[largest])) largest = i;
    const auto cut_before = [](std::size_t i) { return (BLOCK - i % BLOCK) % BLOCK; };
    for (const std::size_t offset :
         {std::size_t{0}, std::size_t{2400}, cut_before(largest), cut_before(largest + 1)}) {
        std::vector<double> shifted(offset, 0.0);
        shifted.insert(shifted.end(), x.begin(), x.end());
        shifted.resize((shifted.size() / BLOCK + 2) * BLOCK, 0.0);  // flush the last instants
        AudioMeter meter;
        feed(meter, interleave(shifted, shifted));
        EXPECT_NEAR(meter.snapshot().max_tp, want, 1e-9) << "offset " << offset;
    }
}

// Each block's true peak written out plainly, one in-between value at a time, every sum over its
// taps in the meter's order: the meter's vector code must give the very same bits.
std::vector<double> plain_block_true_peaks_db(const std::vector<double>& x) {
    std::vector<double> h = kaiser_lowpass(81, 0.25, 5.0);
    const double gain = 4.0 / std::accumulate(h.begin(), h.end(), 0.0);
    for (double& t : h) t *= gain;
    const auto sample = [&](long i) { return i < 0 ? 0.0 : x[static_cast<std::size_t>(i)]; };
    std::vector<double> peaks;
    for (std::size_t b = 0; (b + 1) * BLOCK <= x.size(); ++b) {
        double between = 0.0, sample_peak = 0.0;
        for (std::size_t n = 0; n < BLOCK; ++n) {
            // The values after input i - 10 of this block, which the block's last input completes.
            const long first = static_cast<long>(b * BLOCK + n) - 19;
            for (long phase = 1; phase < 4; ++phase) {
                double acc = 0.0;
                for (long j = 0; j < 20; ++j)
                    acc += h[static_cast<std::size_t>(phase + 76 - 4 * j)] * sample(first + j);
                between = std::max(between, std::abs(acc));
            }
            sample_peak = std::max(sample_peak, std::abs(x[b * BLOCK + n]));
        }
        peaks.push_back(amplitude_db(std::max(between, h[40] * sample_peak)));
    }
    return peaks;
}

TEST(AudioMeter, TruePeakEqualsThePlainSumsBitForBit) {
    // Noise whose level steps over many octaves from block to block, each channel its own, so that
    // the in-between values and the sample peaks both win blocks.
    const auto programme = [](std::uint64_t seed) {
        test::Noise noise(seed);
        std::vector<double> x(12 * BLOCK);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double level = std::ldexp(1.0, -static_cast<int>((i / BLOCK * 7 + seed) % 23));
            x[i] = static_cast<float>(level * noise.uniform());
        }
        return x;
    };
    const std::vector<double> left = programme(3), right = programme(4);
    const std::vector<double> want_left = plain_block_true_peaks_db(left),
                              want_right = plain_block_true_peaks_db(right);
    AudioMeter meter;
    feed(meter, interleave(left, right), [&](std::size_t b, const AudioMeterRecord& r) {
        EXPECT_EQ(r.tp[0], want_left[b - 1]) << "block " << b;
        EXPECT_EQ(r.tp[1], want_right[b - 1]) << "block " << b;
    });
}

// A stretch of twenty samples with the signs of one phase's taps sums to that phase's whole sum of
// |taps| times their size, the most any input that small can give. Sized to land just above or
// just below the block's value at its loudest sample, the sums must be taken whenever they could
// win, at the block's first instants (reading the block before), in its middle and at its end.
TEST(AudioMeter, TruePeakOfRunsThatOnlyJustCouldWin) {
    std::vector<double> h = kaiser_lowpass(81, 0.25, 5.0);
    const double gain = 4.0 / std::accumulate(h.begin(), h.end(), 0.0);
    for (double& t : h) t *= gain;
    const auto tap = [&](long phase, long j) { return h[static_cast<std::size_t>(phase + 76 - 4 * j)]; };
    constexpr double loudest = 0.5;
    struct Case {
        long phase;
        std::size_t instant;  // of the second block, whose in-between value the stretch makes
        double margin;        // of the stretch's sum over the block's value at its loudest sample
    };
    for (const Case c : {Case{1, 2400, 1e-3}, Case{2, 2400, 1e-3}, Case{3, 2400, 1e-3}, Case{2, 2400, -1e-3},
                         Case{2, 0, 1e-3}, Case{1, 7, 1e-3}, Case{2, BLOCK - 1, 1e-3},
                         Case{3, BLOCK - 9, 1e-3}, Case{2, BLOCK - 1, -1e-3}}) {
        SCOPED_TRACE(::testing::Message()
                     << "phase " << c.phase << " instant " << c.instant << " margin " << c.margin);
        double sum = 0.0;
        for (long j = 0; j < 20; ++j) sum += std::abs(tap(c.phase, j));
        const double size = static_cast<float>(h[40] * loudest / sum * (1.0 + c.margin));
        std::vector<double> x(3 * BLOCK, 0.0);
        x[BLOCK + 1200] = x[2 * BLOCK + 1200] = loudest;
        const std::size_t first = BLOCK + c.instant - 19;
        for (long j = 0; j < 20; ++j)
            x[first + static_cast<std::size_t>(j)] = std::copysign(size, tap(c.phase, j));
        const std::vector<double> want = plain_block_true_peaks_db(x);
        // The case is what it says: the stretch's value wins the block by the margin, or loses.
        EXPECT_EQ(want[1] > amplitude_db(h[40] * loudest), c.margin > 0.0);
        AudioMeter meter;
        feed(meter, interleave(x, x), [&](std::size_t b, const AudioMeterRecord& r) {
            EXPECT_EQ(r.tp[0], want[b - 1]) << "block " << b;
            EXPECT_EQ(r.tp[1], want[b - 1]) << "block " << b;
        });
    }
}

// Programme limited to -1 dBTP whose block edges all fall on waveform crests: treating the
// outside of each block as zero read about 0 dBTP here.
TEST(AudioMeter, LimitedProgrammeStaysUnderItsTruePeakLimit) {
    const double amplitude = std::pow(10.0, -1.01 / 20.0);
    const auto x = wave(20 * BLOCK, [&](std::size_t i) {
        return amplitude * std::min(1.0, static_cast<double>(i) / 2400.0) * std::cos(cycle(1000, i));
    });
    AudioMeter meter;
    feed(meter, interleave(x, x), [](std::size_t n, const AudioMeterRecord& r) {
        EXPECT_LT(r.tp[0], -1.0) << "block " << n;
        EXPECT_LT(r.tp[1], -1.0) << "block " << n;
    });
    EXPECT_NEAR(meter.snapshot().max_tp, -1.01 + 0.0055, 0.001);
}

TEST(AudioMeter, DigitalSilence) {
    AudioMeter meter;
    feed(meter, std::vector<float>(2 * BLOCK, 0.0f));
    AudioMeterRecord r = meter.snapshot();
    EXPECT_EQ(r.peak, (std::array<double, 2>{-240.0, -240.0}));
    EXPECT_EQ(r.tp, (std::array<double, 2>{-240.0, -240.0}));
    EXPECT_EQ(r.rms, (std::array<double, 2>{-240.0, -240.0}));
    EXPECT_EQ(r.max_tp, -120.0);
    EXPECT_FALSE(r.corr.has_value());
    EXPECT_DOUBLE_EQ(r.silence_s, 0.1);
    feed(meter, std::vector<float>(2 * BLOCK * 29, 0.0f));
    r = meter.snapshot();
    EXPECT_NEAR(r.silence_s, 3.0, 1e-9);
    EXPECT_EQ(r.lufs_m, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.lufs_s, -std::numeric_limits<double>::infinity());
    EXPECT_FALSE(r.lufs_i || r.max_m || r.lra);
}

TEST(AudioMeter, Correlation) {
    struct Case {
        const char* name;
        double right_gain;
        std::optional<double> corr;
    };
    for (const Case c :
         {Case{"identical", 1.0, 1.0}, {"inverted", -1.0, -1.0}, {"right silent", 0.0, std::nullopt}}) {
        const auto l = wave(BLOCK, [](std::size_t i) { return 0.5 * std::sin(cycle(777, i)); });
        auto r = l;
        for (double& v : r) v *= c.right_gain;
        AudioMeter meter;
        feed(meter, interleave(l, r));
        const auto got = meter.snapshot().corr;
        ASSERT_EQ(got.has_value(), c.corr.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.corr, 1e-12) << c.name;
        }
    }
}

// Silence means the louder channel below -60 dBFS RMS; a level on the threshold is not silent.
TEST(AudioMeter, SilenceThreshold) {
    const auto block_at = [](float v) {
        std::vector<float> pcm(2 * BLOCK, 0.0f);
        for (std::size_t i = 0; i < BLOCK; ++i) pcm[2 * i + 1] = v;
        return pcm;
    };
    // The smallest constant that reads -60 dBFS RMS or more.
    AudioMeter probe;
    const auto rms_db = [&](float v) {
        probe.reset();
        probe.add(block_at(v));
        return probe.snapshot().rms[1];
    };
    float at = 0.001f;
    while (rms_db(std::nextafter(at, 0.0f)) >= -60.0) at = std::nextafter(at, 0.0f);
    while (rms_db(at) < -60.0) at = std::nextafter(at, 1.0f);
    AudioMeter meter;
    feed(meter, block_at(std::nextafter(at, 0.0f)));
    feed(meter, block_at(std::nextafter(at, 0.0f)));
    EXPECT_NEAR(meter.snapshot().silence_s, 0.2, 1e-12);
    feed(meter, block_at(at));
    EXPECT_NEAR(meter.snapshot().rms[1], -60.0, 1e-5);
    EXPECT_EQ(meter.snapshot().silence_s, 0.0);
}

TEST(AudioMeter, HighestMomentaryLoudness) {
    AudioMeter meter;
    feed(meter, stereo_tone(1000, {{1.0, -20}, {1.0, -30}}));
    const double loud = *meter.snapshot().max_m;
    EXPECT_NEAR(loud, -20.0 + 0.656 - 0.691 + 3.01 - 3.01, 0.01);
    feed(meter, std::vector<float>(2 * BLOCK * 10, 0.0f));
    EXPECT_EQ(*meter.snapshot().max_m, loud);
}

TEST(AudioMeter, LoudnessRangeAvailabilityAndGate) {
    AudioMeter steady;
    feed(steady, stereo_tone(1000, {{6.0, -20}}), [](std::size_t n, const AudioMeterRecord& r) {
        EXPECT_EQ(r.lra.has_value(), n >= 59) << n;
        if (r.lra) {
            EXPECT_NEAR(*r.lra, 0.0, 1e-9);
        }
    });
    // Short-term values at or below -70 LUFS never count.
    AudioMeter quiet;
    feed(quiet, stereo_tone(1000, {{7.0, -75}}));
    EXPECT_FALSE(quiet.lra().has_value());
}

// The tally lists every bin that a gating block or a short-term value fell in, with its count,
// whichever bins the programme reached first: a level stepping up and down, to the top bin (far
// past full scale) and near the floor, then anew after a reset. The bins are those of the
// momentary and short-term values after each block, which are the gating blocks' and the range's.
TEST(AudioMeter, TheTallyListsEveryCountedBin) {
    struct Programme {
        const char* name;
        std::vector<float> pcm;
    };
    const std::vector<Programme> programmes = {
        {"up, down, top and floor",
         stereo_tone(1000, {{4.0, -20}, {4.0, -6}, {4.0, -40}, {4.0, 45}, {5.0, -69}, {4.0, -30}})},
        {"after a reset, floor first, then top", stereo_tone(500, {{5.0, -69}, {4.0, 45}, {3.0, -50}})},
    };
    AudioMeter meter;
    for (const Programme& programme : programmes) {
        SCOPED_TRACE(programme.name);
        meter.reset();
        std::map<std::uint32_t, std::uint64_t> gates, short_terms;
        feed(meter, programme.pcm, [&](std::size_t, const AudioMeterRecord& r) {
            if (r.lufs_m && *r.lufs_m > -70.0) ++gates[static_cast<std::uint32_t>(loudness_bin(*r.lufs_m))];
            if (r.lufs_s && *r.lufs_s > -70.0)
                ++short_terms[static_cast<std::uint32_t>(loudness_bin(*r.lufs_s))];
        });
        ASSERT_TRUE(gates.contains(HISTOGRAM_BINS - 1) && gates.begin()->first < 200);
        const LoudnessTally tally = meter.tally();
        std::map<std::uint32_t, std::uint64_t> listed_gates, listed_short_terms;
        for (const auto& g : tally.gates) listed_gates[g.bin] = g.count;
        for (const auto& s : tally.short_terms) listed_short_terms[s.bin] = s.count;
        EXPECT_EQ(listed_gates, gates);
        EXPECT_EQ(listed_short_terms, short_terms);
    }
}

TEST(AudioMeter, CopyMidStreamContinuesIdentically) {
    const auto pcm = stereo_tone(3000, {{0.5, -3}}, 1.0);
    AudioMeter a;
    a.add(std::span(pcm).first(2 * 7000));
    AudioMeter b = a;
    a.add(std::span(pcm).subspan(2 * 7000));
    b.add(std::span(pcm).subspan(2 * 7000));
    EXPECT_EQ(a.snapshot(), b.snapshot());
}

// The loudness range over the sorted short-term values, as the measure defines it: the reference
// for the meter's binned form.
double listed_range(const std::vector<double>& st) {
    double energy = 0.0;
    for (const double v : st) energy += std::pow(10.0, v / 10.0);
    const double gate = 10.0 * std::log10(energy / static_cast<double>(st.size())) - 20.0;
    std::vector<double> kept;
    std::copy_if(st.begin(), st.end(), std::back_inserter(kept), [&](double v) { return v > gate; });
    return percentile<double>(kept, 95.0) - percentile<double>(kept, 10.0);
}

// A quarter of an hour of programme whose level wanders in steps of a few seconds, with pauses of
// near silence and quiet passages the relative gates cut: integrated loudness and range from the
// bins stay within 0.05 LU of the same figures over every value.
TEST(AudioMeter, LongProgrammeMatchesTheListForm) {
    constexpr std::size_t blocks = 15 * 60 * 10;
    test::Noise noise(11), steps(12);
    AudioMeter meter;
    LoudnessMeter listed(AUDIO_RATE);
    test::Ebur128 ref(EBUR128_MODE_I);
    std::vector<double> short_terms;
    std::vector<float> pcm(2 * BLOCK);
    std::vector<double> l(BLOCK), r(BLOCK);
    double level_db = -20.0, lp = 0.0;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b % 37 == 0) {
            const double u = steps.uniform();
            level_db = u > 0.9 ? -85.0 : u < -0.8 ? -45.0 + 5.0 * u : -22.0 + 12.0 * u;
        }
        const double gain = std::pow(10.0, level_db / 20.0);
        for (std::size_t n = 0; n < BLOCK; ++n) {
            lp += 0.3 * (noise.uniform() - lp);
            l[n] = 2.0 * gain * lp;
            r[n] = gain * noise.uniform();
            pcm[2 * n] = static_cast<float>(l[n]);
            pcm[2 * n + 1] = static_cast<float>(r[n]);
            l[n] = pcm[2 * n], r[n] = pcm[2 * n + 1];
        }
        meter.add(pcm);
        ref.add(pcm);
        listed.add(l, r);
        if (const auto st = listed.short_term(); st && *st > -70.0) short_terms.push_back(*st);
    }
    const auto record = meter.snapshot();
    EXPECT_NEAR(*record.lufs_i, ref.integrated(), 0.05);
    EXPECT_NEAR(*record.lra, listed_range(short_terms), 0.05);
    EXPECT_GT(*record.lra, 5.0);  // the programme really spreads
}

// EBU Tech 3342 loudness-range cases built from stereo 1 kHz tone steps, checked against the
// published values and against libebur128.
struct RangeCase {
    std::string name;
    std::vector<test::ToneSegment> segments;
    double lra;
};

class Tech3342 : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Tech3342, LoudnessRange) {
    const RangeCase& c = GetParam();
    std::vector<float> pcm;
    for (const auto& seg : c.segments) {
        const auto part = stereo_tone(1000, {seg});
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    AudioMeter meter;
    meter.add(pcm);
    test::Ebur128 ref(EBUR128_MODE_LRA);
    ref.add(pcm);
    const double lra = *meter.snapshot().lra;
    EXPECT_NEAR(lra, c.lra, 1.0);
    EXPECT_NEAR(lra, ref.range(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(ToneSteps, Tech3342,
                         ::testing::Values(RangeCase{"Minus20_30", {{20, -20}, {20, -30}}, 10.0},
                                           RangeCase{"Minus20_15", {{20, -20}, {20, -15}}, 5.0},
                                           RangeCase{"Minus40_20", {{20, -40}, {20, -20}}, 20.0},
                                           RangeCase{"Minus50_35_20_35_50",
                                                     {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}},
                                                     15.0}),
                         [](const auto& info) { return info.param.name; });

// A receiver that restarts begins a new meter. The tallies of the meters before and after add up
// to the programme's loudness and range, which neither meter's own reading gives; the new meter
// misses only its first blocks' gating and short-term values.
TEST(AudioMeter, TalliesOfMetersInTurnAddUpToTheWholeProgramme) {
    struct Case {
        const char* what;
        std::vector<test::ToneSegment> before, after;
    };
    const Case cases[] = {
        {"a restart half-way", {{20, -20}}, {{20, -30}}},
        {"a restart 2.5 s before the end", {{30, -20}, {27.5, -30}}, {{2.5, -30}}},
        {"a restart in a step", {{20, -40}, {5, -20}}, {{15, -20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto programme = [](const std::vector<test::ToneSegment>& segments) {
            std::vector<float> pcm;
            for (const test::ToneSegment& seg : segments) {
                const std::vector<float> part = stereo_tone(1000, {seg});
                pcm.insert(pcm.end(), part.begin(), part.end());
            }
            return pcm;
        };
        const std::vector<float> first = programme(c.before);
        const std::vector<float> second = programme(c.after);
        AudioMeter whole, before, after;
        whole.add(first);
        whole.add(second);
        before.add(first);
        after.add(second);
        LoudnessTally both = before.tally();
        both.add(after.tally());
        const AudioMeterRecord all = whole.snapshot();
        ASSERT_TRUE(both.integrated());
        EXPECT_NEAR(*both.integrated(), *all.lufs_i, 0.05);
        EXPECT_NEAR(both.range().value_or(-1.0), all.lra.value_or(-1.0), 0.2);
        // The last meter alone reads something else.
        const AudioMeterRecord last = after.snapshot();
        EXPECT_TRUE(std::abs(*last.lufs_i - *all.lufs_i) > 0.5 ||
                    std::abs(last.lra.value_or(0.0) - *all.lra) > 0.5);
    }
    // Adding is bin by bin: an empty tally changes nothing, and the order does not matter.
    AudioMeter a, b;
    a.add(stereo_tone(1000, {{10, -20}}));
    b.add(stereo_tone(1000, {{10, -24}}));
    LoudnessTally ab = a.tally(), ba = b.tally();
    ab.add(b.tally());
    ba.add(a.tally());
    EXPECT_EQ(ab, ba);
    LoudnessTally same = a.tally();
    same.add({});
    EXPECT_EQ(same, a.tally());
    EXPECT_EQ(*a.snapshot().tally, a.tally());
}

// True peak and loudness of the whole meter against libebur128 on the same signals.
struct ReferenceCase {
    std::string name;
    std::function<double(std::size_t)> left, right;
};

class AudioMeterAgainstLibebur128 : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AudioMeterAgainstLibebur128, TruePeakAndLoudness) {
    const ReferenceCase& c = GetParam();
    const std::size_t n = 40 * BLOCK;
    const auto pcm = interleave(wave(n, c.left), wave(n, c.right));
    AudioMeter meter;
    test::Ebur128 ref(EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    feed(meter, pcm, [&](std::size_t b, const AudioMeterRecord& r) {
        ref.add(std::span(pcm).subspan((b - 1) * 2 * BLOCK, 2 * BLOCK));
        EXPECT_NEAR(r.max_tp, ref.true_peak_db(), 0.2) << "block " << b;
        if (b >= 4) {
            EXPECT_NEAR(*r.lufs_m, ref.momentary(), 0.1) << "block " << b;
        }
        if (b >= 30) {
            EXPECT_NEAR(*r.lufs_s, ref.short_term(), 0.1) << "block " << b;
        }
    });
    EXPECT_NEAR(*meter.snapshot().lufs_i, ref.integrated(), 0.1);
}

// Programme starts smoothly (10 ms fade-in): the two interpolators differ most on steps, whose
// spectrum reaches past what either passes.
std::function<double(std::size_t)> faded(std::function<double(std::size_t)> f) {
    return [f = std::move(f)](std::size_t i) { return std::min(1.0, static_cast<double>(i) / 480.0) * f(i); };
}

// Noise through a two-pole low-pass (about 6 kHz), as band-limited as decoded programme.
std::function<double(std::size_t)> lowpass_noise(std::uint64_t seed, double gain) {
    return [noise = std::make_shared<test::Noise>(seed), s1 = std::make_shared<double>(0.0),
            s2 = std::make_shared<double>(0.0), gain](std::size_t) {
        *s1 += 0.5 * (noise->uniform() - *s1);
        *s2 += 0.5 * (*s1 - *s2);
        return gain * *s2;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Signals, AudioMeterAgainstLibebur128,
    ::testing::Values(
        ReferenceCase{"Sine12kHzOffCrest", faded(sine_12k_45), faded(sine_12k_45)},
        ReferenceCase{"Sines15kHz",
                      faded([](std::size_t i) { return 0.9 * std::sin(cycle(15000, i) + 0.4); }),
                      faded([](std::size_t i) { return 0.5 * std::sin(cycle(14000, i) + 1.1); })},
        ReferenceCase{"Cosine1kHz", faded([](std::size_t i) { return 0.8 * std::cos(cycle(1000, i)); }),
                      faded([](std::size_t i) { return -0.8 * std::cos(cycle(1000, i)); })},
        ReferenceCase{"Noise", faded(lowpass_noise(5, 1.5)), faded(lowpass_noise(6, 0.8))}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrix::dsp
