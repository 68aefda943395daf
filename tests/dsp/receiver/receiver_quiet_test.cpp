// A lock that decodes nothing is no lock: while the demodulator keeps frame sync but no FIB of
// half a second decodes (its carrier runs away faster than the tracking follows, or the frames
// are buried in noise), the snapshots read not locked and carry no MER or SNR; they read locked
// again as soon as FIBs decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr double RECORDING_POWER = 0.0613;

struct QuietCase {
    const char* name;
    test::ImpairmentConfig channel;
    double quiet_until_s;  // the end of the stretch in which nothing decodes
    // Whether the demodulator keeps frame sync through the stretch with nothing decoded; a carrier
    // that runs away may cost it the lock first, which the receiver must not call locked either.
    bool keeps_sync;
};

const QuietCase QUIET_CASES[] = {
    {"CarrierRampTooFast",
     {.cn_db = 30.0,
      .signal_power = RECORDING_POWER,
      .freq_ramp_hz_per_s = 1500.0,
      .freq_ramp_from_s = 3.0,
      .freq_ramp_until_s = 4.0},
     4.0,
     false},
    {"NoiseBurst",
     {.fade = {{3.0, 30.0}, {3.001, -6.0}, {3.9, -6.0}, {3.901, 30.0}}, .signal_power = RECORDING_POWER},
     3.9,
     true},
};

class ReceiverQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(ReceiverQuiet, IsNotLockedWhileNoFibDecodes) {
    static const std::vector<cf32> signal = test::read_u8(test::testsignal("verif_A.u8"), 0, 84 * FRAME);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        test::ImpairmentConfig channel = GetParam().channel;
        channel.seed = seed;
        const std::vector<cf32> x = test::Impairment(channel).process(signal);
        DabReceiver rx;
        // The good FIBs counted by the frames received so far, for the frames before a snapshot.
        std::map<long, long> fibs_by_frame;
        int quiet_while_in_sync = 0;
        int locked_again = 0;
        long fibs_before = 0;
        for (std::size_t at = 0; at < x.size(); at += FRAME) {
            rx.process(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)));
            const Snapshot s = rx.snapshot();
            fibs_by_frame[s.frames] = s.fib_ok;
            const auto window = fibs_by_frame.upper_bound(s.frames - DabReceiver::FIC_QUIET_FRAMES);
            const long fibs_then = window == fibs_by_frame.begin() ? 0 : std::prev(window)->second;
            const bool decoded_lately = s.fib_ok > fibs_then;
            if (s.locked()) {
                EXPECT_TRUE(decoded_lately) << rx.signal_seconds() << " s: locked without a FIB";
            } else {
                const GatedRf rf = s.gated_rf();
                EXPECT_FALSE(rf.mer || rf.snr || rf.cnr) << rx.signal_seconds();
                if (rx.demod().locked() && !decoded_lately) ++quiet_while_in_sync;
            }
            const bool decodes_now = s.fib_ok > fibs_before;
            if (rx.signal_seconds() > GetParam().quiet_until_s && decodes_now && rx.demod().locked()) {
                EXPECT_TRUE(s.locked()) << rx.signal_seconds() << " s: decodes, yet not locked";
                ++locked_again;
            }
            fibs_before = s.fib_ok;
        }
        // Reception came back, and where it should, the stretch left the demodulator in sync with
        // nothing decoded.
        if (GetParam().keeps_sync) {
            EXPECT_GT(quiet_while_in_sync, 0);
        }
        EXPECT_GT(locked_again, 20);
        std::printf("%s seed %llu: %d frames in sync without a FIB, %d locked after\n", GetParam().name,
                    static_cast<unsigned long long>(seed), quiet_while_in_sync, locked_again);
    }
}

INSTANTIATE_TEST_SUITE_P(Stretches, ReceiverQuiet, ::testing::ValuesIn(QUIET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
