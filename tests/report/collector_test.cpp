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

// The pause of a restart counts as unlocked time at the run's pace: four snapshots a second and a
// pause of 2.5 s stand for nine snapshots that never came.
TEST(Collector, ARestartsPauseCountsAsUnlockedSnapshots) {
    struct Case {
        const char* what;
        bool locked_before;
        double pause_s;
        long missed;
        long sync_lost;
    };
    const Case cases[] = {
        {"locked, long pause", true, 2.5, 9, 1},
        {"searching, long pause", false, 2.5, 9, 0},
        {"no pause beyond the pace", true, 0.25, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        for (int i = 0; i < 8; ++i) {
            col.add(ptr(c.locked_before ? locked() : unlocked()));
            steady.advance(0.25);
        }
        steady.advance(c.pause_s - 0.25);
        col.restarted();
        EXPECT_TRUE(col.receiver_restarted);
        EXPECT_EQ(col.missed, c.missed);
        EXPECT_EQ(col.sync_lost, c.sync_lost);
        EXPECT_EQ(col.snaps, 8);
        // The restarted receiver comes back searching: one loss of sync, never two.
        col.add(ptr(unlocked()));
        EXPECT_EQ(col.sync_lost, c.locked_before ? 1 : 0);
    }
}

}  // namespace
}  // namespace ombrix::report
