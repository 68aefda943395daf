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
        const auto s = complete_snapshot(in, cfg, "sim", c.fix);
        EXPECT_EQ(s->pos_src, c.source);
        EXPECT_EQ(s->gps ? std::optional(s->gps->lat) : std::nullopt, c.lat);
        EXPECT_EQ(s->tii[0].dist_km.has_value(), c.lat.has_value());
        EXPECT_DOUBLE_EQ(in.tii[0].dist_km.value_or(0.0), 5.0);  // the worker's snapshot stays as sent
    }
}

}  // namespace
}  // namespace ombrix::ui
