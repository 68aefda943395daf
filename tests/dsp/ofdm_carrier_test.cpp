// A tuner whose crystal warms moves the carrier by several Hz a second: the demodulator must follow
// the ramp so that its lag does not show as a worse signal, and report the carrier the signal had.
// A carrier that jumps (a retune, a corrected ppm figure) is taken up as a step, not as a ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "ombrix/dsp/measure.h"
#include "ombrix/dsp/ofdm.h"
#include "support/impairment.h"
#include "support/iq_file.h"

namespace ombrix::dsp {
namespace {

// Frames of the recording played: about four seconds.
constexpr std::size_t RECORDED_FRAMES = 40;
// Frames after the lock left to the tracking before the readings count.
constexpr std::int64_t SETTLE_FRAMES = 8;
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
    double mer_db = 0.0;
};

struct Tracking {
    std::vector<FrameReading> frames;  // every frame from SETTLE_FRAMES after the lock on
    std::int64_t sync_events = 0;
    std::int64_t slips = 0;

    double mean_mer(double from_s = 0.0) const {
        double sum = 0.0;
        int n = 0;
        for (const FrameReading& f : frames)
            if (f.at_s >= from_s) sum += f.mer_db, ++n;
        return n ? sum / n : std::nan("");
    }
    double worst_offset_error(double from_s = 0.0) const {
        double worst = 0.0;
        for (const FrameReading& f : frames)
            if (f.at_s >= from_s) worst = std::max(worst, std::abs(f.offset_error_hz));
        return worst;
    }
};

// The recording through `channel` into the demodulator a frame at a time, each frame measured on
// its own; the sample clock is right, so a frame's place in the signal follows from the stream.
Tracking track(const test::ImpairmentConfig& channel) {
    test::Impairment impairment(channel);
    const std::vector<cf32> x = impairment.process(recording());
    OfdmDemod demod;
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
            const double middle = (starts[i] + FRAME_MIDDLE) / FS;
            RfMeasure m;
            t.frames.push_back({.at_s = middle,
                                .offset_error_hz = fr.freq_offset - impairment.carrier_at(middle),
                                .mer_db = *m.update(fr).mer});
        }
    }
    t.sync_events = demod.sync_events();
    t.slips = demod.int_slips();
    return t;
}

struct RampCase {
    const char* name;
    double start_hz;
    double hz_per_s;
    double mer_loss_db;  // at most, against the steady carrier
};

const RampCase RAMP_CASES[] = {
    {"Rising5HzPerS", 120.0, 5.0, 0.3},
    {"Rising20HzPerS", -250.0, 20.0, 0.5},
    {"Rising60HzPerS", -150.0, 60.0, 1.5},
    {"Falling60HzPerS", 200.0, -60.0, 1.5},
};

class OfdmCarrierRamp : public ::testing::TestWithParam<RampCase> {};

TEST_P(OfdmCarrierRamp, ReadsAsASteadyCarrierAndReportsTheRamp) {
    const RampCase& c = GetParam();
    static const Tracking steady = track({.freq_offset_hz = 120.0});
    const Tracking ramp = track({.freq_offset_hz = c.start_hz, .freq_ramp_hz_per_s = c.hz_per_s});
    ASSERT_GE(ramp.frames.size(), RECORDED_FRAMES - SETTLE_FRAMES - 3);
    EXPECT_EQ(ramp.sync_events, 1);
    EXPECT_EQ(ramp.slips, 0);
    EXPECT_GT(ramp.mean_mer(), steady.mean_mer() - c.mer_loss_db);
    EXPECT_LT(ramp.worst_offset_error(), 3.0);
    std::printf("%s: MER %.2f dB (steady %.2f dB), worst offset error %.2f Hz (steady %.2f Hz)\n", c.name,
                ramp.mean_mer(), steady.mean_mer(), ramp.worst_offset_error(), steady.worst_offset_error());
}

INSTANTIATE_TEST_SUITE_P(Ramps, OfdmCarrierRamp, ::testing::ValuesIn(RAMP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
