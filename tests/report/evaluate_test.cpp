#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "hxcommon/numfmt.h"
#include "report/snapshots.h"
#include "support/scoped_env.h"

namespace ombrix::report {
namespace {

using hx::fixed;
using hx::report::FAIL;
using hx::report::INFO;
using hx::report::NA;
using hx::report::PASS;
using hx::report::Row;
using test::default_limits;
using test::find;
using test::locked;
using test::ptr;
using test::service;

TEST(NumberText, FixedPointRoundsTheExactValueTiesToEven) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {2.5, 0, "2"},      {3.5, 0, "4"},         {0.125, 2, "0.12"},
        {0.375, 2, "0.38"}, {0.15, 1, "0.1"},  // 0.15 is stored just below one half
        {-0.04, 1, "0.0"},  {-0.0, 2, "0.00"},     {-0.05, 1, "-0.1"},
        {14.5, 0, "14"},    {1e6, 1, "1000000.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed(c.v, c.decimals), c.text) << c.v;
    // A value that rounds to zero reads as zero: no minus, and the plus of zero.
    EXPECT_EQ(signed_fixed(-0.04, 1), "+0.0");
    EXPECT_EQ(signed_fixed(-0.06, 1), "-0.1");
    EXPECT_EQ(signed_fixed(NAN, 1), "nan");
    EXPECT_EQ(signed_fixed(0.0, 2), "+0.00");
    EXPECT_EQ(signed_fixed(-0.0, 2), "+0.00");
    EXPECT_EQ(signed_fixed(3.25, 1), "+3.2");
    EXPECT_EQ(exponent(2.5e-3), "2.5e-03");
    EXPECT_EQ(exponent(1.26e-12), "1.3e-12");
    EXPECT_EQ(hex(171, 4), "00AB");
    EXPECT_EQ(hex(0xE1234567, 4), "E1234567");
}

TEST(NumberText, ACnrAtTheCeilingReadsAsALowerBound) {
    const std::pair<double, const char*> cases[] = {
        {59.96, "60.0"}, {60.0, "> 60"}, {318.06, "> 60"}, {-3.25, "-3.2"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(dsp::cnr_text(v), text) << v;
    EXPECT_EQ(hx::bounded_text(120.0, {.ceiling = 120.0}, 0), "> 120");
    EXPECT_EQ(hx::bounded_text(119.6, {.ceiling = 120.0}, 0), "120");
}

TEST(NumberText, LimitsShowEveryDecimalTheyHave) {
    struct Case {
        double v;
        int min_decimals;
        bool sign;
        const char* text;
    };
    const Case cases[] = {
        {15.0, 0, false, "15"}, {14.5, 0, false, "14.5"}, {-23.5, 0, false, "-23.5"},
        {0.0, 1, false, "0.0"}, {0.25, 1, false, "0.25"}, {-1.0, 1, true, "-1.0"},
        {0.5, 1, true, "+0.5"}, {-85.0, 0, false, "-85"},
    };
    for (const Case& c : cases) EXPECT_EQ(limit_text(c.v, c.min_decimals, c.sign), c.text) << c.v;
}

// Nothing measured: no snapshot at all (the receiver away for the whole run), or every one inside
// a search for a lock. Five rows, none with a verdict, and no overall PASS.
TEST(Evaluate, ARunThatMeasuredNothingGivesFiveRowsAndNoVerdict) {
    for (const bool searching : {false, true}) {
        for (const bool calibrated : {true, false}) {
            SCOPED_TRACE(searching ? "searching" : "no snapshot");
            test::StepClock steady;
            Collector col(60, steady.clock());
            // Each restart begins a new search before the last one ran out.
            for (int i = 0; searching && i < 240; ++i) {
                steady.advance(0.25);
                if (i % 10 == 9) col.restarted();
                col.add(ptr(test::unlocked()));
            }
            steady.advance(60.0);
            col.end();
            const Evaluation ev = evaluate(col, default_limits(), calibrated);
            const std::vector<Row> expected = {
                {"RF", "RF level", "\u2014", "\u2265 -85 dBm", NA,
                 calibrated ? "" : "level not calibrated with a signal generator (estimate)"},
                {"RF", "CNR", "\u2014", "\u2265 15 dB", NA, "no OFDM sync"},
                {"RF", "MER", "\u2014", "\u2265 14 dB", NA, "no OFDM sync"},
                {"RF", "SNR (differential)", "\u2014", "\u2265 10 dB", NA, "no OFDM sync"},
                {"Multiplex", "OFDM synchronisation", "\u2014", "always locked", NA,
                 "nothing measured: the receiver was acquiring or away for the whole test"},
            };
            EXPECT_EQ(ev.rows, expected);
            EXPECT_EQ(ev.overall, NA);
        }
    }
}

TEST(Evaluate, RfRowsAgainstLimits) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    for (double level : {-85.0, -70.0, -55.0}) {
        dsp::Snapshot s = locked(15.0, 20.25, 9.95);
        s.level_dbm = level;
        s.rf.freq_offset_tx = level == -70.0 ? -60.0 : 20.0;
        s.rf.fic_err = level == -55.0 ? 0.25 : 0.0;
        col.add(ptr(s));
    }
    test::run_out(steady, col);
    const Evaluation cal = evaluate(col, default_limits(), true);
    EXPECT_EQ(cal.rows[0],
              (Row{"RF", "RF level (min / avg / max)", "-85.0 / -70.0 / -55.0 dBm", "\u2265 -85 dBm", PASS}));
    EXPECT_EQ(cal.rows[1], (Row{"RF", "CNR (min / avg)", "15.0 / 15.0 dB", "\u2265 15 dB", PASS}));
    EXPECT_EQ(cal.rows[3],
              (Row{"RF", "SNR (differential) (min / avg)", "9.9 / 9.9 dB", "\u2265 10 dB", FAIL}));
    EXPECT_EQ(*find(cal, "Frequency offset (avg)"),
              (Row{"RF", "Frequency offset (avg)", "-6.7 Hz (max |60.0| Hz)", "\u2264 \u00b150 Hz", FAIL,
                   "relative to the receiver reference (after crystal/PPM correction)"}));
    EXPECT_EQ(
        *find(cal, "FIC error rate (FIB CRC, avg / max)"),
        (Row{"Multiplex", "FIC error rate (FIB CRC, avg / max)", "0.08 / 0.25 %", "\u2264 0.0 %", FAIL}));
    EXPECT_EQ(cal.overall, FAIL);

    // An estimated level verifies nothing either way: it informs below the limit as above it.
    const Evaluation uncal = evaluate(col, default_limits(), false);
    EXPECT_EQ(uncal.rows[0].result, INFO);
    nlohmann::ordered_json strict = default_limits();
    strict["level_min_dbm"] = -80.0;
    EXPECT_EQ(evaluate(col, strict, true).rows[0].result, FAIL);
    EXPECT_EQ(evaluate(col, strict, false).rows[0].result, INFO);
}

// A drive through a 15 s tunnel: the level of the ensemble is of the time it was received, not
// the receiver's own noise in the tunnel, and the row says how much of the run that was.
TEST(Evaluate, TheRfLevelIsOfTheTimeTheEnsembleWasReceived) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    for (int quarter = 0; quarter <= 240; ++quarter) {
        const bool tunnel = quarter > 100 && quarter <= 160;
        dsp::Snapshot s = tunnel ? test::unlocked() : locked();
        s.level_dbm = tunnel ? -93.2 : -70.0 - quarter % 2;
        col.add(ptr(s));
        if (quarter < 240) steady.advance(0.25);
    }
    test::run_out(steady, col);
    const Evaluation ev = evaluate(col, default_limits(), true);
    EXPECT_EQ(ev.rows[0], (Row{"RF", "RF level (min / avg / max)",
                               "-71.0 / -70.5 / -70.0 dBm (over 75 % of the run: no signal for the rest)",
                               "\u2265 -85 dBm", PASS}));
    EXPECT_EQ(find(ev, "OFDM synchronisation")->result, FAIL);
    // Never received: no level of the ensemble at all.
    Collector tunnel(60, steady.clock());
    dsp::Snapshot noise = test::unlocked();
    noise.level_dbm = -93.2;
    tunnel.add(ptr(noise));
    test::run_out(steady, tunnel);
    EXPECT_EQ(evaluate(tunnel, default_limits(), true).rows[0],
              (Row{"RF", "RF level", "\u2014", "\u2265 -85 dBm", NA}));
}

// A MER held at 37.26 dB while a carrier ramp was being acquired is no measurement: the row is
// judged on the measured readings and says how long the figure was held.
TEST(Evaluate, HeldReadingsAreLeftOutOfTheRfRows) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    for (int i = 0; i < 10; ++i) {
        dsp::Snapshot s = locked(15.0, i < 4 ? 37.26 : 9.5, 9.95);
        s.rf.held = {.cnr = false, .mer = i < 4, .snr = false};
        steady.advance(1.0);
        col.add(ptr(s));
    }
    const Evaluation ev = evaluate(col, default_limits(), true);
    EXPECT_EQ(*find(ev, "MER (min / avg)"),
              (Row{"RF", "MER (min / avg)", "9.5 / 9.5 dB (3.0 s held, not measured)", "≥ 14 dB", FAIL}));
    EXPECT_EQ(find(ev, "CNR (min / avg)")->value, "15.0 / 15.0 dB");
}

// A CNR at the ceiling of what the receiver resolves is a lower bound: it meets a minimum up to
// the ceiling, cannot verify one above, and is never printed as the number it was capped from.
TEST(Evaluate, CnrAtTheCeilingIsJudgedAsALowerBound) {
    struct Case {
        std::vector<double> cnr;
        double limit;
        const char* value;
        const char* result;
        const char* note;
    };
    const char* bound = "above what the receiver resolves: a lower bound";
    const char* avg_bound = "average over values above what the receiver resolves: a lower bound";
    const Case cases[] = {
        {{60.0, 60.0}, 15.0, "> 60 / > 60 dB", PASS, bound},
        {{60.0, 60.0}, 60.0, "> 60 / > 60 dB", PASS, bound},
        {{60.0, 60.0}, 60.5, "> 60 / > 60 dB", NA, bound},
        {{59.94, 59.97}, 15.0, "59.9 / 60.0 dB", PASS, ""},
        {{59.94, 60.0}, 59.95, "59.9 / \u2265 60.0 dB", FAIL, avg_bound},
        {{40.0, 60.0}, 15.0, "40.0 / \u2265 50.0 dB", PASS, avg_bound},
    };
    for (const Case& c : cases) {
        test::StepClock steady;
        Collector col(60, steady.clock());
        for (double cnr : c.cnr) col.add(ptr(locked(cnr)));
        nlohmann::ordered_json limits = default_limits();
        limits["cnr_min"] = c.limit;
        test::run_out(steady, col);
        const Row row = evaluate(col, limits, true).rows[1];
        EXPECT_EQ(row.name, "CNR (min / avg)");
        EXPECT_EQ(row.value, c.value) << c.limit;
        EXPECT_EQ(row.result, c.result) << c.limit;
        EXPECT_EQ(row.note, c.note) << c.limit;
    }
}

TEST(Evaluate, NonWholeLimitsArePrintedAsJudged) {
    Collector col(60);
    col.add(ptr(locked(14.3, 18.0)));
    nlohmann::ordered_json limits = default_limits();
    limits["cnr_min"] = 14.5;
    limits["freq_off_max_hz"] = 12.5;
    const Evaluation ev = evaluate(col, limits, true);
    EXPECT_EQ(ev.rows[1].limit, "\u2265 14.5 dB");
    EXPECT_EQ(ev.rows[1].result, FAIL);
    EXPECT_EQ(find(ev, "Frequency offset (avg)")->limit, "\u2264 \u00b112.5 Hz");
}

TEST(Evaluate, ImpulseResponseEchoesAreStrictlyOutsideGuardAndAboveMinus20) {
    struct Case {
        std::vector<std::pair<double, double>> peaks;  // delay, level
        const char* result;
        const char* value;
    };
    const Case cases[] = {
        {{{0.0, 0.0}, {GUARD_US, -3.0}}, PASS, "+0.0 \u00b5s/0 dB, +246.1 \u00b5s/-3 dB"},
        {{{0.0, 0.0}, {300.0, -20.0}}, PASS, "+0.0 \u00b5s/0 dB, +300.0 \u00b5s/-20 dB"},
        {{{-300.0, -25.0}, {0.0, 0.0}}, PASS, "-300.0 \u00b5s/-25 dB, +0.0 \u00b5s/0 dB"},
        {{{0.0, 0.0}, {250.0, -10.0}}, FAIL, "+0.0 \u00b5s/0 dB, +250.0 \u00b5s/-10 dB"},
    };
    EXPECT_EQ(GUARD_US, 246.09375);
    for (const Case& c : cases) {
        dsp::Snapshot s = locked();
        for (auto [delay, level] : c.peaks) s.peaks.push_back(dsp::CirPeak{0, level, 0, delay, 0});
        test::StepClock steady;
        Collector col(60, steady.clock());
        col.add(ptr(s));
        test::run_out(steady, col);
        const Evaluation ev = evaluate(col, default_limits(), true);
        const Row* row = find(ev, "Channel impulse response peaks");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->result, c.result);
        EXPECT_EQ(row->value, c.value);
        EXPECT_EQ(row->limit, "|delay| \u2264 246 \u00b5s (guard)");
        EXPECT_EQ(row->note.empty(), c.result == std::string(PASS));
    }
}

TEST(Evaluate, MultiplexServicesAndTransmitters) {
    dsp::Snapshot s = locked();
    s.ensemble.eid = 0x10AB;
    s.ensemble.label = "Test Mux";
    s.ensemble.used_cu = 504;
    s.ensemble.n_services = 3;
    dsp::ServiceRow a = service(0x1001, "Alpha", true);
    a.decoding->ber = 2.5e-3;
    a.decoding->ber_errors = 25;
    a.decoding->ber_bits = 10'000;
    auto fmt = std::make_shared<dsp::AudioFormat>();
    fmt->codec = "HE-AAC v2";
    a.decoding->audio = fmt;
    dsp::ServiceRow b = service(0x1002, "Beta", std::nullopt);
    b.bitrate.reset();
    dsp::ServiceRow data = service(0xE1000001, "Data", std::nullopt, "packet");
    s.services = {a, b, data};
    dsp::TiiEntry t1;
    t1.no = 1;
    t1.main = 12;
    t1.sub = 3;
    // The reference transmitter's own figures: tiny negative values round to zero and read as zero.
    t1.level_db = -0.04;
    t1.delay_us = -0.02;
    t1.km = -0.006;
    t1.dist_km = 10.0;
    t1.name = "North";
    dsp::TiiEntry t2 = t1;
    t2.no = 2;
    t2.sub = 4;
    t2.level_db = -6.04;
    t2.delay_us = 21.5;
    t2.km = 6.4455;
    t2.timing_err_us = -1.25;
    t2.name = "";
    dsp::TiiEntry t3;
    t3.no = 0;
    t3.main = 1;
    t3.sub = 2;
    t3.level_db = -12.0;
    s.tii = {t1, t2, t3};
    // The run's bits are those decoded after its first snapshot.
    dsp::Snapshot first = s;
    first.services[0].decoding->ber_errors = first.services[0].decoding->ber_bits = 0;
    test::StepClock steady;
    Collector col(60, steady.clock());
    col.add(ptr(first));
    col.add(ptr(s));
    test::run_out(steady, col);
    const Evaluation ev = evaluate(col, default_limits(), true);
    EXPECT_EQ(*find(ev, "Ensemble"), (Row{"Multiplex", "Ensemble", "Test Mux (EId 10AB, ?)", "", INFO}));
    EXPECT_EQ(*find(ev, "Capacity used"),
              (Row{"Multiplex", "Capacity used", "504 of 864 CU, 3 services", "", INFO}));
    EXPECT_EQ(*find(ev, "Alpha (96 kbit/s HE-AAC v2, EEP 3-A)"),
              (Row{"Services", "Alpha (96 kbit/s HE-AAC v2, EEP 3-A)", "0.0 % of time with audio errors",
                   "\u2264 0.0 %", PASS, "BER before Viterbi 2.5e-03"}));
    EXPECT_EQ(*find(ev, "Beta ( DAB+, EEP 3-A)"),
              (Row{"Services", "Beta ( DAB+, EEP 3-A)", "not decoded", "audio error-free", NA}));
    EXPECT_FALSE(find(ev, "Data (96 kbit/s packet, EEP 3-A)"));
    EXPECT_EQ(*find(ev, "TII 12/3 North"),
              (Row{"SFN", "TII 12/3 North",
                   "detected 0.0 % of the run; level 0.0 / 0.0 dB (min / avg); delay +0.0 \u00b5s (+0.0 to "
                   "+0.0); timing reference; distance 10.0 to 10.0 km",
                   "", INFO}));
    EXPECT_EQ(*find(ev, "TII 12/4"),
              (Row{"SFN", "TII 12/4",
                   "detected 0.0 % of the run; level -6.0 / -6.0 dB (min / avg); delay +21.5 \u00b5s (+21.5 "
                   "to +21.5); timing error -1.2 / -1.2 / -1.2 \u00b5s (min / avg / max), min at 0 s, max at "
                   "0 s; distance 10.0 to 10.0 km",
                   "", INFO,
                   "timing error = measured \u2212 expected arrival difference vs. Tx 1 (from receiver "
                   "position)"}));
    EXPECT_EQ(
        *find(ev, "TII 1/2"),
        (Row{"SFN", "TII 1/2", "detected 0.0 % of the run; level -12.0 / -12.0 dB (min / avg)", "", INFO}));
}

TEST(Evaluate, AudioRowsAtTheLoudnessTolerance) {
    struct Case {
        double lufs_i;
        const char* result;
    };
    const Case cases[] = {{-26.0, PASS}, {-20.0, PASS}, {-26.5, FAIL}, {-19.9, FAIL}};
    for (const Case& c : cases) {
        dsp::Snapshot s = locked();
        s.services = {service(0x4A03, "Charlie Three", true, "DAB")};
        s.selected = dsp::SelectedRecord{};
        s.selected->sid = 0x4A03;
        s.selected->meter.tp = {-1.0, -2.0};
        s.selected->meter.lufs_i = c.lufs_i;
        s.selected->meter.lra = 7.25;
        test::StepClock steady;
        Collector col(60, steady.clock());
        col.add(ptr(s));
        test::run_out(steady, col);
        const Evaluation ev = evaluate(col, default_limits(), true);
        const auto n = ev.rows.size();
        ASSERT_GE(n, 3u);
        EXPECT_EQ(ev.rows[n - 3].group, "Audio (Charlie Three)");
        EXPECT_EQ(ev.rows[n - 3].result, c.result);
        EXPECT_EQ(ev.rows[n - 3].limit, "-23 \u00b1 3 LUFS");
        EXPECT_EQ(ev.rows[n - 2], (Row{"Audio (Charlie Three)", "Loudness range", "7.2 LU", "", INFO}));
        EXPECT_EQ(ev.rows[n - 1],
                  (Row{"Audio (Charlie Three)", "Maximum true peak", "-1.0 dBTP", "\u2264 -1.0 dBTP", PASS}));
    }
}

TEST(Evaluate, NoLoudnessNoAudioRowsAndChangedSelectionIsNotVerifiable) {
    dsp::Snapshot s = locked();
    s.selected = dsp::SelectedRecord{};
    s.selected->meter.tp = {3.0, 3.0};
    Collector col(60);
    col.add(ptr(s));
    EXPECT_FALSE(find(evaluate(col, default_limits(), true), "Maximum true peak"));  // pointer only compared

    s.selected->meter.lufs_i = -23.0;
    s.selected->sid = 0x2002;
    col.add(ptr(s));
    ASSERT_TRUE(col.selection_changed);
    const Evaluation ev = evaluate(col, default_limits(), true);
    for (const char* name : {"Integrated loudness", "Loudness range", "Maximum true peak"}) {
        const Row* row = find(ev, name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->group, "Audio (selected service)");
        EXPECT_EQ(row->result, NA);
        EXPECT_EQ(row->note, "selected service changed during the test");
    }
}

// A service the ensemble gave no label yet is named by its SId.
TEST(Evaluate, TheAudioGroupNamesTheSelectedService) {
    const std::pair<std::string, std::string> cases[] = {{"Charlie Three", "Audio (Charlie Three)"},
                                                         {"", "Audio (SId 4A03)"}};
    for (const auto& [label, group] : cases) {
        dsp::Snapshot s = locked();
        s.services = {service(0x4A01, "Alpha One", true), service(0x4A03, label, true, "DAB")};
        s.selected = dsp::SelectedRecord{};
        s.selected->sid = 0x4A03;
        s.selected->meter.lufs_i = -23.0;
        Collector col(60);
        col.add(ptr(s));
        EXPECT_EQ(find(evaluate(col, default_limits(), true), "Integrated loudness")->group, group);
    }
}

// A receiver restarted under the run: its pause and its re-acquisition are not measured, and the
// rows that share out the run's time say so; the audio errors of a service until its first good
// verdict after the lock are the restart's too. The loudness meter began again with the
// receiver; the loudness is that of both meters' audio, and the true-peak maximum the run's own.
TEST(Evaluate, ARestartIsNotMeasuredAndTheLoudnessSpansIt) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    dsp::Snapshot s = locked();
    s.services = {service(0x1001, "A", true)};
    s.selected = dsp::SelectedRecord{};
    s.selected->meter = test::tone_meter(2.5, -23.0);
    s.selected->meter.tp = {-2.0, -3.0};
    dsp::Snapshot searching = s;
    searching.rf.sync = dsp::SyncState::searching;
    searching.rf.fic_err = 12.5;
    searching.services.clear();
    // The last snapshot came at 2.25 s, the new receiver's first at 4.25 s; locked at 4.75 s, the
    // errors of the first superframes until 5.25 s are counted by the new receiver.
    test::restart_under_run(col, steady, s, 1.75, searching);
    test::run_out(steady, col);
    const Evaluation ev = evaluate(col, default_limits(), true);
    const std::string restarted = " (receiver restarted 1\u00d7, 2.5 s not measured)";
    EXPECT_EQ(*find(ev, "OFDM synchronisation"),
              (Row{"Multiplex", "OFDM synchronisation", "0.0 % of time unlocked, 0\u00d7 lost" + restarted,
                   "always locked", PASS}));
    EXPECT_EQ(find(ev, "FIC error rate (FIB CRC, avg / max)")->value, "0.00 / 0.00 %" + restarted);
    const Row* a = find(ev, "A (96 kbit/s DAB+, EEP 3-A)");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, "0.0 % of time with audio errors (receiver restarted 1\u00d7, 3.0 s not measured)");
    EXPECT_EQ(a->result, PASS);
    // Both meters measured the same tone: together they read as each.
    const Row* loudness = find(ev, "Integrated loudness");
    ASSERT_TRUE(loudness);
    EXPECT_EQ(loudness->value, fixed(*s.selected->meter.lufs_i, 1) + " LUFS" + restarted);
    EXPECT_EQ(loudness->result, PASS);
    EXPECT_EQ(find(ev, "Loudness range")->result, NA);  // 2.5 s and 2 s: too short
    EXPECT_EQ(find(ev, "Maximum true peak")->result, PASS);
    EXPECT_EQ(ev.overall, PASS);
}

// The rows' shares are of the run's minute. A connection lost at 20.2 s whose new receiver finds
// only noise 2.7 s later: the run was locked for a third of it, not measured while it had no
// samples, and unlocked for the rest, the reconnection's search included. A receiver gone for good at 58 s
// stopped; it did not restart. One still being brought back at the end was away from its last snapshot on.
TEST(Evaluate, SharesAreOfTheRunAndAStoppedReceiverIsNamed) {
    struct Case {
        const char* what;
        bool comes_back;
        bool returning;  // a reconnection under way at the end
        double lost_at;
        const char* sync;
        const char* cnr;
        const char* result;
    };
    const Case cases[] = {
        {"noise after a reconnection", true, false, 20.2,
         "61.8 % of time unlocked, 1\u00d7 lost (receiver restarted 1\u00d7, 2.7 s not measured)",
         "20.0 / 20.0 dB (over 34 % of the run: no signal for 61.8 %, 4.5 % not measured)", FAIL},
        {"gone for good", false, false, 58.0,
         "0.0 % of time unlocked, 0\u00d7 lost (receiver stopped at 58 s, 2.0 s not measured)",
         "20.0 / 20.0 dB", PASS},
        {"back after the end", false, true, 58.6,
         "0.0 % of time unlocked, 0\u00d7 lost (receiver away from 58.6 s, 1.4 s not measured)",
         "20.0 / 20.0 dB", PASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StepClock steady;
        Collector col(60, steady.clock());
        const auto at = [&] { return *steady.now - 1000.0; };
        while (at() + 0.2 < c.lost_at + 1e-9) {
            steady.advance(0.2);
            col.add(ptr(locked()));
        }
        steady.advance(0.7);
        col.receiver_down();
        if (c.comes_back) {
            steady.advance(2.0);
            col.restarted();
            while (at() + 0.2 < 60.0) {
                steady.advance(0.2);
                col.add(ptr(test::unlocked()));
            }
        }
        steady.advance(60.0 - at());
        col.end(c.returning);
        const Evaluation ev = evaluate(col, default_limits(), true);
        EXPECT_EQ(find(ev, "OFDM synchronisation")->value, c.sync);
        EXPECT_EQ(find(ev, "OFDM synchronisation")->result, c.result);
        EXPECT_EQ(find(ev, "CNR (min / avg)")->value, c.cnr);
    }
}

// The frequency offset depends on the crystal correction: after a change it is judged from the
// snapshots measured with the new one alone, and says so.
TEST(Evaluate, TheFrequencyOffsetIsJudgedAfterTheLastCrystalChange) {
    struct Case {
        const char* what;
        std::optional<double> before, after;  // offsets; no value: no lock
        const char* value;
        const char* result;
    };
    const Case cases[] = {
        {"a large offset mended", 80.0, 2.0,
         "+2.0 Hz (max |2.0| Hz) since the crystal correction changed at 3 s", PASS},
        {"a good offset spoilt", 2.0, -80.0,
         "-80.0 Hz (max |80.0| Hz) since the crystal correction changed at 3 s", FAIL},
        {"no lock since", 2.0, std::nullopt, "\u2014", NA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StepClock steady;
        Collector col(60, steady.clock());
        dsp::Snapshot s = locked();
        s.rf.freq_offset_tx = c.before;
        for (int i = 0; i < 3; ++i) {
            col.add(ptr(s));
            steady.advance(1.0);
        }
        col.restarted();
        col.crystal_changed();
        s.rf.freq_offset_tx = c.after;
        if (!c.after) s.rf.sync = dsp::SyncState::searching;
        for (int i = 0; i < 20; ++i) {
            col.add(ptr(s));
            steady.advance(0.25);
        }
        test::run_out(steady, col);
        const Evaluation ev = evaluate(col, default_limits(), true);
        const Row* row = find(ev, "Frequency offset (avg)");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value, c.value);
        EXPECT_EQ(row->result, c.result);
        if (!c.after) {
            EXPECT_EQ(row->note, "no OFDM sync since the crystal correction changed at 3 s");
        }
    }
}

// A snapshot of a healthy ensemble with a selected service that has a loudness.
dsp::Snapshot on_air() {
    dsp::Snapshot s = locked();
    s.ensemble.eid = 0x4FFF;
    s.ensemble.label = "Verif Ensemble";
    s.ensemble.used_cu = 216;
    s.ensemble.n_services = 1;
    s.services = {service(0x4A03, "Charlie Three", true, "DAB")};
    auto sp = std::make_shared<dsp::SpectrumResult>();
    sp->shoulder_l = -42.25;
    sp->shoulder_r = -41.5;
    sp->bw99 = 1'537'400.0;
    s.spectrum = sp;
    s.selected = dsp::SelectedRecord{};
    s.selected->sid = 0x4A03;
    s.selected->meter.tp = {-12.0, -12.5};
    s.selected->meter.lufs_i = -23.0;
    s.selected->meter.lra = 4.0;
    return s;
}

// The usual "tune, then Start": the receiver's search for its first lock is not a loss of sync,
// and the rows that share out the run's time name it.
TEST(Evaluate, ARunStartedBeforeTheFirstLockNamesItsAcquisition) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    steady.advance(0.1);
    dsp::Snapshot searching = on_air();
    searching.rf.sync = dsp::SyncState::searching;
    searching.services.clear();
    for (int i = 0; i < 4; ++i) {
        col.add(ptr(searching));
        steady.advance(0.05);
    }
    for (int i = 0; i < 300; ++i) {
        col.add(ptr(on_air()));
        steady.advance(0.2);
    }
    const Evaluation ev = evaluate(col, default_limits(), true);
    EXPECT_EQ(*find(ev, "OFDM synchronisation"),
              (Row{"Multiplex", "OFDM synchronisation",
                   "0.0 % of time unlocked, 0\u00d7 lost (0.3 s not measured while acquiring)",
                   "always locked", PASS}));
    EXPECT_EQ(find(ev, "Charlie Three (96 kbit/s DAB, EEP 3-A)")->value,
              "0.0 % of time with audio errors (0.3 s not measured while acquiring)");
    EXPECT_EQ(find(ev, "CNR (min / avg)")->value, "20.0 / 20.0 dB");
    EXPECT_EQ(ev.overall, PASS);
}

// A Reset in the last seconds of a run begins a new loudness meter: the loudness and its range
// are those of the run's audio, both meters' gating blocks together, as one meter over the whole
// programme reads them; a new meter without a loudness yet adds nothing. The maximum true peak
// is the whole run's.
TEST(Evaluate, ARestartInTheLastSecondsKeepsTheRunsLoudness) {
    struct Case {
        const char* what;
        double restart_at;
    };
    const Case cases[] = {{"at 57.5 s", 57.5}, {"at 59.8 s", 59.8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StepClock steady;
        Collector col(60, steady.clock());
        // A programme at -20 dBFS for its first 20 s, then at -26: the last seconds alone would
        // read about 6 LU low.
        const std::vector<float> loud = test::tone(20.0, -20.0);
        const std::vector<float> quiet = test::tone(60.0 - 20.0, -26.0);
        const auto before_samples = 2 * std::lround((c.restart_at - 20.0) * dsp::FS_OUT);
        dsp::AudioMeter first, second, whole;
        first.add(loud);
        first.add({quiet.data(), static_cast<std::size_t>(before_samples)});
        second.add({quiet.data() + before_samples, quiet.size() - static_cast<std::size_t>(before_samples)});
        whole.add(loud);
        whole.add(quiet);
        dsp::Snapshot s = on_air();
        s.selected->meter = first.snapshot();
        s.selected->meter.tp = {-0.5, -3.0};  // a peak above the limit early in the run
        col.add(ptr(s));
        s.selected->meter.tp = {-12.0, -12.5};
        while (*steady.now - 1000.0 < c.restart_at - 0.2) {
            steady.advance(0.2);
            col.add(ptr(s));
        }
        steady.advance(0.2);
        col.restarted();
        dsp::Snapshot again = on_air();
        again.ensemble = {};
        again.selected->meter = second.snapshot();
        again.selected->meter.tp = {-14.0, -14.0};
        while (!col.done()) {
            steady.advance(0.2);
            col.add(ptr(again));
        }
        col.end();
        const Evaluation ev = evaluate(col, default_limits(), true);
        const dsp::AudioMeterRecord truth = whole.snapshot();
        const Row* loudness = find(ev, "Integrated loudness");
        ASSERT_TRUE(loudness);
        EXPECT_EQ(loudness->group, "Audio (Charlie Three)");
        EXPECT_NEAR(std::stod(loudness->value), *truth.lufs_i, 0.06) << loudness->value;
        EXPECT_NE(loudness->value.find(" LUFS (receiver restarted 1\u00d7"), std::string::npos)
            << loudness->value;
        EXPECT_EQ(loudness->result, PASS);
        const Row* range = find(ev, "Loudness range");
        ASSERT_TRUE(range);
        EXPECT_EQ(range->result, INFO);
        EXPECT_NEAR(std::stod(range->value), *truth.lra, 0.15) << range->value;
        const Row* peak = find(ev, "Maximum true peak");
        ASSERT_TRUE(peak);
        EXPECT_EQ(peak->value, "-0.5 dBTP");
        EXPECT_EQ(peak->result, FAIL);
        EXPECT_TRUE(find(ev, "Ensemble")) << "from the last snapshot that knew it";
    }
}

// The same meter without a restart: a run too short for a loudness range says so.
TEST(Evaluate, AMeterWithoutLoudnessRangeGivesItsRowNotVerifiable) {
    dsp::Snapshot s = on_air();
    s.selected->meter.lra.reset();
    test::StepClock steady;
    Collector col(60, steady.clock());
    col.add(ptr(s));
    test::run_out(steady, col);
    const Evaluation ev = evaluate(col, default_limits(), true);
    const Row* row = find(ev, "Loudness range");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (Row{"Audio (Charlie Three)", "Loudness range", "\u2014", "", NA,
                         "too little audio for a loudness range"}));
}

// When a run was measured, in the local time of its start and with its offset: the end's date
// only when the run crossed midnight; half a second later than a whole second reads as that second.
TEST(Evaluate, TheMeasuredSpanIsTheRunsLocalStartAndEnd) {
    const ombrix::test::ScopedTimeZone utc("UTC0");
    struct Case {
        int day, hour, minute, second;
        double fraction, duration;
        const char* text;
    };
    const Case cases[] = {
        {24, 17, 6, 54, 0.0, 60, "2026-12-24 17:06:54 \u2013 17:07:54 +00:00"},
        {24, 17, 6, 54, 0.6, 300, "2026-12-24 17:06:54 \u2013 17:11:54 +00:00"},
        {24, 23, 59, 30, 0.0, 60, "2026-12-24 23:59:30 \u2013 2026-12-25 00:00:30 +00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::tm local{};
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        local.tm_isdst = -1;
        const double t0 = static_cast<double>(std::mktime(&local)) + c.fraction;
        test::StepClock steady;
        const Collector col(c.duration, steady.clock(), [t0] { return t0; });
        EXPECT_EQ(measured_span(col), c.text);
    }
}

// The synchronisation row's verdict and its share are both of the time measured unlocked: a
// share too small to show in tenths still fails and reads as a bound.
TEST(Evaluate, TheSynchronisationVerdictAndShareComeFromTheTimeUnlocked) {
    struct Case {
        const char* what;
        double unlocked_from, unlocked_s;
        const char* sync;
        const char* result;
    };
    const Case cases[] = {
        {"locked throughout", 0.0, 0.0, "0.0 % of time unlocked, 0\u00d7 lost", PASS},
        {"unlocked for 20 ms", 30.0, 0.02, "< 0.1 % of time unlocked, 1\u00d7 lost", FAIL},
        {"unlocked for 6 s", 30.0, 6.0, "10.0 % of time unlocked, 1\u00d7 lost", FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StepClock steady;
        Collector col(60, steady.clock());
        const auto at = [&] { return *steady.now - 1000.0; };
        col.add(ptr(locked()));
        while (at() < 60.0 - 1e-9) {
            const double step = c.unlocked_s > 0.0 && std::abs(at() - c.unlocked_from) < 1e-9
                                    ? c.unlocked_s
                                    : std::min(0.2, 60.0 - at());
            steady.advance(step);
            const bool away = at() > c.unlocked_from + 1e-9 && at() <= c.unlocked_from + c.unlocked_s + 1e-9;
            col.add(ptr(away ? test::unlocked() : locked()));
        }
        col.end();
        EXPECT_NEAR(col.unlocked_s, c.unlocked_s, 1e-6);
        const Evaluation ev = evaluate(col, default_limits(), true);
        EXPECT_EQ(find(ev, "OFDM synchronisation")->value, c.sync);
        EXPECT_EQ(find(ev, "OFDM synchronisation")->result, c.result);
    }
}

// A signal lost 20 s into a 60 s run, noise for the rest: the synchronisation row fails, while
// the rest of the report describes what was received, not the noise. The rows measured only
// while locked cover the locked time and say so.
TEST(Evaluate, ALostSignalIsDescribedFromTheLastLockedSnapshot) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    dsp::Snapshot noise;
    noise.rf.sync = dsp::SyncState::searching;
    noise.rf.fic_err = 0.0;
    noise.level_dbm = -95.0;
    noise.freq = 178'352'000.0;
    auto sp = std::make_shared<dsp::SpectrumResult>();
    sp->shoulder_l = 0.0;
    sp->shoulder_r = 0.0;
    sp->bw99 = 2'028'000.0;
    noise.spectrum = sp;
    noise.selected = dsp::SelectedRecord{};
    noise.selected->sid = 0x4A03;
    noise.selected->meter.tp = {-120.0, -120.0};  // no audio
    for (int i = 0; i < 300; ++i) {
        dsp::Snapshot s = i < 100 ? on_air() : noise;
        if (i < 100) s.services[0].decoding->audio_errors = i >= 50 ? 1 : 0;
        col.add(ptr(s));
        steady.advance(0.2);
    }
    const Evaluation ev = evaluate(col, default_limits(), true);
    const std::string rest = " (over 33 % of the run: no signal for the rest)";
    EXPECT_EQ(find(ev, "OFDM synchronisation")->value, "66.7 % of time unlocked, 1\u00d7 lost");
    EXPECT_EQ(find(ev, "OFDM synchronisation")->result, FAIL);
    EXPECT_EQ(find(ev, "FIC error rate (FIB CRC, avg / max)")->value, "0.00 / 0.00 %" + rest);
    EXPECT_EQ(find(ev, "CNR (min / avg)")->value, "20.0 / 20.0 dB" + rest);
    EXPECT_EQ(find(ev, "Frequency offset (avg)")->value, "+5.0 Hz (max |5.0| Hz)" + rest);
    EXPECT_EQ(find(ev, "Shoulders (left / right)")->value, "-42.2 / -41.5 dB" + rest);
    EXPECT_EQ(find(ev, "Occupied bandwidth (99 %)")->value, "1537 kHz" + rest);
    EXPECT_EQ(find(ev, "Ensemble")->value, "Verif Ensemble (EId 4FFF, ?)");
    const Row* service = find(ev, "Charlie Three (96 kbit/s DAB, EEP 3-A)");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->value, "1.0 % of time with audio errors" + rest);  // 1 of 99 intervals
    EXPECT_EQ(service->result, FAIL);
    EXPECT_EQ(find(ev, "Integrated loudness")->value, "-23.0 LUFS" + rest);
    EXPECT_EQ(find(ev, "Maximum true peak")->value, "-12.0 dBTP");
    const auto sections = detail_sections(col);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "Ensemble");
    EXPECT_EQ(sections[1].title, "Services");
}

// A run that never locked has no spectrum of the signal: the rows stay, not verifiable.
TEST(Evaluate, SpectrumRowsWithoutALockAreNotVerifiable) {
    dsp::Snapshot noise = on_air();
    noise.rf.sync = dsp::SyncState::searching;
    test::StepClock steady;
    Collector col(60, steady.clock());
    steady.advance(Collector::REACQUIRE_S + 1.0);
    col.add(ptr(noise));
    const Evaluation ev = evaluate(col, default_limits(), true);
    for (const char* name : {"Shoulders (left / right)", "Occupied bandwidth (99 %)"}) {
        const Row* row = find(ev, name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->value, "\u2014");
        EXPECT_EQ(row->result, NA);
        EXPECT_EQ(row->note, "no OFDM sync");
    }
    EXPECT_FALSE(find(ev, "FIC error rate (FIB CRC, avg / max)"));
}

// On a recording whose superframes break where it loops, the service's live status holds each
// error for 6 s; the report counts the intervals in which errors happened.
TEST(Evaluate, AudioErrorsAreTheShareOfIntervalsWithErrors) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    long errors = 0;
    int hold = 0;  // snapshots the live status still shows the last error
    for (int i = 0; i < 300; ++i) {
        if (i % 100 == 99) {  // the loop's broken superframes
            errors += 2;
            hold = 30;
        }
        dsp::Snapshot s = on_air();
        s.services[0].decoding->audio_ok = hold-- <= 0;
        s.services[0].decoding->audio_errors = errors;
        col.add(ptr(s));
        steady.advance(0.2);
    }
    const Evaluation ev = evaluate(col, default_limits(), true);
    const Row* row = find(ev, "Charlie Three (96 kbit/s DAB, EEP 3-A)");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value, "1.0 % of time with audio errors");  // 3 of 299 intervals
    EXPECT_EQ(row->result, FAIL);
}

TEST(Evaluate, MissingLimitIsAnError) {
    Collector col(60);
    nlohmann::ordered_json limits = default_limits();
    limits.erase("snr_min");
    EXPECT_THROW(evaluate(col, limits, true), std::runtime_error);
}

TEST(FmtRate, EmptyWithoutRate) {
    dsp::ServiceRow r;
    EXPECT_EQ(fmt_rate(r), "");
    r.bitrate = 0;
    EXPECT_EQ(fmt_rate(r), "");
    r.bitrate = 96;
    EXPECT_EQ(fmt_rate(r), "96 kbit/s");
}

}  // namespace
}  // namespace ombrix::report
