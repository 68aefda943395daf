#include <gtest/gtest.h>

#include <algorithm>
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
        // Snapshots after the run's first REACQUIRE_S, so that each of them is measured.
        StepClock steady;
        Collector col(60, steady.clock());
        for (bool lock : c.locks) {
            steady.advance(Collector::REACQUIRE_S + 1.0);
            col.add(ptr(lock ? locked() : unlocked()));
        }
        EXPECT_EQ(col.sync_lost, c.sync_lost);
        EXPECT_EQ(col.unlocked, c.unlocked);
        EXPECT_EQ(col.snaps, static_cast<long>(c.locks.size()));
    }
}

// Without a lock there is no FIC either: the rate the receiver still shows is not the signal's.
TEST(Collector, RfValuesAndFicOnlyWhileLockedButLevelAndDbfsAlways) {
    Collector col(60);
    col.add(ptr(locked(21.0)));
    col.add(ptr(unlocked()));
    const Series& s = col.series;
    for (const auto& [key, list] : s.keyed()) EXPECT_EQ(list.size(), 2u) << key;
    EXPECT_EQ(s.cnr[0], 21.0);
    EXPECT_EQ(s.fic[0], 0.0);
    EXPECT_FALSE(s.cnr[1] || s.mer[1] || s.snr[1] || s.foff[1] || s.fic[1]);
    EXPECT_EQ(s.level[1], -60.0);
    EXPECT_EQ(s.dbfs[1], -20.0);
    EXPECT_EQ(col.last->rf.sync, dsp::SyncState::searching);
}

// A reading the receiver held while no frame was measurable is no measurement: the series take
// none of it, and the locked time it stood for is counted as held.
TEST(Collector, HeldReadingsAreNotMeasured) {
    StepClock steady;
    Collector col(60, steady.clock());
    dsp::Snapshot held = locked(20.0, 37.26, 30.0);
    held.rf.held = {.cnr = false, .mer = true, .snr = true};
    col.add(ptr(locked(21.0)));
    for (int i = 0; i < 4; ++i) {
        steady.advance(1.0);
        col.add(ptr(held));
    }
    steady.advance(1.0);
    col.add(ptr(locked(22.0)));
    const Series& s = col.series;
    EXPECT_EQ(s.cnr, (std::vector<Entry>{21.0, 20.0, 20.0, 20.0, 20.0, 22.0}));
    EXPECT_EQ(s.mer, (std::vector<Entry>{18.0, {}, {}, {}, {}, 18.0}));
    EXPECT_EQ(s.snr, (std::vector<Entry>{12.0, {}, {}, {}, {}, 12.0}));
    EXPECT_DOUBLE_EQ(col.held_s.cnr, 0.0);
    EXPECT_DOUBLE_EQ(col.held_s.mer, 4.0);
    EXPECT_DOUBLE_EQ(col.held_s.snr, 4.0);
    EXPECT_DOUBLE_EQ(col.locked_s, 5.0);
    // Without a lock nothing is measured anyway: no time of it is held.
    dsp::Snapshot lost = unlocked();
    lost.rf.held = held.rf.held;
    steady.advance(1.0);
    col.add(ptr(lost));
    EXPECT_DOUBLE_EQ(col.held_s.mer, 4.0);
}

// A snapshot that comes after the run's end stands for none of its time: what it holds was
// neither held nor detected during the run.
TEST(Collector, ASnapshotAfterTheEndAddsNoTimeToTheRun) {
    StepClock steady;
    Collector col(3, steady.clock());
    dsp::Snapshot held = locked(20.0, 37.26, 30.0);
    held.rf.held = {.cnr = true, .mer = true, .snr = true};
    held.tii.emplace_back().main = 11;
    col.add(ptr(held));
    for (const double step : {1.0, 1.0, 1.0, 0.7}) {
        steady.advance(step);
        col.add(ptr(held));
    }
    EXPECT_DOUBLE_EQ(col.held_s.cnr, 3.0);
    EXPECT_DOUBLE_EQ(col.held_s.mer, 3.0);
    ASSERT_EQ(col.transmitters.runs().size(), 1u);
    EXPECT_DOUBLE_EQ(col.transmitters.runs()[0].detected_s, 3.0);
}

// The last snapshot belongs to the run's end, whenever it comes: a timing error it shows is
// dated there, not after it.
TEST(Collector, ATransmittersTimingAfterTheEndIsDatedAtTheEnd) {
    StepClock steady;
    Collector col(2, steady.clock());
    dsp::Snapshot s = locked(20.0, 37.26, 30.0);
    s.tii.resize(2);
    for (std::size_t i = 0; i < 2; ++i) {
        s.tii[i].main = 11;
        s.tii[i].sub = static_cast<int>(1 + 4 * i);
        s.tii[i].no = static_cast<int>(i + 1);
    }
    s.tii[1].timing_err_us = 5.0;
    col.add(ptr(s));
    steady.advance(1.0);
    col.add(ptr(s));
    s.tii[1].timing_err_us = 9.0;
    steady.advance(1.4);
    col.add(ptr(s));
    ASSERT_EQ(col.transmitters.runs().size(), 2u);
    EXPECT_DOUBLE_EQ(col.transmitters.runs()[1].err_max.t, 2.0);
}

TEST(Collector, AllUnlockedRunHasNoRfStatistics) {
    StepClock steady;
    Collector col(60, steady.clock());
    for (int i = 0; i < 6; ++i) {
        col.add(ptr(unlocked()));
        steady.advance(1.0);
    }
    EXPECT_EQ(col.snaps, 2);  // at 4 and 5 s: the search for a first lock ends after REACQUIRE_S
    EXPECT_EQ(col.unlocked, 2);
    // A search that found no lock found no signal: its time is unlocked, and so is the rest.
    EXPECT_EQ(col.acquiring_s, 0.0);
    EXPECT_DOUBLE_EQ(col.unlocked_s, 5.0);
    steady.advance(54.0);
    col.end();
    EXPECT_DOUBLE_EQ(col.unlocked_pct(), 100.0);
    EXPECT_FALSE(stats(col.series.cnr));
    EXPECT_FALSE(stats(col.series.foff));
    EXPECT_FALSE(stats(col.series.fic));
    EXPECT_FALSE(col.described()->locked());
}

// The usual "tune, then Start": the run begins while the receiver still searches. Until its
// first lock, at most REACQUIRE_S, nothing is measured, and the rows say how long that was; a
// run that begins locked has nothing to say.
TEST(Collector, ARunStartedBeforeTheFirstLockIsNotMeasuredWhileAcquiring) {
    struct Case {
        const char* what;
        int searching;  // unlocked snapshots at the start, 0.25 s apart
        bool locks;     // then locked ones
        long snaps, unlocked;
        double acquiring_s;
    };
    const Case cases[] = {
        {"locked from the start", 0, true, 8, 0, 0.0},
        {"locked after 0.5 s", 2, true, 8, 0, 0.5},
        // Searching at 0.1 … 2.85 s found no signal: unlocked, like the time from 3.1 s on.
        {"no lock", 20, false, 8, 8, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        steady.advance(0.1);  // the first snapshot comes a little after the start
        for (int i = 0; i < c.searching; ++i) {
            col.add(ptr(unlocked()));
            steady.advance(0.25);
        }
        for (int i = 0; c.locks && i < 8; ++i) {
            col.add(ptr(locked()));
            steady.advance(0.25);
        }
        EXPECT_EQ(col.snaps, c.snaps);
        EXPECT_EQ(col.unlocked, c.unlocked);
        EXPECT_EQ(col.sync_lost, 0);
        EXPECT_EQ(col.restarts, 0);
        EXPECT_NEAR(col.acquiring_s, c.acquiring_s + (c.acquiring_s > 0 ? 0.1 : 0.0), 1e-9);
        EXPECT_EQ(col.not_measured_s, 0.0);
    }
}

// A service's interval is errored when its error count grew since the snapshot before: its
// live status, which holds an error for 50 superframes (6 s), says nothing about when. The first
// look at a service has nothing to compare with; an interval without lock says nothing about
// its audio.
TEST(Collector, AServiceIsErroredInTheIntervalsItsErrorCountGrew) {
    StepClock steady;
    Collector col(60, steady.clock());
    const auto snap = [](bool lock, long a_errors, std::optional<long> c_errors) {
        dsp::Snapshot s = lock ? locked() : unlocked();
        // After an error the live status stays false for 30 snapshots, as on a recording with a
        // broken superframe where it loops.
        s.services.push_back(service(0x1001, "A", a_errors == 0));
        s.services.back().decoding->audio_errors = a_errors;
        s.services.push_back(service(0x1002, "B", std::nullopt));  // no verdict yet
        dsp::ServiceRow data = service(0xE1234567, "Data", std::nullopt, "packet");
        data.decoding.reset();
        s.services.push_back(data);
        if (c_errors) {
            s.services.push_back(service(0x1003, "C", false));
            s.services.back().decoding->audio_errors = *c_errors;
        }
        return ptr(s);
    };
    // 60 s at five snapshots a second: A has one error at 10 s and two in one interval at 40 s;
    // C is listed from 20 s to 21 s with an error in each interval.
    // GCC 12 takes the value of an empty optional, copied by its own <optional>, for read
    // (-Wmaybe-uninitialized).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    for (int i = 0; i < 300; ++i) {
        const long a = i >= 200 ? 3 : i >= 50 ? 1 : 0;
        const std::optional<long> c = i >= 100 && i < 105 ? std::optional<long>(i - 100) : std::nullopt;
        col.add(snap(true, a, c));
        steady.advance(0.2);
    }
#pragma GCC diagnostic pop
    EXPECT_EQ(col.svc_err.size(), 2u);
    EXPECT_EQ(col.svc_err.at(0x1001), (std::pair<long, long>{2, 299}));
    EXPECT_EQ(col.svc_err.at(0x1003), (std::pair<long, long>{4, 4}));

    // Without lock nothing is rated; the count's change is kept for the next lock.
    col.add(snap(false, 5, std::nullopt));
    col.add(snap(true, 5, std::nullopt));
    col.add(snap(true, 6, std::nullopt));
    EXPECT_EQ(col.svc_err.at(0x1001), (std::pair<long, long>{3, 301}));

    // A search shows no verdict at all; its errors are still its own, not the next lock's.
    dsp::Snapshot searching = *snap(false, 8, std::nullopt);
    for (dsp::ServiceRow& row : searching.services)
        if (row.decoding) row.decoding->audio_ok.reset();
    col.add(ptr(searching));
    col.add(snap(true, 8, std::nullopt));
    EXPECT_EQ(col.svc_err.at(0x1001), (std::pair<long, long>{3, 302}));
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
// REACQUIRE_S searched unlocked from its first snapshot on, and lost its sync when it had it
// before; the pause before that first snapshot had no samples and stays not measured.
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
        // 0.5 s to the restart not measured; 3 s of re-acquisition and the first snapshot after
        // it unlocked time, as are the seven from there on.
        {"no lock within the limit", true, 0.5, 20, 15, 7, 1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        steady.advance(Collector::REACQUIRE_S + 1.0);  // past the run's own search for a lock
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
// The run's own search for a lock before them stays its own.
TEST(Collector, RestartsInARowMakeOneGap) {
    StepClock steady;
    Collector col(60, steady.clock());
    col.add(ptr(unlocked()));
    steady.advance(0.5);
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
    EXPECT_EQ(col.acquiring_s, 0.5);
    EXPECT_EQ(col.snaps, 2);
    EXPECT_EQ(col.unlocked, 0);
    EXPECT_EQ(col.sync_lost, 0);
}

// After a restart's lock a service's errored intervals are the restart's until its first good
// one; after that, and for a service still failing after AUDIO_SETTLE_S, they count. The new
// receiver's error counts begin again from 0.
TEST(Collector, AudioErrorsAfterARestartsLockWaitForTheFirstGoodInterval) {
    StepClock steady;
    Collector col(60, steady.clock());
    long a = 10, b = 20;  // the old receiver's counts
    const auto snap = [&](std::optional<bool> verdicts = true) {
        dsp::Snapshot s = locked();
        s.services = {service(0x1001, "A", verdicts), service(0x1002, "B", verdicts)};
        s.services[0].decoding->audio_errors = a;
        s.services[1].decoding->audio_errors = b;
        return ptr(s);
    };
    for (int i = 0; i < 4; ++i) {
        col.add(snap());
        steady.advance(0.5);
    }
    col.restarted();
    a = b = 0;
    col.add(snap(std::nullopt));  // locked at once at 2 s, no verdicts yet
    for (int i = 0; i < 4; ++i) {
        steady.advance(0.5);
        ++a;
        ++b;
        col.add(snap());
    }
    steady.advance(0.5);
    ++b;
    col.add(snap());  // A is good again; B has a fault of its own
    steady.advance(0.5);
    ++a;
    ++b;
    col.add(snap());
    EXPECT_EQ(col.svc_err.at(0x1001), (std::pair<long, long>{1, 5}));
    EXPECT_EQ(col.svc_err.at(0x1002), (std::pair<long, long>{1, 4}));
    EXPECT_DOUBLE_EQ(col.svc_settling_s.at(0x1001), 2.0);
    EXPECT_DOUBLE_EQ(col.svc_settling_s.at(0x1002), 2.5);
    static_assert(Collector::AUDIO_SETTLE_S == 3.0);  // the lock came at 2 s
    for (int i = 0; i < 4; ++i) {                     // to 7 s
        steady.advance(0.5);
        ++b;
        col.add(snap());
    }
    EXPECT_EQ(col.svc_err.at(0x1002), (std::pair<long, long>{5, 8}));
}

// A receiver that is away when the run's time is over: the run ends by its clock with what it
// measured, and the gap to the end is named. A reconnection counts once, from when its receiver
// went down to the first lock of the new one.
TEST(Collector, AGapOpenAtTheEndIsNotMeasuredUpToTheEnd) {
    struct Case {
        const char* what;
        bool comes_back;  // the new receiver sends snapshots that do not lock before the end
        double not_measured_s;
    };
    const Case cases[] = {{"reconnection failing", false, 4.0}, {"searching to the end", true, 4.0}};
    // The receiver that never came back stopped with its last snapshot; its going down was no
    // restart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        for (int i = 0; i <= 56; ++i) {
            col.add(ptr(locked()));
            if (i < 56) steady.advance(1.0);
        }
        steady.advance(1.0);
        col.receiver_down();
        steady.advance(1.0);
        col.receiver_down();  // asked again a second later
        steady.advance(1.5);
        if (c.comes_back) {
            col.restarted();
            col.add(ptr(unlocked()));
        }
        steady.advance(1.0);
        EXPECT_TRUE(col.done());
        col.end();
        EXPECT_EQ(col.restarts, c.comes_back ? 1 : 0);
        EXPECT_EQ(col.stopped_at, c.comes_back ? std::nullopt : std::optional(56.0));
        EXPECT_DOUBLE_EQ(col.not_measured_s, c.not_measured_s);
        EXPECT_EQ(col.snaps, 57);
        EXPECT_EQ(col.unlocked, 0);
    }
}

// Every share is of the run's duration. A reconnection whose receiver finds no lock within its
// allowance found no signal: from the new receiver's first snapshot on the run is unlocked, not
// "not measured"; the time before it, which had no samples, is not measured. One that locks again
// was not measured from its last snapshot to that lock. One that never comes back stopped
// measuring with its last snapshot.
TEST(Collector, SharesAreOfTheRunsDurationAndAFailedSearchIsUnlockedTime) {
    struct Case {
        const char* what;
        double lost_at;                 // the last snapshot of the first receiver, locked from the start
        std::optional<double> back_at;  // the new receiver's first snapshot
        bool locks_again;               // after 0.5 s of searching; else unlocked to the end
        double locked_pct, unlocked_pct, not_measured_s;
        long restarts;
        std::optional<double> stopped_at;
    };
    const Case cases[] = {
        // The server killed at 20.2 s of a minute, noise from a new one 2.7 s later.
        {"signal gone with the server", 20.2, 22.9, false, 100 * 20.2 / 60, 100 * 37.1 / 60, 2.7, 1, {}},
        // Locked again at 23.5 s.
        {"reconnected to the signal", 20.2, 22.9, true, 100 * (20.2 + 36.5) / 60, 0.0, 3.3, 1, {}},
        {"receiver gone for good", 58.0, {}, false, 100 * 58.0 / 60, 0.0, 2.0, 0, 58.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        const auto at = [&] { return *steady.now - 1000.0; };
        const auto until = [&](double t, const dsp::Snapshot& s) {
            while (at() + 0.2 < t + 1e-9) {
                steady.advance(0.2);
                col.add(ptr(s));
            }
        };
        until(c.lost_at, locked());
        steady.advance(0.7);  // the next check of the receiver finds it down
        col.receiver_down();
        if (c.back_at) {
            steady.advance(*c.back_at - at());
            col.restarted();
            col.add(ptr(unlocked()));
            until(*c.back_at + 0.5, unlocked());
            until(60.0, c.locks_again ? locked() : unlocked());
        }
        steady.advance(60.0 - at());
        ASSERT_TRUE(col.done());
        col.end();
        EXPECT_NEAR(col.locked_pct(), c.locked_pct, 1e-6);
        EXPECT_NEAR(col.unlocked_pct(), c.unlocked_pct, 1e-6);
        EXPECT_NEAR(col.not_measured_s, c.not_measured_s, 1e-6);
        EXPECT_EQ(col.acquiring_s, 0.0);
        EXPECT_NEAR(col.locked_s + col.unlocked_s + col.not_measured_s, 60.0, 1e-6);
        EXPECT_EQ(col.restarts, c.restarts);
        EXPECT_EQ(col.stopped_at.has_value(), c.stopped_at.has_value());
        if (c.stopped_at) {
            EXPECT_NEAR(*col.stopped_at, *c.stopped_at, 1e-6);
        }
        EXPECT_EQ(col.sync_lost, c.back_at && !c.locks_again ? 1 : 0);
    }
}

// A restart begins the receiver's bit counters again: the run's bit error rate adds up the
// errors and bits of every receiver, not the last one's.
TEST(Collector, TheBitErrorRateAddsUpEveryStretch) {
    StepClock steady;
    Collector col(60, steady.clock());
    const auto snap = [](std::int64_t errors, std::int64_t bits) {
        dsp::Snapshot s = locked();
        s.services = {service(0x1001, "A", true)};
        s.services[0].decoding->ber_errors = errors;
        s.services[0].decoding->ber_bits = bits;
        s.services[0].decoding->ber = bits ? std::optional(double(errors) / double(bits)) : std::nullopt;
        return ptr(s);
    };
    EXPECT_FALSE(col.ber(0x1001));
    col.add(snap(0, 0));
    for (int i = 1; i <= 285; ++i) {
        steady.advance(0.2);
        col.add(snap(2 * i, 1000 * i));
    }
    EXPECT_DOUBLE_EQ(*col.ber(0x1001), 2e-3);
    // A Reset at 57.5 s; the new receiver's first figures are worse.
    steady.advance(0.5);
    col.restarted();
    for (int i = 1; i <= 12; ++i) {
        steady.advance(0.2);
        col.add(snap(28 * i, 1000 * i));
    }
    EXPECT_DOUBLE_EQ(*col.ber(0x1001), (570.0 + 336.0) / (285'000.0 + 12'000.0));
    EXPECT_FALSE(col.ber(0x1002));
}

// A service's counts as the receiver gives them: since its decoding `serial` began.
dsp::SnapshotPtr decoded(std::int64_t errors, std::int64_t bits, std::uint64_t serial = 1) {
    dsp::Snapshot s = locked();
    s.services = {service(0x1001, "A", true)};
    s.services[0].decoding->ber_errors = errors;
    s.services[0].decoding->ber_bits = bits;
    s.services[0].decoding->serial = serial;
    return ptr(s);
}

// The receiver counts since tuning: a noisy minute before the run (1.7e-2) is no part of a
// clean run (4e-3), whose first snapshot's counts are its base. After a restart the new receiver
// counts from 0 and all of its bits are the run's.
TEST(Collector, TheBitErrorRateIsOfTheBitsDecodedDuringTheRun) {
    struct Case {
        const char* what;
        bool restart;
        double ber;
    };
    const Case cases[] = {
        {"one receiver", false, 4e-3},
        {"a reconnection at 30 s finding 1e-2", true, (600.0 + 1500.0) / (150'000.0 + 150'000.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        const std::int64_t before_errors = 1020, before_bits = 60'000;
        for (int i = 0; i <= 150; ++i) {
            col.add(decoded(before_errors + 4 * i, before_bits + 1000 * i));
            steady.advance(0.2);
        }
        for (int i = 1; i <= 150; ++i) {
            if (c.restart && i == 1) {
                col.receiver_down();
                col.restarted();
            }
            col.add(c.restart ? decoded(10 * i, 1000 * i)
                              : decoded(before_errors + 600 + 4 * i, before_bits + 150'000 + 1000 * i));
            steady.advance(0.2);
        }
        EXPECT_DOUBLE_EQ(*col.ber(0x1001), c.ber);
    }
}

// A decoding that begins again within one receiver (its sub-channel was reorganised) counts
// from 0 under a new serial: the bits of the old one stay, also when the new one passed the old
// count before the next snapshot; one without a serial shows it by a count that went down.
TEST(Collector, ADecodingThatBeganAgainKeepsTheBitsOfTheOldOne) {
    struct Case {
        const char* what;
        std::uint64_t new_serial;
        std::int64_t new_bits;  // at its first snapshot
    };
    const Case cases[] = {
        {"passed the old count", 2, 40'000},
        {"below the old count", 2, 1000},
        {"same serial, count went down", 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepClock steady;
        Collector col(60, steady.clock());
        col.add(decoded(0, 0));
        steady.advance(0.2);
        col.add(decoded(60, 30'000));
        steady.advance(0.2);
        col.add(decoded(c.new_bits / 100, c.new_bits, c.new_serial));
        steady.advance(0.2);
        col.add(decoded(c.new_bits / 100 + 10, c.new_bits + 1000, c.new_serial));
        EXPECT_DOUBLE_EQ(*col.ber(0x1001), (60.0 + c.new_bits / 100 + 10) / (30'000.0 + c.new_bits + 1000));
    }
}

// A snapshot that the old receiver had queued before it went down arrives between
// `receiver_down` and `restarted`: it is not measured, the reconnection counts once, and each
// receiver's bits once.
TEST(Collector, ALateSnapshotOfAReceiverThatWentDownChangesNothing) {
    StepClock steady;
    Collector col(60, steady.clock());
    for (int i = 0; i <= 100; ++i) {
        col.add(decoded(2 * i, 1000 * i));
        steady.advance(0.2);
    }
    col.receiver_down();
    steady.advance(0.1);
    col.add(decoded(2 * 101, 1000 * 101));
    const long snaps = col.snaps;
    steady.advance(2.0);
    col.restarted();
    for (int i = 1; i <= 20; ++i) {
        col.add(decoded(5 * i, 1000 * i));
        steady.advance(0.2);
    }
    steady.advance(60.0 - (*steady.now - 1000.0));
    col.end();
    EXPECT_EQ(col.restarts, 1);
    EXPECT_EQ(col.snaps, snaps + 20);
    EXPECT_DOUBLE_EQ(*col.ber(0x1001), (200.0 + 100.0) / (100'000.0 + 20'000.0));
    EXPECT_FALSE(col.stopped_at);
    EXPECT_NEAR(col.locked_s + col.not_measured_s, 60.0, 1e-6);
    // From the last measured snapshot (20.0 s) to the new receiver's first lock (22.3 s).
    EXPECT_NEAR(col.not_measured_s, 2.3, 1e-6);
}

// After a lost signal the last snapshots describe noise: the report takes the ensemble, its
// services and the spectrum from the last one that was locked and knew the ensemble.
TEST(Collector, TheRunIsDescribedByItsLastLockedSnapshot) {
    StepClock steady;
    Collector col(60, steady.clock());
    EXPECT_FALSE(col.described());
    EXPECT_EQ(col.locked_pct(), 0.0);
    dsp::Snapshot on_air = locked();
    on_air.ensemble.eid = 0x4FFF;
    dsp::Snapshot before_fic = locked();  // locked, the ensemble not yet known
    col.add(ptr(before_fic));
    EXPECT_FALSE(col.described()->ensemble.eid);
    steady.advance(0.2);
    col.add(ptr(on_air));
    const dsp::Snapshot* described = col.described();
    steady.advance(0.2);
    col.add(ptr(before_fic));
    EXPECT_EQ(col.described(), described);
    for (int i = 0; i < 6; ++i) {
        steady.advance(0.2);
        col.add(ptr(unlocked()));
    }
    EXPECT_EQ(col.described(), described);
    EXPECT_EQ(col.last->rf.sync, dsp::SyncState::searching);
    EXPECT_NEAR(col.locked_pct(), 100.0 * 0.4 / 60, 1e-9);  // of the run's minute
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

// A long run keeps its whole time at a coarser step: the series stay within their bound, cover
// the run from its first snapshot to its last, and keep the worst reading of every quantity, which
// the verdicts judge.
TEST(Collector, ALongRunsSeriesAreThinnedNotCut) {
    StepClock steady;
    Collector col(Collector::UNTIL_STOPPED, steady.clock());
    const long n = 4 * static_cast<long>(Series::MAX_POINTS) + 3;
    const long worst_at = n / 3;
    for (long i = 0; i < n; ++i) {
        dsp::Snapshot s = locked(20.0, 18.0, 12.0);
        s.rf.frame->meas.cnr = 20.0 + static_cast<double>(i % 7) * 0.1;
        if (i == worst_at) {
            s.rf.frame->meas.mer = 4.0;
            s.rf.fic_err = 30.0;
            s.rf.freq_offset_tx = -80.0;
            s.level_dbm = -99.0;
        }
        // A few snapshots unlocked: a thinned point keeps the reading that its pair had.
        if (i == 7) s.rf.sync = dsp::SyncState::searching;
        col.add(ptr(s));
        steady.advance(0.2);
    }
    const Series& s = col.series;
    EXPECT_LT(s.t.size(), Series::MAX_POINTS);
    EXPECT_GE(s.t.size(), Series::MAX_POINTS / 2);
    EXPECT_EQ(s.per_point, 8);
    for (const auto& [key, list] : s.keyed()) EXPECT_EQ(list.size(), s.t.size()) << key;
    EXPECT_NEAR(s.t.back(), 0.2 * static_cast<double>(n - 1), 1e-6);
    EXPECT_LE(s.t.front(), 0.2 * s.per_point);
    EXPECT_TRUE(std::is_sorted(s.t.begin(), s.t.end()));
    EXPECT_EQ(stats(s.mer)->min, 4.0);
    EXPECT_EQ(stats(s.fic)->max, 30.0);
    EXPECT_EQ(stats(s.foff)->min, -80.0);
    EXPECT_EQ(stats(s.level)->min, -99.0);
    // A point of eight snapshots keeps the lowest CNR of the seven that repeat in them.
    EXPECT_EQ(std::count(s.cnr.begin(), s.cnr.end(), Entry(20.0)), static_cast<long>(s.cnr.size()) - 1);
    EXPECT_LT(stats(s.cnr)->max, 20.6);
    EXPECT_NEAR(stats(s.cnr)->min, 20.0, 1e-9);
    EXPECT_TRUE(s.mer[0]);
    EXPECT_EQ(col.snaps, n);
}

// Thinning keeps the frequency offset judged from the points measured with the last correction
// alone: a point that merged a snapshot of the correction before goes with the earlier ones.
TEST(Collector, ThinningKeepsTheFirstPointOfTheNewCrystalCorrection) {
    for (const long change_at : {1000L, 1001L}) {
        SCOPED_TRACE(change_at);
        StepClock steady;
        Collector col(Collector::UNTIL_STOPPED, steady.clock());
        for (long i = 0; i < static_cast<long>(Series::MAX_POINTS); ++i) {
            if (i == change_at) col.crystal_changed();
            dsp::Snapshot s = locked();
            s.rf.freq_offset_tx = i < change_at ? 40.0 : 2.0;
            col.add(ptr(s));
            steady.advance(0.2);
        }
        ASSERT_EQ(col.series.per_point, 2);
        const auto& foff = col.series.foff;
        const auto from = foff.begin() + static_cast<std::ptrdiff_t>(col.foff_from);
        EXPECT_EQ(stats({from, foff.end()})->max, 2.0);
        EXPECT_EQ(foff[col.foff_from - 1], 40.0);
    }
}

// A run until stopped has no share done; its Stop makes the time so far its duration, and the
// time after that is no part of it.
TEST(Collector, ARunUntilStoppedEndsWhereItWasStopped) {
    StepClock steady;
    Collector col(Collector::UNTIL_STOPPED, steady.clock());
    EXPECT_TRUE(col.open_ended());
    for (int i = 0; i < 50; ++i) {
        col.add(ptr(locked()));
        steady.advance(1.0);
    }
    EXPECT_FALSE(col.done());
    EXPECT_EQ(col.progress(), 0.0);
    col.stop_now();
    steady.advance(30.0);
    col.end();
    EXPECT_FALSE(col.open_ended());
    EXPECT_EQ(col.duration, 50.0);
    EXPECT_TRUE(col.done());
    EXPECT_DOUBLE_EQ(col.locked_s, 50.0);
    EXPECT_DOUBLE_EQ(col.locked_pct(), 100.0);
}

}  // namespace
}  // namespace ombrix::report
