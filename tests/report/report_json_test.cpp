/*
 * Compares the text that report_json writes, to the byte where layout, key order or number format
 * matter. The tests fill a Collector, either through add() with snapshots on a hand-moved
 * StepClock or by pushing straight into its series, and serialise it with an Evaluation and the
 * metadata from meta(). The expected text is then sought in the result, or the result is parsed
 * again when only structure and values count. Since the clock moves only on advance(), times and
 * durations come out exact.
 */
#include "ombrix/report/report_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "report/snapshots.h"
#include "support/scoped_env.h"

namespace ombrix::report {
namespace {

using test::locked;
using test::ptr;
using test::StepClock;
using test::unlocked;

// Creator is set and sections_title is left unset, so a test can show either presence or absence
// by changing one field. The integer 3LL checks that a numeric table value is written as the
// string "3".
hx::report::Meta meta() {
    hx::report::Meta m;
    m.title = "DAB+ Measurement Report";
    m.report_id = "20261217-090507";
    m.date = "2026-12-17 09:05";
    m.station = {{"Ensemble", "Caf\u00e9"}, {"Services", 3LL}};
    m.test = {{"Duration", "60 s"}};
    m.disclaimer = "Indicative.";
    m.creator = "Ombrix 1.0 \u2014 Halvex";
    m.footer = "Ombrix 1.0";
    return m;
}

// An interval goes to the state of the snapshot that ends it: the 0.25 s between the two adds
// count as unlocked, locked stays 0.0, and 60 - 0.25 = 59.75 s are not measured.
TEST(ReportJson, KeysInFileOrderAndNumbersAsExactText) {
    // Start and end are written in local time with an offset, so the expected +00:00 holds only
    // with the zone pinned.
    const ombrix::test::ScopedTimeZone utc("UTC0");
    StepClock clock;
    Collector run(60, clock.clock(), clock.clock());
    run.add(ptr(locked(20.5)));
    clock.advance(0.25);
    run.add(ptr(unlocked()));
    Evaluation evaluation{{{"RF", "CNR", "20.5 dB", "\u2265 15 dB", "PASS"}}, "PASS"};

    EXPECT_EQ(report_json(meta(), evaluation, run), R"({
 "meta": {
  "title": "DAB+ Measurement Report",
  "report_id": "20261217-090507",
  "date": "2026-12-17 09:05",
  "station": [
   [
    "Ensemble",
    "Caf\u00e9"
   ],
   [
    "Services",
    "3"
   ]
  ],
  "test": [
   [
    "Duration",
    "60 s"
   ]
  ],
  "disclaimer": "Indicative.",
  "creator": "Ombrix 1.0 \u2014 Halvex",
  "footer": "Ombrix 1.0"
 },
 "measured": {
  "start": "1970-01-01T00:16:40+00:00",
  "end": "1970-01-01T00:17:40+00:00",
  "locked_s": 0.0,
  "unlocked_s": 0.25,
  "not_measured_s": 59.75
 },
 "overall": "PASS",
 "rows": [
  {
   "group": "RF",
   "name": "CNR",
   "value": "20.5 dB",
   "limit": "\u2265 15 dB",
   "result": "PASS",
   "note": ""
  }
 ],
 "series": {
  "t": [
   0.0,
   0.25
  ],
  "level": [
   -60.0,
   -60.0
  ],
  "cnr": [
   20.5,
   null
  ],
  "mer": [
   18.0,
   null
  ],
  "snr": [
   12.0,
   null
  ],
  "foff": [
   5.0,
   null
  ],
  "fic": [
   0.0,
   null
  ],
  "dbfs": [
   -20.0,
   -20.0
  ]
 },
 "cnr_ceiling_db": 60.0,
 "cnr_lower_bound": [
  false,
  null
 ],
 "transmitters": [],
 "route": []
})");
}

// Each series at the resolution of its quantity: a denormal offset is 0.0, nothing reads "-0.0",
// and large values keep their digits.
TEST(ReportJson, SeriesNumbersAtTheResolutionOfTheirQuantity) {
    // Walking keyed() makes a series added without a resolution fail here; an unknown key must
    // throw instead of getting a default.
    Collector run(60);
    for (const auto& [key, values] : run.series.keyed()) EXPECT_NO_THROW(series_decimals(key)) << key;
    EXPECT_THROW(series_decimals("lufs"), std::out_of_range);

    struct Case {
        std::vector<Entry> Series::*series;
        const char* key;
        double v;
        const char* text;
    };
    // Rounding comes before the sign is judged: -0.04 at one decimal would be "-0.0" and must read
    // "0.0". 0.125 is an exact binary tie and goes to the even digit, "0.12". Trailing zeros are
    // dropped down to one decimal, hence "12.0".
    const Case cases[] = {
        {&Series::foff, "foff", -6.43313e-319, "0.0"}, {&Series::foff, "foff", -0.04, "0.0"},
        {&Series::foff, "foff", -12.3456, "-12.3"},    {&Series::foff, "foff", 1.25e7, "12500000.0"},
        {&Series::cnr, "cnr", 20.456789, "20.46"},     {&Series::mer, "mer", -0.0, "0.0"},
        {&Series::snr, "snr", 12.0, "12.0"},           {&Series::level, "level", -61.04381, "-61.04"},
        {&Series::fic, "fic", 0.125, "0.12"},          {&Series::dbfs, "dbfs", -1e-300, "0.0"},
    };
    for (const Case& c : cases) {
        // A new collector for each case leaves one value in the series, so the pattern can require
        // the closing bracket right after the number.
        Collector r(60);
        r.series.t.push_back(1.23456789);
        (r.series.*c.series).push_back(c.v);
        const std::string json = report_json(meta(), Evaluation{{}, "PASS"}, r);
// GCC 12 takes the text joined here for an overlapping copy inside its own basic_string (-Wrestrict).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        EXPECT_NE(json.find("\"" + std::string(c.key) + "\": [\n   " + c.text + "\n  ]"), std::string::npos)
            << c.key << " " << c.v << "\n"
            << json;
#pragma GCC diagnostic pop
        EXPECT_NE(json.find("\"t\": [\n   1.235\n  ]"), std::string::npos);
    }
}

// A CNR at the ceiling is written as the ceiling, flagged as the lower bound it is.
TEST(ReportJson, CnrAtTheCeilingIsFlaggedAsALowerBound) {
    StepClock clock;
    Collector run(60, clock.clock(), clock.clock());
    // 59.99 lies just below the ceiling and must stay unflagged, so the flag can't come from a
    // rounded comparison.
    for (const double cnr : {59.99, dsp::CNR_CEILING_DB}) {
        run.add(ptr(locked(cnr)));
        clock.advance(0.25);
    }
    const std::string json = report_json(meta(), Evaluation{{}, "PASS"}, run);
    EXPECT_NE(json.find("\"cnr\": [\n   59.99,\n   60.0\n  ]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"cnr_ceiling_db\": 60.0,\n \"cnr_lower_bound\": [\n  false,\n  true\n ]"),
              std::string::npos)
        << json;
}

TEST(ReportJson, OptionalMetaFieldsOnlyWhenGivenAndEmptyListsClosed) {
    hx::report::Meta m = meta();
    m.creator.reset();
    m.sections_title = "Multiplex details";
    m.test.clear();
    const std::string json = report_json(m, Evaluation{{}, "FAIL"}, Collector(60));
    EXPECT_NE(json.find("  \"test\": [],\n  \"disclaimer\": \"Indicative.\",\n"
                        "  \"sections_title\": \"Multiplex details\",\n  \"footer\": \"Ombrix 1.0\"\n }"),
              std::string::npos)
        << json;
    // This searches the whole document, so it holds only while no other key or text contains the
    // word.
    EXPECT_EQ(json.find("creator"), std::string::npos);
    EXPECT_NE(json.find("\n \"overall\": \"FAIL\",\n \"rows\": [],\n \"series\": {\n  \"t\": [],\n"),
              std::string::npos)
        << json;
}

// The transmitters of the run, one object per code with its figures over the run, their keys in
// this order; a figure never measured has no key.
TEST(ReportJson, TransmittersOfTheRun) {
    // Three snapshots at 0, 1 and 2 s give detected_s 2.0: the first has no interval before it,
    // and the last advance is followed by no snapshot.
    StepClock clock;
    Collector run(60, clock.clock(), clock.clock());
    for (int i = 0; i < 3; ++i) {
        dsp::Snapshot s = locked();
        s.gps = dsp::Position{52.1 + 0.01 * i, 4.25};
        dsp::TiiEntry ref;
        ref.no = 1;
        ref.main = 3;
        ref.sub = 1;
        ref.name = "Mast";
        ref.level_db = 0.0;
        dsp::TiiEntry other;
        other.no = 2;
        other.main = 3;
        other.sub = 5;
        other.level_db = -4.0 - i;
        other.delay_us = 10.0 + i;
        other.dist_km = 20.0 - i;
        // Gives 0.0, -2.5 and 2.0, so the extremes fall on the second and third snapshots and
        // their times and positions can be told apart. The mean is -0.5 / 3, written as -0.17.
        other.timing_err_us = i == 1 ? -2.5 : 1.0 * i;
        s.tii = {ref, other};
        run.add(ptr(s));
        clock.advance(1.0);
    }
    // ordered_json keeps keys in file order and compares them in that order, so the equality below
    // also fails on reordered keys; plain json would sort them and hide it.
    const auto json = nlohmann::ordered_json::parse(report_json(meta(), Evaluation{{}, "PASS"}, run));
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
      {"main": 3, "sub": 1, "name": "Mast", "detected_s": 2.0, "level_db": {"min": 0.0, "avg": 0.0}},
      {"main": 3, "sub": 5, "name": "", "detected_s": 2.0, "level_db": {"min": -6.0, "avg": -5.0},
       "delay_us": {"min": 10.0, "avg": 11.0, "max": 12.0},
       "timing_err_us": {"min": -2.5, "avg": -0.17, "max": 2.0, "t_min": 1.0, "t_max": 2.0,
                         "at_min": [52.11, 4.25], "at_max": [52.12, 4.25]},
       "dist_km": {"min": 18.0, "max": 20.0}}
    ])");
    EXPECT_EQ(json["transmitters"], expected) << json["transmitters"].dump(1);
}

}  // namespace
}  // namespace ombrix::report
