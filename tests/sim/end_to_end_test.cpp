// The whole chain headless, as fast as the processor allows: the ensemble simulator fills a sample
// source, the DSP worker drives the receiver from it, and the snapshots that the worker emits are
// checked against what the simulator was set up to send. The chain runs once for all the checks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombrix/app/worker.h"
#include "ombrix/dsp/params.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/sources/source.h"
#include "sim/test_ensemble.h"

namespace ombrix {
namespace {

namespace d = ombrix::dsp;
using namespace std::chrono_literals;

constexpr double OFFSET_HZ = 1250.0;  // one carrier and a quarter
constexpr std::size_t BLOCK = d::FRAME / 3;
constexpr std::size_t MAX_QUEUED = 4;  // the feeder waits above this, so no block is dropped

// Both transmitters count in the carrier power: 28 dB against the main one alone, plus
// 10 log10(1 + 10^(-7/10)) = 0.79 dB for the second.
constexpr double CN_BOTH_DB = 28.79;
// The second transmitter's delay: 38 us rounded to whole samples, 78 / 2.048 MHz.
constexpr double ECHO_US = 78 / 2.048;
constexpr double ECHO_KM = ECHO_US * 0.299792458;
// -12 dBFS for the main transmitter's OFDM symbols, which leave out the null symbol (2656 of
// 196 608 samples); the second transmitter adds 10^(-7/10) of that, the noise 10^(-28/10) x 2048 /
// 1536 over the whole band: -12 + 10 log10(0.98649 x 1.19953 + 0.00211).
constexpr double LEVEL_DBFS = -11.26;

// Which service is selected for how many transmission frames (96 ms each). HX Radio One first for
// 7.3 s: its first label (with DL Plus) goes out twice in the first 0.6 s, its second (without
// tags) at 6 s. Then each other service for 2 s, and HX Radio One again until its first label,
// sent anew at 12 s, has arrived.
struct Window {
    std::uint32_t sid;
    int frames;
};
constexpr std::array<Window, 5> SCHEDULE = {
    {{0x8F01, 76}, {0x8F02, 21}, {0x8F03, 21}, {0x8F04, 21}, {0x8F01, 16}}};

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "end_to_end_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Received {
    d::SnapshotPtr snap;
    double wall;  // when it arrived
};

// What one run of the chain left behind.
struct ChainRun {
    std::mutex mutex;
    std::vector<Received> snaps;
    std::vector<std::size_t> window_end;  // index of the last snapshot of each window of SCHEDULE
    std::optional<std::string> channel;
    long worker_errors = 0;
    bool stalled = false;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return snaps.size();
    }
};

std::vector<SampleBlock> blocks_of(const std::vector<d::cf32>& frame) {
    std::vector<SampleBlock> out;
    for (std::size_t at = 0; at < frame.size(); at += BLOCK) {
        SampleBlock block;
        block.iq.assign(frame.begin() + at, frame.begin() + at + BLOCK);
        out.push_back(std::move(block));
    }
    return out;
}

class EndToEnd : public testing::Test {
protected:
    // The test's own thread is the feeder: it computes the frames and queues them with
    // back-pressure, while the worker's thread drives the receiver.
    static void SetUpTestSuite() {
        app();
        run_ = std::make_unique<ChainRun>();
        sim::DabSimulator sim;
        sim.freq_offset = OFFSET_HZ;
        auto source = std::make_shared<SampleSource>();
        source->freq = sim.freq;
        auto rx = std::make_shared<d::DabReceiver>();
        auto* worker = new DspWorker(source, rx);
        QObject::connect(
            worker, &DspWorker::result, worker,
            [run = run_.get()](d::SnapshotPtr s) {
                std::lock_guard lock(run->mutex);
                run->snaps.push_back({std::move(s), wall_clock()});
            },
            Qt::DirectConnection);
        worker->start();

        // A worker that stops taking blocks ends the run instead of hanging it.
        const auto drained_to = [&](std::size_t n) {
            return wait_for([&] { return source->q.size() <= n; }, 30s);
        };
        const auto feed = [&](int frames) {
            for (int f = 0; f < frames && !run_->stalled; ++f)
                for (SampleBlock& b : blocks_of(sim.next_frame())) {
                    run_->stalled = run_->stalled || !drained_to(MAX_QUEUED);
                    source->q.put(std::move(b));
                }
        };
        // Waits for `n` snapshots after the last block was taken; from the second on they come
        // after it was processed, whether the worker sends them after a block or while idle.
        const auto settle = [&](std::size_t n) {
            run_->stalled = run_->stalled || !drained_to(0);
            const std::size_t seen = run_->count();
            run_->stalled = run_->stalled || !wait_for([&] { return run_->count() >= seen + n; }, 10s);
        };
        for (const Window& w : SCHEDULE) {
            worker->command([sid = w.sid](d::DabReceiver& r) { r.select(sid); });
            // A snapshot halfway, so that the 4 s error ratios of the selected service span
            // decoded audio however fast the frames go through.
            feed(w.frames / 2);
            settle(1);
            feed(w.frames - w.frames / 2);
            settle(2);
            if (run_->stalled) break;
            run_->window_end.push_back(run_->count() - 1);
        }
        worker->stop();
        run_->channel = rx->channel;
        run_->worker_errors = worker->errors();
        delete worker;
    }
    static void TearDownTestSuite() { run_.reset(); }

    static const d::Snapshot& window_end(std::size_t i) {
        return *run_->snaps.at(run_->window_end.at(i)).snap;
    }
    static const d::Snapshot& last() { return window_end(SCHEDULE.size() - 1); }

    void events_show_one_clean_acquisition();
    void ensemble_as_sent();
    void service_rows_as_sent();
    void every_service_decoded_when_selected();
    void dynamic_labels_with_dl_plus();
    void channel_measured_as_simulated();

    static std::unique_ptr<ChainRun> run_;
};

std::unique_ptr<ChainRun> EndToEnd::run_;

void EndToEnd::events_show_one_clean_acquisition() {
    SCOPED_TRACE("events");
    EXPECT_EQ(run_->worker_errors, 0);
    EXPECT_EQ(run_->channel, "12B");
    const d::Snapshot& s = last();
    EXPECT_EQ(s.overruns, 0);
    EXPECT_EQ(s.freq, 225'648'000.0);
    std::map<std::string, int> sync;
    std::vector<std::string> tunes, selections;
    for (const d::Event& e : *s.events) {
        if (e.kind == "Tune") tunes.push_back(e.text);
        if (e.kind == "Service") selections.push_back(e.text);
        if (e.kind == "Sync") ++sync[e.text];
        EXPECT_NE(e.text, "ensemble configuration changed");
    }
    EXPECT_EQ(tunes, std::vector<std::string>{"225.648 MHz"});
    EXPECT_EQ(selections, (std::vector<std::string>{"selected 8F01", "selected 8F02", "selected 8F03",
                                                    "selected 8F04", "selected 8F01"}));
    EXPECT_EQ(sync, (std::map<std::string, int>{{"OFDM sync acquired", 1}}));
    EXPECT_EQ(s.rf.sync, dsp::SyncState::locked);
    EXPECT_EQ(s.rf.sync_events, 1);
    // Snapshots sent after a block carry the processing load; idle ones have none.
    EXPECT_TRUE(std::any_of(run_->snaps.begin(), run_->snaps.end(),
                            [](const Received& r) { return r.snap->load && *r.snap->load > 0.0; }));
}

void EndToEnd::ensemble_as_sent() {
    SCOPED_TRACE("ensemble");
    const d::Snapshot& s = last();
    EXPECT_EQ(s.fib_err, 0);
    EXPECT_GT(s.fib_ok, 12 * 140);
    EXPECT_EQ(s.rf.fic_err, 0.0);
    test::expect_four_service_summary(s.ensemble);
    const d::EnsembleSummary& e = s.ensemble;
    // The simulator sends the wall clock in UTC; a wrong zone or offset would be half hours away.
    ASSERT_TRUE(e.datetime);
    EXPECT_NEAR(*e.datetime, run_->snaps.at(run_->window_end.back()).wall, 60.0);
}

// The rows in label order, as the simulator's services declare them.
struct ExpectedRow {
    std::uint32_t sid;
    const char* label;
    const char* short_label;
    int pty, subch, bitrate;
    const char* prot;
    int start, size;
    const char* codec;
    const char* channels;
    bool sbr, ps;
    int num_aus;
};
constexpr std::array<ExpectedRow, 4> ROWS = {{
    {0x8F04, "HX Classic", "Classic", 14, 4, 128, "EEP 2-A", 156, 128, "AAC-LC", "Stereo", false, false, 6},
    {0x8F02, "HX Jazz", "Jazz", 24, 2, 64, "EEP 3-A", 72, 48, "HE-AAC", "Stereo", true, false, 3},
    {0x8F03, "HX News 24", "News 24", 1, 3, 48, "EEP 3-A", 120, 36, "HE-AAC v2", "Parametric stereo", true,
     true, 3},
    {0x8F01, "HX Radio One", "HX One", 10, 1, 96, "EEP 3-A", 0, 72, "HE-AAC", "Stereo", true, false, 3},
}};

void EndToEnd::service_rows_as_sent() {
    SCOPED_TRACE("service rows");
    const d::Snapshot& s = last();
    ASSERT_EQ(s.services.size(), ROWS.size());
    for (std::size_t i = 0; i < ROWS.size(); ++i) {
        const ExpectedRow& want = ROWS[i];
        const d::ServiceRow& row = s.services[i];
        SCOPED_TRACE(want.label);
        EXPECT_EQ(row.sid, want.sid);
        EXPECT_EQ(row.label, want.label);
        EXPECT_EQ(row.short_label, want.short_label);
        EXPECT_EQ(row.pty, want.pty);
        EXPECT_EQ(row.language, 29);  // Dutch, the simulator's default
        EXPECT_EQ(row.kind, "DAB+");
        EXPECT_EQ(row.subch, want.subch);
        EXPECT_EQ(row.bitrate, want.bitrate);
        EXPECT_EQ(row.prot, want.prot);
        EXPECT_EQ(row.start, want.start);
        EXPECT_EQ(row.size, want.size);
        ASSERT_TRUE(row.decoding);
        const d::DecodingFigures& dec = *row.decoding;
        ASSERT_TRUE(dec.audio);
        EXPECT_EQ(dec.audio->codec, want.codec);
        EXPECT_EQ(dec.audio->channels, want.channels);
        EXPECT_EQ(dec.audio->sample_rate, 48000);
        EXPECT_EQ(dec.audio->sbr, want.sbr);
        EXPECT_EQ(dec.audio->ps, want.ps);
        EXPECT_EQ(dec.audio->num_aus, want.num_aus);
        // At 28.8 dB nothing reaches the audio: every superframe found and corrected.
        EXPECT_EQ(dec.audio_ok, true);
        EXPECT_EQ(dec.fire_err, 0);
        EXPECT_EQ(dec.rs_fail, 0);
        EXPECT_EQ(dec.au_err, 0);
        EXPECT_GT(dec.au_total, 100 * want.num_aus);
        EXPECT_GT(dec.sf_ok, 100);
        ASSERT_TRUE(dec.ber);
        EXPECT_LT(*dec.ber, 1e-4);
    }
}

void EndToEnd::every_service_decoded_when_selected() {
    for (std::size_t i = 0; i < SCHEDULE.size(); ++i) {
        const d::Snapshot& s = window_end(i);
        const auto row =
            std::find_if(ROWS.begin(), ROWS.end(), [&](const auto& r) { return r.sid == SCHEDULE[i].sid; });
        SCOPED_TRACE(row->label);
        ASSERT_TRUE(s.selected);
        EXPECT_EQ(s.selected->sid, SCHEDULE[i].sid);
        ASSERT_TRUE(s.selected->audio);
        EXPECT_EQ(s.selected->audio->codec, row->codec);
        // Real programme, not silence or concealment: the generated music peaks between -20 and
        // -7 dBFS.
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_GT(s.selected->meter.peak[ch], -40.0) << "channel " << ch;
            EXPECT_LT(s.selected->meter.peak[ch], 0.0) << "channel " << ch;
        }
        EXPECT_GT(s.selected->meter.max_tp, -30.0);
        EXPECT_GT(s.selected->meter.lufs_m.value_or(-100.0), -40.0);
        EXPECT_EQ(s.selected->meter.silence_s, 0.0);
        EXPECT_EQ(s.rf.au_err, 0.0);
        EXPECT_EQ(s.rf.ber_src, "service");
    }
}

void EndToEnd::dynamic_labels_with_dl_plus() {
    SCOPED_TRACE("dynamic labels");
    const std::string now_playing = "Now playing: The Quiet Owl - Amber Crossings";
    const d::DlPlusItems owl = {{"ITEM.ARTIST", "The Quiet Owl"}, {"ITEM.TITLE", "Amber Crossings"}};
    // HX Radio One's first label, sent twice in the first 0.6 s, is shown with its tags in the
    // first window, well before its second label takes over at 6 s. (A snapshot may catch the text
    // with empty tags: the first copy's DL Plus command can arrive before any copy of the text,
    // and tags are cut from the text that is current; the second copy sets them right.)
    const auto shown = std::find_if(run_->snaps.begin(), run_->snaps.begin() + run_->window_end.front() + 1,
                                    [&](const Received& r) {
                                        const auto& sel = r.snap->selected;
                                        return sel && sel->dls == now_playing && sel->dlplus == owl;
                                    });
    ASSERT_NE(shown, run_->snaps.begin() + run_->window_end.front() + 1);
    EXPECT_EQ(shown->snap->selected->dls_count, 1);
    // 7.3 s into the signal: the second label, which has no tags. A new label does not clear the
    // DL Plus items; only a DL Plus command with tags (or a remove-label command) replaces them.
    const d::Snapshot& first = window_end(0);
    ASSERT_TRUE(first.selected);
    EXPECT_EQ(first.selected->dls, "HX Radio One - the sound of measurement");
    EXPECT_EQ(first.selected->dlplus, owl);
    EXPECT_EQ(first.selected->dls_count, 2);

    // At the end the first label again, sent anew at 12 s.
    const d::Snapshot& s = last();
    ASSERT_TRUE(s.selected);
    EXPECT_EQ(s.selected->dls, now_playing);
    EXPECT_EQ(s.selected->dlplus, owl);
    EXPECT_EQ(s.selected->dls_count, 3);

    // PAD is decoded for every service, selected or not.
    const std::map<std::uint32_t, std::pair<std::string, d::DlPlusItems>> labels = {
        {0x8F01, {now_playing, owl}},
        {0x8F02,
         {"Tidal Ochre - Slow Lanterns", {{"ITEM.ARTIST", "Tidal Ochre"}, {"ITEM.TITLE", "Slow Lanterns"}}}},
        {0x8F03, {"News every half hour on HX News 24", {}}},
        {0x8F04,
         {"Korvelius - Suite No. 4, II. Andante mosso",
          {{"ITEM.ARTIST", "Korvelius"}, {"ITEM.TITLE", "Suite No. 4, II. Andante mosso"}}}},
    };
    for (const d::ServiceRow& row : s.services) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(row.decoding);
        EXPECT_EQ(row.decoding->dls, labels.at(row.sid).first);
        EXPECT_EQ(row.decoding->dlplus, labels.at(row.sid).second);
    }
}

void EndToEnd::channel_measured_as_simulated() {
    SCOPED_TRACE("channel");
    const d::Snapshot& s = last();
    ASSERT_TRUE(s.rf.frame);
    const d::FrameRf& rf = *s.rf.frame;
    EXPECT_NEAR(rf.freq_offset, OFFSET_HZ, 5.0);
    ASSERT_TRUE(rf.meas.cnr);
    ASSERT_TRUE(rf.meas.mer);
    EXPECT_NEAR(*rf.meas.cnr, CN_BOTH_DB, 1.0);
    EXPECT_NEAR(*rf.meas.mer, CN_BOTH_DB, 1.0);
    ASSERT_TRUE(s.dbfs);
    EXPECT_NEAR(*s.dbfs, LEVEL_DBFS, 0.2);
    EXPECT_TRUE(s.spectrum);

    // The main transmitter is the reference; the second one comes with its delay and level.
    ASSERT_EQ(s.tii.size(), 2u);
    EXPECT_EQ(s.tii[0].main, 11);
    EXPECT_EQ(s.tii[0].sub, 1);
    EXPECT_NEAR(s.tii[0].delay_us.value_or(-1.0), 0.0, 0.3);
    EXPECT_EQ(s.tii[1].main, 11);
    EXPECT_EQ(s.tii[1].sub, 5);
    EXPECT_NEAR(s.tii[1].delay_us.value_or(-1.0), ECHO_US, 0.3);
    EXPECT_NEAR(s.tii[1].level_db, -7.0, 1.0);

    const auto echo = std::find_if(s.peaks.begin(), s.peaks.end(),
                                   [](const d::CirPeak& p) { return std::abs(p.delay_us - ECHO_US) < 5.0; });
    ASSERT_NE(echo, s.peaks.end());
    EXPECT_NEAR(echo->delay_us, ECHO_US, 0.3);
    EXPECT_NEAR(echo->km, ECHO_KM, 0.1);
    EXPECT_NEAR(echo->level_db, -7.0, 1.5);
}

TEST_F(EndToEnd, SimulatorThroughWorkerAndReceiver) {
    ASSERT_FALSE(run_->stalled);
    ASSERT_EQ(run_->window_end.size(), SCHEDULE.size());
    events_show_one_clean_acquisition();
    ensemble_as_sent();
    service_rows_as_sent();
    every_service_decoded_when_selected();
    dynamic_labels_with_dl_plus();
    channel_measured_as_simulated();
}

}  // namespace
}  // namespace ombrix
