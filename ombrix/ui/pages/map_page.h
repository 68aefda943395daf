// The Map page: the transmitters of the list and those detected now with their timing error, the
// receiver's position and heading, and the route of the last hour (or of the running
// measurement) coloured by a chosen reading against its limit. Drawn on a local projection, with
// no network and no map data.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/map_projection.h"
#include "ombrix/ui/pages/map_tiles.h"
#include "ombrix/ui/pages/page_host.h"

class QComboBox;
class QPushButton;

class QPainter;

namespace ombrix::ui {

// What the view draws, in kilometres of the projection; prepared by the page.
struct MapScene {
    struct RoutePoint {
        MapKm at;
        int margin;   // report::Margin of the chosen reading
        bool joined;  // a line from the point before: no gap in time between them
    };
    struct Transmitter {
        MapKm at;
        QString label;  // "Name (12/3)", with the timing error of a detected one below
        bool detected;
    };
    std::vector<RoutePoint> route;
    std::vector<Transmitter> transmitters;
    std::optional<MapKm> receiver;
    std::optional<double> heading_deg;
    // The legend: a line per colour of the route.
    std::array<QString, 4> legend;
    QString reading;
    QString message;                            // what the map needs to show something
    std::optional<LocalProjection> projection;  // none until a place is known
    QString tiles_folder;                       // the background's tiles, "" for none
};

class MapView : public QWidget {
    Q_OBJECT
public:
    explicit MapView(QWidget* parent = nullptr);
    void set_scene(MapScene scene);
    // Shows everything drawn: the route, the transmitters and the receiver.
    void fit();
    double px_per_km() const { return px_per_km_; }
    MapKm view_centre() const { return centre_; }
    // Screen point of a projected position, and back.
    QPointF to_screen(const MapKm& km) const;
    MapKm to_km(const QPointF& screen) const;
    // The length of the scale bar in km, and its width on screen.
    std::pair<double, double> scale_bar() const;
    // Where the legend is drawn, wide enough for its title and lines.
    QRect legend_rect() const;
    // The background tiles placed for the view as it is now.
    const std::vector<PlacedTile>& placed_tiles() const { return placed_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    // The parts of a paint, bottom up.
    void paint_tiles(QPainter& p) const;
    void paint_route(QPainter& p) const;
    void paint_transmitters(QPainter& p) const;
    void paint_receiver(QPainter& p) const;
    void paint_guides(QPainter& p) const;
    void zoom(double factor, const QPointF& about);
    // The view moved or the scene changed: the tiles are placed anew before it is drawn.
    void changed();
    MapScene scene_;
    MapTiles tiles_;
    std::vector<PlacedTile> placed_;
    MapKm centre_;
    double px_per_km_ = 20.0;
    bool fitted_ = false;  // the first positions are fitted once
    std::optional<QPointF> drag_from_;
};

class MapPage : public QWidget {
    Q_OBJECT
public:
    // The route keeps four hours of seconds, so a long measurement shows from its start.
    static constexpr std::size_t MAX_POINTS = 4 * 3600;
    static constexpr double LAST_HOUR_S = 3600.0;
    // Seconds between two route points beyond which they are not joined.
    static constexpr double GAP_S = 2.5;

    explicit MapPage(PageHost& host, std::function<double()> wall_clock = {}, QWidget* parent = nullptr);

    // A second of the route (one snapshot a second).
    void add(const dsp::Snapshot& s);
    // The receiver, its heading and the transmitters detected now.
    void show_snapshot(const dsp::Snapshot& s);
    // While a measurement runs the route shows it from its start.
    void measurement_started();
    void measurement_ended();

    QComboBox* reading_box() const { return reading_; }
    QPushButton* fit_button() const { return fit_; }
    MapView* view() const { return view_; }
    const MapScene& scene() const { return scene_; }

private:
    struct Sample {
        double t;  // wall clock
        dsp::Position at;
        std::array<std::optional<double>, 5> readings;  // in the order of the reading box
    };
    void rebuild();

    PageHost& host_;
    std::function<double()> wall_clock_;
    QComboBox* reading_;
    QPushButton* fit_;
    MapView* view_;
    std::deque<Sample> samples_;
    std::optional<double> run_from_;
    std::optional<LocalProjection> projection_;
    MapScene scene_;
    std::optional<dsp::Snapshot> last_;
};

}  // namespace ombrix::ui
