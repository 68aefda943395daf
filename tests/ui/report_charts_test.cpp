#include "hxcommon/qt/report_charts.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <tuple>

#include "hxcommon/palette.h"
#include "hxcommon/qt/report_pdf.h"
#include "ombrix/ui/pages/report_page.h"
#include "support/qt_app.h"
#include "ui/report_sample.h"

namespace ombrix::ui {
namespace {

std::vector<std::string> names(const std::vector<hx::report::Chart>& charts) {
    std::vector<std::string> out;
    for (const auto& c : charts) out.push_back(c.name);
    return out;
}

// Columns of the picture that hold a pixel of `color`.
std::vector<int> columns_with(const QImage& img, const QColor& color) {
    std::vector<int> out;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixelColor(x, y) == color) {
                out.push_back(x);
                break;
            }
    return out;
}

TEST(ReportCharts, EachChartOnlyWithItsData) {
    test::qt_app();
    struct Case {
        std::function<void(dsp::Snapshot&)> change;
        int snapshots;
        std::vector<std::string> expected;
        int changed_from = 0;  // the first snapshot that `change` applies to
    };
    const Case cases[] = {
        {[](dsp::Snapshot&) {}, 3, {"spectrum", "cir", "mer", "trend"}},
        {[](dsp::Snapshot&) {}, 2, {"spectrum", "cir", "mer"}},
        {[](dsp::Snapshot& s) { s.spectrum.reset(); }, 3, {"cir", "mer", "trend"}},
        {[](dsp::Snapshot& s) { s.cir = {}; }, 3, {"spectrum", "mer", "trend"}},
        {[](dsp::Snapshot& s) { s.rf.frame->meas.mer_carrier.reset(); }, 3, {"spectrum", "cir", "trend"}},
        // A signal lost: the pictures of the signal are the last locked snapshot's.
        {[](dsp::Snapshot& s) {
             s.rf.sync = dsp::SyncState::searching;
             s.spectrum.reset();
         },
         3,
         {"spectrum", "cir", "mer", "trend"},
         1},
        // Never locked: nothing measured, and no pictures of noise.
        {[](dsp::Snapshot& s) { s.rf.sync = dsp::SyncState::searching; }, 3, {}},
    };
    for (const Case& c : cases) {
        dsp::Snapshot changed = test::report_sample();
        c.change(changed);
        report::Collector col(60);
        for (int i = 0; i < c.snapshots; ++i)
            col.add(report::test::ptr(i >= c.changed_from ? changed : test::report_sample()));
        const auto charts = report_charts(col);
        EXPECT_EQ(names(charts), c.expected);
        for (const auto& chart : charts) {
            EXPECT_EQ(chart.image.size(), QSize(hx::report_charts::W, hx::report_charts::H));
            EXPECT_EQ(chart.image.format(), QImage::Format_RGB32);
            EXPECT_EQ(chart.image.pixelColor(2, 2), QColor(Qt::white));
        }
    }
    EXPECT_TRUE(report_charts(report::Collector(60)).empty());
}

TEST(ReportCharts, TrendBreaksAtMissingValuesAndSpectrumMarksItsEdges) {
    test::qt_app();
    report::test::StepClock clock;
    report::Collector col(30, clock.clock());
    for (int i = 0; i < 30; ++i) {
        dsp::Snapshot s = test::report_sample(20.0 + i * 0.1);
        if (i >= 10 && i < 20) s.rf.sync = dsp::SyncState::searching;  // a stretch without CNR, MER and SNR
        col.add(report::test::ptr(s));
        clock.advance(1.0);
    }
    const auto charts = report_charts(col);
    ASSERT_EQ(names(charts).back(), "trend");
    // The CNR is drawn in the History's yellow, darkened for paper, and the caption names it so.
    EXPECT_TRUE(charts.back().title.starts_with("CNR (yellow)")) << charts.back().title;
    const QImage& trend = charts.back().image;
    const std::vector<int> cnr = columns_with(trend, QColor(hx::palette::PRINT_TRACE));
    ASSERT_FALSE(cnr.empty());
    // The gap spans a third of the time axis: a wide band of columns without the CNR colour.
    int widest_gap = 0;
    for (std::size_t i = 1; i < cnr.size(); ++i) widest_gap = std::max(widest_gap, cnr[i] - cnr[i - 1]);
    EXPECT_GT(widest_gap, hx::report_charts::W / 5);

    const QImage& spectrum = charts.front().image;
    const std::vector<int> red = columns_with(spectrum, QColor("#c62828"));
    ASSERT_GE(red.size(), 2u);
    EXPECT_LT(red.front(), hx::report_charts::W / 8);  // -970 kHz near the left end of +-1.024 MHz
    EXPECT_GT(red.back(), hx::report_charts::W * 7 / 8);
}

// The time axis spans the whole test, and a line never bridges a stretch without snapshots.
TEST(ReportCharts, TrendSpansTheTestAndBreaksAcrossGapsInTime) {
    test::qt_app();
    struct Step {
        double after_s;  // since the snapshot before
        bool locked;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> cnr_drawn;  // per point of the data, NaN or not
    };
    const Case cases[] = {
        {"signal lost after two seconds: no point beyond, the axis to 60 s",
         {{0, true}, {1, true}, {1, true}, {1, false}},
         {true, true, true, false}},
        {"a gap in time gets a break between its two snapshots",
         {{0, true}, {1, true}, {3.4, true}, {1, true}},
         {true, true, false, true, true}},
        {"a gap of exactly the limit is no break", {{0, true}, {2, true}, {1, true}}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report::test::StepClock clock;
        report::Collector col(60, clock.clock());
        for (const Step& step : c.steps) {
            clock.advance(step.after_s);
            dsp::Snapshot s = test::report_sample();
            if (!step.locked) s.rf.sync = dsp::SyncState::searching;
            col.add(report::test::ptr(s));
        }
        const TrendData data = trend_data(col);
        EXPECT_EQ(data.t_end, 60.0);
        ASSERT_EQ(data.t.size(), c.cnr_drawn.size());
        for (const QVector<double>& y : data.y) ASSERT_EQ(y.size(), data.t.size());
        for (std::size_t i = 0; i < c.cnr_drawn.size(); ++i) {
            EXPECT_EQ(std::isfinite(data.y[0][static_cast<int>(i)]), c.cnr_drawn[i]) << i;
            if (i > 0) {
                EXPECT_GT(data.t[static_cast<int>(i)], data.t[static_cast<int>(i) - 1]) << i;
            }
        }
    }
}

// A signal lost at a third of the test: the curves stop at a third of the chart's width.
TEST(ReportCharts, TrendOfALostSignalEndsEarlyOnTheTimeAxis) {
    test::qt_app();
    report::test::StepClock clock;
    report::Collector col(60, clock.clock());
    for (int i = 0; i < 60; ++i) {
        dsp::Snapshot s = test::report_sample();
        if (i >= 20) s.rf.sync = dsp::SyncState::searching;
        col.add(report::test::ptr(s));
        clock.advance(1.0);
    }
    const auto charts = report_charts(col);
    ASSERT_EQ(names(charts).back(), "trend");
    const std::vector<int> cnr = columns_with(charts.back().image, QColor(hx::palette::PRINT_TRACE));
    ASSERT_FALSE(cnr.empty());
    EXPECT_LT(cnr.back(), hx::report_charts::W / 2);
}

// The highest and the lowest curve of the trend lie inside the axis frame, off its lines.
TEST(ReportCharts, TrendCurvesStandClearOfTheAxisFrame) {
    test::qt_app();
    report::test::StepClock clock;
    report::Collector col(60, clock.clock());
    for (int i = 0; i < 10; ++i) {
        col.add(report::test::ptr(test::report_sample(20.0 + 0.02 * (i % 2))));  // CNR on top, SNR lowest
        clock.advance(1.0);
    }
    const auto charts = report_charts(col);
    ASSERT_EQ(names(charts).back(), "trend");
    const QImage& trend = charts.back().image;
    // The frame: the column and the row with the most pixels of the axis colour.
    const QColor axis("#5f6b7a");
    int axis_x = 0, axis_y = 0, most_in_column = 0, most_in_row = 0;
    for (int x = 0; x < trend.width(); ++x) {
        int n = 0;
        for (int y = 0; y < trend.height(); ++y) n += trend.pixelColor(x, y) == axis;
        if (n > most_in_column) std::tie(most_in_column, axis_x) = std::pair(n, x);
    }
    for (int y = 0; y < trend.height(); ++y) {
        int n = 0;
        for (int x = 0; x < trend.width(); ++x) n += trend.pixelColor(x, y) == axis;
        if (n > most_in_row) std::tie(most_in_row, axis_y) = std::pair(n, y);
    }
    int frame_top = 0;
    while (frame_top < axis_y && trend.pixelColor(axis_x, frame_top) != axis) ++frame_top;
    for (const char* color : {hx::palette::PRINT_TRACE, hx::palette::PRINT_PASS, hx::palette::PRINT_CURVE}) {
        int top = trend.height(), bottom = -1;
        for (int y = 0; y < trend.height(); ++y)
            for (int x = axis_x + 1; x < trend.width(); ++x)
                if (trend.pixelColor(x, y) == QColor(color)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(bottom, 0) << color;
        EXPECT_GT(top, frame_top + 3) << color;
        EXPECT_LT(bottom, axis_y - 3) << color;
    }
}

TEST(ReportPdf, BlankLogoIsTransparent) {
    test::qt_app();
    const QImage logo = hx::report::blank_logo();
    EXPECT_EQ(logo.size(), QSize(10, 10));
    EXPECT_EQ(logo.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(qAlpha(logo.pixel(x, y)), 0);
}

}  // namespace
}  // namespace ombrix::ui
