// A tuner whose crystal warms moves the carrier by several Hz a second: the demodulator must follow
// the ramp so that its lag does not show as a worse signal, and report the carrier the signal had.
// A carrier that jumps (a retune, a corrected ppm figure) is taken up as a step, not as a ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "support/impairment.h"
#include "support/iq_file.h"

namespace ombrix::dsp {
namespace {

// Frames of the recording played: about four seconds.
constexpr std::size_t RECORDED_FRAMES = 40;
// Frames after the lock left to the tracking before the readings count: about a second.
constexpr std::int64_t SETTLE_FRAMES = 10;
constexpr int FIBS_PER_FRAME = FicDecoder::FIBS_PER_FRAME;
// The frame's carrier is reported at the middle of its symbols, this far after its null symbol.
constexpr double FRAME_MIDDLE = T_NULL + L_SYMBOLS * T_S / 2.0;

const std::vector<cf32>& recording() {
    static const std::vector<cf32> x = test::read_u8(
        std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.u8", 0, RECORDED_FRAMES * FRAME);
    return x;
}

struct FrameReading {
    double at_s = 0.0;             // the middle of the frame's symbols in the signal
    double offset_error_hz = 0.0;  // reported carrier against the true one there
    bool measurable = false;
    std::optional<double> mer_db;  // of a measurable frame
};

struct Tracking {
    std::vector<FrameReading> frames;  // every frame from SETTLE_FRAMES after the lock on
    std::int64_t sync_events = 0;
    std::int64_t slips = 0;
    double drift = 0.0;        // the demodulator's estimate at the end, Hz/s
    double worst_drift = 0.0;  // the largest estimate from SETTLE_FRAMES after the lock on, Hz/s
    int fibs = 0, fib_errors = 0;

    double mean_mer(double from_s = 0.0) const {
        double sum = 0.0;
        int n = 0;
        for (const FrameReading& f : frames)
            if (f.at_s >= from_s && f.mer_db) sum += *f.mer_db, ++n;
        return n ? sum / n : std::nan("");
    }
    int measured_after(double from_s) const {
        int n = 0;
        for (const FrameReading& f : frames) n += f.at_s >= from_s && f.measurable ? 1 : 0;
        return n;
    }
    double worst_offset_error(double from_s = 0.0, double until_s = INFINITY) const {
        double worst = 0.0;
        for (const FrameReading& f : frames)
            if (f.at_s >= from_s && f.at_s < until_s) worst = std::max(worst, std::abs(f.offset_error_hz));
        return worst;
    }
};

// The recording, `plays` times one after the other, through `channel` into the demodulator a frame
// at a time, each frame measured on its own. A frame's place in the signal follows from the
// stream, to a few samples a frame where the sample clock is off.
Tracking track(const test::ImpairmentConfig& channel, int plays = 1) {
    test::Impairment impairment(channel);
    std::vector<cf32> x;
    for (int play = 0; play < plays; ++play) {
        const std::vector<cf32> played = impairment.process(recording());
        x.insert(x.end(), played.begin(), played.end());
    }
    OfdmDemod demod;
    FicDecoder fic;
    Tracking t;
    for (std::size_t at = 0; at < x.size(); at += FRAME) {
        const std::size_t fed = std::min<std::size_t>(at + FRAME, x.size());
        const auto results = demod.feed(std::span(x).subspan(at, fed - at));
        // Walk back from the next frame's start to each of this call's frames.
        double start = static_cast<double>(fed - demod.buffered() + demod.pos());
        std::vector<double> starts(results.size());
        for (std::size_t i = results.size(); i-- > 0;) {
            start -= FRAME + results[i].timing_adj;
            starts[i] = start;
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            const FrameResult& fr = results[i];
            if (fr.index < SETTLE_FRAMES) continue;
            t.worst_drift = std::max(t.worst_drift, std::abs(demod.carrier_drift()));
            for (const Fib& fib : fic.decode(fr.soft)) {
                ++t.fibs;
                t.fib_errors += fib.crc_ok ? 0 : 1;
            }
            const double middle = (starts[i] + FRAME_MIDDLE) / FS;
            RfMeasure m;
            t.frames.push_back({.at_s = middle,
                                .offset_error_hz = fr.freq_offset - impairment.carrier_at(middle),
                                .measurable = fr.measurable(),
                                .mer_db = m.update(fr).mer});
        }
    }
    t.sync_events = demod.sync_events();
    t.slips = demod.int_slips();
    t.drift = demod.carrier_drift();
    return t;
}

const Tracking& steady_carrier() {
    static const Tracking steady = track({.freq_offset_hz = 120.0});
    return steady;
}

struct RampCase {
    const char* name;
    double start_hz;
    double hz_per_s;
    double mer_loss_db;  // at most, against the steady carrier
    double clock_ppm = 0.0;
    // From when the reported carrier follows the ramp: a ramp faster than the tracking's largest
    // step leaves it behind until the drift is learnt.
    double following_from_s = 0.0;
};

const RampCase RAMP_CASES[] = {
    {"Rising5HzPerS", 120.0, 5.0, 0.3},
    {"Rising20HzPerS", -250.0, 20.0, 0.5},
    {"Rising60HzPerS", -150.0, 60.0, 1.5},
    {"Falling60HzPerS", 200.0, -60.0, 1.5},
    // A tuner and sample clock from one crystal 40 ppm fast, warming.
    {"Rising20HzPerSClockFast", -9000.0, 20.0, 0.5, 40.0},
    // Faster than MAX_FREQ_STEP_HZ a frame: until the drift is learnt the frames lag, and they are
    // not measured.
    {"Rising105HzPerS", -150.0, 105.0, 0.3},
    {"Rising200HzPerS", -300.0, 200.0, 0.3, 0.0, 1.5},
    {"Falling500HzPerS", 900.0, -500.0, 0.5, 0.0, 2.5},
    {"Rising500HzPerSClockFast", -9000.0, 500.0, 0.5, 40.0, 2.5},
};

class OfdmCarrierRamp : public ::testing::TestWithParam<RampCase> {};

TEST_P(OfdmCarrierRamp, ReadsAsASteadyCarrierAndReportsTheRamp) {
    const RampCase& c = GetParam();
    const Tracking& steady = steady_carrier();
    const Tracking ramp = track({.freq_offset_hz = c.start_hz,
                                 .freq_ramp_hz_per_s = c.hz_per_s,
                                 .sample_rate_offset_ppm = c.clock_ppm});
    ASSERT_GE(ramp.frames.size(), RECORDED_FRAMES - SETTLE_FRAMES - 3);
    EXPECT_EQ(ramp.sync_events, 1);
    EXPECT_EQ(ramp.slips, 0);
    EXPECT_GT(ramp.mean_mer(), steady.mean_mer() - c.mer_loss_db);
    EXPECT_LT(ramp.worst_offset_error(c.following_from_s), 3.0);
    EXPECT_GT(ramp.measured_after(c.following_from_s), 10);
    EXPECT_NEAR(ramp.drift, c.hz_per_s, 0.5);
    std::printf("%s: MER %.2f dB (steady %.2f dB), worst offset error %.2f Hz (steady %.2f Hz)\n", c.name,
                ramp.mean_mer(), steady.mean_mer(), ramp.worst_offset_error(), steady.worst_offset_error());
}

INSTANTIATE_TEST_SUITE_P(Ramps, OfdmCarrierRamp, ::testing::ValuesIn(RAMP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct StepCase {
    const char* name;
    double hz;
    std::int64_t slips;
    double settled_after_s;  // from the step until the reported carrier stays within 3 Hz
    bool acquired = true;    // whether frames after the step are still acquiring the carrier
    double at_s = 1.5;       // into the signal
};

// From 50 Hz the carrier jumps 1.5 s into the signal; the tracking takes up a step it finds in
// two frames running at once, a whole carrier at once. A step soon after the lock falls among the
// drift's first moves, where a median of a few would take it for a drift; it is taken up before
// the readings begin.
const StepCase STEP_CASES[] = {
    {"Small", 12.0, 0, 0.5, false},
    {"WithinACarrier", 180.0, 0, 1.3},
    {"ACarrierAndABit", -1030.0, 1, 0.6},
    {"WithinACarrierSoonAfterTheLock", -200.0, 0, 1.3, false, 0.6},
};

class OfdmCarrierStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(OfdmCarrierStep, IsTakenUpAsAStepNotAsADrift) {
    const StepCase& c = GetParam();
    const double STEP_AT_S = c.at_s;
    const Tracking t = track({.freq_offset_hz = 50.0, .freq_step = test::CarrierStep{STEP_AT_S, c.hz}});
    ASSERT_GE(t.frames.size(), RECORDED_FRAMES - SETTLE_FRAMES - 3);
    EXPECT_EQ(t.sync_events, 1);
    EXPECT_EQ(t.slips, c.slips);
    const double settled = STEP_AT_S + c.settled_after_s;
    EXPECT_LT(t.worst_offset_error(settled), 3.0);
    EXPECT_LT(std::abs(t.drift), 1.0);
    // Once the step is taken up, the signal reads as before it; the frames on the way to the new
    // carrier are not measured.
    EXPECT_GT(t.mean_mer(settled + 0.5), steady_carrier().mean_mer() - 0.3);
    int acquiring = 0;
    for (const FrameReading& f : t.frames) {
        if (f.at_s >= settled) {
            EXPECT_TRUE(f.measurable) << f.at_s;
        }
        if (f.at_s + FRAME / (2.0 * FS) < STEP_AT_S) {
            EXPECT_TRUE(f.measurable) << f.at_s;
        }
        if (!f.measurable) ++acquiring;
        EXPECT_EQ(f.measurable, f.mer_db.has_value()) << f.at_s;
    }
    if (c.acquired) {
        EXPECT_GT(acquiring, 0);
    }
    double last_off = 0.0;
    for (const FrameReading& f : t.frames)
        if (std::abs(f.offset_error_hz) >= 3.0) last_off = f.at_s;
    std::printf(
        "%s: within 3 Hz from %.2f s after the step, MER %.2f dB after, drift %.2f Hz/s, %d frames "
        "acquiring\n",
        c.name, last_off - STEP_AT_S + 0.096, t.mean_mer(settled + 0.5), t.drift, acquiring);
}

INSTANTIATE_TEST_SUITE_P(Steps, OfdmCarrierStep, ::testing::ValuesIn(STEP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A carrier that moves faster than any drift the tracking follows leaves it behind, the drift not
// learnt. Its frames still decode, and they are measured as they were received, with the lag's
// damage in their MER: held at the last reading before, it would show a clean signal while the
// MSC loses its superframes. The damage grows with the rate; the turn that each symbol takes on
// is no part of it (the MER's channel, averaged over nine symbols, would read it as noise and
// show the same ruin at every rate). A step, which moves the carrier once, stays unmeasured (the
// steps below).
TEST(OfdmCarrierRamp, TooFastToFollowIsMeasuredAsReceived) {
    double slower_mer = 0.0;
    for (const double rate : {800.0, 1200.0, 1500.0}) {
        SCOPED_TRACE(rate);
        const Tracking t = track({.freq_offset_hz = -3000.0, .freq_ramp_hz_per_s = rate});
        int measured = 0;
        for (const FrameReading& f : t.frames) measured += f.measurable ? 1 : 0;
        const auto frames = static_cast<int>(t.frames.size());
        EXPECT_GT(measured, frames * 3 / 4);
        // The clean recording reads some 38 dB.
        EXPECT_LT(t.mean_mer(), 20.0);
        EXPECT_GT(t.mean_mer(), 9.0);
        if (slower_mer > 0.0) {
            EXPECT_LT(t.mean_mer(), slower_mer - 1.0);
        }
        slower_mer = t.mean_mer();
        EXPECT_EQ(t.drift, 0.0);
        std::printf("%.0f Hz/s: %d of %d frames measured, MER %.2f dB, %d of %d FIBs in error\n", rate,
                    measured, frames, t.mean_mer(), t.fib_errors, t.fibs);
    }
}

// The receiver's view of a step: one measurement runs through the whole signal, as in the
// receiver. While the demodulator is on its way to the new carrier (or clock and carrier), its
// frames are not measured, so the MER reads as before the step throughout.
struct AcquiringCase {
    const char* name;
    test::ImpairmentConfig channel;
};

const AcquiringCase ACQUIRING_CASES[] = {
    {"CarrierStep", {.freq_offset_hz = 50.0, .freq_step = test::CarrierStep{1.5, 1500.0}}},
    // A corrected ppm figure: the sample clock and the tuner, from one crystal, jump together.
    {"ClockStepWithItsCarrier",
     {.freq_step = test::CarrierStep{1.5, -20.0 * 225.0}, .clock_step_ppm = 20.0, .clock_step_s = 1.5}},
};

class OfdmAcquiring : public ::testing::TestWithParam<AcquiringCase> {};

TEST_P(OfdmAcquiring, FramesOnTheWayToTheNewCarrierAreNotMeasured) {
    constexpr double STEP_AT_S = 1.5;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        test::ImpairmentConfig channel = GetParam().channel;
        channel.cn_db = 12.0;
        channel.signal_power = 0.0613;
        channel.seed = seed;
        // The recording twice, long enough for the new carrier to be measured too.
        test::Impairment impairment(channel);
        std::vector<cf32> x = impairment.process(recording());
        const std::vector<cf32> again = impairment.process(recording());
        x.insert(x.end(), again.begin(), again.end());
        OfdmDemod demod;
        RfMeasure m;
        std::optional<double> before, lowest, highest;
        int acquiring = 0, measured_after = 0;
        for (std::size_t at = 0; at < x.size(); at += FRAME)
            for (const FrameResult& fr :
                 demod.feed(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
                const std::optional<double> mer = m.update(fr).mer;
                const double t = static_cast<double>(at) / FS;
                if (!mer || t < 1.0) continue;
                if (t < STEP_AT_S) before = mer;
                if (t < STEP_AT_S || !before) continue;
                lowest = std::min(lowest.value_or(*mer), *mer);
                highest = std::max(highest.value_or(*mer), *mer);
                acquiring += fr.measurable() ? 0 : 1;
                if (fr.measurable() && acquiring > 0) ++measured_after;
            }
        ASSERT_TRUE(before && lowest) << seed;
        EXPECT_EQ(demod.sync_events(), 1) << seed;
        EXPECT_GT(acquiring, 5) << seed;
        EXPECT_GT(measured_after, 20) << seed;
        EXPECT_GT(*lowest, *before - 0.3) << seed;
        EXPECT_LT(*highest, *before + 0.3) << seed;
        std::printf(
            "%s seed %llu: MER %.2f dB before, %.2f to %.2f after, %d frames acquiring, %d measured after\n",
            GetParam().name, static_cast<unsigned long long>(seed), *before, *lowest, *highest, acquiring,
            measured_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, OfdmAcquiring, ::testing::ValuesIn(ACQUIRING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// At the threshold the drift estimate must not turn the noise of the carrier measurements into a
// ramp: a steady carrier is reported steady and the FIC decodes as well as without the drift
// over ten noise seeds.
TEST(OfdmCarrierThreshold, SteadyCarrierStaysSteadyInDeepNoise) {
    constexpr double CN_DB = 5.0;
    constexpr int SEEDS = 10;
    int fibs = 0, errors = 0;
    for (std::uint64_t seed = 1; seed <= SEEDS; ++seed) {
        const Tracking t =
            track({.cn_db = CN_DB, .signal_power = 0.0613, .freq_offset_hz = 120.0, .seed = seed});
        fibs += t.fibs;
        errors += t.fib_errors;
        EXPECT_EQ(t.sync_events, 1) << seed;
        EXPECT_EQ(t.slips, 0) << seed;
        EXPECT_LT(t.fib_errors, t.fibs / 20) << seed;
        EXPECT_LT(std::abs(t.drift), 3.0) << seed;
        EXPECT_LT(t.worst_offset_error(), 2.0) << seed;
        std::printf("seed %llu: FIB errors %d of %d, worst offset error %.2f Hz, drift %.2f Hz/s\n",
                    static_cast<unsigned long long>(seed), t.fib_errors, t.fibs, t.worst_offset_error(),
                    t.drift);
    }
    EXPECT_LE(errors, fibs * 3 / 1000);  // at most 0.3 % over the seeds
    EXPECT_GE(fibs, SEEDS * 300);
}

TEST(OfdmCarrierDrift, ResetForgetsTheDrift) {
    // Half the recording with a ramping carrier, then, after a retune, a steady one.
    const std::span<const cf32> half = std::span(recording()).first(RECORDED_FRAMES / 2 * FRAME);
    OfdmDemod demod;
    const auto play = [&](const test::ImpairmentConfig& channel) {
        const std::vector<cf32> x = test::Impairment(channel).process(half);
        std::optional<double> last_offset;
        for (std::size_t at = 0; at < x.size(); at += FRAME)
            for (const FrameResult& fr : demod.feed(std::span(x).subspan(at, FRAME)))
                last_offset = fr.freq_offset;
        return last_offset;
    };
    ASSERT_TRUE(play({.freq_ramp_hz_per_s = 60.0}));
    EXPECT_NEAR(demod.carrier_drift(), 60.0, 0.5);
    demod.reset();
    EXPECT_EQ(demod.carrier_drift(), 0.0);
    const std::optional<double> offset = play({.freq_offset_hz = -80.0});
    ASSERT_TRUE(offset);
    EXPECT_NEAR(*offset, -80.0, 0.5);
    EXPECT_NEAR(demod.carrier_drift(), 0.0, 0.5);
}

// A tuner that slips by a whole carrier spacing while its crystal warms: the carriers measured
// before the slip are a spacing off those after, which the drift takes as a step.
TEST(OfdmCarrierDrift, ASlipInARampKeepsTheDrift) {
    const Tracking t = track({.freq_offset_hz = -150.0,
                              .freq_ramp_hz_per_s = 60.0,
                              .freq_step = test::CarrierStep{2.0, -CARRIER_SPACING}});
    EXPECT_EQ(t.sync_events, 1);
    EXPECT_EQ(t.slips, 1);
    EXPECT_NEAR(t.drift, 60.0, 0.5);
    EXPECT_LT(t.worst_offset_error(2.6), 3.0);
    EXPECT_GT(t.measured_after(2.6), 10);
}

// Windows placed before the clock was known slide against the signal and bias the carrier
// measured on them: the drift is learnt only from frames that followed the clock, the first rate
// once SPAN of them are there to compare with.
TEST(OfdmCarrierDrift, IsLearntOnlyFromFramesThatFollowedTheClock) {
    constexpr double PPM = 150.0;
    const std::vector<cf32> x =
        test::Impairment(
            {.freq_offset_hz = -PPM * 225.0, .freq_ramp_hz_per_s = 60.0, .sample_rate_offset_ppm = PPM})
            .process(std::span(recording()).first(RECORDED_FRAMES / 2 * FRAME));
    OfdmDemod demod;
    std::int64_t followed = 0, unknown = 0;
    for (std::size_t at = 0; at < x.size(); at += FRAME)
        for (const FrameResult& fr :
             demod.feed(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
            (fr.clock_known ? followed : unknown) += 1;
            if (followed <= static_cast<std::int64_t>(CarrierDrift::MOVES)) {
                EXPECT_EQ(demod.carrier_drift(), 0.0) << fr.index;
            }
        }
    EXPECT_GE(unknown, 1);
    EXPECT_NEAR(demod.carrier_drift(), 60.0, 1.0);
}

TEST(OfdmCarrierDrift, ANewLockForgetsTheDrift) {
    const std::span<const cf32> half = std::span(recording()).first(RECORDED_FRAMES / 2 * FRAME);
    OfdmDemod demod;
    const auto play = [&](const test::ImpairmentConfig& channel, auto&& each) {
        const std::vector<cf32> x = test::Impairment(channel).process(half);
        for (std::size_t at = 0; at < x.size(); at += FRAME)
            for (const FrameResult& fr : demod.feed(std::span(x).subspan(at, FRAME))) each(fr);
    };
    play({.freq_ramp_hz_per_s = 60.0}, [](const FrameResult&) {});
    EXPECT_NEAR(demod.carrier_drift(), 60.0, 0.5);
    // Another signal, or the same one after a loose plug: nothing of the old drift is swept in.
    demod.force_resync();
    bool new_lock = false;
    play({.freq_offset_hz = -80.0}, [&](const FrameResult& fr) {
        if (fr.index != 0) return;
        EXPECT_EQ(demod.carrier_drift(), 0.0);
        new_lock = true;
    });
    EXPECT_TRUE(new_lock);
    EXPECT_EQ(demod.sync_events(), 2);
    EXPECT_NEAR(demod.carrier_drift(), 0.0, 0.5);
}

// A drift that begins or ends while the lock holds, as a crystal whose case warms only after a
// while, or has warmed through: the tracking follows it from half a second after it turned, and
// comes within 2 Hz of the carrier within 2 s after it stopped, over noise seeds.
struct TurningRampCase {
    const char* name;
    double hz_per_s;
    double from_s;
    std::optional<double> until_s;
};

const TurningRampCase TURNING_RAMP_CASES[] = {
    {"Begins100HzPerS", 100.0, 2.0, std::nullopt},
    {"Begins300HzPerS", 300.0, 2.0, std::nullopt},
    {"Begins600HzPerS", -600.0, 2.0, std::nullopt},
    {"Ends300HzPerS", 300.0, 0.0, 3.0},
    {"Ends600HzPerS", -600.0, 0.0, 3.0},
    {"BeginsAndEnds600HzPerS", 600.0, 2.0, 5.0},
};

class OfdmCarrierTurningRamp : public ::testing::TestWithParam<TurningRampCase> {};

TEST_P(OfdmCarrierTurningRamp, IsFollowedFromWhenItTurns) {
    const TurningRampCase& c = GetParam();
    constexpr double FOLLOWING_AFTER_S = 0.6;
    constexpr double NEAR_AFTER_S = 2.0;
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        const Tracking t = track({.cn_db = 20.0,
                                  .signal_power = 0.0613,
                                  .freq_offset_hz = -1500.0,
                                  .freq_ramp_hz_per_s = c.hz_per_s,
                                  .freq_ramp_from_s = c.from_s,
                                  .freq_ramp_until_s = c.until_s,
                                  .seed = seed},
                                 2);
        EXPECT_EQ(t.sync_events, 1) << seed;
        EXPECT_EQ(t.slips, 0) << seed;
        EXPECT_LE(t.fib_errors, 2 * FIBS_PER_FRAME) << seed;
        const double stops_s = c.until_s.value_or(INFINITY);
        if (c.from_s > 0.0) {
            EXPECT_LT(t.worst_offset_error(0.0, c.from_s), 3.0) << seed;
        }
        EXPECT_LT(t.worst_offset_error(c.from_s + FOLLOWING_AFTER_S, stops_s), 3.0) << seed;
        if (c.until_s) {
            EXPECT_LT(t.worst_offset_error(*c.until_s + FOLLOWING_AFTER_S), 3.0) << seed;
            EXPECT_LT(t.worst_offset_error(*c.until_s + NEAR_AFTER_S), 2.0) << seed;
            EXPECT_LT(std::abs(t.drift), 3.0) << seed;
        } else {
            EXPECT_NEAR(t.drift, c.hz_per_s, 3.0) << seed;
        }
        EXPECT_GT(t.measured_after(c.from_s + FOLLOWING_AFTER_S), 30) << seed;
        std::printf("%s seed %llu: FIB errors %d of %d, worst offset error %.2f Hz, drift %.2f Hz/s\n",
                    c.name, static_cast<unsigned long long>(seed), t.fib_errors, t.fibs,
                    t.worst_offset_error(c.from_s + FOLLOWING_AFTER_S), t.drift);
    }
}

INSTANTIATE_TEST_SUITE_P(Ramps, OfdmCarrierTurningRamp, ::testing::ValuesIn(TURNING_RAMP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A step the guard intervals measure on one side costs the frames that show it, two at most;
// one near half a carrier spacing, where they cannot tell the side, is walked in steps of
// MAX_FREQ_STEP_HZ until they can: a few more.
TEST(OfdmCarrierStep, CostsAtMostTwoFrames) {
    struct Row {
        double hz;
        int frames_lost;  // at most
    };
    const Row rows[] = {{300.0, 2}, {-450.0, 5}, {600.0, 2}, {-700.0, 2}, {1000.0, 2}};
    for (const Row& r : rows)
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            const Tracking t = track({.cn_db = 20.0,
                                      .signal_power = 0.0613,
                                      .freq_offset_hz = 50.0,
                                      .freq_step = test::CarrierStep{2.0, r.hz},
                                      .seed = seed});
            EXPECT_EQ(t.sync_events, 1) << r.hz << " seed " << seed;
            EXPECT_LE(t.fib_errors, r.frames_lost * FIBS_PER_FRAME) << r.hz << " seed " << seed;
            EXPECT_LT(std::abs(t.drift), 3.0) << r.hz << " seed " << seed;
        }
}

// A moving receiver's Doppler scatters the carrier by tens of hertz from frame to frame: no
// drift is learnt from it, at any clock offset, through the rural-area channel at 200 km/h (its
// first path Rician, so that the scatter is lopsided) and two equal paths at 80 km/h.
TEST(OfdmCarrierDrift, DopplerScatterTeachesNone) {
    constexpr double TUNED_HZ = 225e6;
    // Where the carrier scatters little, as between two paths' fades, the drift is refined: a
    // frame's course scatters it by a few Hz/s, well below a rate that moves the carrier through
    // a frame by more than a hertz or two.
    constexpr double MOST_DRIFT = 80.0;
    const std::vector<test::FadingPath> channels[] = {
        test::cost207_rural_area(test::doppler_hz(200.0, TUNED_HZ)),
        {{.max_doppler_hz = test::doppler_hz(80.0, TUNED_HZ)},
         {.delay_us = 20.0, .max_doppler_hz = test::doppler_hz(80.0, TUNED_HZ)}},
    };
    for (const auto& fading : channels)
        for (const double ppm : {-100.0, 0.0, 50.0})
            for (std::uint64_t seed = 1; seed <= 2; ++seed) {
                const Tracking t = track({.cn_db = 20.0,
                                          .signal_power = 0.0613,
                                          .freq_offset_hz = -ppm * 1e-6 * TUNED_HZ,
                                          .sample_rate_offset_ppm = ppm,
                                          .fading = fading,
                                          .seed = seed});
                EXPECT_EQ(t.sync_events, 1) << ppm << " seed " << seed;
                EXPECT_EQ(t.slips, 0) << ppm << " seed " << seed;
                EXPECT_LT(t.worst_drift, MOST_DRIFT) << ppm << " seed " << seed;
                EXPECT_LT(t.worst_offset_error(), 40.0) << ppm << " seed " << seed;
            }
}
}  // namespace
}  // namespace ombrix::dsp
