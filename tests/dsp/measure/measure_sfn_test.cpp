/*
 * Checks the geometry behind transmitter timing: great-circle distance, the range test for
 * coordinates, and the in-place filling of distance, expected delay and timing error in a list of
 * transmitters. A small builder supplies two transmitters at known distances, so the timing tests
 * can compare against figures worked out by hand. The later tests take inputs away one by one and
 * check which figures then stay empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

TEST(Distance, HaversineFigures) {
    EXPECT_EQ(distance_km(52.0, 5.0, 52.0, 5.0), 0.0);
    // One degree along a meridian on a sphere of radius 6371 km: 6371 * pi / 180 = 111.195 km. The
    // two antipodal pairs below give half the circumference, pi * 6371 = 20015.087 km.
    EXPECT_NEAR(distance_km(10.0, 7.0, 11.0, 7.0), 111.195, 1e-3);
    EXPECT_NEAR(distance_km(0.0, 0.0, 0.0, 180.0), 20015.087, 1e-3);
    EXPECT_NEAR(distance_km(90.0, 0.0, -90.0, 0.0), 20015.087, 1e-3);
    EXPECT_TRUE(std::isnan(distance_km(0.0, 0.0, NAN, 0.0)));
    EXPECT_TRUE(std::isnan(distance_km(0.0, 0.0, 0.0, NAN)));
}

TEST(Distance, ValidPositions) {
    // The limits themselves are valid, at both poles and at 180 degrees either way; anything
    // beyond them, NaN or infinite is not.
    const std::pair<Position, bool> cases[] = {
        {{52.1, 4.3}, true},    {{-90.0, 180.0}, true},   {{90.0, -180.0}, true},
        {{90.001, 0.0}, false}, {{500.0, 4.0}, false},    {{0.0, -180.5}, false},
        {{NAN, 0.0}, false},    {{0.0, INFINITY}, false}, {{-INFINITY, 0.0}, false},
    };
    for (const auto& [pos, valid] : cases)
        EXPECT_EQ(valid_position(pos.lat, pos.lon), valid) << pos.lat << " " << pos.lon;
}

std::vector<TiiEntry> two_entries(std::optional<double> delay1) {
    // Transmitter 1 at 10 km and transmitter 2 at 40 km north of the receiver at (0, 0).
    const double km_per_degree = 12742.0 / 2.0 * std::numbers::pi / 180.0;
    return {TiiEntry{.delay_us = delay1, .lat = 10.0 / km_per_degree, .lon = 0.0, .no = 1},
            TiiEntry{.delay_us = 110.0, .lat = 40.0 / km_per_degree, .lon = 0.0, .no = 2}};
}

TEST(SfnTiming, ExpectedDifferenceAndTimingError) {
    auto tii = two_entries(5.0);
    sfn_timing(tii, Position{0.0, 0.0});
    EXPECT_NEAR(*tii[0].dist_km, 10.0, 1e-9);
    EXPECT_EQ(*tii[0].expected_us, 0.0);
    EXPECT_EQ(*tii[0].timing_err_us, 0.0);
    // The second path is 30 km longer, which light covers in 30 / 0.299792 = 100.069 us. The
    // measured delays differ by 110 - 5 = 105 us, leaving an error of 4.931 us.
    EXPECT_NEAR(*tii[1].expected_us, 100.069, 1e-3);
    EXPECT_NEAR(*tii[1].timing_err_us, 4.931, 1e-3);
    // The same call again gives the same figures: it reads no figure of its own earlier call.
    const auto first = tii;
    sfn_timing(tii, Position{0.0, 0.0});
    for (std::size_t i = 0; i < tii.size(); ++i) {
        EXPECT_EQ(tii[i].dist_km, first[i].dist_km) << i;
        EXPECT_EQ(tii[i].expected_us, first[i].expected_us) << i;
        EXPECT_EQ(tii[i].timing_err_us, first[i].timing_err_us) << i;
    }
}

TEST(SfnTiming, MissingInputsLeaveFiguresAbsent) {
    auto tii = two_entries(std::nullopt);
    sfn_timing(tii, Position{0.0, 0.0});
    EXPECT_TRUE(tii[0].dist_km && tii[1].dist_km);
    // Distances need only positions, but without the first entry's delay even the second, which
    // has its own, gets no expected figure.
    EXPECT_FALSE(tii[0].expected_us || tii[1].expected_us || tii[1].timing_err_us);
    // Without a position, also the distances of an earlier call are cleared.
    sfn_timing(tii, std::nullopt);
    EXPECT_FALSE(tii[0].dist_km || tii[1].dist_km);
    // A position or coordinates that name no place give no distance and no timing.
    const struct {
        const char* name;
        Position receiver;
        double lat2;
    } nowhere[] = {{"receiver at NaN", {NAN, 0.0}, 0.1},
                   {"receiver beyond the pole", {500.0, 0.0}, 0.1},
                   {"transmitter at infinity", {0.0, 0.0}, INFINITY},
                   {"transmitter beyond the pole", {0.0, 0.0}, -91.0}};
    for (const auto& c : nowhere) {
        // Built afresh for each case, so no figure from the case before can remain.
        tii = two_entries(5.0);
        tii[1].lat = c.lat2;
        sfn_timing(tii, c.receiver);
        EXPECT_FALSE(tii[1].dist_km || tii[1].expected_us || tii[1].timing_err_us) << c.name;
    }
    std::vector<TiiEntry> none;
    EXPECT_TRUE(sfn_timing(none, Position{}).empty());
}

}  // namespace
}  // namespace ombrix::dsp
