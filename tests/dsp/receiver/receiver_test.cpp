#include "ombrix/dsp/receiver/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ombrix/codecs/loader.h"
#include "sim/test_ensemble.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

// ----- error-ratio window

TEST(Rolling, RatioOverTheWindowAndRestarts) {
    double now = 0.0;
    Rolling r(4.0, [&] { return now; });
    EXPECT_FALSE(r.update(1, 0, 1000));
    now = 0.2;
    EXPECT_DOUBLE_EQ(*r.update(1, 5, 2000), 0.005);
    now = 0.4;
    EXPECT_FALSE(r.update(1, 3, 3000));  // a counter went back: restart
    now = 0.6;
    EXPECT_FALSE(r.update(2, 10, 4000));  // another key: restart
    now = 10.6;
    EXPECT_DOUBLE_EQ(*r.update(2, 20, 5000), 0.01);  // the two newest always stay
    now = 11.0;
    EXPECT_DOUBLE_EQ(*r.update(2, 20, 6000), 0.0);  // the oldest was trimmed
    now = 16.0;
    r.update(2, 20, 6000);
    EXPECT_FALSE(r.update(2, 20, 6000));  // no growth within the window
}

// ----- a decoder under a new sub-channel organisation

TEST(FollowOrganisation, KeepsTheDecoderOnlyWhenNothingButAnAcceptedStartChanged) {
    const SubchannelKey held{120, 96, "long", std::nullopt, 0, 2};
    const auto with = [&](auto change) {
        SubchannelKey k = held;
        change(k);
        return k;
    };
    struct Case {
        const char* name;
        SubchannelKey now;
        bool follows;
    };
    const std::vector<Case> cases{
        {"unchanged", held, true},
        {"moved", with([](SubchannelKey& k) { k.start = 300; }), true},
        {"moved to the end of the CIF", with([](SubchannelKey& k) { k.start = 864 - 96; }), true},
        {"moved beyond the CIF", with([](SubchannelKey& k) { k.start = 800; }), false},
        {"resized", with([](SubchannelKey& k) { k.size = 72; }), false},
        {"moved and resized", with([](SubchannelKey& k) { k.start = 300, k.size = 72; }), false},
        {"other protection level", with([](SubchannelKey& k) { k.level = 1; }), false},
        {"short form", with([](SubchannelKey& k) { k.form = "short", k.table_index = 10; }), false},
    };
    for (const Case& c : cases) {
        SubchannelDecoder dec(3, held.start, held.size, eep(0, 2, held.size));
        SubchannelKey key = held;
        EXPECT_EQ(follow_organisation(dec, key, c.now), c.follows) << c.name;
        EXPECT_EQ(key, c.follows ? c.now : held) << c.name;
        EXPECT_EQ(dec.start(), key.start) << c.name;
        EXPECT_EQ(dec.size(), held.size) << c.name;
    }
}

// ----- window of recent values

TEST(RecentValues, KeepsTheLastNAndClears) {
    RecentValues<int, 4> window;
    EXPECT_TRUE(window.empty());
    const std::vector<std::pair<int, std::vector<int>>> steps = {
        {1, {1}},          {2, {1, 2}},       {3, {1, 2, 3}},    {4, {1, 2, 3, 4}}, {5, {2, 3, 4, 5}},
        {6, {3, 4, 5, 6}}, {7, {4, 5, 6, 7}}, {8, {5, 6, 7, 8}}, {9, {6, 7, 8, 9}}};
    for (const auto& [pushed, held] : steps) {
        window.push(pushed);
        std::vector<int> values(window.values().begin(), window.values().end());
        std::sort(values.begin(), values.end());
        EXPECT_EQ(values, held) << "after " << pushed;
        EXPECT_EQ(window.size(), held.size());
    }
    window.clear();
    EXPECT_TRUE(window.empty());
    window.push(10);
    EXPECT_EQ(window.values().size(), 1u);
    EXPECT_EQ(window.values()[0], 10);
}

// ----- receiver fed by the transmitter model

class ReceiverOnSimulatedSignal : public ::testing::Test {
protected:
    ReceiverOnSimulatedSignal() : ens({.services = test::four_services()}), mod(ens, sim::TiiCode{11, 1}) {}

    // `frames` transmission frames; each sub-channel carries its own byte pattern.
    std::vector<std::vector<cf32>> signal(int frames) {
        std::vector<std::vector<cf32>> out;
        std::mt19937 rng(3);
        for (int f = 0; f < frames; ++f) {
            std::vector<sim::CifFrames> cifs(4);
            for (auto& cif : cifs)
                for (const auto& s : ens.services) {
                    sim::Bytes lf(static_cast<std::size_t>(s.bitrate) * 3);
                    for (auto& b : lf) b = static_cast<std::uint8_t>(rng());
                    cif[s.subch_id] = std::move(lf);
                }
            out.push_back(mod.frame(cifs, sim::UtcTime{std::chrono::seconds(1'760'000'000)}));
        }
        return out;
    }

    sim::SimEnsemble ens;
    sim::DabModulator mod;
};

TEST_F(ReceiverOnSimulatedSignal, EnsembleSummaryAndServiceRows) {
    DabReceiver rx;
    const RfHeld before = rx.snapshot().rf.held;
    EXPECT_TRUE(before.cnr && before.mer && before.snr) << "nothing measured yet";
    for (const auto& frame : signal(14)) rx.process(frame);
    const Snapshot s = rx.snapshot(true);

    EXPECT_EQ(s.rf.sync, dsp::SyncState::locked);
    ASSERT_TRUE(s.rf.fic_err);
    EXPECT_DOUBLE_EQ(*s.rf.fic_err, 0.0);
    EXPECT_EQ(s.fib_err, 0);
    ASSERT_TRUE(s.rf.frame);
    // Every figure was measured in the last second of the signal.
    EXPECT_FALSE(s.rf.held.cnr || s.rf.held.mer || s.rf.held.snr);
    test::expect_four_service_summary(s.ensemble);
    EXPECT_FALSE(s.ensemble.figs->empty());

    // Rows sorted by label; every audio sub-channel is decoded, so every row has figures.
    const std::vector<std::pair<std::uint32_t, const char*>> rows = {
        {0x8F04, "HX Classic"}, {0x8F02, "HX Jazz"}, {0x8F03, "HX News 24"}, {0x8F01, "HX Radio One"}};
    ASSERT_EQ(s.services.size(), rows.size());
    // Each decoding names itself, so that a reader of its counts sees one that began again.
    std::set<std::uint64_t> serials;
    for (const ServiceRow& row : s.services)
        if (row.decoding) serials.insert(row.decoding->serial);
    EXPECT_EQ(serials.size(), rows.size());
    EXPECT_FALSE(serials.contains(0));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].second);
        EXPECT_EQ(s.services[i].sid, rows[i].first);
        EXPECT_EQ(s.services[i].label, rows[i].second);
        EXPECT_EQ(s.services[i].kind, "DAB+");
        EXPECT_EQ(s.services[i].language, 29);
        ASSERT_TRUE(s.services[i].decoding);
        EXPECT_EQ(s.services[i].decoding->ber, 0.0);  // clean channel: no bit errors at all
        EXPECT_EQ(s.services[i].decoding->sf_ok, 0);  // random bytes never form a superframe
    }
    EXPECT_EQ(s.services[2].short_label, "News 24");

    const auto events = rx.last_events(200);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, "Sync");
    EXPECT_EQ(events.front().text, "OFDM sync acquired");
    for (const Event& ev : events) EXPECT_NE(ev.text, "ensemble configuration changed");
}

// A lock that keeps its timing but decodes no FIB for 16 frames is a false lock: it is dropped
// and acquired anew, and the event log says why.
TEST_F(ReceiverOnSimulatedSignal, SixteenFramesWithoutFicForceAResync) {
    DabReceiver rx;
    auto frames = signal(4 + DabReceiver::FIC_DEAD_FRAMES + 4);
    // From frame 4 on, the three FIC symbols carry nothing; the phase reference keeps the timing.
    for (std::size_t f = 4; f < frames.size(); ++f)
        std::fill_n(frames[f].begin() + T_NULL + T_S, 3 * T_S, cf32{});
    std::optional<long> resync_at;  // frames handled when the resynchronisation was logged
    long good_frames = 0;           // handled before the FIC went dead
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // A frame is handled once the start of the next one has arrived.
        if (f == 5) good_frames = rx.frames();
        rx.process(frames[f]);
        for (const Event& ev : rx.last_events(3))
            if (!resync_at && ev.text == "FIC lost while locked \u2014 resynchronising")
                resync_at = rx.frames();
    }
    ASSERT_TRUE(resync_at);
    EXPECT_EQ(*resync_at - good_frames, DabReceiver::FIC_DEAD_FRAMES);
    EXPECT_EQ(rx.demod().lost(), 1);
    EXPECT_EQ(rx.demod().sync_events(), 2);  // acquired again on the phase reference
}

TEST_F(ReceiverOnSimulatedSignal, PoolAndSerialDecodingAgreeExactly) {
    DabReceiver pooled, serial;
    serial.set_serial(true);
    for (const auto& frame : signal(10)) {
        pooled.process(frame);
        serial.process(frame);
    }
    hx::JsonWriter a, b;
    for (const auto& row : pooled.service_rows()) to_json(a, row);
    for (const auto& row : serial.service_rows()) to_json(b, row);
    EXPECT_EQ(a.str(), b.str());
}

TEST(DabReceiver, SelectionEventsAndReset) {
    DabReceiver rx;
    rx.select(0x1A2);
    rx.select(0x1A2);
    rx.select(std::nullopt);
    rx.select(0x12345678);
    const auto ev = rx.last_events(10);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].text, "selected 01A2");
    EXPECT_EQ(ev[1].text, "none");
    EXPECT_EQ(ev[2].text, "selected 12345678");
    rx.reset();
    EXPECT_EQ(rx.selected(), 0x12345678u);
    EXPECT_EQ(rx.last_events(10).size(), 3u);

    for (int i = 0; i < 2100; ++i) rx.event("FIC", "x");
    EXPECT_EQ(rx.last_events(5000).size(), DabReceiver::EVENTS_KEPT);

    const Snapshot s = rx.snapshot();
    EXPECT_FALSE(s.rf.frame);
    EXPECT_FALSE(s.rf.fic_err);
    EXPECT_EQ(s.rf.ber_src, "FIC");
    EXPECT_EQ(s.rf.sync, dsp::SyncState::searching);
    EXPECT_FALSE(s.selected);
    EXPECT_FALSE(s.ensemble.eid);
    EXPECT_EQ(s.ensemble.inter_table, 1);
    EXPECT_TRUE(s.ensemble.figs->empty());
}

// ----- the reference recording: three services, TII 11/5

TEST(ReceiverOnRecording, ServicesLabelsAudioAndTii) {
    const std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 40 * FRAME);
    DabReceiver rx;
    rx.select(0x4A02);
    std::size_t pcm_frames = 0;
    // Blocks of 65536 samples, as a device would deliver them.
    for (std::size_t at = 0; at < x.size(); at += 65536) {
        const auto block = std::span(x).subspan(at, std::min<std::size_t>(65536, x.size() - at));
        for (const PcmBlock& b : rx.process(block)) pcm_frames += b.size() / 2;
        // Snapshots along the way, as the DSP thread takes them: the 4 s error windows need two.
        if (at % (16 * 65536) == 0) rx.snapshot();
    }
    const Snapshot s = rx.snapshot();
    EXPECT_EQ(s.ensemble.eid, 0x4FFF);
    EXPECT_EQ(s.ensemble.label, "Verif Ensemble");
    EXPECT_EQ(s.ensemble.used_cu, 216);
    struct Row {
        std::uint32_t sid;
        const char* label;
        int bitrate, subch;
        const char* kind;
    };
    const std::vector<Row> rows = {{0x4A01, "Alpha One", 96, 1, "DAB+"},
                                   {0x4A02, "Bravo Two", 64, 2, "DAB+"},
                                   {0x4A03, "Charlie Three", 128, 3, "DAB"}};
    ASSERT_EQ(s.services.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(s.services[i].sid, rows[i].sid);
        EXPECT_EQ(s.services[i].label, rows[i].label);
        EXPECT_EQ(s.services[i].bitrate, rows[i].bitrate);
        EXPECT_EQ(s.services[i].subch, rows[i].subch);
        EXPECT_EQ(s.services[i].kind, rows[i].kind);
        ASSERT_TRUE(s.services[i].decoding);
        EXPECT_EQ(s.services[i].decoding->audio_ok, true);
    }
    EXPECT_EQ(s.services[0].decoding->audio->codec, "HE-AAC");
    EXPECT_EQ(s.services[1].decoding->audio->codec, "AAC-LC");
    EXPECT_EQ(s.services[2].decoding->audio->codec, "MPEG-1 Layer II");

    // The selected service: audio with no AU errors and its dynamic label.
    ASSERT_TRUE(s.selected);
    EXPECT_EQ(s.selected->dls, "Bravo Two: DLS test 1234");
    EXPECT_EQ(s.services[1].decoding->au_err, 0);
    EXPECT_GT(s.services[1].decoding->au_total, 0);
    EXPECT_EQ(s.rf.au_err.value_or(-1.0), 0.0);
    EXPECT_GT(pcm_frames, 48000u * 2);  // over two seconds of 48 kHz audio

    ASSERT_FALSE(s.tii.empty());
    EXPECT_EQ(s.tii[0].main, 11);
    EXPECT_EQ(s.tii[0].sub, 5);
}

// ----- faults of the input and of the codecs

// A missing or failing codec costs its own service only: the other services, the labels and the
// measurements go on, the service's row says its audio is not OK, and the load is tried again at
// most once per second of signal.
TEST(ReceiverOnRecording, AFailingCodecCostsOnlyItsService) {
    const std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 30 * FRAME);
    struct Case {
        const char* name;
        std::uint32_t sid;
        std::size_t row;  // of the selected service; rows are sorted by label
        bool aac_fails;
    } const cases[] = {
        {"MPEG Layer II library missing", 0x4A03, 2, false},
        {"AAC decoder refused", 0x4A01, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DabReceiver rx;
        int attempts = 0;
        CodecFactory codecs = CodecFactory::system();
        if (c.aac_fails)
            codecs.aac = [&](std::span<const std::uint8_t>) -> codecs::AacDecoder {
                ++attempts;
                throw std::runtime_error("NeAACDecOpen failed");
            };
        else
            codecs.mp2 = [&]() -> codecs::Mp2Decoder {
                ++attempts;
                throw codecs::LoadError("Could not load libmpg123.so.0: not found");
            };
        rx.set_codecs(codecs);
        rx.select(c.sid);
        std::optional<Snapshot> before;
        for (std::size_t at = 0; at < x.size(); at += 65536) {
            ASSERT_NO_THROW(
                rx.process(std::span(x).subspan(at, std::min<std::size_t>(65536, x.size() - at))));
            if (!before && at >= x.size() * 2 / 3) before = rx.snapshot();
        }
        const Snapshot s = rx.snapshot();
        ASSERT_EQ(s.services.size(), 3u);
        ASSERT_EQ(before->services.size(), 3u);
        for (std::size_t i = 0; i < s.services.size(); ++i) {
            ASSERT_TRUE(s.services[i].decoding) << i;
            EXPECT_EQ(s.services[i].decoding->audio_ok, i != c.row) << i;
            // The error count tells when: only the failing service's grew in the last third.
            ASSERT_TRUE(before->services[i].decoding) << i;
            EXPECT_EQ(s.services[i].decoding->audio_errors > before->services[i].decoding->audio_errors,
                      i == c.row)
                << i;
        }
        EXPECT_EQ(s.services[1].decoding->dls, "Bravo Two: DLS test 1234");
        EXPECT_EQ(s.ensemble.label, "Verif Ensemble");
        // Audio begins after about a second of interleaving; 2.9 s of signal leave two or three
        // attempts at one per second, not one per audio frame.
        EXPECT_GE(attempts, 1);
        EXPECT_LE(attempts, 3);
        EXPECT_EQ(rx.codec_errors(), attempts);
    }
}

// Non-finite input is replaced by zero: one bad sample costs neither the lock nor a superframe,
// and input that is nothing but NaN, infinity or overflowing numbers never locks.
TEST(ReceiverOnRecording, NonFiniteSamples) {
    std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 24 * FRAME);
    auto run = [](std::span<const cf32> signal) {
        DabReceiver rx;
        for (std::size_t at = 0; at < signal.size(); at += 65536)
            rx.process(signal.subspan(at, std::min<std::size_t>(65536, signal.size() - at)));
        return std::make_pair(rx.snapshot(), rx.demod().lost());
    };
    const auto [clean, clean_lost] = run(x);
    // In an MSC symbol of frame 12, where its FFT window and the guard-interval correlation of the
    // frequency tracking both read it.
    x[12 * FRAME + T_NULL + 40 * T_S + T_U + 100] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    const auto [one_nan, one_nan_lost] = run(x);
    EXPECT_EQ(one_nan.rf.sync_events, 1);
    EXPECT_EQ(one_nan_lost, 0);
    EXPECT_EQ(clean_lost, 0);
    ASSERT_EQ(one_nan.services.size(), clean.services.size());
    for (std::size_t i = 0; i < clean.services.size(); ++i) {
        ASSERT_TRUE(one_nan.services[i].decoding && clean.services[i].decoding);
        EXPECT_EQ(one_nan.services[i].decoding->sf_ok, clean.services[i].decoding->sf_ok) << i;
        EXPECT_EQ(one_nan.services[i].decoding->sf_total, clean.services[i].decoding->sf_total) << i;
    }

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const cf32 garbage : {cf32(nan, nan), cf32(inf, -inf), cf32(3e37f, -3e37f)}) {
        const std::vector<cf32> bad(4 * FRAME, garbage);
        const auto [s, lost] = run(bad);
        EXPECT_EQ(s.rf.sync_events, 0) << garbage;
        EXPECT_FALSE(s.rf.frame) << garbage;
    }
}

// A block handed over is checked as it is copied in: a non-finite part anywhere in it, whatever
// the block's alignment and length, is zeroed and counted, and a large finite value is not.
TEST(DabReceiver, NonFinitePartsAnywhereInAHandedOverBlockAreCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        cf32 bad;
        long long counted;
    };
    const Case cases[] = {
        {"NaN in the real part", {nan, 0.1f}, 1},
        {"infinity in the imaginary part", {0.1f, inf}, 1},
        {"minus infinity in both", {-inf, -inf}, 1},
        {"the largest finite float", {std::numeric_limits<float>::max(), -1.0f}, 0},
    };
    const std::vector<cf32> buffer(1000, cf32(0.01f, -0.01f));
    DabReceiver rx;
    for (const Case& c : cases)
        for (const std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{3}})
            for (const std::size_t length : {std::size_t{1}, std::size_t{17}, std::size_t{990}})
                for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
                    std::vector<cf32> x = buffer;
                    x[start + at] = c.bad;
                    const long long before = rx.nonfinite_samples();
                    rx.process(std::span<const cf32>(x).subspan(start, length));
                    EXPECT_EQ(rx.nonfinite_samples() - before, c.counted)
                        << c.what << " at " << at << " of " << length << " from " << start;
                }
}

// A block written in place into the receiver's stream window is received as the same block handed
// over by `process`: the same snapshots and audio, a non-finite sample zeroed and counted alike,
// blocks of any size (one larger than the window's spare room grows it).
TEST(ReceiverOnRecording, BlocksWrittenInPlaceAreReceivedAsHandedOver) {
    std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 16 * FRAME);
    x[6 * FRAME + T_NULL + 40 * T_S + T_U + 100] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    struct Reception {
        std::string snapshot;
        std::vector<float> pcm;
        long long nonfinite = 0;
    };
    auto receive = [&](std::size_t block, bool in_place) {
        DabReceiver rx;
        rx.set_serial(true);
        rx.select(0x4A02);
        Reception out;
        for (std::size_t at = 0; at < x.size(); at += block) {
            const std::span<const cf32> b = std::span(x).subspan(at, std::min(block, x.size() - at));
            const std::span<const PcmBlock> pcm =
                in_place ? rx.process_in_place(b.size(),
                                               [&](std::span<cf32> window) {
                                                   ASSERT_EQ(window.size(), b.size());
                                                   std::copy(b.begin(), b.end(), window.begin());
                                               })
                         : rx.process(b);
            for (const PcmBlock& p : pcm) out.pcm.insert(out.pcm.end(), p.begin(), p.end());
        }
        // The ensemble's date runs on with the wall clock; everything else is the signal's.
        out.snapshot = rx.snapshot(true).to_json(true);
        const std::string date_key = "\"datetime\":";
        if (const std::size_t at = out.snapshot.find(date_key); at != std::string::npos) {
            const std::size_t from = at + date_key.size();
            out.snapshot.erase(from, out.snapshot.find_first_of(",}", from) - from);
        }
        out.nonfinite = rx.nonfinite_samples();
        return out;
    };
    for (const std::size_t block : {std::size_t{65536}, std::size_t{1000003}}) {
        const Reception handed = receive(block, false), written = receive(block, true);
        EXPECT_EQ(written.pcm, handed.pcm) << block;
        EXPECT_EQ(written.nonfinite, 1) << block;
        EXPECT_EQ(handed.nonfinite, 1) << block;
        EXPECT_GT(handed.pcm.size(), 48000u) << block;
        EXPECT_EQ(written.snapshot, handed.snapshot) << block;
    }
}

}  // namespace
}  // namespace ombrix::dsp
