#include <gtest/gtest.h>

#include <cmath>

#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using hx::report::FAIL;
using hx::report::INFO;
using hx::report::NA;
using hx::report::PASS;
using hx::report::Row;
using test::default_limits;
using test::locked;
using test::ptr;
using test::service;

const Row* find(const Evaluation& ev, const std::string& name) {
    for (const Row& r : ev.rows)
        if (r.name == name) return &r;
    return nullptr;
}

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

TEST(Evaluate, EmptyRunGivesFiveRows) {
    for (bool calibrated : {true, false}) {
        const Collector col(60);
        const Evaluation ev = evaluate(col, default_limits(), calibrated);
        const std::vector<Row> expected = {
            {"RF", "RF level", "\u2014", "\u2265 -85 dBm", NA,
             calibrated ? "" : "level not calibrated with a signal generator (estimate)"},
            {"RF", "CNR", "\u2014", "\u2265 15 dB", NA, "no OFDM sync"},
            {"RF", "MER", "\u2014", "\u2265 14 dB", NA, "no OFDM sync"},
            {"RF", "SNR (differential)", "\u2014", "\u2265 10 dB", NA, "no OFDM sync"},
            {"Multiplex", "OFDM synchronisation", "0.0 % of time unlocked, 0\u00d7 lost", "always locked",
             PASS},
        };
        EXPECT_EQ(ev.rows, expected);
        EXPECT_EQ(ev.overall, PASS);
    }
}

TEST(Evaluate, RfRowsAgainstLimits) {
    Collector col(60);
    for (double level : {-85.0, -70.0, -55.0}) {
        dsp::Snapshot s = locked(15.0, 20.25, 9.95);
        s.level_dbm = level;
        s.rf.freq_offset_tx = level == -70.0 ? -60.0 : 20.0;
        s.rf.fic_err = level == -55.0 ? 0.25 : 0.0;
        col.add(ptr(s));
    }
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

    const Evaluation uncal = evaluate(col, default_limits(), false);
    EXPECT_EQ(uncal.rows[0].result, INFO);
    nlohmann::ordered_json strict = default_limits();
    strict["level_min_dbm"] = -80.0;
    EXPECT_EQ(evaluate(col, strict, false).rows[0].result, FAIL);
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
        Collector col(60);
        col.add(ptr(s));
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
    Collector col(60);
    col.add(ptr(s));
    col.add(ptr(s));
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
    EXPECT_EQ(
        *find(ev, "Tx 1: TII 12/3 North"),
        (Row{"SFN", "Tx 1: TII 12/3 North", "0.0 dB, +0.0 \u00b5s (+0.0 km), timing reference", "", INFO}));
    EXPECT_EQ(
        *find(ev, "Tx 2: TII 12/4"),
        (Row{
            "SFN", "Tx 2: TII 12/4", "-6.0 dB, +21.5 \u00b5s (+6.4 km), timing error -1.2 \u00b5s", "", INFO,
            "timing error = measured \u2212 expected arrival difference vs. Tx 1 (from receiver position)"}));
    EXPECT_EQ(*find(ev, "Tx : TII 1/2"), (Row{"SFN", "Tx : TII 1/2", "-12.0 dB", "", INFO}));
}

TEST(Evaluate, AudioRowsAtTheLoudnessTolerance) {
    struct Case {
        double lufs_i;
        const char* result;
    };
    const Case cases[] = {{-26.0, PASS}, {-20.0, PASS}, {-26.5, FAIL}, {-19.9, FAIL}};
    for (const Case& c : cases) {
        dsp::Snapshot s = locked();
        s.selected = dsp::SelectedRecord{};
        s.selected->meter.tp = {-1.0, -2.0};
        s.selected->meter.lufs_i = c.lufs_i;
        s.selected->meter.lra = 7.25;
        Collector col(60);
        col.add(ptr(s));
        const Evaluation ev = evaluate(col, default_limits(), true);
        const auto n = ev.rows.size();
        ASSERT_GE(n, 3u);
        EXPECT_EQ(ev.rows[n - 3].result, c.result);
        EXPECT_EQ(ev.rows[n - 3].limit, "-23 \u00b1 3 LUFS");
        EXPECT_EQ(ev.rows[n - 2], (Row{"Audio (selected service)", "Loudness range", "7.2 LU", "", INFO}));
        EXPECT_EQ(ev.rows[n - 1], (Row{"Audio (selected service)", "Maximum true peak", "-1.0 dBTP",
                                       "\u2264 -1.0 dBTP", PASS}));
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
    for (const char* name : {"Integrated loudness", "Maximum true peak"}) {
        const Row* row = find(ev, name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->result, NA);
        EXPECT_EQ(row->note, "selected service changed during the test");
    }
}

// A receiver restarted under the run: its pause and its re-acquisition are not measured, and the
// rows that share out the run's time say so; the audio errors of a service until its first good
// verdict after the lock are the restart's too. The loudness meter began again with the
// receiver, so its loudness covers only part of the run; the true-peak maximum is the run's own
// and is still judged.
TEST(Evaluate, ARestartIsNotMeasuredAndLeavesLoudnessUnverifiable) {
    test::StepClock steady;
    Collector col(60, steady.clock());
    dsp::Snapshot s = locked();
    s.services = {service(0x1001, "A", true)};
    s.selected = dsp::SelectedRecord{};
    s.selected->meter.tp = {-2.0, -3.0};
    s.selected->meter.lufs_i = -23.0;
    s.selected->meter.lra = 5.0;
    for (int i = 0; i < 10; ++i) {
        col.add(ptr(s));
        steady.advance(0.25);
    }
    steady.advance(1.75);  // the last snapshot came at 2.25 s, the new receiver's first at 4.25 s
    col.restarted();
    dsp::Snapshot searching = s;
    searching.rf.sync = dsp::SyncState::searching;
    searching.rf.fic_err = 12.5;
    searching.services.clear();
    for (int i = 0; i < 2; ++i) {
        col.add(ptr(searching));
        steady.advance(0.25);
    }
    dsp::Snapshot settling = s;  // locked at 4.75 s; errors of the first superframes until 5.5 s
    settling.services = {service(0x1001, "A", false)};
    for (int i = 0; i < 9; ++i) {
        col.add(ptr(i < 3 ? settling : s));
        steady.advance(0.25);
    }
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
    for (const char* name : {"Integrated loudness", "Loudness range"}) {
        const Row* row = find(ev, name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->value, "\u2014") << name;
        EXPECT_EQ(row->result, NA) << name;
        EXPECT_EQ(row->note, "receiver restarted during the test") << name;
    }
    EXPECT_EQ(find(ev, "Maximum true peak")->result, PASS);
    EXPECT_EQ(ev.overall, PASS);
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
        const Evaluation ev = evaluate(col, default_limits(), true);
        const Row* row = find(ev, "Frequency offset (avg)");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value, c.value);
        EXPECT_EQ(row->result, c.result);
        if (!c.after) EXPECT_EQ(row->note, "no OFDM sync since the crystal correction changed at 3 s");
    }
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
