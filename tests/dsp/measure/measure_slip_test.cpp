// A carrier that jumps (a retune, a corrected ppm figure) costs the demodulator a few frames read a
// carrier off and with their windows misplaced while it takes up the jump. Those frames must leave
// no trace in the impulse response and the TII list: no echo and no transmitter that is not there.
// Nor may the frames around samples that the stream lost or repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr double STEP_AT_S = 2.0;
// An echo peak of the averaged impulse response this close to the level of the strongest counts.
constexpr double ECHO_FLOOR_DB = -25.0;

struct Signal {
    std::vector<cf32> samples;
    double power = 1.0;
    std::set<std::pair<int, int>> codes;  // (MainId, SubId)
    std::vector<double> delays_us;        // of the paths, the first at 0
};

// The one-transmitter recording, its first 60 frames.
const Signal& recording() {
    static const Signal s{
        test::read_u8(test::testsignal("verif_A.u8"), 0, 60 * FRAME), 0.0613, {{11, 5}}, {0.0}};
    return s;
}

// Two transmitters 78 samples apart, the later 7 dB down, their frames played four times over.
const Signal& network() {
    static const Signal s = [] {
        constexpr double DELAY = 78.0;
        const auto& sig = test::two_transmitters();
        std::vector<cf32> once = sig.a;
        test::add_path(once, sig.b, DELAY, -7.0, 0.7);
        Signal n{{},
                 1.0,
                 {{test::TX_A.main_id, test::TX_A.sub_id}, {test::TX_B.main_id, test::TX_B.sub_id}},
                 {0.0, DELAY * US_PER_SAMPLE}};
        for (int play = 0; play < 4; ++play) n.samples.insert(n.samples.end(), once.begin(), once.end());
        return n;
    }();
    return s;
}

struct StepCase {
    const char* name;
    const Signal& (*signal)();
    double step_hz;
    double cn_db;
};

const StepCase STEP_CASES[] = {
    {"OneTransmitterTwoCarriersUp", recording, 2000.0, 12.0},
    {"OneTransmitterTwoCarriersDown", recording, -2000.0, 12.0},
    {"OneTransmitterOneAndAHalfCarriers", recording, 1500.0, 12.0},
    {"OneTransmitterOneCarrierClean", recording, 1000.0, 60.0},
    {"TwoTransmittersTwoCarriers", network, 2000.0, 20.0},
    {"TwoTransmittersOneCarrier", network, -1000.0, 20.0},
};

// The demodulator and the measurement through a stream, and the echoes and transmitters it showed
// that the signal does not have: echo peaks of the averaged impulse response down to `floor_db`
// away from every path, codes not sent.
struct Measured {
    OfdmDemod demod;
    RfMeasure m;
    int frames = 0;
    int ghosts = 0;
};

void measure(const Signal& signal, std::span<const cf32> x, double floor_db, Measured& out) {
    for (std::size_t at = 0; at < x.size(); at += FRAME)
        for (const FrameResult& fr :
             out.demod.feed(x.subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
            out.m.update(fr);
            ++out.frames;
            for (const TiiEntry& e : out.m.tii_list())
                if (!signal.codes.contains({e.main, e.sub})) {
                    ++out.ghosts;
                    ADD_FAILURE() << "transmitter " << e.main << "/" << e.sub << " at "
                                  << e.delay_us.value_or(-1.0) << " us, " << e.level_db << " dB, "
                                  << at / double(FS) << " s";
                }
            for (const CirPeak& p : out.m.cir_peaks(RfMeasure::CIR_PEAKS, floor_db))
                if (std::none_of(signal.delays_us.begin(), signal.delays_us.end(), [&](double d) {
                        return std::abs(p.delay_us - d) < RfMeasure::PEAK_MATCH_US;
                    })) {
                    ++out.ghosts;
                    ADD_FAILURE() << "echo at " << p.delay_us << " us, " << p.level_db << " dB, "
                                  << at / double(FS) << " s";
                }
        }
}

class MeasureThroughACarrierStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(MeasureThroughACarrierStep, ShowsOnlyThePathsAndTransmittersThatAreThere) {
    const StepCase& c = GetParam();
    const Signal& signal = c.signal();
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<cf32> x = test::Impairment({.cn_db = c.cn_db,
                                                      .signal_power = signal.power,
                                                      .freq_offset_hz = 50.0,
                                                      .freq_step = test::CarrierStep{STEP_AT_S, c.step_hz},
                                                      .seed = seed})
                                        .process(signal.samples);
        Measured r;
        measure(signal, x, ECHO_FLOOR_DB, r);
        EXPECT_GT(r.frames, static_cast<int>(x.size() / FRAME) - 10);
        // The jump was taken up: the transmitters are listed again.
        EXPECT_EQ(r.m.tii_list().size(), signal.codes.size());
        std::printf("%s seed %llu: %d frames, %d ghosts, %lld slips, %lld locks, %lld realigned\n", c.name,
                    static_cast<unsigned long long>(seed), r.frames, r.ghosts,
                    static_cast<long long>(r.demod.int_slips()),
                    static_cast<long long>(r.demod.sync_events()),
                    static_cast<long long>(r.demod.realigns()));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, MeasureThroughACarrierStep, ::testing::ValuesIn(STEP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples lost or repeated again and again: the frames found anew after each slip, and those it
// cut, leave no echo down to -15 dB and no transmitter that the signal does not have.
struct StreamSlipCase {
    const char* name;
    const Signal& (*signal)();
    long samples;  // lost (positive) or handed over twice (negative)
    double every_s;
};

const StreamSlipCase STREAM_SLIP_CASES[] = {
    {"OneTransmitterLost4096EverySecond", recording, 4096, 1.0},
    {"OneTransmitterRepeated100EverySecond", recording, -100, 1.0},
    {"OneTransmitterLost16384EveryFifthOfASecond", recording, 16384, 0.2},
    {"TwoTransmittersRepeated4096EverySecond", network, -4096, 1.0},
    {"TwoTransmittersLost100EveryFifthOfASecond", network, 100, 0.2},
};

class MeasureThroughStreamSlips : public ::testing::TestWithParam<StreamSlipCase> {};

TEST_P(MeasureThroughStreamSlips, ShowsNoGhost) {
    constexpr double GHOST_FLOOR_DB = -15.0;
    const StreamSlipCase& c = GetParam();
    const Signal& signal = c.signal();
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<cf32> x =
            test::Impairment({.cn_db = 20.0, .signal_power = signal.power, .seed = seed})
                .process(signal.samples);
        const std::vector<std::size_t> at =
            test::slip_places(1.0, c.every_s, static_cast<double>(x.size()) / FS - 0.5, 0.05, seed);
        Measured r;
        measure(signal, test::slipped(x, c.samples, at), GHOST_FLOOR_DB, r);
        EXPECT_EQ(r.demod.sync_events(), 1);
        EXPECT_EQ(r.m.tii_list().size(), signal.codes.size());
        std::printf("%s seed %llu: %zu slips, %d frames, %d ghosts, %lld realigned\n", c.name,
                    static_cast<unsigned long long>(seed), at.size(), r.frames, r.ghosts,
                    static_cast<long long>(r.demod.realigns()));
    }
}

INSTANTIATE_TEST_SUITE_P(Slips, MeasureThroughStreamSlips, ::testing::ValuesIn(STREAM_SLIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
