#include <gtest/gtest.h>

#include <cmath>

#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using test::locked;
using test::ptr;
using test::service;
using test::StepClock;
using test::unlocked;

TEST(Collector, LockSequencesGiveLossesAndUnlockedCounts) {
    struct Case {
        std::vector<bool> locks;
        long sync_lost;
        long unlocked;
    };
    const Case cases[] = {
        {{true, false, false, true, false}, 2, 3},
        {{false, true}, 0, 1},  // a run that begins unlocked loses nothing at its start
        {{false, false, false}, 0, 3},
        {{true, true}, 0, 0},
    };
    for (const Case& c : cases) {
        Collector col(60);
        for (bool lock : c.locks) col.add(ptr(lock ? locked() : unlocked()));
        EXPECT_EQ(col.sync_lost, c.sync_lost);
        EXPECT_EQ(col.unlocked, c.unlocked);
        EXPECT_EQ(col.snaps, static_cast<long>(c.locks.size()));
    }
}

TEST(Collector, RfValuesOnlyWhileLockedButFicLevelAndDbfsAlways) {
    Collector col(60);
    col.add(ptr(locked(21.0)));
    col.add(ptr(unlocked()));
    const Series& s = col.series;
    for (const auto& [key, list] : s.keyed()) EXPECT_EQ(list.size(), 2u) << key;
    EXPECT_EQ(s.cnr[0], 21.0);
    EXPECT_FALSE(s.cnr[1] || s.mer[1] || s.snr[1] || s.foff[1]);
    EXPECT_EQ(s.fic[1], 0.0);
    EXPECT_EQ(s.level[1], -60.0);
    EXPECT_EQ(s.dbfs[1], -20.0);
    EXPECT_EQ(col.last->rf.sync, dsp::SyncState::searching);
}

TEST(Collector, AllUnlockedRunHasNoRfStatistics) {
    Collector col(60);
    for (int i = 0; i < 4; ++i) col.add(ptr(unlocked()));
    EXPECT_FALSE(stats(col.series.cnr));
    EXPECT_FALSE(stats(col.series.foff));
    EXPECT_TRUE(stats(col.series.fic));
}

TEST(Collector, ServiceErrorsCountOnlyRatedRows) {
    Collector col(60);
    for (int i = 0; i < 10; ++i) {
        dsp::Snapshot s = locked();
        s.services.push_back(service(0x1001, "A", i >= 7 ? false : true));
        s.services.push_back(service(0x1002, "B", std::nullopt));  // no error history yet
        dsp::ServiceRow data = service(0xE1234567, "Data", std::nullopt, "packet");
        data.decoding.reset();
        s.services.push_back(data);
        if (i < 4) s.services.push_back(service(0x1003, "C", false));  // listed in four snapshots
        col.add(ptr(s));
    }
    EXPECT_EQ(col.svc_err.size(), 2u);
    EXPECT_EQ(col.svc_err.at(0x1001), (std::pair<long, long>{3, 10}));
    EXPECT_EQ(col.svc_err.at(0x1003), (std::pair<long, long>{4, 4}));
}

TEST(Collector, TruePeakIsTheLargestChannelSeen) {
    Collector col(60);
    col.add(ptr(locked()));
    EXPECT_EQ(col.max_tp, -120.0);
    for (auto tp : {std::array<double, 2>{-6.5, -3.0}, std::array<double, 2>{-9.0, -8.0}}) {
        dsp::Snapshot s = locked();
        s.selected = dsp::SelectedRecord{};
        s.selected->meter.tp = tp;
        col.add(ptr(s));
    }
    EXPECT_EQ(col.max_tp, -3.0);
}

TEST(Collector, SelectedServiceChangeIsFlagged) {
    Collector col(60);
    for (std::uint32_t sid : {0x1001u, 0x1001u}) {
        dsp::Snapshot s = locked();
        s.selected = dsp::SelectedRecord{};
        s.selected->sid = sid;
        col.add(ptr(s));
        col.add(ptr(locked()));  // a snapshot without a selection changes nothing
    }
    EXPECT_FALSE(col.selection_changed);
    dsp::Snapshot other = locked();
    other.selected = dsp::SelectedRecord{};
    other.selected->sid = 0x1002;
    col.add(ptr(other));
    EXPECT_TRUE(col.selection_changed);
}

TEST(Collector, ProgressAndDoneFollowTheSteadyClockOnly) {
    StepClock steady;
    double wall = 5000.0;
    Collector col(60, steady.clock(), [&] { return wall; });
    EXPECT_EQ(col.t0_wall, 5000.0);
    wall = 0.0;  // a wall-clock step back changes nothing
    EXPECT_EQ(col.progress(), 0.0);
    steady.advance(30);
    EXPECT_EQ(col.progress(), 0.5);
    EXPECT_FALSE(col.done());
    col.add(ptr(locked()));
    EXPECT_EQ(col.series.t.back(), 30.0);
    steady.advance(30);
    EXPECT_EQ(col.progress(), 1.0);
    EXPECT_TRUE(col.done());
    steady.advance(100);
    EXPECT_EQ(col.progress(), 1.0);
}

TEST(Stats, SkipsMissingAndNan) {
    EXPECT_FALSE(stats({}));
    EXPECT_FALSE(stats({std::nullopt, std::nullopt}));
    EXPECT_FALSE(stats({NAN, NAN}));
    const auto st = stats({1.0, std::nullopt, NAN, 3.0});
    ASSERT_TRUE(st);
    EXPECT_EQ(st->min, 1.0);
    EXPECT_EQ(st->avg, 2.0);
    EXPECT_EQ(st->max, 3.0);
    EXPECT_EQ(stats({-INFINITY, 2.0})->min, -INFINITY);
}

// A retune to another channel or another source ends the run; a receiver that begins again on
// the same frequency and source (its frame count goes down) carries it on, however long it paused.
TEST(RunGuard, EndsTheRunOnAnotherChannelOrSourceButNotOnARestart) {
    struct Step {
        double freq;
        long frames;
        const char* source;
        const char* end;  // nullptr: the run goes on
        bool restarted;
    };
    const std::vector<std::vector<Step>> cases = {
        {{178'352'000, 10, "sim", nullptr, false},
         {178'352'900, 12, "sim", nullptr, false},
         {178'352'000, 12, "sim", nullptr, false}},
        {{178'352'000, 10, "sim", nullptr, false}, {178'353'001, 12, "sim", RunGuard::RETUNED, false}},
        {{178'352'000, 10, "sim", nullptr, false}, {178'352'000, 2, "rtl", RunGuard::SOURCE_CHANGED, false}},
        {{178'352'000, 10, "sim", nullptr, false},
         {178'352'000, 3, "sim", nullptr, true},
         {178'352'000, 4, "sim", nullptr, false}},
    };
    for (const auto& steps : cases) {
        RunGuard guard;
        for (const Step& step : steps) {
            dsp::Snapshot s;
            s.freq = step.freq;
            s.frames = step.frames;
            const RunGuard::Verdict verdict = guard.observe(s, step.source);
            if (step.end)
                EXPECT_EQ(verdict.end, std::string(step.end));
            else
                EXPECT_FALSE(verdict.end) << *verdict.end;
            EXPECT_EQ(verdict.restarted, step.restarted);
        }
    }
}

// From the last snapshot before a restart until the new receiver's first lock nothing is
// measured: no snapshot, no unlocked time, no loss. A receiver that finds no lock within
// REACQUIRE_S is unlocked again from then on, and lost its sync when it had it before.
TEST(Collector, ARestartIsNotMeasuredUntilTheFirstLockWithinItsLimit) {
    struct Case {
        const char* what;
        bool locked_before;
        double pause_s;  // from the last snapshot before the restart to the first after
        int searching;   // snapshots without lock after it, 0.25 s apart
        long snaps, unlocked, sync_lost;
        double not_measured_s;
    };
    const Case cases[] = {
        {"locked again at once", true, 2.5, 0, 9, 0, 0, 2.5},
        {"locked after a second of searching", true, 1.0, 4, 9, 0, 0, 2.0},
        {"searching before and after", false, 1.0, 4, 9, 8, 0, 2.0},
        // 0.5 s to the restart, 3 s of re-acquisition, and the first snapshot after it; the
        // seven from there on count.
        {"no lock within the limit", true, 0.5, 20, 15, 7, 1, 3.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        for (int i = 0; i < 8; ++i) {
            if (i > 0) steady.advance(0.25);
            col.add(ptr(c.locked_before ? locked() : unlocked()));
        }
        steady.advance(c.pause_s);
        col.restarted();
        for (int i = 0; i < c.searching; ++i) {
            col.add(ptr(unlocked()));
            steady.advance(0.25);
        }
        if (c.searching < 20) col.add(ptr(locked()));
        EXPECT_EQ(col.restarts, 1);
        EXPECT_EQ(col.snaps, c.snaps);
        EXPECT_EQ(col.unlocked, c.unlocked);
        EXPECT_EQ(col.sync_lost, c.sync_lost);
        EXPECT_DOUBLE_EQ(col.not_measured_s, c.not_measured_s);
        for (const auto& [key, list] : col.series.keyed())
            EXPECT_EQ(list.size(), std::size_t(c.snaps)) << key;
    }
}

// A second restart while the first is still re-acquiring extends the same gap.
TEST(Collector, RestartsInARowMakeOneGap) {
    StepClock steady;
    Collector col(60, steady.clock());
    col.add(ptr(locked()));
    steady.advance(1.0);
    col.restarted();
    col.add(ptr(unlocked()));
    steady.advance(1.0);
    col.restarted();
    col.add(ptr(unlocked()));
    EXPECT_DOUBLE_EQ(col.not_measured_s, 2.0);  // also while the gap is open
    steady.advance(1.0);
    col.add(ptr(locked()));
    EXPECT_EQ(col.restarts, 2);
    EXPECT_DOUBLE_EQ(col.not_measured_s, 3.0);
    EXPECT_EQ(col.snaps, 2);
    EXPECT_EQ(col.unlocked, 0);
    EXPECT_EQ(col.sync_lost, 0);
}

// After a restart's lock a service's errors are the restart's until its first good verdict; after
// that, and for a service still failing after AUDIO_SETTLE_S, they count.
TEST(Collector, AudioErrorsAfterARestartsLockWaitForTheFirstGoodVerdict) {
    StepClock steady;
    Collector col(60, steady.clock());
    const auto snap = [](std::optional<bool> a, std::optional<bool> b) {
        dsp::Snapshot s = locked();
        s.services = {service(0x1001, "A", a), service(0x1002, "B", b)};
        return ptr(s);
    };
    for (int i = 0; i < 4; ++i) {
        col.add(snap(true, false));
        steady.advance(0.5);
    }
    col.restarted();
    col.add(snap(std::nullopt, std::nullopt));  // locked at once, no verdicts yet
    for (int i = 0; i < 4; ++i) {
        steady.advance(0.5);
        col.add(snap(false, false));
    }
    steady.advance(0.5);
    col.add(snap(true, false));  // A is good again; B has a fault of its own
    steady.advance(0.5);
    col.add(snap(false, false));
    EXPECT_EQ(col.svc_err.at(0x1001), (std::pair<long, long>{1, 6}));
    EXPECT_EQ(col.svc_err.at(0x1002), (std::pair<long, long>{4, 4}));
    EXPECT_DOUBLE_EQ(col.svc_settling_s.at(0x1001), 2.0);
    EXPECT_DOUBLE_EQ(col.svc_settling_s.at(0x1002), 3.0);
    static_assert(Collector::AUDIO_SETTLE_S == 8.0);  // the lock came at 2 s
    for (int i = 0; i < 12; ++i) {                    // to 11 s
        steady.advance(0.5);
        col.add(snap(true, false));
    }
    EXPECT_EQ(col.svc_err.at(0x1002), (std::pair<long, long>{7, 7}));
}

// The frequency offset is judged from the first snapshot measured with the new correction: the
// first one after the restart's re-acquisition.
TEST(Collector, ACrystalChangeMarksTheFirstSnapshotMeasuredWithIt) {
    StepClock steady;
    Collector col(60, steady.clock());
    EXPECT_EQ(col.foff_from, 0u);
    EXPECT_FALSE(col.crystal_changed_at);
    for (int i = 0; i < 3; ++i) {
        col.add(ptr(locked()));
        steady.advance(1.0);
    }
    col.restarted();
    col.crystal_changed();
    col.add(ptr(unlocked()));
    col.add(ptr(locked()));
    EXPECT_EQ(col.foff_from, 3u);
    EXPECT_EQ(col.crystal_changed_at, 3.0);
    EXPECT_EQ(col.series.foff.size(), 4u);
}

}  // namespace
}  // namespace ombrix::report
