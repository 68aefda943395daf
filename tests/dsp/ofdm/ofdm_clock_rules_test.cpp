// The rules of the clock estimate on phase reference symbols made here: what a channel that
// changed between two frames does to the drift from one to the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

// The phase reference carriers of a frame through two paths, the second `delay` samples after the
// first with `ratio` of its amplitude and turned by `turn` radians, the signal `slide` samples
// later in the window.
std::vector<cf32> through_two_paths(double delay, double ratio, double turn, double slide) {
    std::vector<cf32> carriers(K);
    for (std::size_t p = 0; p < K; ++p) {
        const double k = CARRIERS[p];
        const std::complex<double> late = std::polar(ratio, turn - 2.0 * std::numbers::pi * k * delay / T_U);
        const std::complex<double> moved = std::polar(1.0, -2.0 * std::numbers::pi * k * slide / T_U);
        carriers[p] = cf32((1.0 + late) * std::polar(1.0, prs_phase(CARRIERS[p])) * moved);
    }
    return carriers;
}

// Between two frames a moving receiver's second path turns against the first: the products'
// slope across the carriers then carries the paths' change too, by up to a tenth of a ppm of a
// frame where the paths are 20 µs apart. The estimate is refused there rather than believed
// biased; where the paths stayed, or one is weak, it is right.
TEST(OfdmClockRules, AChannelThatChangedGivesNoBiasedDrift) {
    constexpr double SLIDE = 0.3;  // samples from one frame to the next
    // Off by this much, a frame's estimate would be 0.05 ppm off, more than the scatter of the
    // estimates through a channel that stayed.
    constexpr double MOST_ERROR = 0.01;
    int believed = 0, refused = 0;
    for (const double delay : {8.0, 20.0, 41.0, 100.0})
        for (const double ratio : {0.3, 0.7, 0.9})
            for (double turn = 0.0; turn < 3.2; turn += 0.2) {
                const std::optional<double> drift = OfdmDemod::frame_drift(
                    through_two_paths(delay, ratio, 0.0, 0.0), through_two_paths(delay, ratio, turn, SLIDE));
                (drift ? believed : refused) += 1;
                if (drift) {
                    EXPECT_NEAR(*drift, SLIDE, MOST_ERROR) << delay << " " << ratio << " " << turn;
                }
                if (turn == 0.0) {
                    EXPECT_TRUE(drift) << delay << " " << ratio;
                }
            }
    EXPECT_GT(believed, 0);
    EXPECT_GT(refused, 0);
}

// A lock that begins in a moving receiver's channel (an echo that turns by half a turn from one
// frame to the next) learns its clock from the slides alone, some tenths of a ppm off; once the
// receiver stops and two frames compare, their estimate, far more precise, is the clock at once
// rather than averaged in with what the slides taught.
TEST(OfdmClockRules, TheFirstEstimateFromFramesReplacesTheSlides) {
    constexpr double PPM = 50.0;
    constexpr std::size_t STOP_AT = 20 * FRAME;  // the receiver stops, at a frame's start
    // Frames after the stop by which the clock reads as frames compare it: the first compares a
    // frame of the moving channel with one of the still channel, the second gives the estimate.
    constexpr int FRAMES_TO_LEARN = 3;
    // Frames compared at C/N 10 dB scatter by a few hundredths of a ppm; the slides taught a clock
    // a few tenths off, which an average would keep three quarters of.
    constexpr double MOST_ERROR_PPM = 0.05;
    static const std::vector<cf32> signal = test::read_u8(test::testsignal("verif_A.u8"), 0, 26 * FRAME);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        test::ImpairmentConfig still{.cn_db = 10.0,
                                     .signal_power = 0.0613,
                                     .freq_offset_hz = -PPM * 225.0,
                                     .sample_rate_offset_ppm = PPM,
                                     .seed = seed};
        test::ImpairmentConfig moving = still;
        moving.echoes = {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 5.2}};
        // Both through the same clock from the first sample: the signal goes on where it was.
        std::vector<cf32> x = test::Impairment(moving).process(signal);
        const std::vector<cf32> after = test::Impairment(still).process(signal);
        std::copy(after.begin() + STOP_AT, after.end(), x.begin() + STOP_AT);
        OfdmDemod demod;
        double slides_ppm = 0.0;
        int frames_after = 0;
        for (std::size_t at = 0; at < x.size() && frames_after < FRAMES_TO_LEARN; at += FRAME) {
            for (const FrameResult& fr :
                 demod.feed(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
                if (at < STOP_AT) slides_ppm = fr.clock_offset * 1e6;
                if (at >= STOP_AT) ++frames_after;
            }
        }
        ASSERT_EQ(frames_after, FRAMES_TO_LEARN);
        std::printf("seed %llu: %.3f ppm from the slides, %.3f ppm after the stop\n",
                    static_cast<unsigned long long>(seed), slides_ppm, demod.clock_offset() * 1e6);
        EXPECT_NEAR(demod.clock_offset() * 1e6, PPM, MOST_ERROR_PPM);
    }
}

}  // namespace
}  // namespace ombrix::dsp
