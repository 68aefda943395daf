// A receiver on the move: the signal fades away and the lock is lost, then the signal comes back.
// The figures after the new lock are of that lock's frames only, never an average carried over
// from the frames before the fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

// The recording's mean power, for its C/N.
constexpr double RECORDING_POWER = 0.0613;
// Snapshots every two frames, about as often as the window takes them.
constexpr std::size_t SNAPSHOT_EVERY = 2 * FRAME;

struct Reading {
    double at_s = 0.0;
    long sync_events = 0;
    GatedRf rf;
};

// The recording played twice through `channel`, a snapshot every SNAPSHOT_EVERY samples.
std::vector<Reading> drive(const test::ImpairmentConfig& channel) {
    static const std::vector<cf32> twice = [] {
        std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 84 * FRAME);
        x.insert(x.end(), x.begin(), x.end());
        return x;
    }();
    const std::vector<cf32> x = test::Impairment(channel).process(twice);
    DabReceiver rx;
    std::vector<Reading> readings;
    for (std::size_t at = 0; at < x.size(); at += SNAPSHOT_EVERY) {
        rx.process(std::span(x).subspan(at, std::min(SNAPSHOT_EVERY, x.size() - at)));
        const Snapshot s = rx.snapshot();
        readings.push_back({rx.signal_seconds(), s.rf.sync_events, s.gated_rf()});
    }
    return readings;
}

double mean_mer(const std::vector<Reading>& readings, double from_s, double to_s) {
    double sum = 0.0;
    int n = 0;
    for (const Reading& r : readings)
        if (r.at_s >= from_s && r.at_s < to_s && r.rf.mer) sum += *r.rf.mer, ++n;
    return n ? sum / n : std::nan("");
}

// From C/N 30 dB down to -5 dB for long enough that the FIC watchdog drops the lock, then back at
// once, as out from under a bridge, just before a null symbol: the new lock's frames are all of
// the signal that came back. Over several noise seeds.
TEST(ReceiverThroughAFade, FiguresAfterTheNewLockAreOfItsOwnFrames) {
    constexpr double FADE_FROM_S = 3.0;
    constexpr double BACK_AT_S = (69.0 * FRAME - 100.0) / FS;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Reading> readings = drive({.fade = {{FADE_FROM_S, 30.0},
                                                              {FADE_FROM_S + 0.5, -5.0},
                                                              {BACK_AT_S, -5.0},
                                                              {BACK_AT_S + 1e-6, 30.0}},
                                                     .signal_power = RECORDING_POWER,
                                                     .seed = seed});
        const double truth = mean_mer(readings, 1.0, FADE_FROM_S);
        ASSERT_GT(truth, 25.0);
        const auto relock = std::find_if(readings.begin(), readings.end(),
                                         [](const Reading& r) { return r.sync_events >= 2; });
        ASSERT_NE(relock, readings.end()) << "the fade never cost the lock";
        EXPECT_LT(relock->at_s, BACK_AT_S + 1.0);
        int measured = 0;
        double worst = 0.0;
        for (auto r = relock; r != readings.end(); ++r) {
            EXPECT_EQ(r->sync_events, relock->sync_events) << r->at_s;
            if (!r->rf.mer) continue;
            ++measured;
            worst = std::max(worst, std::abs(*r->rf.mer - truth));
            EXPECT_NEAR(*r->rf.mer, truth, 0.5) << r->at_s;
            ASSERT_TRUE(r->rf.cnr);
            // The 8-bit recording holds its own noise some 40 dB down.
            EXPECT_NEAR(*r->rf.cnr, 29.6, 1.5) << r->at_s;
        }
        EXPECT_GT(measured, 30);
        std::printf("seed %llu: re-lock at %.2f s, MER %.2f dB before the fade, worst after %.2f dB off\n",
                    static_cast<unsigned long long>(seed), relock->at_s, truth, worst);
    }
}

}  // namespace
}  // namespace ombrix::dsp
