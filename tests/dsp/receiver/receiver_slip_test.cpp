// A dongle on a busy USB bus loses blocks of samples, again and again, and a driver may hand one
// over twice. The receiver finds the frame where it now lies at once, so that a slip of up to a
// frame costs at most the frame it falls in and never the lock; a slip shorter than a guard
// interval is taken up by the timing as it comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr double RECORDING_POWER = 0.0613;
constexpr std::size_t BLOCK = 65536;  // as a device delivers them

struct Reception {
    long fibs_ok = 0;
    long fibs_err = 0;
    long sync_events = 0;
    std::int64_t realigns = 0;
    int slides = 0;
    double clock_ppm = 0.0;     // the demodulator's estimate at the end
    double worst_offset = 0.0;  // the largest carrier offset the lock read after its first second
    long repeated_frames = 0;
    long audio_errors = 0;  // of the selected service
};

Reception receive(std::span<const cf32> x, std::optional<std::uint32_t> select = std::nullopt) {
    DabReceiver rx;
    rx.select(select);
    Reception r;
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
        rx.process(x.subspan(at, std::min(BLOCK, x.size() - at)));
        if (at % (4 * BLOCK) == 0) rx.snapshot();
        if (at > FS && rx.demod().locked())
            r.worst_offset = std::max(r.worst_offset, std::abs(rx.demod().freq()));
    }
    const Snapshot s = rx.snapshot();
    const PadDecoder* pad = rx.selected_pad();
    r.fibs_ok = s.fib_ok;
    r.fibs_err = s.fib_err;
    r.sync_events = s.rf.sync_events;
    r.realigns = rx.demod().realigns();
    r.slides = pad ? pad->slides : 0;
    r.clock_ppm = rx.demod().clock_offset() * 1e6;
    r.repeated_frames = rx.repeated_frames();
    for (const ServiceRow& row : s.services)
        if (select && row.sid == *select && row.decoding) r.audio_errors = row.decoding->audio_errors;
    return r;
}

const std::vector<cf32>& recording() {
    static const std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 84 * FRAME);
    return x;
}

struct SlipCase {
    const char* name;
    long samples;         // lost (positive) or handed over twice (negative)
    long most_fibs_lost;  // a slip, against the same signal without the slips
    double clock_ppm = 0.0;
    double every_s = 0.0;  // 0: once, somewhere in the fourth second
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
    // Up to a frame: the frame the slip falls in at most.
    {"Lost16384", 16384, 12},
    {"Repeated16384", -16384, 12},
    {"Lost65536", 65536, 12},
    {"Lost131072", 131072, 12},
    // Again and again, as a busy bus drops its transfers.
    {"Lost100EveryFifthOfASecond", 100, 12, 0.0, 0.2},
    {"Lost4096EverySecond", 4096, 12, 0.0, 1.0},
    {"Lost4096EverySecondClockFast", 4096, 12, 50.0, 1.0},
    {"Repeated4096EverySecond", -4096, 12, 0.0, 1.0},
    {"Lost16384EveryFifthOfASecond", 16384, 12, 0.0, 0.2},
    {"Lost131072EveryTwoSeconds", 131072, 12, 0.0, 2.0},
    {"Lost4096EveryFifthOfASecond", 4096, 12, 0.0, 0.2},
    {"Lost65536EveryFifthOfASecond", 65536, 12, 0.0, 0.2},
    // Shorter than the null symbol, a slip leaves the next one about where the lock expects it,
    // and one within a null symbol leaves no clear start of it: the frames the slips cut and
    // moved measure no carrier.
    {"Lost500EveryFifthOfASecond", 500, 12, 0.0, 0.2},
    {"Repeated1000EveryFifthOfASecond", -1000, 12, 0.0, 0.2},
    {"Lost1600EveryFifthOfASecondClockFast", 1600, 12, 50.0, 0.2},
};

class ReceiverThroughASlip : public ::testing::TestWithParam<SlipCase> {};

// At C/N 20 dB, over several seeds.
TEST_P(ReceiverThroughASlip, RealignsAtOnceWithoutANewLock) {
    const SlipCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<cf32> x = test::Impairment({.cn_db = 20.0,
                                                      .signal_power = RECORDING_POWER,
                                                      .sample_rate_offset_ppm = c.clock_ppm,
                                                      .seed = seed})
                                        .process(recording());
        std::vector<std::size_t> at;
        if (c.every_s > 0.0) {
            at = test::slip_places(2.0, c.every_s, static_cast<double>(x.size()) / FS - 0.5, 0.05, seed);
        } else {
            std::mt19937_64 rng(seed);
            at.push_back(
                static_cast<std::size_t>(std::uniform_real_distribution<double>(3.0, 4.0)(rng) * FS));
        }
        const auto slips = static_cast<long>(at.size());
        const Reception clean = receive(x);
        const Reception r = receive(test::slipped(x, c.samples, at));
        EXPECT_EQ(r.sync_events, 1);
        EXPECT_LE(clean.fibs_ok - r.fibs_ok, c.most_fibs_lost * slips);
        // A realignment for each slip, and one to spare for a null symbol found a few samples off.
        EXPECT_LE(r.realigns, slips + 1);
        EXPECT_NEAR(r.clock_ppm, c.clock_ppm, 0.5);
        // A lost block is no carrier slip, nor a carrier that moved.
        EXPECT_LT(r.worst_offset, 20.0);
        std::printf(
            "%s seed %llu, %ld slips: %ld FIBs lost, %ld sync events, %lld realigned, %.1f Hz worst\n",
            c.name, static_cast<unsigned long long>(seed), slips, clean.fibs_ok - r.fibs_ok, r.sync_events,
            static_cast<long long>(r.realigns), r.worst_offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Slips, ReceiverThroughASlip, ::testing::ValuesIn(SLIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples handed over again through a resampler carry fresh noise: no sample repeats to the bit,
// but the CIF count tells the frame decoded already. Each repeat cuts a frame after the FIBs of its
// first CIF, which carry the count, and reaches back over its null symbol. Every FIB of the stream
// counts once, and the audio loses at most what the frames the repeats cut cost.
TEST(ReceiverThroughSlips, AFrameHandedOverAgainWithFreshNoiseIsDecodedOnce) {
    // The recording's frames begin 16 samples before its start, one a frame on.
    constexpr std::size_t FIRST_NULL = FRAME - 16;
    for (const long repeated : {8000L, 65536L}) {
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << repeated << " repeated, seed " << seed);
            std::vector<std::size_t> at;
            for (std::size_t frame = 14; frame < 80; frame += 11)
                at.push_back(FIRST_NULL + frame * FRAME + T_NULL + 2 * T_S + (seed == 1 ? 500 : 800));
            const test::ImpairmentConfig noise{.cn_db = 20.0, .signal_power = RECORDING_POWER, .seed = seed};
            const Reception clean = receive(test::Impairment(noise).process(recording()), 0x4A01);
            const Reception r =
                receive(test::Impairment(noise).process(test::slipped(recording(), -repeated, at)), 0x4A01);
            EXPECT_EQ(r.sync_events, 1);
            EXPECT_EQ(r.fibs_ok + r.fibs_err, clean.fibs_ok + clean.fibs_err);
            // A cut frame spoils the logical frames of its four CIFs, through the time interleaving
            // at most four superframes of the service: each and its three access units.
            EXPECT_LE(r.audio_errors, clean.audio_errors + 16 * static_cast<long>(at.size()));
            std::printf(
                "%ld repeated, seed %llu: %ld + %ld FIBs against %ld + %ld, %ld frames left out, %ld "
                "audio errors against %ld\n",
                repeated, static_cast<unsigned long long>(seed), r.fibs_ok, r.fibs_err, clean.fibs_ok,
                clean.fibs_err, r.repeated_frames, r.audio_errors, clean.audio_errors);
        }
    }
}

// More than a frame of samples lost while the lock holds: the realignment finds the frame after the
// gap, and the CIF count tells how many frames the gap took, each counted with its FIBs in error.
TEST(ReceiverThroughSlips, FramesLostWholeAreCountedByTheCifCount) {
    for (const long lost : {300000L, 500000L}) {
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << lost << " lost, seed " << seed);
            const std::vector<cf32> x =
                test::Impairment({.cn_db = 20.0, .signal_power = RECORDING_POWER, .seed = seed})
                    .process(recording());
            const Reception clean = receive(x);
            const std::size_t at = static_cast<std::size_t>((3.0 + 0.4 * static_cast<double>(seed)) * FS);
            const Reception r = receive(test::slipped(x, lost, {at}));
            const long frames_lost = clean.fibs_ok + clean.fibs_err - r.fibs_ok - r.fibs_err;
            std::printf("%ld lost, seed %llu: %ld + %ld FIBs against %ld + %ld, %ld sync events\n", lost,
                        static_cast<unsigned long long>(seed), r.fibs_ok, r.fibs_err, clean.fibs_ok,
                        clean.fibs_err, r.sync_events);
            EXPECT_EQ(r.sync_events, 1);
            // The frames the gap took whole are counted; what it cut of one more is counted with it.
            EXPECT_GE(r.fibs_err, 12 * (lost / static_cast<long>(FRAME)));
            EXPECT_LE(std::abs(frames_lost), 12 * 1);
        }
    }
}

// A frame counts as decoded already when its count is the last frame's, or up to two frames before
// it; a frame ahead, across the wrap too, or a count far back (a source that started over) does not.
TEST(ReceiverRepeats, ACifCountDecodedAlready) {
    struct Case {
        int cif, last;
        bool already;
    };
    const Case cases[] = {
        {36, 36, true},   {32, 36, true},   {28, 36, true},  {24, 36, false},
        {40, 36, false},  {0, 4996, false}, {4996, 0, true}, {4992, 0, true},
        {4988, 0, false}, {0, 400, false},  {0, 0, true},    {1000, 36, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded_already(c.cif, c.last), c.already) << c.cif << " after " << c.last;
}

// A generator that plays one frame over and over, or a multiplexer whose CIF counter does not run,
// sends the same count in every frame: those frames are new, not repeats, and are decoded but for
// the few a repeat could have brought back.
TEST(ReceiverRepeats, ACountThatStandsStillIsNoRepeat) {
    constexpr std::size_t FIRST_NULL = FRAME - 16;
    constexpr std::size_t PLAYS = 30;
    const std::span<const cf32> one = std::span(recording()).subspan(FIRST_NULL + 5 * FRAME, FRAME);
    std::vector<cf32> x;
    for (std::size_t play = 0; play < PLAYS; ++play) x.insert(x.end(), one.begin(), one.end());
    x = test::Impairment({.cn_db = 20.0, .signal_power = RECORDING_POWER, .seed = 3}).process(x);
    const Reception r = receive(x);
    EXPECT_EQ(r.sync_events, 1);
    EXPECT_LE(r.repeated_frames, 3);
    // All but the frames of the acquisition and the three left out.
    EXPECT_GE(r.fibs_ok, 12 * static_cast<long>(PLAYS - 8));
}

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
    const Reception r = receive(test::slipped(x, 1000, at), PICTURE_ONE);
    EXPECT_EQ(r.sync_events, 1);
    EXPECT_EQ(r.realigns, 23);
    EXPECT_EQ(r.fibs_ok, clean.fibs_ok);
    EXPECT_GT(clean.slides, 15);
    EXPECT_GE(r.slides, clean.slides * 3 / 4);
    std::printf("23 slips: %ld of %ld FIBs, %d of %d slides, %ld sync events, %lld realigned\n", r.fibs_ok,
                clean.fibs_ok, r.slides, clean.slides, r.sync_events, static_cast<long long>(r.realigns));
}

// A second of silence loses the lock; the frames it cost are counted in the FIC figures as FIBs
// in error, as are frames refused, so that every frame of the stream since the first lock is
// counted once.
TEST(ReceiverThroughSlips, FramesNotDemodulatedAreCounted) {
    std::vector<cf32> x =
        test::Impairment({.cn_db = 20.0, .signal_power = RECORDING_POWER, .seed = 4}).process(recording());
    const Reception clean = receive(x);
    std::fill(x.begin() + 3 * FS, x.begin() + 4 * FS, cf32{});
    const Reception r = receive(x);
    // The edge of the silence may give a lock of no good frame before the true one.
    EXPECT_GE(r.sync_events, 2);
    EXPECT_LE(r.sync_events, 3);
    EXPECT_NEAR(r.fibs_ok + r.fibs_err, clean.fibs_ok + clean.fibs_err, 24);
    EXPECT_GE(r.fibs_err, 12 * 10);
    std::printf("a second of silence: %ld + %ld FIBs against %ld + %ld\n", r.fibs_ok, r.fibs_err,
                clean.fibs_ok, clean.fibs_err);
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
            test::slipped(test::Impairment({.cn_db = CN_DB, .signal_power = RECORDING_POWER, .seed = seed})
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
