// The constellation page: the scatter keeps its last points; the figures show only while locked.
#include "ombrix/ui/pages/constellation_page.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QLabel>
#include <cstdint>
#include <vector>

#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

class ConstellationPageTest : public ::testing::Test {
protected:
    QString card(const char* key) const { return tab.big.at(key)->text(); }
    QApplication& app = test::qt_app();
    test::RecordingHost host;
    ConstellationPage tab{host};
};

dsp::FrameRf with_points(std::vector<dsp::cf32> points) {
    auto f = test::frame(21.0, 12.34, std::nullopt);
    f.meas.constellation = test::shared(std::move(points));
    return f;
}

TEST_F(ConstellationPageTest, StartsWithCrossesOnly) {
    EXPECT_EQ(tab.sc->data()->size(), 0);
    for (const char* key : {"mer", "snr", "cnr"}) EXPECT_EQ(card(key), "—");
    EXPECT_EQ(tab.p->xAxis->range(), QCPRange(-2.2, 2.2));
    EXPECT_EQ(tab.p->yAxis->range(), QCPRange(-2.2, 2.2));
}

TEST_F(ConstellationPageTest, LockedFiguresAndPoints) {
    tab.show_snapshot(test::locked(with_points({{1.1f, -0.9f}, {-1.0f, 1.2f}})));
    EXPECT_EQ(card("mer"), "12.3 dB");
    EXPECT_EQ(card("snr"), "—");
    EXPECT_EQ(card("cnr"), "21.0 dB");
    ASSERT_EQ(tab.sc->data()->size(), 2);
    EXPECT_FLOAT_EQ(tab.sc->data()->at(0)->key, -1.0f);
    EXPECT_FLOAT_EQ(tab.sc->data()->at(0)->value, 1.2f);

    auto ceiling = with_points({});
    ceiling.meas.cnr = dsp::CNR_CEILING_DB;
    tab.show_snapshot(test::locked(ceiling));
    EXPECT_EQ(card("cnr"), "> 60 dB");
}

TEST_F(ConstellationPageTest, SearchingHidesFiguresButTakesPoints) {
    auto s = test::locked(with_points({{0.5f, 0.5f}}));
    s.rf.sync = dsp::SyncState::searching;
    tab.show_snapshot(s);
    for (const char* key : {"mer", "snr", "cnr"}) EXPECT_EQ(card(key), "—");
    EXPECT_EQ(tab.sc->data()->size(), 1);
}

// No points are received while searching or before a new lock's first figures: the last frame's
// points before the loss are not shown as if they were.
TEST_F(ConstellationPageTest, EmptyOrAbsentPointsClearThePicture) {
    for (const dsp::Snapshot& none : {test::locked(with_points({})), dsp::Snapshot{}}) {
        tab.show_snapshot(test::locked(with_points({{1, 1}, {1, -1}, {-1, 1}})));
        EXPECT_EQ(tab.sc->data()->size(), 3);
        tab.show_snapshot(none);
        EXPECT_EQ(tab.sc->data()->size(), 0);
    }
}

// The dots are drawn in the graph's order, and translucent dots that overlap blend by their
// order: the page keeps its points in the order the library's own sorting gives them, equal
// keys (many here: four values of I) included.
TEST_F(ConstellationPageTest, PointsInTheLibrarysOrderEqualKeysIncluded) {
    std::vector<dsp::cf32> points;
    std::uint32_t seed = 5;
    for (int i = 0; i < 3400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float q = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        points.push_back({static_cast<float>(static_cast<int>(seed >> 30)) - 1.5f, q});
    }
    tab.show_snapshot(test::locked(with_points(points)));
    QCustomPlot plot;
    QCPGraph* library = plot.addGraph();
    QVector<double> x, y;
    for (const dsp::cf32 point : points) {
        x.push_back(point.real());
        y.push_back(point.imag());
    }
    library->setData(x, y);
    ASSERT_EQ(tab.sc->data()->size(), library->data()->size());
    int misplaced = 0;
    for (int i = 0; i < library->data()->size(); ++i)
        misplaced += tab.sc->data()->at(i)->key != library->data()->at(i)->key ||
                     tab.sc->data()->at(i)->value != library->data()->at(i)->value;
    EXPECT_EQ(misplaced, 0);
}

TEST_F(ConstellationPageTest, BothAxesShowTheWholeSquareAtAnyShape) {
    for (const QSize size : {QSize(1200, 500), QSize(700, 900)}) {
        tab.resize(size);
        const QPixmap shot = tab.p->toPixmap(size.width() - 340, size.height());
        ASSERT_FALSE(shot.isNull());
        const QRect rect = tab.p->axisRect()->rect();
        const double x_per_unit = rect.width() / tab.p->xAxis->range().size();
        const double y_per_unit = rect.height() / tab.p->yAxis->range().size();
        EXPECT_NEAR(x_per_unit, y_per_unit, 0.01 * y_per_unit) << size.width();
        for (const QCPAxis* axis : {tab.p->xAxis, tab.p->yAxis}) {
            EXPECT_LE(axis->range().lower, -2.2 + 1e-9);
            EXPECT_GE(axis->range().upper, 2.2 - 1e-9);
        }
    }
}

}  // namespace
}  // namespace ombrix::ui
