#include "ombrix/report/route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The GPS's fix changes once a second, out of step with the looks at it: the speed along the
// fixes stays within a look's interval over the baseline of the truth, where the step from the look
// before would read 0 or twice the speed. A receiver that stops reads 0; after a gap the speed
// begins anew.
TEST(FixSpeed, AlongFixesOutOfStepWithTheLooks) {
    // 0.00018 degrees of latitude a second: 72.05 km/h.
    const auto fix_at = [](double t) {
        return dsp::Position{52.0 + 0.00018 * std::floor(std::min(t, 40.0)), 5.0};
    };
    const struct {
        const char* what;
        std::vector<double> offsets;  // of the looks within each second, in turn
        double tolerance;             // share of the speed
    } cases[] = {
        {"once a second, early and late in turn", {0.1, 0.9}, 0.10},
        {"once a second, drifting", {0.05, 0.35, 0.65, 0.95}, 0.10},
        {"five times a second", {0.0, 0.2, 0.4, 0.6, 0.8}, 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double per_second = c.offsets.size() == 5 ? 5.0 : 1.0;
        FixSpeed speed;
        std::optional<double> first;
        for (int i = 0; i < 50 * per_second; ++i) {
            const double t = per_second == 5.0 ? std::floor(i / 5.0) + c.offsets[i % 5]
                                               : i + c.offsets[i % c.offsets.size()];
            const std::optional<double> v = speed.add(t, fix_at(t));
            if (i == 0) first = v;
            if (t > 12.0 && t < 40.0) {
                ASSERT_TRUE(v) << t;
                EXPECT_NEAR(*v, 72.05, c.tolerance * 72.05) << t;
            }
            // Standing at the place of 40 s.
            if (t > 40.0 + FixSpeed::STANDING_S + 1.0) {
                EXPECT_EQ(v, 0.0) << t;
            }
        }
        EXPECT_FALSE(first);
    }
    // A gap between two looks: the second is the first of a new baseline.
    FixSpeed speed;
    speed.add(0.0, fix_at(0.0));
    EXPECT_TRUE(speed.add(1.0, fix_at(1.0)));
    EXPECT_FALSE(speed.add(1.0 + FixSpeed::LOOK_GAP_S + 0.5, fix_at(5.0)));
    EXPECT_TRUE(speed.add(5.0, fix_at(6.0)));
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
