// Time without samples: a server that stalls, or greets and sends nothing, is the receiver's
// absence, not a signal measured. The snapshots of such a stretch say how long no samples came;
// from the last sample on the run is not measured, and the series has no points in it.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ombrix/app/input_shortfall.h"
#include "ombrix/report/evaluate.h"
#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using hx::report::NA;
using hx::report::PASS;
using test::locked;
using test::ptr;
using test::StepClock;
using test::unlocked;

const hx::report::Row& row(const Evaluation& ev, const std::string& name) {
    for (const hx::report::Row& r : ev.rows)
        if (r.name == name) return r;
    throw std::out_of_range("no row " + name);
}

// Plays the DSP worker over a run's steady clock: snapshots of a stream every 0.2 s, and during a
// stall none until it is over dsp::NO_SAMPLES_S old, then one every 0.6 s that says how old.
// Each snapshot carries the worker's count of the seconds whose samples never came.
struct Worker {
    Collector& col;
    StepClock steady;
    InputShortfall shortfall{};
    double signal_s = 0.0;  // delivered so far
    double at() const { return *steady.now - 1000.0; }
    void add(dsp::Snapshot s) {
        shortfall.observe(at(), signal_s);
        s.input_missing_s = shortfall.missing_s();
        col.add(ptr(std::move(s)));
    }
    // From now, when the first block comes, to `t`.
    void stream_until(double t, const dsp::Snapshot& s = locked()) {
        add(s);
        while (at() + 0.2 <= t + 1e-9) {
            steady.advance(0.2);
            signal_s += 0.2;
            add(s);
        }
    }
    // `first`: what comes before the stretch's first snapshot (a new receiver's restart).
    void stall_until(double t, const std::function<void()>& first = {}) {
        const double last_sample = at();
        for (double quiet = 1.2; last_sample + quiet < t - 1e-9; quiet += 0.6) {
            steady.advance(last_sample + quiet - at());
            if (first && quiet == 1.2) first();
            dsp::Snapshot s = locked();  // the state of before, repeated
            s.no_samples_s = quiet;
            add(std::move(s));
        }
        steady.advance(t - at());
    }
};

bool in_any(double t, const std::vector<std::pair<double, double>>& stretches) {
    for (const auto& [from, to] : stretches)
        if (t > from + 1e-9 && t < to - 1e-9) return true;
    return false;
}

// 5 s of samples, then 8 s without, again and again, under the 10 s after which a server is given
// up: about 35 s of the minute had none.
TEST(CollectorStall, AStallingServerIsNotMeasuredForItsStalls) {
    StepClock steady;
    Collector col(60, steady.clock());
    Worker worker{col, steady};
    std::vector<std::pair<double, double>> stalls;
    for (double t = 0.0; t < 60.0; t += 13.0) {
        worker.stream_until(t + 5.0);
        worker.stall_until(std::min(t + 13.0, 60.0));
        stalls.emplace_back(t + 5.0, t + 13.0);
    }
    col.end();
    EXPECT_EQ(col.no_sample_stretches, 5);
    EXPECT_NEAR(col.locked_s, 25.0, 1e-6);
    EXPECT_NEAR(col.not_measured_s, 35.0, 1e-6);
    EXPECT_EQ(col.unlocked_s, 0.0);
    EXPECT_EQ(col.sync_lost, 0);
    EXPECT_EQ(col.restarts, 0);
    for (const double t : col.series.t) EXPECT_FALSE(in_any(t, stalls)) << t;

    const Evaluation ev = evaluate(col, test::default_limits(), true);
    EXPECT_EQ(row(ev, "OFDM synchronisation").value,
              "0.0 % of time unlocked, 0\u00d7 lost (receiver without samples 5\u00d7, 35.0 s not measured)");
}

// A stall shorter than dsp::NO_SAMPLES_S sends no snapshot of its own, yet its time had no
// samples either: the worker's count of them against its clock takes it out of the run's measured
// time, however short each stall.
TEST(CollectorStall, StallsUnderASecondAreNotMeasured) {
    const struct {
        const char* what;
        double on_s, stall_s;
        const char* overall;
        // What the synchronisation row says of the receiver, when checked: the rate is that of
        // the stretch from the first stall to the last, not of the snapshots they fell in.
        const char* receiver;
    } cases[] = {
        {"one pause of 0.9 s", 30.0, 0.9, PASS,
         "(receiver input 0 % of the sample rate for 0.9 s, 0.9 s not measured)"},
        {"0.3 s every 10 s", 9.8, 0.3, PASS, ""},
        {"0.3 s after every 0.8 s", 0.8, 0.3, NA, ""},
        {"0.9 s every 3 s", 2.2, 0.9, NA,
         "(receiver input 70 % of the sample rate for 57 s, 17.1 s not measured)"},
        {"0.95 s after every 0.2 s", 0.2, 0.95, NA,
         "(receiver input 17 % of the sample rate for 60 s, 49.4 s not measured)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        Worker worker{col, steady};
        int stalls = 0;
        for (double t = 0.0; t < 60.0 - 1e-9; t += c.on_s + c.stall_s) {
            worker.stream_until(std::min(t + c.on_s, 60.0));
            if (worker.at() + c.stall_s >= 60.0) break;
            steady.advance(c.stall_s);
            ++stalls;
        }
        steady.advance(std::max(60.0 - worker.at(), 0.0));
        col.end();
        // Each stall counts whole.
        const double expected = stalls * c.stall_s;
        EXPECT_EQ(col.no_sample_stretches, 0);
        EXPECT_NEAR(col.not_measured_s, expected, 1e-6);
        EXPECT_NEAR(col.locked_s + col.not_measured_s, 60.0, 1e-6);
        const Evaluation ev = evaluate(col, test::default_limits(), true);
        const hx::report::Row& sync = row(ev, "OFDM synchronisation");
        EXPECT_TRUE(sync.value.starts_with("0.0 % of time unlocked, 0\u00d7 lost (receiver input "))
            << sync.value;
        if (*c.receiver) {
            EXPECT_EQ(sync.value, std::string("0.0 % of time unlocked, 0\u00d7 lost ") + c.receiver);
        }
        EXPECT_EQ(ev.overall, std::string(c.overall));
    }
}

// After the stall the receiver has its allowance to lock again, as after a restart; one that
// finds no lock in it found no signal, but the time without samples stays not measured.
TEST(CollectorStall, AfterAStallTheReceiverHasItsAllowanceToLock) {
    const struct {
        const char* what;
        double unlocked_after_s;  // of unlocked snapshots once the samples are back
        double not_measured_s;
        double unlocked_s;
        long sync_lost;
    } cases[] = {
        {"locked again at once", 0.0, 8.0, 0.0, 0},
        {"locked again within its allowance", 2.0, 10.0, 0.0, 0},
        {"no signal after the stall", 30.0, 8.0, 30.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        Worker worker{col, steady};
        worker.stream_until(10.0);
        worker.stall_until(18.0);
        worker.stream_until(18.0 + c.unlocked_after_s, unlocked());
        worker.stream_until(60.0);
        col.end();
        EXPECT_NEAR(col.not_measured_s, c.not_measured_s, 0.21);
        EXPECT_NEAR(col.unlocked_s, c.unlocked_s, 0.21);
        EXPECT_NEAR(col.locked_s + col.unlocked_s + col.not_measured_s, 60.0, 1e-6);
        EXPECT_EQ(col.sync_lost, c.sync_lost);
    }
}

// rtl_tcp started again after a crash greets and sends nothing until it is given up: those
// seconds are the receiver's, like a pulled plug's, and no lost signal.
TEST(CollectorStall, AServerThatGreetsAndSendsNothingAfterARestartIsNotALostSignal) {
    StepClock steady;
    Collector col(60, steady.clock());
    Worker worker{col, steady};
    worker.stream_until(20.0);
    steady.advance(0.5);
    col.receiver_down();
    steady.advance(2.0);
    col.restarted();
    worker.stall_until(33.0);  // the new server's 10 s of silence
    col.receiver_down();
    steady.advance(2.0);
    col.restarted();
    worker.stream_until(60.0);
    col.end();
    EXPECT_EQ(col.sync_lost, 0);
    EXPECT_EQ(col.unlocked_s, 0.0);
    EXPECT_EQ(col.restarts, 2);
    EXPECT_NEAR(col.not_measured_s, 15.0, 1e-6);
    EXPECT_NEAR(col.locked_s + col.not_measured_s, 60.0, 1e-6);
}

// A new receiver's first samples take a server's start and the reads dropped after its tune, more
// than a second on a loaded machine: the worker says "no samples" meanwhile, but that wait is the
// restart's. One that goes on past FIRST_SAMPLES_S is a stretch without samples of its own.
TEST(CollectorStall, ANewReceiversWaitForItsFirstSamplesIsItsRestarts) {
    const struct {
        const char* what;
        double first_samples_after_s;
        long stretches;
        const char* receiver;
    } cases[] = {
        {"first block after 1.3 s", 1.3, 0, "(receiver restarted 1\u00d7, 1.8 s not measured)"},
        {"first block after 2.9 s", 2.9, 0, "(receiver restarted 1\u00d7, 3.4 s not measured)"},
        {"no samples for 5.9 s", 5.9, 1,
         "(receiver restarted 1\u00d7, without samples 1\u00d7, 6.4 s not measured)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        Worker worker{col, steady};
        worker.stream_until(20.0);
        steady.advance(0.5);
        col.receiver_down();
        worker.stall_until(20.5 + c.first_samples_after_s, [&] { col.restarted(); });
        worker.stream_until(60.0);
        col.end();
        EXPECT_EQ(col.restarts, 1);
        EXPECT_EQ(col.no_sample_stretches, c.stretches);
        EXPECT_NEAR(col.locked_s + col.not_measured_s, 60.0, 1e-6);
        const Evaluation ev = evaluate(col, test::default_limits(), true);
        EXPECT_EQ(row(ev, "OFDM synchronisation").value,
                  std::string("0.0 % of time unlocked, 0\u00d7 lost ") + c.receiver);
    }
}

// A run started while no samples come waits for them: that wait is not an acquisition.
TEST(CollectorStall, ARunThatBeginsWithoutSamples) {
    StepClock steady;
    Collector col(60, steady.clock());
    Worker worker{col, steady};
    worker.stall_until(6.0);
    worker.stream_until(60.0);
    col.end();
    EXPECT_EQ(col.acquiring_s, 0.0);
    EXPECT_EQ(col.no_sample_stretches, 1);
    EXPECT_NEAR(col.not_measured_s, 6.0, 1e-6);
    EXPECT_NEAR(col.locked_s + col.not_measured_s, 60.0, 1e-6);
}

}  // namespace
}  // namespace ombrix::report
