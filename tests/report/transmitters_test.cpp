#include <gtest/gtest.h>

#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using test::locked;
using test::ptr;
using test::StepClock;
using test::unlocked;

dsp::TiiEntry tx(int no, int sub, double level_db, double delay_us, double dist_km,
                 std::optional<double> err_us) {
    dsp::TiiEntry e;
    e.no = no;
    e.main = 7;
    e.sub = sub;
    e.level_db = level_db;
    e.delay_us = delay_us;
    e.dist_km = dist_km;
    e.timing_err_us = err_us;
    e.name = sub == 1 ? "Hill" : "";
    e.lat = 52.0;
    e.lon = 4.0 + sub;
    return e;
}

// A drive of 100 one-second snapshots: the reference transmitter throughout, the second one in
// 80 of them with a timing error that rises and falls, and ten unlocked seconds that count for
// neither. Every figure is of the run, with the time and place of the timing error's extremes.
TEST(TxTally, ARunsTransmittersAreDescribedOverTheWholeRun) {
    StepClock steady;
    Collector col(100, steady.clock());
    for (int i = 0; i < 100; ++i) {
        steady.advance(1.0);
        const bool signal = i < 40 || i >= 50;
        dsp::Snapshot s = signal ? locked() : unlocked();
        s.gps = dsp::Position{52.0 + 0.001 * i, 4.5};
        s.tii.push_back(tx(1, 1, 0.0, 0.0, 10.0 + 0.1 * i, std::nullopt));
        // Out of reach in the second fifth of the run; its timing error is least at the start and
        // largest at 71 s, and the unlocked seconds' extreme values are never measured.
        const double err = signal ? (i <= 70 ? -3.0 + 0.5 * i : 102.0 - i) : 99.0;
        if (i < 20 || i >= 40) s.tii.push_back(tx(2, 2, -3.0 - 0.04 * i, 20.0 + 0.1 * i, 5.0 + 0.1 * i, err));
        col.add(ptr(s));
    }
    test::run_out(steady, col);
    const std::vector<TxRun>& runs = col.transmitters.runs();
    ASSERT_EQ(runs.size(), 2u);
    const TxRun& a = runs[0];
    EXPECT_EQ(a.name, "Hill");
    EXPECT_TRUE(a.reference);
    EXPECT_TRUE(a.timing_err_us.empty());
    EXPECT_DOUBLE_EQ(a.detected_s, 89.0);  // 90 locked seconds, the first standing for none
    EXPECT_DOUBLE_EQ(a.dist_km.min(), 10.0);
    EXPECT_DOUBLE_EQ(a.dist_km.max(), 19.9);
    ASSERT_TRUE(a.site);
    EXPECT_EQ(a.site->lon, 5.0);

    const TxRun& b = runs[1];
    EXPECT_EQ(b.sub, 2);
    EXPECT_FALSE(b.reference);
    EXPECT_DOUBLE_EQ(b.detected_s, 69.0);  // 20 + 50 locked seconds with it, the first for none
    EXPECT_DOUBLE_EQ(b.level_db.min(), -3.0 - 0.04 * 99);
    EXPECT_DOUBLE_EQ(b.delay_us.min(), 20.0);
    EXPECT_DOUBLE_EQ(b.delay_us.max(), 29.9);
    EXPECT_DOUBLE_EQ(b.timing_err_us.max(), 32.0);
    EXPECT_DOUBLE_EQ(b.err_max.t, 71.0);
    ASSERT_TRUE(b.err_max.at);
    EXPECT_DOUBLE_EQ(b.err_max.at->lat, 52.07);
    EXPECT_DOUBLE_EQ(b.timing_err_us.min(), -3.0);
    EXPECT_DOUBLE_EQ(b.err_min.t, 1.0);
    EXPECT_DOUBLE_EQ(b.dist_km.min(), 5.0);
    EXPECT_DOUBLE_EQ(b.dist_km.max(), 14.9);

    const Evaluation ev = evaluate(col, test::default_limits(), true);
    const hx::report::Row* row = test::find(ev, "TII 7/2");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value,
              "detected 69.0 % of the run; level -7.0 / -5.2 dB (min / avg); delay +25.6 \u00b5s (+20.0 to "
              "+29.9); timing error -3.0 / +15.6 / +32.0 \u00b5s (min / avg / max), min at 1 s (52.00000, "
              "4.50000), max at 71 s (52.07000, 4.50000); distance 5.0 to 14.9 km");
    ASSERT_TRUE(test::find(ev, "TII 7/1 Hill"));
    EXPECT_EQ(
        test::find(ev, "TII 7/1 Hill")->value,
        "detected 89.0 % of the run; level 0.0 / 0.0 dB (min / avg); delay +0.0 \u00b5s (+0.0 to +0.0); "
        "timing reference; distance 10.0 to 19.9 km");
}

// A code seen only while unlocked, or in snapshots of a search, is no transmitter of the run.
TEST(TxTally, UnlockedSnapshotsDetectNothing) {
    StepClock steady;
    Collector col(10, steady.clock());
    for (int i = 0; i < 10; ++i) {
        steady.advance(Collector::REACQUIRE_S + 1.0);
        dsp::Snapshot s = unlocked();
        s.tii.push_back(tx(1, 1, 0.0, 0.0, 10.0, std::nullopt));
        col.add(ptr(s));
    }
    EXPECT_TRUE(col.transmitters.runs().empty());
}

}  // namespace
}  // namespace ombrix::report
