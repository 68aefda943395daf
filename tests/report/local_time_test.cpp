// The report's and the history's times carry their offset from UTC: the local time alone is
// ambiguous across time zones and in the hour the clocks go back.
#include <gtest/gtest.h>

#include <string>

#include "ombrix/report/evaluate.h"
#include "ombrix/report/history.h"
#include "support/scoped_env.h"

namespace ombrix::report {
namespace {

// POSIX rules, so that no zone files are needed: Central Europe and Newfoundland.
constexpr char CENTRAL_EUROPE[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char NEWFOUNDLAND[] = "NST3:30NDT,M3.2.0,M11.1.0";
constexpr double WINTER = 1798128414.0;            // 2026-12-24 16:06:54 UTC
constexpr double SUMMER = 1784880000.0;            // 2026-07-24 08:00:00 UTC
constexpr double BEFORE_FALL_BACK = 1792889880.0;  // 2026-10-25 00:58:00 UTC, 02:58 summer time

TEST(LocalTime, OffsetsAndIsoTimesAreTheZonesOwn) {
    const struct {
        const char* zone;
        double at;
        const char* offset;
        const char* iso;
    } cases[] = {
        {"UTC0", WINTER, "+00:00", "2026-12-24T16:06:54+00:00"},
        {CENTRAL_EUROPE, WINTER, "+01:00", "2026-12-24T17:06:54+01:00"},
        {CENTRAL_EUROPE, SUMMER, "+02:00", "2026-07-24T10:00:00+02:00"},
        {NEWFOUNDLAND, WINTER, "-03:30", "2026-12-24T12:36:54-03:30"},
        {CENTRAL_EUROPE, WINTER + 0.9, "+01:00", "2026-12-24T17:06:54+01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso);
        const test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(utc_offset(c.at), c.offset);
        EXPECT_EQ(iso_local_time(c.at), c.iso);
    }
}

// The span names its offset once, or at both ends when the clocks went back during the run.
TEST(LocalTime, TheMeasuredSpanGivesItsOffset) {
    const test::ScopedTimeZone zone(CENTRAL_EUROPE);
    const struct {
        double start;
        const char* text;
    } cases[] = {
        {WINTER, "2026-12-24 17:06:54 \u2013 17:07:54 +01:00"},
        {BEFORE_FALL_BACK + 30.0, "2026-10-25 02:58:30 +02:00 \u2013 02:03:30 +01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Collector run(c.start == WINTER ? 60 : 300, steady_seconds, [&] { return c.start; });
        EXPECT_EQ(measured_span(run), c.text);
    }
}

// Each row of the History export gives its time's offset, so that the hour the clocks go back
// is told apart from the hour before it.
TEST(LocalTime, HistoryRowsGiveTheirOffset) {
    const test::ScopedTimeZone zone(CENTRAL_EUROPE);
    History h;
    h.add(BEFORE_FALL_BACK, {});
    h.add(BEFORE_FALL_BACK + 3600.0, {});
    const std::string csv = h.csv();
    EXPECT_NE(csv.find(";UTC offset;Sync;Speed (km/h)\r\n2026-10-25 02:58:00.0;"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";+02:00;;\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n2026-10-25 02:58:00.0;"), csv.rfind("\r\n2026-10-25 02:58:00.0;")) << csv;
    EXPECT_TRUE(csv.ends_with(";+01:00;;\r\n")) << csv;
}

}  // namespace
}  // namespace ombrix::report
