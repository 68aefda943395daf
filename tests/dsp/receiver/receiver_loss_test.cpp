// A signal lost and found again: while the receiver searches, its snapshot shows nothing as
// received, and after the new lock its recent error ratios are of that lock's bits only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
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
constexpr std::size_t SNAPSHOT_EVERY = 2 * FRAME;
constexpr std::uint32_t SELECTED = 0x4A02;
// Late enough for the short-term loudness, which needs 3 s of audio.
constexpr double FADE_FROM_S = 4.5;
// Back at once just before a null symbol, after the FIC watchdog dropped the lock.
constexpr double BACK_AT_S = (100.0 * FRAME - 100.0) / FS;

struct Reading {
    double at_s = 0.0;
    Snapshot s;
};

// The recording played twice, from C/N 30 dB down to -5 dB and back, a snapshot every
// SNAPSHOT_EVERY samples.
std::vector<Reading> lose_and_find(std::uint64_t seed) {
    static const std::vector<cf32> twice = [] {
        std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 84 * FRAME);
        x.insert(x.end(), x.begin(), x.end());
        return x;
    }();
    const std::vector<cf32> x = test::Impairment({.fade = {{FADE_FROM_S, 30.0},
                                                           {FADE_FROM_S + 0.5, -5.0},
                                                           {BACK_AT_S, -5.0},
                                                           {BACK_AT_S + 1e-6, 30.0}},
                                                  .signal_power = RECORDING_POWER,
                                                  .seed = seed})
                                    .process(twice);
    DabReceiver rx;
    rx.select(SELECTED);
    std::vector<Reading> readings;
    for (std::size_t at = 0; at < x.size(); at += SNAPSHOT_EVERY) {
        rx.process(std::span(x).subspan(at, std::min(SNAPSHOT_EVERY, x.size() - at)));
        readings.push_back({rx.signal_seconds(), rx.snapshot()});
    }
    return readings;
}

bool any_audio_ok(const Snapshot& s) {
    return std::any_of(s.services.begin(), s.services.end(),
                       [](const ServiceRow& r) { return r.decoding && r.decoding->audio_ok; });
}

// What a snapshot shows as received, one row per figure.
struct Shown {
    const char* name;
    std::function<bool(const Snapshot&)> present;
};
const std::vector<Shown> SHOWN = {
    {"FIC error rate", [](const Snapshot& s) { return s.rf.fic_err.has_value(); }},
    {"a service's audio verdict", any_audio_ok},
    {"a TII transmitter", [](const Snapshot& s) { return !s.tii.empty(); }},
    {"momentary loudness",
     [](const Snapshot& s) { return s.selected && s.selected->meter.lufs_m.has_value(); }},
    {"short-term loudness",
     [](const Snapshot& s) { return s.selected && s.selected->meter.lufs_s.has_value(); }},
    {"the impulse response", [](const Snapshot& s) { return s.cir.delay_us != nullptr; }},
    {"an echo peak", [](const Snapshot& s) { return !s.peaks.empty(); }},
    {"the constellation",
     [](const Snapshot& s) {
         return s.rf.frame && s.rf.frame->meas.constellation && !s.rf.frame->meas.constellation->empty();
     }},
    {"the MER per carrier",
     [](const Snapshot& s) { return s.rf.frame && s.rf.frame->meas.mer_carrier != nullptr; }},
    {"the phase error per carrier",
     [](const Snapshot& s) { return s.rf.frame && s.rf.frame->meas.phase_err_carrier != nullptr; }},
};

TEST(ReceiverThroughALoss, NothingShownAsReceivedWhileSearching) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Reading> readings = lose_and_find(seed);
        const auto before = std::find_if(readings.begin(), readings.end(),
                                         [](const Reading& r) { return r.at_s > FADE_FROM_S - 0.3; });
        const auto lost = std::find_if(before, readings.end(), [](const Reading& r) {
            return !r.s.locked() && r.s.rf.sync_events >= 1;
        });
        ASSERT_NE(lost, readings.end()) << "the fade never cost the lock";
        ASSERT_TRUE(before->s.locked());
        int searching = 0;
        for (auto r = lost; r != readings.end() && r->at_s < BACK_AT_S; ++r) {
            if (r->s.locked()) continue;
            ++searching;
            for (const Shown& shown : SHOWN) {
                EXPECT_TRUE(shown.present(before->s)) << shown.name;
                EXPECT_FALSE(shown.present(r->s)) << shown.name << " at " << r->at_s << " s";
            }
            // What was counted until the loss stays counted.
            const ServiceRow* was = before->s.service(SELECTED);
            const ServiceRow* now = r->s.service(SELECTED);
            ASSERT_TRUE(was && now && was->decoding && now->decoding);
            EXPECT_GE(now->decoding->ber_bits, was->decoding->ber_bits);
            EXPECT_GE(now->decoding->audio_errors, was->decoding->audio_errors);
        }
        EXPECT_GT(searching, 5);
    }
}

// The fade's last frames decode with a bit-error ratio near a half; the clean signal after the new
// lock reads as clean as before the fade from its first ratio on.
TEST(ReceiverThroughALoss, RecentBerStartsAtTheNewLock) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Reading> readings = lose_and_find(seed);
        double clean_db = -100.0;
        for (const Reading& r : readings)
            if (r.at_s > 1.5 && r.at_s < FADE_FROM_S && r.s.rf.ber_src == "service" && r.s.rf.ber)
                clean_db = std::max(clean_db, ber_db(*r.s.rf.ber));
        ASSERT_GT(clean_db, -100.0);
        const auto relock = std::find_if(readings.begin(), readings.end(),
                                         [](const Reading& r) { return r.s.rf.sync_events >= 2; });
        ASSERT_NE(relock, readings.end());
        const auto first = std::find_if(relock, readings.end(), [](const Reading& r) {
            return r.s.locked() && r.s.rf.ber_src == "service" && r.s.rf.ber;
        });
        ASSERT_NE(first, readings.end());
        EXPECT_LT(first->at_s, relock->at_s + 1.0);
        for (auto r = first; r != readings.end() && r->at_s < first->at_s + 4.0; ++r) {
            if (r->s.rf.ber) {
                EXPECT_LT(ber_db(*r->s.rf.ber), clean_db + 3.0) << r->at_s;
            }
        }
        std::printf(
            "seed %llu: BER %.1f dB before the fade, %.1f dB at %.2f s after the new lock at %.2f s\n",
            static_cast<unsigned long long>(seed), clean_db, ber_db(*first->s.rf.ber), first->at_s,
            relock->at_s);
    }
}

// The frames refused as the fade took the lock, and those passed while searching, are FIBs lost
// to the fade: counted in error, but no part of the FIC error rate of the clean signal after it.
TEST(ReceiverThroughALoss, FicErrorRateStartsAtTheNewLock) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Reading> readings = lose_and_find(seed);
        const auto relock = std::find_if(readings.begin(), readings.end(), [](const Reading& r) {
            return r.at_s > BACK_AT_S && r.s.rf.sync_events >= 2 && r.s.locked();
        });
        ASSERT_NE(relock, readings.end());
        const auto lost = std::find_if(readings.begin(), readings.end(), [](const Reading& r) {
            return !r.s.locked() && r.s.rf.sync_events >= 1;
        });
        ASSERT_NE(lost, readings.end());
        // The fade cost at least the frames of the time it took from the lock.
        const double searched_frames = (relock->at_s - lost->at_s) * FS / FRAME;
        EXPECT_GE(relock->s.fib_err - lost[-1].s.fib_err, static_cast<long>(12 * (searched_frames - 2.0)));
        int clean = 0;
        double worst = 0.0;
        for (auto r = relock; r != readings.end(); ++r) {
            if (!r->s.locked()) continue;
            ASSERT_TRUE(r->s.rf.fic_err);
            EXPECT_EQ(*r->s.rf.fic_err, 0.0) << r->at_s;
            worst = std::max(worst, *r->s.rf.fic_err);
            ++clean;
        }
        EXPECT_GT(clean, 20);
        std::printf(
            "seed %llu: %.1f s searched, %ld FIBs in error for it, FIC error rate at most %.2f %% "
            "in %d locked snapshots after the new lock\n",
            static_cast<unsigned long long>(seed), relock->at_s - lost->at_s,
            relock->s.fib_err - lost[-1].s.fib_err, worst, clean);
    }
}

}  // namespace
}  // namespace ombrix::dsp
