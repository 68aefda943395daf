// The measurement history: samples from snapshots, the hour window, the span shown and the CSV
// text.
#include "ombrix/report/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "report/snapshots.h"

namespace ombrix::report {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double T0 = 1714558830.0;  // 2024-05-01 10:20:30 UTC

std::optional<double> at(const HistSample& v, std::string_view key) { return v[hist_index(key)]; }

// A sample as the page takes it: each call compares a service's error count with the last one.
struct Sampler {
    AudioErrorSteps steps;
    HistSample operator()(const dsp::Snapshot& s, std::optional<long> sid) {
        return History::sample_of(s, sid, steps);
    }
};

dsp::Snapshot full(dsp::SyncState sync) {
    dsp::Snapshot s = test::locked(21.0, 18.5, 14.25);
    s.rf.sync = sync;
    s.level_dbm = -61.0;
    s.rf.fic_err = 0.5;
    s.rf.freq_offset_tx = 120.0;
    s.services = {test::service(0xD201, "One", false)};
    s.services[0].decoding->audio_errors = 7;
    s.selected = dsp::SelectedRecord{};
    s.selected->meter.lufs_m = -23.0;
    s.gps = dsp::Position{52.09071, 151.20929};
    return s;
}

// Local time is UTC for the time texts of these tests.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST(HistKeys, ColumnsInExportOrder) {
    ASSERT_EQ(HIST_KEYS.size(), 10u);
    EXPECT_EQ(HIST_KEYS[0].key, "level");
    EXPECT_EQ(HIST_KEYS[0].label, "RF level (dBm)");
    EXPECT_EQ(HIST_KEYS[4].label, "Freq. offset (Hz)");
    EXPECT_EQ(HIST_KEYS[6].key, "aerr");
    EXPECT_EQ(HIST_KEYS[9].label, "Longitude");
    EXPECT_EQ(hist_index("level"), 0u);
    EXPECT_EQ(hist_index("lon"), 9u);
    EXPECT_THROW(hist_index("dbfs"), std::out_of_range);
}

TEST(History, SampleValuesFromSnapshots) {
    Sampler sample;
    dsp::Snapshot first = full(dsp::SyncState::locked);
    first.services[0].decoding->audio_errors = 6;
    sample(first, 0xD201);
    const HistSample locked = sample(full(dsp::SyncState::locked), 0xD201);
    const std::pair<const char*, double> expected[] = {
        {"level", -61.0}, {"cnr", 21.0}, {"mer", 18.5},   {"snr", 14.25},    {"foff", 120.0},
        {"fic", 0.5},     {"aerr", 1.0}, {"lufs", -23.0}, {"lat", 52.09071}, {"lon", 151.20929},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(at(locked, key), value) << key;

    dsp::Snapshot lost = full(dsp::SyncState::searching);
    lost.services[0].decoding->audio_errors = 8;
    const HistSample searching = sample(lost, 0xD201);
    for (const char* gated : {"cnr", "mer", "snr", "foff"}) EXPECT_FALSE(at(searching, gated)) << gated;
    for (const char* kept : {"level", "fic", "aerr", "lufs", "lat", "lon"})
        EXPECT_TRUE(at(searching, kept)) << kept;

    for (const auto& v : sample(dsp::Snapshot{}, std::nullopt)) EXPECT_FALSE(v);
}

// A reading the receiver held (no frame measured it in the snapshot's second) is no sample.
TEST(History, HeldReadingsAreNotSampled) {
    Sampler sample;
    dsp::Snapshot held = full(dsp::SyncState::locked);
    held.rf.held = {.cnr = false, .mer = true, .snr = true};
    const HistSample v = sample(held, 0xD201);
    EXPECT_EQ(at(v, "cnr"), 21.0);
    EXPECT_FALSE(at(v, "mer"));
    EXPECT_FALSE(at(v, "snr"));
    EXPECT_EQ(at(v, "foff"), 120.0);
}

// A mark for each sample after which the chosen service's error count grew, whatever its live
// status holds: that stays false for 6 s after one error. A sample after which it did not grow
// is 0; one with nothing to compare with, or a service not decoded, has no value.
TEST(History, AudioErrorMarkerWhenTheChosenServicesErrorsGrew) {
    struct Case {
        const char* what;
        std::optional<long> chosen;
        std::vector<long> counts;                  // the service's error count, sample by sample
        std::vector<std::optional<double>> marks;  // aerr of each sample
    };
    const std::optional<double> E = 1.0, O = 0.0, _ = std::nullopt;
    const Case cases[] = {
        {"one error, then good", 0xD201, {4, 5, 5, 5}, {_, E, O, O}},
        {"errors in a row", 0xD201, {0, 2, 9, 9}, {_, E, E, O}},
        {"a new receiver starts from 0", 0xD201, {12, 0, 0, 1}, {_, O, O, E}},
        {"a new receiver with errors", 0xD201, {12, 3, 3}, {_, E, O}},
        {"another service chosen", 0xD202, {4, 5, 6}, {_, _, _}},
        {"none chosen", std::nullopt, {4, 5, 6}, {_, _, _}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sampler sample;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            auto s = full(dsp::SyncState::locked);
            s.services[0].decoding->audio_ok = false;  // the 6-s hold, false throughout
            s.services[0].decoding->audio_errors = c.counts[i];
            EXPECT_EQ(at(sample(s, c.chosen), "aerr"), c.marks[i]) << i;
        }
    }
    Sampler sample;
    auto undecoded = full(dsp::SyncState::locked);
    undecoded.services[0].decoding.reset();
    sample(undecoded, 0xD201);
    EXPECT_FALSE(at(sample(undecoded, 0xD201), "aerr"));
    // Without a lock no audio arrives, so none failed: nothing was measured.
    Sampler unlocked;
    auto lost = full(dsp::SyncState::searching);
    unlocked(lost, 0xD201);
    EXPECT_FALSE(at(unlocked(lost, 0xD201), "aerr"));
}

TEST(History, LoudnessAboveTheSilenceFloorOnly) {
    const std::pair<double, std::optional<double>> cases[] = {
        {-70.0, std::nullopt}, {-Inf, std::nullopt}, {-69.9, -69.9}, {-5.0, -5.0}};
    for (const auto& [lufs, expected] : cases) {
        auto s = full(dsp::SyncState::locked);
        s.selected->meter.lufs_m = lufs;
        EXPECT_EQ(at(Sampler{}(s, 0xD201), "lufs"), expected) << lufs;
    }
    auto s = full(dsp::SyncState::locked);
    s.selected.reset();
    EXPECT_FALSE(at(Sampler{}(s, 0xD201), "lufs"));
}

TEST(History, KeepsTheLastHourOfAlignedSeries) {
    History h;
    Sampler sample;
    for (std::size_t i = 0; i <= History::MAX; ++i) {
        auto s = full(dsp::SyncState::locked);
        s.level_dbm = -100.0 + static_cast<double>(i) / 100.0;
        s.services[0].decoding->audio_errors = static_cast<long>(i);
        h.add(T0 + static_cast<double>(i), sample(s, 0xD201));
    }
    ASSERT_EQ(h.size(), History::MAX);
    EXPECT_EQ(h.times().front(), T0 + 1);
    EXPECT_EQ(h.times().back(), T0 + History::MAX);
    for (const HistKey& k : HIST_KEYS) EXPECT_EQ(h.series(k.key).size(), History::MAX) << k.key;
    EXPECT_EQ(h.series("level").front(), -100.0 + 1 / 100.0);
    EXPECT_EQ(h.series("level").back(), -100.0 + History::MAX / 100.0);
    EXPECT_EQ(h.series("aerr").back(), 1.0);
    h.clear();
    EXPECT_TRUE(h.empty());
    for (const HistKey& k : HIST_KEYS) EXPECT_TRUE(h.series(k.key).empty()) << k.key;
}

TEST(History, RecentSamplesInMinutesAgo) {
    History h;
    for (int i = 0; i < 4; ++i) h.add(T0 + i * 120.0, {});  // every two minutes
    using R = History::Recent;
    struct Case {
        double now;
        double span_minutes;
        std::vector<R> expected;
    };
    const Case cases[] = {
        {T0 + 420.0, 60.0, {{0, -7.0}, {1, -5.0}, {2, -3.0}, {3, -1.0}}},
        {T0 + 420.0, 5.0, {{1, -5.0}, {2, -3.0}, {3, -1.0}}},  // the span's start is inside
        {T0 + 420.0, 0.5, {}},
        {T0 + 240.0, 1.0, {{2, 0.0}, {3, 2.0}}},  // a clock set back: later samples stay
    };
    for (const Case& c : cases) EXPECT_EQ(h.recent(c.now, c.span_minutes), c.expected) << c.span_minutes;
    EXPECT_TRUE(History().recent(T0, 60.0).empty());
}

TEST_F(HistoryTest, LocalTimeTexts) {
    EXPECT_EQ(local_time(T0 + 0.999, "%H:%M:%S"), "10:20:30");
    EXPECT_EQ(local_time(T0, "%Y%m%d_%H%M%S"), "20240501_102030");
    EXPECT_EQ(local_time(T0 - 0.5, "%H:%M:%S"), "10:20:29");
}

// Samples come a little over a second apart: whole seconds would jump by 2 s now and then, as if
// a sample were lost. A tenth of a second, cut and never rounded up, tells them apart.
TEST_F(HistoryTest, CsvTimesAreToATenthOfASecond) {
    EXPECT_EQ(local_time_tenths(T0), "2024-05-01 10:20:30.0");
    EXPECT_EQ(local_time_tenths(T0 + 0.99), "2024-05-01 10:20:30.9");
    EXPECT_EQ(local_time_tenths(T0 - 0.05), "2024-05-01 10:20:29.9");
    History h;
    for (int i = 0; i < 40; ++i) h.add(T0 + 1.03 * i, {});
    std::vector<std::string> times;
    const std::string csv = h.csv();
    for (std::size_t at = csv.find("\r\n"); at + 2 < csv.size(); at = csv.find("\r\n", at + 2))
        times.push_back(csv.substr(at + 2, csv.find(';', at) - at - 2));
    ASSERT_EQ(times.size(), 40u);
    EXPECT_EQ(times[33], "2024-05-01 10:21:03.9");
    EXPECT_EQ(times[34], "2024-05-01 10:21:05.0");
}

// After a clear at a known time (a tune, the Service page's Reset, the Clear button) the export
// says that its record begins there; a history never cleared begins with its heading.
TEST_F(HistoryTest, AnExportAfterAClearSaysWhenTheHistoryBegan) {
    History h;
    h.add(T0, {});
    EXPECT_TRUE(h.csv().starts_with("time;"));
    h.clear(T0 + 60.25);
    h.add(T0 + 61.0, {});
    const std::string csv = h.csv();
    EXPECT_TRUE(
        csv.starts_with("# History began at 2024-05-01 10:21:30.2, when it was cleared (a tune, Reset "
                        "or Clear)\r\ntime;"))
        << csv;
    EXPECT_NE(csv.find("\r\n2024-05-01 10:21:31.0;"), std::string::npos);
}

// A stretch without samples (the receiver away, or a server that stalls) has no rows: a comment
// line between the rows around it says so; the ordinary second between two samples has none.
TEST_F(HistoryTest, AStretchWithoutSamplesIsNamedInTheExport) {
    History h;
    for (const double t : {0.0, 1.03, 2.06, 30.66, 31.69, 34.35}) h.add(T0 + t, {});
    std::vector<std::string> lines;
    const std::string csv = h.csv();
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.substr(at, end - at));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], "# no samples from 2024-05-01 10:20:32.0 to 2024-05-01 10:21:00.6 (receiver away)");
    EXPECT_TRUE(lines[5].starts_with("2024-05-01 10:21:00.6;")) << lines[5];
    EXPECT_EQ(lines[7], "# no samples from 2024-05-01 10:21:01.6 to 2024-05-01 10:21:04.3 (receiver away)");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("#"); }),
        2);
}

TEST_F(HistoryTest, CsvBytesMatchTheGoldenFile) {
    // Stored values straight into the history: the file must carry any double the meters give.
    const HistSample rows[] = {
        {-61.04381, 21.0, 18.5, std::nullopt, -12.5, 0.0, 1.0, -23.45671, 52.09071, 151.20929},
        {1234567.0, {}, {}, {}, {}, Inf, {}, {}, {}, {}},
        {-Inf, std::nan(""), 1e-5, 0.0001, {}, {}, {}, {}, {}, {}},
    };
    const char* sources[] = {"manual", "", "GPS"};
    History h;
    for (std::size_t i = 0; i < std::size(rows); ++i)
        h.add(T0 + static_cast<double>(i) + 0.75, rows[i], sources[i]);
    std::ifstream golden(std::string(OMBRIX_SOURCE_DIR) + "/tests/report/data/history_export.csv",
                         std::ios::binary);
    ASSERT_TRUE(golden);
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(h.csv(), expected);
}

// Every column at the fixed resolution of its quantity, trailing zeros kept ("37.00" beside
// "37.09"): a denormal or a tiny negative value is 0, no cell reads "-0", large values keep
// their digits, and an integer marker stays an integer.
TEST_F(HistoryTest, CsvNumberTexts) {
    struct Case {
        const char* key;
        std::optional<double> v;
        const char* cell;
    };
    const Case cases[] = {
        {"level", {}, ""},
        {"foff", -6.43313e-319, "0.0"},
        {"foff", -0.04, "0.0"},
        {"foff", -0.05, "-0.1"},
        {"foff", 123.456, "123.5"},
        {"foff", 12.0, "12.0"},
        {"level", -0.0, "0.00"},
        {"level", -61.04381, "-61.04"},
        {"level", 1234567.5, "1234567.50"},
        {"cnr", 0.125, "0.12"},  // exact tie: to even
        {"cnr", 60.0, "60.00"},  // the ceiling: flagged as a lower bound
        {"mer", 1e-300, "0.00"},
        {"mer", 37.0, "37.00"},
        {"snr", 1e20, "100000000000000000000.00"},
        {"fic", 0.333333, "0.33"},
        {"aerr", 1.0, "1"},
        {"aerr", 0.0, "0"},
        {"lufs", -23.456, "-23.46"},
        {"lat", -48.1234567, "-48.123457"},
        {"lon", 1e-7, "0.000000"},
        {"lat", -0.0, "0.000000"},
        {"cnr", Inf, "inf"},
        {"mer", -Inf, "-inf"},
        {"snr", -std::nan(""), "nan"},
    };
    for (const Case& c : cases) {
        History h;
        HistSample v;
        v[hist_index(c.key)] = c.v;
        h.add(T0, v);
        const std::string csv = h.csv();
        const std::string prefix = "\r\n2024-05-01 10:20:30.0;";
        const auto start = csv.find(prefix);
        ASSERT_NE(start, std::string::npos);
        std::string row(HIST_KEYS.size() + 1, ';');
        row.insert(hist_index(c.key), c.cell);
        // Then whether the CNR is only a lower bound, and the time's offset from UTC.
        if (std::string_view(c.key) == "cnr") row += *c.v >= 60.0 ? "1" : "0";
        // The time's offset, then the receiver's state and the speed, empty here.
        EXPECT_EQ(csv.substr(start + prefix.size()), row + ";+00:00;;\r\n") << c.key << " " << c.cell;
    }
    EXPECT_EQ(History().csv(),
              "time;RF level (dBm);CNR (dB);MER (dB);SNR (dB);Freq. offset (Hz);FIC errors (%);Audio "
              "errors;Loudness M (LUFS);Latitude;Longitude;Position source;CNR lower bound (1 = at least the "
              "value);UTC offset;Sync;Speed (km/h)\r\n");
}

// A column says where each sample's position came from, as the snapshot tells it, and
// stays empty for a sample without a position; the oldest sample's source goes with it.
TEST_F(HistoryTest, CsvMarksThePositionSource) {
    History h;
    Sampler sample;
    for (const auto& [source, gps] :
         {std::pair("manual", true), std::pair("GPS", true), std::pair("GPS", false), std::pair("", false)}) {
        dsp::Snapshot s = full(dsp::SyncState::locked);
        if (!gps) s.gps.reset();
        s.pos_src = source;
        h.add(T0, sample(s, std::nullopt), *s.pos_src);
    }
    std::vector<std::string> last_cells;
    const std::string csv = h.csv();
    for (std::size_t at = csv.find("\r\n"); at + 2 < csv.size(); at = csv.find("\r\n", at + 2)) {
        // The source comes before the CNR's flag, the time's offset, the state and the speed.
        std::size_t end = csv.find("\r\n", at + 2);
        for (int cell = 0; cell < 4; ++cell) end = csv.rfind(';', end - 1);
        const std::size_t cut = csv.rfind(';', end - 1);
        last_cells.push_back(csv.substr(cut + 1, end - cut - 1));
    }
    EXPECT_EQ(last_cells, (std::vector<std::string>{"manual", "GPS", "", ""}));

    History full_history;
    for (std::size_t i = 0; i < History::MAX; ++i)
        full_history.add(T0 + static_cast<double>(i), {}, i == 0 ? "manual" : "GPS");
    full_history.add(T0 + History::MAX, {}, "GPS");
    EXPECT_EQ(full_history.position_sources().size(), History::MAX);
    EXPECT_EQ(
        std::count(full_history.position_sources().begin(), full_history.position_sources().end(), "manual"),
        0);
}

// The receiver's state of each sample, and the speed between two GPS fixes a sample apart: none
// from or to a typed-in position, across a stretch without samples, or without a position.
TEST_F(HistoryTest, SyncAndSpeedColumns) {
    const struct {
        double t;
        std::optional<double> lat;
        const char* source;
        const char* sync;
        const char* cells;  // the row's last two cells
    } rows[] = {
        {0.0, 52.0, "GPS", "locked", "locked;"},
        {1.0, 52.0001, "GPS", "locked", "locked;40.0"},  // 11.1 m in a second
        {2.0, 52.0002, "manual", "searching", "searching;"},
        {3.0, 52.0003, "GPS", "no samples", "no samples;"},
        {4.0, 52.0004, "GPS", "locked", "locked;40.0"},
        {10.0, 52.0005, "GPS", "locked", "locked;"},  // after a stretch without samples
        {11.0, std::nullopt, "", "searching", "searching;"},
    };
    History h;
    for (const auto& r : rows) {
        HistSample sample;
        sample[hist_index("lat")] = r.lat;
        sample[hist_index("lon")] = r.lat ? std::optional<double>(4.0) : std::nullopt;
        h.add(T0 + r.t, sample, r.source, r.sync);
    }
    std::vector<std::string> lines;
    const std::string csv = h.csv();
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (csv[at] != '#') lines.push_back(csv.substr(at, end - at));
    ASSERT_EQ(lines.size(), std::size(rows) + 1);
    EXPECT_TRUE(lines[0].ends_with(";UTC offset;Sync;Speed (km/h)")) << lines[0];
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_TRUE(lines[i + 1].ends_with(std::string(";") + rows[i].cells)) << lines[i + 1];
}

}  // namespace
}  // namespace ombrix::report
