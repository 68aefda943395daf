#include "ombrix/ui/pages/map_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>

#include "ombrix/app/config.h"
#include "ombrix/report/kml.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

constexpr dsp::Position CENTRE{52.0, 5.0};

// Counts the paint events of each object it watches.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(std::map<QObject*, int>& counts) : counts_(counts) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++counts_[watched];
        return false;
    }

private:
    std::map<QObject*, int>& counts_;
};

// A point `km` from `from` on the bearing `deg`, on the sphere of the distances.
dsp::Position destination(const dsp::Position& from, double deg, double km) {
    const double r = 6371.0;
    const double rad = std::numbers::pi / 180.0;
    const double lat1 = from.lat * rad, b = deg * rad, d = km / r;
    const double lat2 = std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(b));
    const double lon2 = from.lon * rad + std::atan2(std::sin(b) * std::sin(d) * std::cos(lat1),
                                                    std::cos(d) - std::sin(lat1) * std::sin(lat2));
    return {lat2 / rad, lon2 / rad};
}

// Distances on the map are those on the ground within 1 % at 50 km from its centre, between the
// centre and a point and between two points, at the latitudes of a drive; a place maps back to
// itself.
TEST(LocalProjection, DistancesOnTheMapWithinOnePercentAt50Km) {
    for (const dsp::Position centre :
         {CENTRE, dsp::Position{0.0, 0.0}, dsp::Position{-34.0, 151.0}, dsp::Position{69.0, 18.9}}) {
        const LocalProjection proj(centre);
        std::vector<dsp::Position> ring;
        for (double deg = 0.0; deg < 360.0; deg += 45.0) ring.push_back(destination(centre, deg, 50.0));
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const MapKm a = proj.to_km(ring[i]);
            EXPECT_NEAR(std::hypot(a.east, a.north), 50.0, 0.5) << centre.lat << " " << i;
            const dsp::Position back = proj.to_position(a);
            EXPECT_NEAR(back.lat, ring[i].lat, 1e-9);
            EXPECT_NEAR(back.lon, ring[i].lon, 1e-9);
            for (std::size_t j = i + 1; j < ring.size(); ++j) {
                const MapKm b = proj.to_km(ring[j]);
                const double ground = dsp::distance_km(ring[i].lat, ring[i].lon, ring[j].lat, ring[j].lon);
                EXPECT_NEAR(std::hypot(a.east - b.east, a.north - b.north), ground, 0.01 * ground)
                    << centre.lat << " " << i << "-" << j;
            }
        }
        // North is up and east to the right.
        EXPECT_GT(proj.to_km(destination(centre, 0.0, 10.0)).north, 9.99);
        EXPECT_GT(proj.to_km(destination(centre, 90.0, 10.0)).east, 9.99);
    }
}

TEST(LocalProjection, Bearings) {
    const struct { double deg; } cases[] = {{0.0}, {45.0}, {90.0}, {180.0}, {270.0}, {359.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(bearing_deg(CENTRE, destination(CENTRE, c.deg, 1.0)), c.deg, 0.01);
}

class MapPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qt_app();
        host.cfg = config::defaults();
    }
    dsp::Snapshot at(dsp::Position p, double mer) {
        dsp::Snapshot s = test::locked(test::frame(20.0, mer));
        s.rf.fic_err = 0.0;
        s.gps = p;
        s.pos_src = "GPS";
        return s;
    }
    void list_of_two() {
        auto list = std::make_shared<dsp::TxList>();
        (*list)[{4, 1}].push_back({"Hill", "", CENTRE.lat + 0.2, CENTRE.lon});
        (*list)[{4, 2}].push_back({"Vale", "", CENTRE.lat, CENTRE.lon + 0.3});
        host.txlist = list;
    }
    test::RecordingHost host;
    double now = 1'000'000.0;
};

// Without a position or a list the map says what it needs; with both it says nothing.
// The view fills its whole rect: updated inside a shown parent that fills its own background, it
// repaints alone and the parent gets no paint event.
TEST_F(MapPageTest, TheViewRepaintsWithoutItsParent) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    parent.resize(400, 300);
    auto* view = new MapView(&parent);
    view->setGeometry(20, 20, 320, 240);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QCoreApplication::processEvents();
    std::map<QObject*, int> paints;
    const auto filter = std::make_unique<PaintCounter>(paints);
    parent.installEventFilter(filter.get());
    view->installEventFilter(filter.get());
    view->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(paints[view], 1);
    EXPECT_EQ(paints[&parent], 0);
}

TEST_F(MapPageTest, SaysWhatItNeeds) {
    MapPage page(host, [this] { return now; });
    page.show_snapshot(test::locked());
    EXPECT_TRUE(page.scene().message.contains("No position"));
    EXPECT_TRUE(page.scene().message.contains("No transmitter list"));
    list_of_two();
    page.show_snapshot(at(CENTRE, 20.0));
    EXPECT_TRUE(page.scene().message.isEmpty()) << page.scene().message.toStdString();
}

// The route of the last hour, coloured by MER against its limit (14 dB by default), not joined
// across a gap; a transmitter detected now carries its timing error; the receiver its heading.
TEST_F(MapPageTest, TheRouteTransmittersAndReceiver) {
    list_of_two();
    MapPage page(host, [this] { return now; });
    const double mers[] = {20.0, 15.0, 10.0, NAN};
    for (int i = 0; i < 4; ++i) {
        dsp::Snapshot s = at(destination(CENTRE, 90.0, 0.02 * i), mers[i]);
        if (std::isnan(mers[i])) s.rf.sync = dsp::SyncState::searching;
        page.add(s);
        now += i == 2 ? 10.0 : 1.0;
    }
    dsp::Snapshot s = at(destination(CENTRE, 90.0, 0.1), 20.0);
    dsp::TiiEntry hill;
    hill.main = 4;
    hill.sub = 1;
    hill.no = 2;
    hill.timing_err_us = 1.5;
    s.tii = {hill};
    page.show_snapshot(s);
    const MapScene& scene = page.scene();
    ASSERT_EQ(scene.route.size(), 4u);
    const std::vector<int> margins = {
        static_cast<int>(report::Margin::pass), static_cast<int>(report::Margin::marginal),
        static_cast<int>(report::Margin::fail), static_cast<int>(report::Margin::none)};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(scene.route[i].margin, margins[i]) << i;
    EXPECT_FALSE(scene.route[0].joined);
    EXPECT_TRUE(scene.route[1].joined);
    EXPECT_FALSE(scene.route[3].joined);  // ten seconds after the one before
    ASSERT_EQ(scene.transmitters.size(), 2u);
    EXPECT_EQ(scene.transmitters[0].label, "Hill (4/1)\ntiming error +1.50 \u00b5s");
    EXPECT_TRUE(scene.transmitters[0].detected);
    EXPECT_EQ(scene.transmitters[1].label, "Vale (4/2)");
    EXPECT_FALSE(scene.transmitters[1].detected);
    ASSERT_TRUE(scene.heading_deg);
    EXPECT_NEAR(*scene.heading_deg, 90.0, 0.5);
    EXPECT_EQ(scene.legend[0], "17.0 dB or more");

    // Older than an hour: gone, unless a measurement shows them from its start.
    now += 3600.0;
    page.show_snapshot(s);
    EXPECT_TRUE(page.scene().route.empty());
    page.reading_box()->setCurrentIndex(page.reading_box()->findText("FIC errors"));
    EXPECT_EQ(page.scene().legend[2], "over 0.0 %");
}

// The legend holds its title and lines whole for every reading, while a measurement runs too.
TEST_F(MapPageTest, TheLegendFitsItsText) {
    MapPage page(host, [this] { return now; });
    page.measurement_started();
    const QFontMetrics fm(page.view()->font());
    for (int i = 0; i < page.reading_box()->count(); ++i) {
        page.reading_box()->setCurrentIndex(i);
        const QRect legend = page.view()->legend_rect();
        SCOPED_TRACE(page.scene().reading.toStdString());
        EXPECT_GE(legend.width(), fm.horizontalAdvance(page.scene().reading) + 16);
        for (const QString& line : page.scene().legend)
            EXPECT_GE(legend.width(), fm.horizontalAdvance(line) + 30);
    }
}

// The keyboard pans and zooms; Fit shows every place drawn.
TEST_F(MapPageTest, PanZoomAndFit) {
    list_of_two();
    MapPage page(host, [this] { return now; });
    page.resize(800, 600);
    page.show();
    page.show_snapshot(at(CENTRE, 20.0));
    MapView* view = page.view();
    page.fit_button()->click();
    for (const auto& t : page.scene().transmitters)
        EXPECT_TRUE(view->rect().contains(view->to_screen(t.at).toPoint())) << t.label.toStdString();
    const double scale = view->px_per_km();
    QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_NEAR(view->px_per_km(), scale * 1.25, 1e-9);
    QTest::keyClick(view, Qt::Key_Minus);
    EXPECT_NEAR(view->px_per_km(), scale, 1e-9);
    const MapKm before = view->view_centre();
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_GT(view->view_centre().east, before.east);
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_GT(view->view_centre().north, before.north);
    // The scale bar is a round length drawn to the map's scale.
    const auto [km, px] = view->scale_bar();
    EXPECT_NEAR(px, km * view->px_per_km(), 1e-9);
    EXPECT_LE(px, 120.0);
    const double mantissa = km / std::pow(10.0, std::floor(std::log10(km)));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9);
}

}  // namespace
}  // namespace ombrix::ui
