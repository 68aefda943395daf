// The settings dialog's arithmetic: typed positions, calibration records and label, the crystal
// correction from an offset, the volume slider and the dialog's size.
#include "ombrix/ui/receiver_tools.h"

#include <gtest/gtest.h>

namespace ombrix::ui {
namespace {

TEST(ManualPos, Table) {
    struct Row {
        const char* text;
        std::optional<std::pair<double, double>> want;
    };
    const std::vector<Row> rows = {
        {"48.5123, 9.0456", std::pair{48.5123, 9.0456}},
        {"48.5123; 9.0456", std::pair{48.5123, 9.0456}},
        {"  48.5123 ,\t9.0456  ", std::pair{48.5123, 9.0456}},
        {"48.5123, 9.0456, 30", std::pair{48.5123, 9.0456}},
        // With ";" between the numbers the commas are decimal commas.
        {"48,5123; 9,0456", std::pair{48.5123, 9.0456}},
        {"48,5; 9,0", std::pair{48.5, 9.0}},
        {"90, 180", std::pair{90.0, 180.0}},
        {"-90, -180", std::pair{-90.0, -180.0}},
        {"90.0001, 0", std::nullopt},
        {"0, 180.5", std::nullopt},
        {"48.5123", std::nullopt},
        {"", std::nullopt},
        {"abc, 1", std::nullopt},
        {"nan, 0", std::nullopt},
        {"0, inf", std::nullopt},
        {"0x10, 5", std::nullopt},
        {"+48.5, -9", std::pair{48.5, -9.0}},
        {"1e1, 2", std::pair{10.0, 2.0}},
        {"1e, 2", std::nullopt},
        {"., 2", std::nullopt},
        {"48.5 N, 9", std::nullopt},
        {"1e999, 2", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto got = parse_manual_pos(r.text);
        ASSERT_EQ(got.has_value(), r.want.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(got->lat, r.want->first);
            EXPECT_DOUBLE_EQ(got->lon, r.want->second);
        }
    }
}

TEST(Calibration, RecordStoredUnderItsKindOnly) {
    config::Settings cfg = config::defaults();
    cfg["source"] = "RTL-SDR";
    EXPECT_EQ(cal_label(cfg), "✘ RTL-SDR not calibrated (level is an estimate)");
    config::store_calibration(cfg, "airspy", {10.0, -30.0});
    const config::Calibration rec = calibration_record(-60.0, -35.2, 40.2);
    EXPECT_DOUBLE_EQ(rec.gain, 40.2);
    EXPECT_NEAR(rec.k, -24.8, 1e-9);
    config::store_calibration(cfg, "rtl", rec);
    EXPECT_EQ(cal_label(cfg), "✔ RTL-SDR calibrated at gain 40.2 dB");
    EXPECT_EQ(cfg["cal"]["airspy"]["gain"].get<double>(), 10.0);
    EXPECT_EQ(cfg["cal"]["airspy"]["k"].get<double>(), -30.0);

    // The stored record is the one the level conversion applies.
    const auto level = config::level_dbm(cfg, "rtl", -35.2, 40.2);
    ASSERT_TRUE(level.level);
    EXPECT_NEAR(*level.level, -60.0, 1e-9);
    EXPECT_TRUE(level.calibrated);

    EXPECT_DOUBLE_EQ(calibration_record(-50.0, -30.0, std::nullopt).gain, 0.0);
}

TEST(Calibration, LabelFollowsTheConfiguredSource) {
    config::Settings cfg = config::defaults();
    config::store_calibration(cfg, "rtl", {40.2, -24.8});
    cfg["source"] = "Airspy";
    EXPECT_EQ(cal_label(cfg), "✘ Airspy not calibrated (level is an estimate)");
    // A hand-edited name counts as the RTL-SDR source it falls back to.
    cfg["source"] = "Funkbox";
    EXPECT_EQ(cal_label(cfg), "✔ RTL-SDR calibrated at gain 40.2 dB");
    cfg["cal"]["rtl"] = {{"gain", "x"}, {"k", 1.0}};
    EXPECT_EQ(cal_label(cfg), "✘ RTL-SDR not calibrated (level is an estimate)");
    cfg["cal"] = nullptr;
    config::store_calibration(cfg, "rtl", {1.0, 2.0});
    EXPECT_EQ(cal_label(cfg), "✔ RTL-SDR calibrated at gain 1.0 dB");
}

TEST(CorrectedPpm, Table) {
    struct Row {
        double ppm, freq, offset;
        std::optional<double> want;
    };
    const std::vector<Row> rows = {
        {0.0, 225648000.0, 112.824, 0.5},
        {2.0, 225648000.0, -451.296, 0.0},
        // The decimal value is rounded: 0.15 → 0.1, 0.35 → 0.3, 0.45 → 0.5 (binary nearest).
        {0.15, 225648000.0, 0.0, 0.1},
        {0.35, 225648000.0, 0.0, 0.3},
        {0.45, 225648000.0, 0.0, 0.5},
        {0.0, 225648000.0, 1e6, 4431.7},
        {0.0, 0.0, 100.0, std::nullopt},
        {0.0, std::nan(""), 100.0, std::nullopt},
    };
    for (const auto& r : rows) {
        const auto got = corrected_ppm(r.ppm, r.freq, r.offset);
        ASSERT_EQ(got.has_value(), r.want.has_value()) << r.ppm << " " << r.offset;
        if (got) {
            EXPECT_DOUBLE_EQ(*got + 0.0, *r.want) << r.ppm << " " << r.offset;
        }
    }
}

TEST(DialogSize, Table) {
    struct Row {
        int min_w, pref_h;
        QRect avail;
        QSize want;
    };
    const std::vector<Row> rows = {
        {1000, 700, QRect(0, 0, 1920, 1040), QSize(1040, 780)},
        {800, 700, QRect(0, 0, 1920, 1040), QSize(900, 780)},
        // Content taller than the screen: the dialog stops 60 short and scrolls.
        {1000, 1200, QRect(0, 0, 1366, 728), QSize(1040, 668)},
        // A screen narrower than 940 still gets the 900 minimum.
        {1000, 500, QRect(0, 0, 920, 600), QSize(900, 540)},
    };
    for (const auto& r : rows) EXPECT_EQ(dialog_size(r.min_w, r.pref_h, r.avail), r.want);
}

TEST(WindowSize, Table) {
    struct Row {
        QRect avail;
        QSize want;
    };
    const std::vector<Row> rows = {
        {QRect(0, 0, 1920, 1040), QSize(1500, 920)},
        {QRect(0, 0, 1516, 960), QSize(1500, 920)},
        // A laptop with a task bar: the window and its frame stay inside the free area.
        {QRect(0, 0, 1366, 728), QSize(1350, 688)},
        {QRect(0, 32, 1366, 736), QSize(1350, 696)},
        // Only the dimension that does not fit shrinks.
        {QRect(0, 0, 1600, 860), QSize(1500, 820)},
        {QRect(0, 0, 1440, 1200), QSize(1424, 920)},
    };
    for (const auto& r : rows) EXPECT_EQ(window_size(r.avail), r.want);
}

}  // namespace
}  // namespace ombrix::ui
