// A dongle on a busy USB bus loses blocks of samples, and a driver may hand one over twice. The
// receiver finds the frame where it now lies within two frames instead of waiting for the FIC
// to stay dead; a slip shorter than a guard interval is taken up by the timing as it comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "ombrix/dsp/receiver.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr double RECORDING_POWER = 0.0613;
constexpr std::size_t BLOCK = 65536;  // as a device delivers them

struct Reception {
    long fibs_ok = 0;
    long sync_events = 0;
    std::int64_t realigns = 0;
    int slides = 0;
    double clock_ppm = 0.0;  // the demodulator's estimate at the end
};

Reception receive(std::span<const cf32> x, std::optional<std::uint32_t> select = std::nullopt) {
    DabReceiver rx;
    rx.select(select);
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
        rx.process(x.subspan(at, std::min(BLOCK, x.size() - at)));
        if (at % (4 * BLOCK) == 0) rx.snapshot();
    }
    const Snapshot s = rx.snapshot();
    const PadDecoder* pad = rx.selected_pad();
    return {s.fib_ok, s.rf.sync_events, rx.demod().realigns(), pad ? pad->slides : 0,
            rx.demod().clock_offset() * 1e6};
}

// `x` with `samples` lost (positive) or handed over twice (negative) at each of `at`.
std::vector<cf32> slipped(std::vector<cf32> x, long samples, std::vector<std::size_t> at) {
    std::sort(at.rbegin(), at.rend());
    for (const std::size_t p : at) {
        const auto from = x.begin() + static_cast<std::ptrdiff_t>(p);
        if (samples > 0) {
            x.erase(from, from + samples);
        } else {
            const std::vector<cf32> again(from + samples, from);
            x.insert(from, again.begin(), again.end());
        }
    }
    return x;
}

const std::vector<cf32>& recording() {
    static const std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 84 * FRAME);
    return x;
}

struct SlipCase {
    const char* name;
    long samples;
    long most_fibs_lost;  // against the same signal without the slip
    double clock_ppm = 0.0;
};

const SlipCase SLIP_CASES[] = {
    {"Lost100", 100, 0},
    {"Repeated100", -100, 0},
    {"Lost600", 600, 24},
    {"Repeated600", -600, 24},
    {"Lost1000", 1000, 24},
    {"Repeated1000", -1000, 24},
    {"Lost5000", 5000, 24},
    {"Repeated5000", -5000, 24},
    // The clock followed before the slip goes on after it.
    {"Lost1000ClockFast", 1000, 24, 50.0},
    {"Repeated1000ClockSlow", -1000, 24, -50.0},
};

class ReceiverThroughASlip : public ::testing::TestWithParam<SlipCase> {};

// One slip somewhere in the fourth second, at C/N 20 dB, over several seeds.
TEST_P(ReceiverThroughASlip, RealignsWithinTwoFramesWithoutANewLock) {
    const SlipCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<cf32> x = test::Impairment({.cn_db = 20.0,
                                                      .signal_power = RECORDING_POWER,
                                                      .sample_rate_offset_ppm = c.clock_ppm,
                                                      .seed = seed})
                                        .process(recording());
        std::mt19937_64 rng(seed);
        const auto at = static_cast<std::size_t>(std::uniform_real_distribution<double>(3.0, 4.0)(rng) * FS);
        const Reception clean = receive(x);
        const Reception r = receive(slipped(x, c.samples, {at}));
        EXPECT_EQ(r.sync_events, 1);
        EXPECT_LE(clean.fibs_ok - r.fibs_ok, c.most_fibs_lost);
        EXPECT_LE(r.realigns, 1);
        EXPECT_NEAR(r.clock_ppm, c.clock_ppm, 0.5);
        std::printf("%s seed %llu at %.3f s: %ld FIBs lost, %ld sync events, %lld realigned\n", c.name,
                    static_cast<unsigned long long>(seed), static_cast<double>(at) / FS,
                    clean.fibs_ok - r.fibs_ok, r.sync_events, static_cast<long long>(r.realigns));
    }
}

INSTANTIATE_TEST_SUITE_P(Slips, ReceiverThroughASlip, ::testing::ValuesIn(SLIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The slideshow recording played three times with 23 lost blocks of 1000 samples: no FIB is lost,
// and the slides arrive but for those whose data the slips themselves cut (the symbols of a frame
// after the place of its slip).
TEST(ReceiverThroughSlips, SlidesStillArrive) {
    constexpr std::uint32_t PICTURE_ONE = 0xE501;
    const std::vector<cf32> once = test::read_u8(test::testsignal("verif_E.u8"), 0, 50 * FRAME);
    std::vector<cf32> x;
    for (int play = 0; play < 3; ++play) x.insert(x.end(), once.begin(), once.end());
    x = test::Impairment({.cn_db = 20.0, .signal_power = RECORDING_POWER, .seed = 5}).process(x);
    std::mt19937_64 rng(23);
    std::vector<std::size_t> at;
    const double share = (static_cast<double>(x.size()) / FS - 1.0) / 23.0;
    for (int i = 0; i < 23; ++i)
        at.push_back(static_cast<std::size_t>(
            (0.5 + share * (i + std::uniform_real_distribution<double>(0.1, 0.9)(rng))) * FS));
    const Reception clean = receive(x, PICTURE_ONE);
    const Reception r = receive(slipped(x, 1000, at), PICTURE_ONE);
    EXPECT_EQ(r.sync_events, 1);
    EXPECT_EQ(r.realigns, 23);
    EXPECT_EQ(r.fibs_ok, clean.fibs_ok);
    EXPECT_GT(clean.slides, 15);
    EXPECT_GE(r.slides, clean.slides * 3 / 4);
    std::printf("23 slips: %ld of %ld FIBs, %d of %d slides, %ld sync events, %lld realigned\n", r.fibs_ok,
                clean.fibs_ok, r.slides, clean.slides, r.sync_events, static_cast<long long>(r.realigns));
}

// At the threshold, the null symbol and the impulse response of a frame scatter with the noise:
// nothing of that may read as a jump of the stream.
TEST(ReceiverThroughSlips, NoJumpIsSeenAtTheThreshold) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const std::vector<cf32> x =
            test::Impairment({.cn_db = 5.0, .signal_power = RECORDING_POWER, .seed = seed})
                .process(recording());
        OfdmDemod demod;
        std::size_t frames = 0;
        for (std::size_t at = 0; at < x.size(); at += BLOCK)
            frames += demod.feed(std::span(x).subspan(at, std::min(BLOCK, x.size() - at))).size();
        EXPECT_EQ(demod.realigns(), 0) << seed;
        EXPECT_EQ(demod.sync_events(), 1) << seed;
        EXPECT_GE(frames, x.size() / FRAME - 3) << seed;
    }
}

// Below the threshold the null symbol still stands out, though a window of signal holds only about
// two and a half times the energy of a null symbol in that noise (the noise fills the whole band,
// the signal three quarters of it): a slip there is still found and realigned, without a new lock.
TEST(ReceiverThroughSlips, ASlipInDeepNoiseIsRealigned) {
    constexpr double CN_DB = 3.0;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const std::vector<cf32> x =
            slipped(test::Impairment({.cn_db = CN_DB, .signal_power = RECORDING_POWER, .seed = seed})
                        .process(recording()),
                    1000, {static_cast<std::size_t>((3.0 + 0.3 * static_cast<double>(seed)) * FS)});
        OfdmDemod demod;
        for (std::size_t at = 0; at < x.size(); at += BLOCK)
            demod.feed(std::span(x).subspan(at, std::min(BLOCK, x.size() - at)));
        EXPECT_EQ(demod.realigns(), 1) << seed;
        EXPECT_EQ(demod.sync_events(), 1) << seed;
    }
}

}  // namespace
}  // namespace ombrix::dsp
