// When a verdict stands for the run: only when the run was measured over at least 90 % of its
// time. Below that a pass is not verifiable and so is the overall result; a failure stays one.
#include <gtest/gtest.h>

#include <string>

#include "hxcommon/numfmt.h"
#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using hx::report::FAIL;
using hx::report::NA;
using hx::report::PASS;
using hx::report::Row;
using test::default_limits;
using test::find;
using test::locked;
using test::ptr;
using test::service;

constexpr char SYNC[] = "OFDM synchronisation";
constexpr char FIC[] = "FIC error rate (FIB CRC, avg / max)";
constexpr char CNR[] = "CNR (min / avg)";

// A minute whose receiver measured `s` four times a second up to `measured_s` and then went away
// for good (a dongle pulled out): the rest of the minute is not measured.
Collector gone_after(double measured_s, const dsp::Snapshot& s = locked()) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    for (int quarter = 0; quarter <= static_cast<int>(measured_s * 4); ++quarter) {
        col.add(ptr(s));
        if (quarter < static_cast<int>(measured_s * 4)) steady.advance(0.25);
    }
    col.receiver_down();
    test::run_out(steady, col);
    return col;
}

TEST(EvaluateVerdict, APassStandsOnlyForARunMeasuredOverNinetyPercentOfItsTime) {
    const struct {
        double measured_s;
        const char* verdict;  // of the rows that pass on what was measured, and overall
    } cases[] = {
        {60.0, PASS}, {54.0, PASS}, {53.75, NA}, {30.0, NA}, {1.5, NA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured_s);
        const Evaluation ev = evaluate(gone_after(c.measured_s), default_limits(), true);
        for (const char* name : {"RF level (min / avg / max)", CNR, "MER (min / avg)", SYNC, FIC})
            EXPECT_EQ(find(ev, name)->result, c.verdict) << name;
        EXPECT_EQ(ev.overall, c.verdict);
        if (c.verdict == std::string(NA))
            EXPECT_TRUE(find(ev, SYNC)->note.starts_with("measured over " + hx::fixed(c.measured_s, 1) +
                                                         " s of the 60 s run: a verdict needs 90 % of it"))
                << find(ev, SYNC)->note;
        else
            EXPECT_EQ(find(ev, SYNC)->note, "");
    }
}

// The dongle gone 1.5 s into a minute: what it measured passes every limit, and the report says
// NOT VERIFIABLE row by row and overall, with why in each row's note.
TEST(EvaluateVerdict, ADongleGoneEarlyLeavesNoPass) {
    const Evaluation ev = evaluate(gone_after(1.5), default_limits(), true);
    EXPECT_EQ(find(ev, SYNC)->value,
              "0.0 % of time unlocked, 0\u00d7 lost (receiver stopped at 2 s, 58.5 s not measured)");
    for (const Row& r : ev.rows) EXPECT_NE(r.result, PASS) << r.name;
    EXPECT_EQ(find(ev, CNR)->note, "measured over 1.5 s of the 60 s run: a verdict needs 90 % of it");
    EXPECT_EQ(ev.overall, NA);
}

// What was measured and failed fails however little was measured, and so does the run.
TEST(EvaluateVerdict, AFailureOverLittleOfTheRunStillFails) {
    dsp::Snapshot s = locked();
    s.rf.fic_err = 0.25;
    const Evaluation ev = evaluate(gone_after(5.0, s), default_limits(), true);
    EXPECT_EQ(find(ev, FIC)->result, FAIL);
    EXPECT_EQ(find(ev, FIC)->note, "");
    EXPECT_EQ(find(ev, SYNC)->result, NA);
    EXPECT_EQ(ev.overall, FAIL);
}

// A service's own wait for its first good audio after a restart is time it did not measure: the
// run passes its 90 %, the service falls short of it, and the overall result follows the service.
TEST(EvaluateVerdict, AServicesOwnWaitCountsAgainstItsShare) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    dsp::Snapshot s = locked();
    s.services = {service(0x1001, "A", true)};
    dsp::Snapshot searching = s;
    searching.rf.sync = dsp::SyncState::searching;
    searching.services.clear();
    // The last snapshot came at 2.25 s, the new receiver's first at 7.5 s; locked at 8 s after
    // 5.75 s not measured, the first superframes fail for another 0.5 s.
    test::restart_under_run(col, steady, s, 5.0, searching);
    test::run_out(steady, col);
    const Evaluation ev = evaluate(col, default_limits(), true);
    EXPECT_EQ(find(ev, SYNC)->result, PASS);
    const Row* a = find(ev, "A (96 kbit/s DAB+, EEP 3-A)");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, "0.0 % of time with audio errors (receiver restarted 1\u00d7, 6.2 s not measured)");
    EXPECT_EQ(a->result, NA);
    EXPECT_EQ(a->note, "measured over 53.8 s of the 60 s run: a verdict needs 90 % of it");
    EXPECT_EQ(ev.overall, NA);
}

// The rest of a run measured locked over 95 % of it is partly without signal and partly not
// measured at all; the rows measured only while locked say both.
TEST(EvaluateVerdict, TheRestOfTheRunIsNamedForWhatItWas) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    const auto at = [&] { return *steady.now - 1000.0; };
    for (; at() < 20.0; steady.advance(0.25)) col.add(ptr(locked()));
    col.add(ptr(locked()));  // at 20 s
    steady.advance(2.0);
    col.restarted();  // 2 s not measured
    for (; at() < 40.0; steady.advance(0.25)) col.add(ptr(locked()));
    for (int i = 0; i < 3; ++i) {  // 1 s without signal, from the last locked snapshot on
        steady.advance(0.25);
        col.add(ptr(test::unlocked()));
    }
    for (steady.advance(0.25); at() <= 60.0; steady.advance(0.25)) col.add(ptr(locked()));
    col.end();
    const Evaluation ev = evaluate(col, default_limits(), true);
    const std::string rest = "over 95 % of the run: no signal for 1.7 %, 3.3 % not measured)";
    EXPECT_EQ(find(ev, FIC)->value, "0.00 / 0.00 % (receiver restarted 1\u00d7, 2.0 s not measured; " + rest);
    EXPECT_EQ(find(ev, CNR)->value, "20.0 / 20.0 dB (" + rest);
    EXPECT_EQ(find(ev, SYNC)->result, FAIL);
}

// The 90 % holds for each row's own figure: a reading held at its last value (a carrier that moves
// faster than the receiver follows) measured nothing for that time, though the lock held. Held
// over the whole lock, the row says that no frame could be measured, and the SFN group why it
// has no impulse response.
TEST(EvaluateVerdict, AFigureHeldOverATenthOfTheRunIsNotVerifiable) {
    const struct Figure {
        const char* name;
        bool dsp::RfHeld::*held;
    } figures[] = {
        {"CNR", &dsp::RfHeld::cnr}, {"MER", &dsp::RfHeld::mer}, {"SNR (differential)", &dsp::RfHeld::snr}};
    const struct {
        double held_s;
        const char* verdict;  // of the figure's row, and overall
        const char* note;
    } cases[] = {
        {0.0, PASS, ""},
        {5.0, PASS, ""},
        {10.0, NA, "measured over 50.0 s of the 60 s run: a verdict needs 90 % of it"},
        {50.0, NA, "measured over 10.0 s of the 60 s run: a verdict needs 90 % of it"},
        {60.0, NA, "held for 60.0 s: no frame could be measured"},
    };
    for (const Figure& f : figures) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + " held for " + hx::fixed(c.held_s, 1) + " s");
            test::StepClock steady;
            Collector col(60, steady.clock());
            for (int quarter = 0; quarter <= 240; ++quarter) {
                dsp::Snapshot s = locked();
                s.rf.held.*f.held = quarter * 0.25 > 60.0 - c.held_s || c.held_s >= 60.0;
                col.add(ptr(s));
                if (quarter < 240) steady.advance(0.25);
            }
            test::run_out(steady, col);
            const Evaluation ev = evaluate(col, default_limits(), true);
            const bool measured = c.held_s < 60.0;
            const Row* r = find(ev, measured ? std::string(f.name) + " (min / avg)" : f.name);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->result, c.verdict);
            EXPECT_EQ(r->note, c.note);
            if (measured && c.held_s > 0.0) {
                EXPECT_TRUE(r->value.ends_with(" s held, not measured)")) << r->value;
            }
            EXPECT_EQ(find(ev, SYNC)->result, PASS);
            EXPECT_EQ(ev.overall, c.verdict);
        }
    }
}

// EBU R128 gates the integrated loudness in 400 ms blocks and takes the range over 3 s of
// short-term values: a run that received less audio measured neither, whatever the meter still
// reads from before the run.
TEST(EvaluateVerdict, ARunTooShortForALoudnessMeasuresNone) {
    dsp::Snapshot s = locked();
    s.services = {service(0x4A03, "Charlie Three", true)};
    s.selected = dsp::SelectedRecord{};
    s.selected->sid = 0x4A03;
    s.selected->meter = test::tone_meter(12.0, -13.0);
    const struct {
        double measured_s;
        const char* integrated;  // value
        const char* integrated_note;
        const char* range_note;
    } cases[] = {
        {0.1, "\u2014", "measured over 0.1 s: an integrated loudness needs a 400 ms gating block",
         "measured over 0.1 s: a loudness range needs 3 s of short-term values"},
        {1.0, "-13.0 LUFS", "measured over 1.0 s of the 60 s run: a verdict needs 90 % of it",
         "measured over 1.0 s: a loudness range needs 3 s of short-term values"},
        {5.0, "-13.0 LUFS", "measured over 5.0 s of the 60 s run: a verdict needs 90 % of it", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured_s);
        test::StepClock steady;
        Collector col(60, steady.clock());
        steady.advance(0.05);
        col.add(ptr(s));
        steady.advance(c.measured_s - 0.05);
        col.add(ptr(s));
        col.receiver_down();  // the dongle pulled, never back
        test::run_out(steady, col);
        // Within its tolerance: what was measured passes, and only the 90 % holds it back.
        nlohmann::ordered_json limits = default_limits();
        limits["loudness_tol"] = 20.0;
        const Evaluation ev = evaluate(col, limits, true);
        const Row* integrated = find(ev, "Integrated loudness");
        const Row* range = find(ev, "Loudness range");
        ASSERT_TRUE(integrated && range);
        EXPECT_TRUE(integrated->value.starts_with(c.integrated)) << integrated->value;
        EXPECT_EQ(integrated->result, NA);
        EXPECT_TRUE(integrated->note.starts_with(c.integrated_note)) << integrated->note;
        EXPECT_EQ(range->note, c.range_note);
        EXPECT_EQ(range->result, *c.range_note ? NA : hx::report::INFO);
        EXPECT_EQ(ev.overall, NA);
    }
}

TEST(EvaluateVerdict, WithoutAMeasurableFrameTheImpulseResponseSaysWhy) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    dsp::Snapshot s = locked();
    s.rf.held = {.cnr = true, .mer = true, .snr = true};
    col.add(ptr(s));
    steady.advance(60.0);
    col.add(ptr(s));
    test::run_out(steady, col);
    const Evaluation ev = evaluate(col, default_limits(), true);
    EXPECT_EQ(*find(ev, "Channel impulse response peaks"),
              (Row{"SFN", "Channel impulse response peaks", "\u2014", "|delay| \u2264 246 \u00b5s (guard)",
                   NA, "held for 60.0 s: no frame could be measured"}));
    // A run that never locked has no SFN group: its synchronisation row says why.
    Collector never(60, steady.clock());
    never.add(ptr(test::unlocked()));
    test::run_out(steady, never);
    EXPECT_FALSE(find(evaluate(never, default_limits(), true), "Channel impulse response peaks"));
}

}  // namespace
}  // namespace ombrix::report
