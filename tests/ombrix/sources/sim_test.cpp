#include "ombrix/sources/sim.h"

#include <gtest/gtest.h>

#include <QObject>
#include <cmath>
#include <mutex>
#include <numeric>

#include "ombrix/app/worker.h"
#include "ombrix/sim/simulator.h"
#include "support/qt_app.h"
#include "support/source_peer.h"

namespace ombrix::sources {
namespace {

using Clock = SimSource::Clock;
using test::SourcePeer;
using namespace std::chrono_literals;

double power(const std::vector<cf32>& x) {
    double p = 0;
    for (cf32 v : x) p += std::norm(v);
    return p / double(x.size());
}

// Runs `frames` frames of `s` with real generation but fake time; `before(i)` runs ahead of frame i.
void run_frames(SimSource& s, int frames, const std::function<void(int)>& before = {}) {
    int i = 0;
    SourcePeer::set_now(s, [] { return Clock::time_point{}; });
    SourcePeer::set_sleep(s, [](Clock::time_point) {});
    if (before) before(0);
    // The pass checks `running` first, so it is cleared once the last frame's blocks are queued.
    SourcePeer::set_sleep(s, [&](Clock::time_point) {
        if (++i >= frames)
            s.running = false;
        else if (before)
            before(i);
    });
    SourcePeer::set_now(s, [&] { return Clock::time_point{} + i * 1ms; });
    s.running = true;
    SourcePeer::run(s);
}

std::vector<cf32> take_frame(SimSource& s) {
    auto a = s.q.get(0ms), b = s.q.get(0ms);
    EXPECT_TRUE(a && b);
    if (!a || !b) return {};
    EXPECT_EQ(a->seq, b->seq);
    EXPECT_EQ(a->iq.size(), std::size_t(BLOCK));
    EXPECT_EQ(b->iq.size(), std::size_t(BLOCK));
    EXPECT_TRUE(a->raw.empty() && b->raw.empty());
    EXPECT_EQ(a->fs_raw, 2048000.0);
    std::vector<cf32> f = std::move(a->iq);
    f.insert(f.end(), b->iq.begin(), b->iq.end());
    return f;
}

TEST(SimSource, FixedFields) {
    auto s = std::make_shared<SimSource>();
    EXPECT_EQ(s->name(), "Simulator");
    EXPECT_EQ(s->kind(), "sim");
    EXPECT_EQ(s->gains(), std::vector<double>{0.0});
    EXPECT_EQ(s->gain_db.load(), 0.0);
    EXPECT_EQ(s->info(), "DAB+ test ensemble (4 services, SFN with 2 transmitters)");
}

// One frame per case: the simulator's signal is at its output level (-12 dBFS, plus the second
// transmitter), the noise 57 dB below full scale.
TEST(SimSource, TunedOffsetDecidesSignalOrNoise) {
    struct Case {
        const char* what;
        std::function<void(SimSource&)> set;
        bool signal;
        long seq;
    };
    const Case cases[] = {
        {"exactly 800 kHz above", [](SimSource& s) { s.freq = 225648000.0 + 800000.0; }, true, 0},
        {"800 001 Hz below", [](SimSource& s) { s.freq = 225648000.0 - 800001.0; }, false, 0},
        {"pending frequency equal to the current", [](SimSource& s) { s.set_freq(225648000.0); }, true, 1},
        {"pending gain and ppm only",
         [](SimSource& s) {
             s.set_gain(10.0);
             s.set_ppm(2);
         },
         true, 0},
        {"pending frequency far away", [](SimSource& s) { s.set_freq(174928000.0); }, false, 1},
    };
    for (const Case& c : cases) {
        SimSource s;
        c.set(s);
        run_frames(s, 1);
        EXPECT_TRUE(SourcePeer::take_pending(s).empty()) << c.what;
        EXPECT_EQ(s.seq.load(), c.seq) << c.what;
        EXPECT_EQ(s.gain_db.load(), 0.0) << c.what;
        EXPECT_EQ(s.clip.load(), 0.0) << c.what;
        const std::vector<cf32> got = take_frame(s);
        EXPECT_EQ(s.q.size(), 0u) << c.what;
        if (c.signal) {
            EXPECT_GT(power(got), 0.05) << c.what;
        } else {
            EXPECT_NEAR(power(got), 2e-6, 0.05e-6) << c.what;
        }
    }
}

TEST(SimSource, FrequencyThatIsNoNumberFailsTheSource) {
    SimSource s;
    s.set_freq(NAN);
    s.running = true;
    std::vector<std::string> errors;
    s.on_error = [&](const std::string& t) { errors.push_back(t); };
    SourcePeer::run_safe(s);
    EXPECT_EQ(errors, std::vector<std::string>{"RuntimeError: invalid frequency"});
    EXPECT_EQ(s.freq.load(), 225648000.0);
    EXPECT_EQ(s.q.size(), 0u);
}

// Tuned away, the simulator runs on: tuning back continues in time (the frames carry the time of
// day, so the CIF counter tells how far the simulator got).
TEST(SimSource, SimulatorAdvancesWhileTunedAway) {
    SimSource s;
    const int cif_count = SourcePeer::simulator(s).mod_a.cif_count();
    std::vector<int> counts;
    run_frames(s, 3, [&](int i) {
        counts.push_back(SourcePeer::simulator(s).mod_a.cif_count());
        if (i == 0) s.set_freq(174928000.0);
        if (i == 2) s.set_freq(225648000.0);
    });
    EXPECT_EQ(counts, (std::vector<int>{cif_count, (cif_count + 4) % 5000, (cif_count + 8) % 5000}));
    EXPECT_LT(power(take_frame(s)), 1e-5);
    EXPECT_LT(power(take_frame(s)), 1e-5);
    EXPECT_GT(power(take_frame(s)), 0.05);
    EXPECT_EQ(s.seq.load(), 2);
}

// The schedule on a fake clock: a lag up to one second is caught up without sleeping, a longer
// one restarts the schedule from the present.
TEST(SimSource, PacingCatchesUpOrRestarts) {
    struct Case {
        Clock::duration stall;  // generation of the first frame takes this long
        int frames_without_sleep;
        Clock::duration first_sleep;
    };
    const Clock::duration frame =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.096));
    const Case cases[] = {
        {0ms, 0, frame},
        {500ms, 5, 6 * frame - 500ms},  // due at 6 frame periods after the start
        {1500ms, 1, frame},             // the schedule restarts at the present
    };
    for (const Case& c : cases) {
        SimSource s;
        SourcePeer::simulator(s).cn_db = 300.0;
        Clock::time_point t{};
        std::vector<Clock::duration> sleeps;
        // `now` is read once at the start and once after each frame.
        int calls = 0;
        SourcePeer::set_now(s, [&] {
            ++calls;
            if (calls == 2) t += c.stall;  // after the first frame
            return t;
        });
        SourcePeer::set_sleep(s, [&](Clock::time_point until) {
            sleeps.push_back(until - t);
            t = until;
            s.running = false;
        });
        s.running = true;
        SourcePeer::run(s);
        ASSERT_EQ(sleeps.size(), 1u);
        EXPECT_EQ(s.q.size(), std::size_t(2 * (c.frames_without_sleep + 1)));
        EXPECT_EQ(sleeps[0], c.first_sleep);
    }
}

// The simulator source feeds the DSP worker end to end: the ensemble label arrives, and tuned
// away only noise does.
TEST(SimSource, DrivesTheWorker) {
    test::qt_app();
    auto source = std::make_shared<SimSource>();
    auto rx = std::make_shared<dsp::DabReceiver>();
    auto* worker = new DspWorker(source, rx);
    std::mutex m;
    dsp::SnapshotPtr last;
    QObject::connect(
        worker, &DspWorker::result, worker,
        [&](dsp::SnapshotPtr snap) {
            std::lock_guard lock(m);
            last = std::move(snap);
        },
        Qt::DirectConnection);
    int opened = 0;
    source->on_open = [&] { ++opened; };
    source->start();
    worker->start();
    auto wait_for = [&](auto pred) {
        // Generous: under the sanitizers the simulator runs slower than real time.
        for (int i = 0; i < 1200; ++i) {
            {
                std::lock_guard lock(m);
                if (last && pred(*last)) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    EXPECT_TRUE(wait_for([](const dsp::Snapshot& s) { return s.ensemble.label == "HX Test DAB+"; }));
    source->set_freq(174928000.0);
    EXPECT_TRUE(
        wait_for([](const dsp::Snapshot& s) { return s.freq == 174928000.0 && s.dbfs && *s.dbfs < -50.0; }));
    source->stop();
    DspWorker::dispose(worker);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(source->running.load());
}

}  // namespace
}  // namespace ombrix::sources
