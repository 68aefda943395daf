#include "ombrix/ui/pages/map_tiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "hxcommon/palette.h"
#include "ombrix/app/config.h"
#include "ombrix/ui/pages/map_page.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

constexpr dsp::Position CENTRE{52.0, 5.0};
constexpr int Z = 12;

// Screen pixels per km at which a tile of zoom `z` is its own 256 pixels wide at `lat`.
double px_per_km_for(double z, double lat) {
    return 256.0 * std::exp2(z) / (40075.016686 * std::cos(lat * M_PI / 180.0));
}

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The grid of the common tile servers: its corners, a known tile, and places mapped back.
TEST(TileGrid, CornersKnownTileAndRoundTrip) {
    EXPECT_NEAR(tile_of({85.0511287798, -180.0}, 3).x, 0.0, 1e-9);
    EXPECT_NEAR(tile_of({85.0511287798, -180.0}, 3).y, 0.0, 1e-9);
    EXPECT_NEAR(tile_of({0.0, 0.0}, 3).x, 4.0, 1e-9);
    EXPECT_NEAR(tile_of({0.0, 0.0}, 3).y, 4.0, 1e-9);
    // Beyond the grid's latitude a place lies on its edge.
    EXPECT_NEAR(tile_of({-89.0, 0.0}, 3).y, 8.0, 1e-9);
    const TileXY utrecht = tile_of({52.0907, 5.1214}, 14);
    EXPECT_EQ(std::floor(utrecht.x), 8425);
    EXPECT_EQ(std::floor(utrecht.y), 5405);
    for (const dsp::Position p : {CENTRE, dsp::Position{-34.0, 151.0}, dsp::Position{69.0, -18.9}}) {
        const TileXY t = tile_of(p, Z);
        const dsp::Position back = tile_place(Z, t.x, t.y);
        EXPECT_NEAR(back.lat, p.lat, 1e-9);
        EXPECT_NEAR(back.lon, p.lon, 1e-9);
    }
}

// The folder's zoom nearest to the scale of the view; names that are no zoom are no zoom.
TEST(MapTiles, TheFoldersZoomNearestToTheView) {
    QTemporaryDir dir;
    for (const char* name : {"8", "12", "14", "07", "abc", "23", "-1"}) QDir(dir.path()).mkpath(name);
    write(dir.filePath("13"), "a file, not a zoom");
    MapTiles tiles;
    EXPECT_FALSE(tiles.zoom_for(px_per_km_for(12, 52.0), 52.0));
    tiles.set_folder(dir.path());
    EXPECT_EQ(tiles.zooms(), (std::vector<int>{8, 12, 14}));
    const struct {
        double wanted;
        int zoom;
    } cases[] = {{12.0, 12}, {10.1, 12}, {9.9, 8}, {13.0, 14}, {2.0, 8}, {20.0, 14}};
    for (const auto& c : cases)
        EXPECT_EQ(tiles.zoom_for(px_per_km_for(c.wanted, 52.0), 52.0), c.zoom) << c.wanted;
    tiles.set_folder(dir.filePath("gone"));
    EXPECT_TRUE(tiles.zooms().empty());
}

class MapBackground : public ::testing::Test {
protected:
    void SetUp() override {
        test::qt_app();
        host.cfg = config::defaults();
        const TileXY t = tile_of(CENTRE, Z);
        x = static_cast<int>(t.x);
        y = static_cast<int>(t.y);
    }
    QString tile_path(int dx, int dy, const char* suffix = ".png") const {
        return dir.filePath(QString("%1/%2/%3%4").arg(Z).arg(x + dx).arg(y + dy).arg(suffix));
    }
    void tile(int dx, int dy, QColor colour, const char* suffix, const char* format, int px = 256) {
        QImage image(px, px, QImage::Format_RGB32);
        image.fill(colour);
        QDir().mkpath(QFileInfo(tile_path(dx, dy, suffix)).absolutePath());
        ASSERT_TRUE(image.save(tile_path(dx, dy, suffix), format));
    }
    // The colour drawn in the middle of tile (x + dx, y + dy).
    QColor drawn(MapView& view, const QImage& shot, int dx, int dy) const {
        const LocalProjection projection(CENTRE);
        const QPointF at = view.to_screen(projection.to_km(tile_place(Z, x + dx + 0.5, y + dy + 0.5)));
        return shot.pixelColor(at.toPoint());
    }
    QTemporaryDir dir;
    test::RecordingHost host;
    int x = 0, y = 0;
};

// Tiles of the folder lie under the map where their places are; a broken, empty, oversized or
// missing tile leaves the field as it is.
TEST_F(MapBackground, TilesAreDrawnWhereTheyLieAndBadOnesAreNot) {
    tile(0, 0, Qt::red, ".png", "PNG");
    tile(1, 0, Qt::blue, ".jpg", "JPEG");
    tile(1, 1, Qt::green, ".png", "PNG", 2048);
    write(tile_path(0, 1), QByteArray("\x89PNG\r\n\x1a\n broken", 16));
    write(tile_path(-1, 0), QByteArray());
    host.cfg["map_tiles_dir"] = dir.path().toStdString();

    MapPage page(host, [] { return 1'000'000.0; });
    page.resize(900, 700);
    page.show();
    dsp::Snapshot s = test::locked(test::frame(20.0, 20.0));
    s.gps = CENTRE;
    s.pos_src = "GPS";
    page.show_snapshot(s);
    MapView& view = *page.view();
    // Zoomed out until a tile is some 200 pixels wide: the tiles around the receiver are in sight.
    while (view.px_per_km() > 1.25 * px_per_km_for(Z - 0.36, CENTRE.lat))
        QTest::keyClick(&view, Qt::Key_Minus);
    ASSERT_EQ(view.placed_tiles().size(), 2u);
    const QImage shot = view.grab().toImage();
    const QColor field(hx::palette::FIELD);
    const QColor red = drawn(view, shot, 0, 0), blue = drawn(view, shot, 1, 0);
    EXPECT_GT(red.red(), field.red() + 60);
    EXPECT_LT(red.blue(), red.red());
    EXPECT_GT(blue.blue(), field.blue() + 60);
    EXPECT_LT(blue.red(), blue.blue());
    for (const auto& [dx, dy] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{-1, 0}})
        EXPECT_EQ(drawn(view, shot, dx, dy), field) << dx << "," << dy;

    // Without the setting the map has no background.
    host.cfg["map_tiles_dir"] = "";
    page.show_snapshot(s);
    EXPECT_TRUE(view.placed_tiles().empty());
}

}  // namespace
}  // namespace ombrix::ui
