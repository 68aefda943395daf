/*
 * Finds the tiles of a folder that cover the current view and works out how each is warped onto
 * the screen. The folder is scanned for its zoom levels when it is set; placing then picks one of
 * them by scale and latitude, turns the view's outline into a range of columns and rows, and loads
 * each tile through the cache. Latitude and longitude are the common ground between the tile grid
 * and the map's local projection. A view without a usable zoom, or needing too many tiles, gets an
 * empty result.
 */
#include "ombrix/ui/pages/map_tiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::ui {

namespace {

constexpr double PI = std::numbers::pi;
// The equator's length on the sphere of the web Mercator grid.
constexpr double EQUATOR_KM = 40075.016686;
// The grid is square: it ends where Mercator's y equals its x range.
constexpr double MAX_LAT_DEG = 85.0511287798;
// Tiles of the common servers and tools are 256 pixels square.
constexpr double TILE_PX = 256.0;
constexpr const char* SUFFIXES[] = {".png", ".jpg", ".jpeg"};

double radians(double deg) { return deg * PI / 180.0; }

}  // namespace

// Rows count from the north. At zoom 1 the grid is 2 by 2, so latitude 0, longitude 0 gives (1,
// 1), the corner all four tiles share.
TileXY tile_of(const dsp::Position& p, int z) {
    const double n = std::ldexp(1.0, z);
    const double lat = radians(std::clamp(p.lat, -MAX_LAT_DEG, MAX_LAT_DEG));
    return {(p.lon + 180.0) / 360.0 * n, (1.0 - std::asinh(std::tan(lat)) / PI) / 2.0 * n};
}

// The inverse of tile_of within the grid: y = 0 is its northern limit, y = n / 2 the equator.
dsp::Position tile_place(int z, double x, double y) {
    const double n = std::ldexp(1.0, z);
    return {std::atan(std::sinh(PI * (1.0 - 2.0 * y / n))) * 180.0 / PI, x / n * 360.0 - 180.0};
}

void MapTiles::set_folder(const QString& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    zooms_.clear();
    // The cache keys hold only z/x/y, so images of the former folder would otherwise be drawn for
    // the new one.
    cache_.clear();
    if (folder.isEmpty()) return;
    for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int z = name.toInt(&number);
        // Tile paths are rebuilt from the number, so a folder named "07" is refused: its tiles
        // would be looked for under "7".
        if (number && z >= 0 && z <= MAX_ZOOM && name == QString::number(z)) zooms_.push_back(z);
    }
    // Folder names sort as text, "10" before "9"; the status text takes the first and last as the
    // lowest and highest zoom.
    std::sort(zooms_.begin(), zooms_.end());
}

std::optional<int> MapTiles::zoom_for(double px_per_km, double lat_deg) const {
    if (zooms_.empty() || !(px_per_km > 0.0)) return std::nullopt;
    // A tile of zoom z spans EQUATOR_KM cos(lat) / 2^z kilometres.
    const double km_per_tile_z0 =
        EQUATOR_KM * std::cos(radians(std::clamp(lat_deg, -MAX_LAT_DEG, MAX_LAT_DEG)));
    // At the equator and 20 px/km this is log2(40075 * 20 / 256), about 11.6: zoom 12 is chosen
    // over 11.
    const double wanted = std::log2(km_per_tile_z0 * px_per_km / TILE_PX);
    // Ties go to the finer zoom, whose tiles are sharper.
    return *std::min_element(zooms_.begin(), zooms_.end(), [wanted](int a, int b) {
        const double da = std::abs(a - wanted), db = std::abs(b - wanted);
        return da < db || (da == db && a > b);
    });
}

std::vector<PlacedTile> MapTiles::place(const QRectF& view, double px_per_km,
                                        const LocalProjection& projection,
                                        const std::function<MapKm(const QPointF&)>& to_km,
                                        const std::function<QPointF(const MapKm&)>& to_screen) {
    std::vector<PlacedTile> placed;
    const dsp::Position middle = projection.to_position(to_km(view.center()));
    const std::optional<int> z = zoom_for(px_per_km, middle.lat);
    if (!z) return placed;
    // The tile range spanned by the view's corners and the middles of its sides.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    // Parallels curve in the local projection, so the northernmost or southernmost row may be
    // reached at the middle of a side rather than at a corner.
    for (const double fx : {0.0, 0.5, 1.0})
        for (const double fy : {0.0, 0.5, 1.0}) {
            const QPointF at(view.left() + fx * view.width(), view.top() + fy * view.height());
            const TileXY t = tile_of(projection.to_position(to_km(at)), *z);
            if (!std::isfinite(t.x) || !std::isfinite(t.y)) return placed;
            x0 = std::min(x0, t.x);
            x1 = std::max(x1, t.x);
            y0 = std::min(y0, t.y);
            y1 = std::max(y1, t.y);
        }
    // Indices end at 2^z - 1. A point on the southern limit has y = 2^z, one past the last row,
    // and is pulled back.
    const double last = std::ldexp(1.0, *z) - 1.0;
    const int first_x = static_cast<int>(std::clamp(std::floor(x0), 0.0, last));
    const int last_x = static_cast<int>(std::clamp(std::floor(x1), 0.0, last));
    const int first_y = static_cast<int>(std::clamp(std::floor(y0), 0.0, last));
    const int last_y = static_cast<int>(std::clamp(std::floor(y1), 0.0, last));
    // Checked before any image is read: 16 by 10 tiles are still placed, 17 by 10 give no
    // background.
    if ((last_x - first_x + 1) * (last_y - first_y + 1) > MAX_TILES_PLACED) return placed;

    // Neighbouring tiles compute a shared corner from the same grid numbers, so their edges meet
    // on the screen.
    const auto screen = [&](double x, double y) { return to_screen(projection.to_km(tile_place(*z, x, y))); };
    for (int x = first_x; x <= last_x; ++x)
        for (int y = first_y; y <= last_y; ++y) {
            QImage image = tile(*z, x, y);
            if (image.isNull()) continue;
            const QRectF pixels(0, 0, image.width(), image.height());
            // Both polygons list their corners in the same order, from north-west by way of
            // north-east; a different order would turn or mirror the image. The image's own size
            // is used, so 256 and 512 pixel tiles cover the same ground.
            const QPolygonF from(
                {pixels.topLeft(), pixels.topRight(), pixels.bottomRight(), pixels.bottomLeft()});
            const QPolygonF onto({screen(x, y), screen(x + 1, y), screen(x + 1, y + 1), screen(x, y + 1)});
            QTransform to;
            // Four corners on a line (a tile seen edge-on) have no mapping: it is not drawn.
            if (QTransform::quadToQuad(from, onto, to)) placed.push_back({std::move(image), to});
        }
    return placed;
}

// Uses the same folder scan as the map but opens no tile. Gaps are not shown: zooms 5 and 9 alone
// read "5 to 9".
QString tiles_folder_status(const QString& folder) {
    if (folder.isEmpty()) return "None: the map is drawn without a background";
    if (!QFileInfo(folder).isDir()) return "No such folder: the map is drawn without a background";
    MapTiles tiles;
    tiles.set_folder(folder);
    const std::vector<int>& z = tiles.zooms();
    if (z.empty()) return "No zoom folders (z/x/y layout): the map is drawn without a background";
    if (z.front() == z.back()) return QString("Tiles of zoom %1").arg(z.front());
    return QString("Tiles of zoom %1 to %2").arg(z.front()).arg(z.back());
}

QImage MapTiles::tile(int z, int x, int y) {
    const QString key = QString("%1/%2/%3").arg(z).arg(x).arg(y);
    // A cached null image is still a hit, so a known miss returns here without touching the disk.
    if (const QImage* cached = cache_.object(key)) return *cached;
    QImage image;
    for (const char* suffix : SUFFIXES) {
        QImageReader reader(QDir(folder_).filePath(key + suffix));
        if (!reader.canRead()) continue;
        // The size is asked for before decoding, so an oversized image is never decoded; one whose
        // size is not reported counts as no tile.
        const QSize size = reader.size();
        if (size.isValid() && size.width() <= MAX_TILE_PX && size.height() <= MAX_TILE_PX)
            image = reader.read();
        // The first readable suffix settles it: if the .png is oversized or fails to decode, a
        // .jpg beside it is not tried.
        break;
    }
    // A miss is cached too, so that a missing or broken tile is not looked for at every pan.
    cache_.insert(key, new QImage(image));
    // The cache owns its copy and may drop it at a later insert, so the caller gets an image of
    // its own.
    return image;
}

}  // namespace ombrix::ui
