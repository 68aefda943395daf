#include "ombrix/report/route.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ombrix/report/report_json.h"
#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using test::locked;
using test::unlocked;

dsp::Snapshot at(dsp::Snapshot s, double lat, double lon, const char* source = "GPS") {
    s.gps = dsp::Position{lat, lon};
    s.pos_src = source;
    return s;
}

// A point a second while the GPS has a fix, whatever the snapshot rate; no point for a typed-in
// position or none; each with what was measured there and the speed from the point before.
TEST(Route, OnePointASecondWhileTheGpsHasAFix) {
    Route route;
    // A hundred-thousandth of a degree of latitude a second is 4.003 km/h.
    for (int i = 0; i < 50; ++i) {
        const double t = 0.2 * i;
        const double lat = 52.0 + 0.00001 * t;
        dsp::Snapshot s = i >= 20 && i < 25 ? unlocked() : locked();
        if (i == 30) s.no_samples_s = 3.0;
        if (i >= 40 && i < 45) {
            route.add(at(s, lat, 4.0, "manual"), t);
            continue;
        }
        if (i >= 45) {
            route.add(s, t);
            continue;
        }
        route.add(at(s, lat, 4.0), t);
    }
    const std::vector<RoutePoint>& p = route.points();
    ASSERT_EQ(p.size(), 8u);
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i].t, static_cast<double>(i), 1e-9) << i;
    EXPECT_FALSE(p[0].speed_kmh);
    ASSERT_TRUE(p[1].speed_kmh);
    EXPECT_NEAR(*p[1].speed_kmh, 4.003, 0.001);
    EXPECT_EQ(p[0].sync, "locked");
    EXPECT_EQ(p[0].mer, 18.0);
    EXPECT_EQ(p[0].level_dbm, -60.0);
    EXPECT_EQ(p[4].sync, "searching");  // the snapshot at 4 s
    EXPECT_FALSE(p[4].mer || p[4].cnr || p[4].snr || p[4].fic_err);
    EXPECT_EQ(p[4].level_dbm, -60.0);
    EXPECT_EQ(p[6].sync, "no samples");
    EXPECT_FALSE(p[6].mer);
}

// A day's run stays bounded: past its limit the route keeps every other point, at twice the
// step, from its start to its end.
TEST(Route, ALongRouteIsThinnedNotCut) {
    Route route;
    const int n = static_cast<int>(Route::MAX_POINTS) * 3;
    for (int i = 0; i < n; ++i) route.add(at(locked(), 52.0, 4.0 + 1e-6 * i), static_cast<double>(i));
    EXPECT_LT(route.points().size(), Route::MAX_POINTS);
    EXPECT_EQ(route.step_s(), 4.0);
    EXPECT_EQ(route.points().front().t, 0.0);
    EXPECT_GE(route.points().back().t, n - 1 - route.step_s());
}

// In the report's JSON, each point with the keys in this order; a reading not measured has none.
TEST(Route, JsonPointsHaveTheirKeysInOrder) {
    test::StepClock clock;
    Collector run(60, clock.clock(), clock.clock());
    for (int i = 0; i < 3; ++i) {
        run.add(test::ptr(at(i == 2 ? unlocked() : locked(), 52.5, 4.5 + 0.0001 * i)));
        clock.advance(1.0);
    }
    hx::report::Meta meta;
    const auto json = nlohmann::ordered_json::parse(report_json(meta, Evaluation{{}, "PASS"}, run));
    const auto expected = nlohmann::ordered_json::parse(R"([
      {"t": 0.0, "lat": 52.5, "lon": 4.5, "sync": "locked", "level_dbm": -60.0, "cnr": 20.0,
       "mer": 18.0, "snr": 12.0, "fic_err": 0.0},
      {"t": 1.0, "lat": 52.5, "lon": 4.5001, "speed_kmh": 24.4, "sync": "locked", "level_dbm": -60.0,
       "cnr": 20.0, "mer": 18.0, "snr": 12.0, "fic_err": 0.0},
      {"t": 2.0, "lat": 52.5, "lon": 4.5002, "speed_kmh": 24.4, "sync": "searching", "level_dbm": -60.0}
    ])");
    EXPECT_EQ(json["route"], expected) << json["route"].dump(1);
}

}  // namespace
}  // namespace ombrix::report
