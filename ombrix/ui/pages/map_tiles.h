// The map's optional background: tile images in the common z/x/y layout (web Mercator, PNG or
// JPEG, `folder/z/x/y.png`) from a folder the user names. Nothing is fetched and none is shipped;
// a tile that is missing, does not decode or is oversized is not drawn.
#pragma once

#include <QCache>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <functional>
#include <optional>
#include <vector>

#include "ombrix/ui/pages/map_projection.h"

namespace ombrix::ui {

// Where a place lies in the tile grid of zoom `z`: tile column and row, with the fraction within.
struct TileXY {
    double x = 0.0;
    double y = 0.0;
};
TileXY tile_of(const dsp::Position& p, int z);
// The place at grid point (x, y) of zoom `z`: the north-west corner of tile (x, y) for whole x, y.
dsp::Position tile_place(int z, double x, double y);

// A tile ready to draw: its image and the mapping of the image's pixels onto the screen.
struct PlacedTile {
    QImage image;
    QTransform to_screen;
};

class MapTiles {
public:
    static constexpr int MAX_ZOOM = 22;
    // A view needing more tiles than these has no zoom in the folder that suits it (a full-screen
    // map at half the tiles' own size needs some 150).
    static constexpr int MAX_TILES_PLACED = 160;
    // A tile is 256 or 512 pixels square; a larger image is no tile and is not decoded.
    static constexpr int MAX_TILE_PX = 1024;
    static constexpr int CACHED_TILES = 2 * MAX_TILES_PLACED;

    // Takes the zoom levels the folder holds; an empty or missing folder holds none. The same
    // folder again keeps what is cached.
    void set_folder(const QString& folder);
    const QString& folder() const { return folder_; }
    const std::vector<int>& zooms() const { return zooms_; }

    // The folder's zoom whose tiles come nearest to their own size on the screen at
    // `px_per_km` around latitude `lat_deg`; none when the folder holds no zoom.
    std::optional<int> zoom_for(double px_per_km, double lat_deg) const;

    // The tiles covering the screen rectangle `view`, with `to_km` and `to_screen` the view's
    // mapping between screen and projection. None when the folder has no tiles for the view.
    std::vector<PlacedTile> place(const QRectF& view, double px_per_km, const LocalProjection& projection,
                                  const std::function<MapKm(const QPointF&)>& to_km,
                                  const std::function<QPointF(const MapKm&)>& to_screen);

private:
    // The tile's image, null when there is none to draw; each is read once.
    QImage tile(int z, int x, int y);

    QString folder_;
    std::vector<int> zooms_;
    QCache<QString, QImage> cache_{CACHED_TILES};
};

// What a tiles folder gives the map, as the settings show it beside the folder.
QString tiles_folder_status(const QString& folder);

}  // namespace ombrix::ui
