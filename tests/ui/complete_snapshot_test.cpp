// The completion of a worker's snapshot: the position it is measured at (a GPS fix before the
// stored manual position) and the SFN distances from it; the level and the frequency offset are
// pinned through the window's tests.
#include "ombrix/ui/complete_snapshot.h"

#include <gtest/gtest.h>

#include "ombrix/app/config.h"
#include "support/ui_fakes.h"

namespace ombrix::ui {
namespace {

TEST(CompleteSnapshot, PositionTable) {
    const struct {
        const char* name;
        std::optional<std::pair<double, double>> fix;
        const char* manual;
        std::optional<double> lat;
        std::optional<std::string> source;
    } cases[] = {
        {"fix wins", std::pair(48.0, 9.0), "47.5, 8.25", 48.0, "GPS"},
        {"manual without fix", std::nullopt, "47.5, 8.25", 47.5, "manual"},
        {"unusable manual", std::nullopt, "north", std::nullopt, std::nullopt},
        {"neither", std::nullopt, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config::defaults();
        cfg["manual_pos"] = c.manual;
        auto in = *test::SnapshotBuilder().tii(1, 2, 1, 0.0, 48.5, 9.0).build();
        in.tii[0].dist_km = 5.0;  // a stale value never survives
        in.gps = dsp::Position{1.0, 1.0};
        const auto s = complete_snapshot(in, cfg, "sim", GpsView{c.fix, c.fix.has_value(), std::nullopt});
        EXPECT_EQ(s->pos_src, c.source);
        EXPECT_EQ(s->gps ? std::optional(s->gps->lat) : std::nullopt, c.lat);
        EXPECT_EQ(s->tii[0].dist_km.has_value(), c.lat.has_value());
        EXPECT_DOUBLE_EQ(in.tii[0].dist_km.value_or(0.0), 5.0);  // the worker's snapshot stays as sent
    }
}

// A GPS that is connected but has no fix says since when, for the page that needs the position;
// a manual position stands in for it all the same.
TEST(CompleteSnapshot, AConnectedGpsWithoutAFixSaysSinceWhen) {
    const struct {
        const char* name;
        GpsView gps;
        std::optional<std::optional<double>> silent;  // none: not silent
    } cases[] = {
        {"no GPS", GpsView{}, std::nullopt},
        {"a fix", GpsView{std::pair(48.0, 9.0), true, 1000.0}, std::nullopt},
        {"no fix yet", GpsView{std::nullopt, true, std::nullopt}, std::optional<double>()},
        {"no fix since", GpsView{std::nullopt, true, 1000.0}, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config::defaults();
        cfg["manual_pos"] = "47.5, 8.25";
        const auto s = complete_snapshot(dsp::Snapshot{}, cfg, "sim", c.gps);
        ASSERT_EQ(s->gps_silent.has_value(), c.silent.has_value());
        if (c.silent) {
            EXPECT_EQ(s->gps_silent->last_fix, *c.silent);
        }
        EXPECT_EQ(s->pos_src, c.gps.fix ? "GPS" : "manual");
    }
}

// A level that no receiver's input meets comes from a wrong calibration and is no level; the
// bounds themselves are levels.
TEST(CompleteSnapshot, LevelsBeyondAReceiverAreNoLevel) {
    const struct {
        const char* name;
        config::Calibration record;
        double dbfs;
        std::optional<double> level;
    } cases[] = {
        {"an ordinary calibration", {30.0, -50.0}, -30.0, -50.0},
        {"held to 200 dB each: 388.7 dBm", {200.0, 200.0}, -11.3, std::nullopt},
        {"far below any receiver", {-200.0, -200.0}, -30.0, std::nullopt},
        {"the upper bound", {0.0, 50.0}, -20.0, 30.0},
        {"just above it", {0.0, 50.0}, -19.9, std::nullopt},
        {"the lower bound", {0.0, -100.0}, -50.0, -150.0},
        {"just below it", {0.0, -100.0}, -50.1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config::defaults();
        config::store_calibration(cfg, "sim", c.record);
        auto in = *test::SnapshotBuilder().build();
        in.dbfs = c.dbfs;
        in.gain_db.reset();
        const auto s = complete_snapshot(in, cfg, "sim", GpsView{});
        ASSERT_EQ(s->level_dbm.has_value(), c.level.has_value());
        if (c.level) {
            EXPECT_NEAR(*s->level_dbm, *c.level, 1e-9);
        }
        EXPECT_EQ(s->level_out_of_range, !c.level);
        EXPECT_TRUE(s->level_cal.value_or(false));
    }
}

}  // namespace
}  // namespace ombrix::ui
