/*
 * Draws a map of the receiver's route, coloured by one chosen reading against its limit, with the
 * transmitters and the receiver's own place. The page gathers GPS samples in add() and, in
 * rebuild(), turns them with the last snapshot, the settings and the transmitter list into a scene
 * measured in kilometres. The view takes that scene through set_scene() and keeps the centre and
 * the scale itself, so new scenes arrive under an unchanged pan and zoom. Whatever alters the
 * scene, size, centre or scale must end in changed(), which places the tiles that painting then
 * draws.
 */
#include "ombrix/ui/pages/map_page.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "hxcommon/numfmt.h"
#include "hxcommon/palette.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/report/evaluate.h"
#include "ombrix/report/kml.h"

namespace ombrix::ui {

namespace {

namespace palette = hx::palette;
using report::Margin;

// The readings the route can be coloured by, in the order of the box.
enum Reading { MER, LEVEL, CNR, SNR, FIC, READINGS };
// How a reading is named in the box and the legend, and the key under which rebuild() looks up its
// limit in the settings.
struct ReadingInfo {
    const char* name;
    const char* limit_key;
    const char* unit;
};
// The rows must stand in the order of Reading: the box is filled from them, and its index is cast
// back to a Reading. A row left out would still compile and leave null texts.
constexpr ReadingInfo READING_INFO[READINGS] = {
    {"MER", "mer_min", "dB"}, {"RF level", "level_min_dbm", "dBm"}, {"CNR", "cnr_min", "dB"},
    {"SNR", "snr_min", "dB"}, {"FIC errors", "fic_err_max", "%"},
};

// Indexed by report::Margin.
const std::array<QColor, 4> MARGIN_COLOURS = {QColor(palette::OK), QColor(palette::WARN),
                                              QColor(palette::BAD), QColor(palette::MUTED)};

// The FIC error rate has an upper limit: none is good, up to the limit is within it.
Margin fic_margin(std::optional<double> pct, double limit) {
    // With a limit of 5: 0 passes, 3 and 5 are marginal, 5.1 fails, and an unset rate is none.
    if (!pct) return Margin::none;
    if (*pct > limit) return Margin::fail;
    return *pct > 0.0 ? Margin::marginal : Margin::pass;
}

QString number(double v) { return QString::fromStdString(hx::fixed(v, 1)); }

// The legend's four lines for a reading against its limit.
std::array<QString, 4> legend_of(Reading r, double limit) {
    // The lines follow the order of MARGIN_COLOURS, because paint_guides() pairs line i with
    // colour i.
    const QString unit = READING_INFO[r].unit;
    if (r == FIC)
        return {"0 %", "up to " + number(limit) + " %", "over " + number(limit) + " %", "not measured"};
    // These readings have a lower limit, so good values lie above it, and the marginal band
    // reaches from the limit up to MARGIN_DB over it.
    return {number(limit + report::MARGIN_DB) + " " + unit + " or more",
            number(limit) + " to " + number(limit + report::MARGIN_DB) + " " + unit,
            "below " + number(limit) + " " + unit, "not measured"};
}

// A round length for the scale bar: 1, 2 or 5 times a power of ten km, about `wanted_km` or less.
double round_km(double wanted_km) {
    // For 37 km the decade is 10: 50 is too long, so the result is 20. For 0.24 km the decade is
    // 0.1 and the result 0.2. The wanted length must be above zero for the logarithm.
    const double decade = std::pow(10.0, std::floor(std::log10(wanted_km)));
    for (const double step : {5.0, 2.0, 1.0})
        if (step * decade <= wanted_km) return step * decade;
    // Reached when rounding in the logarithm or the power leaves the decade a hair above the
    // wanted length.
    return decade;
}

// One key press or wheel notch; three of them in a row nearly double the scale (1.25 cubed is
// about 1.95).
constexpr double ZOOM_STEP = 1.25;
constexpr double MIN_PX_PER_KM = 0.02;    // a continent
constexpr double MAX_PX_PER_KM = 5000.0;  // a street
constexpr int SCALE_BAR_PX = 120;         // the longest the bar grows
constexpr double TILE_OPACITY = 0.55;

}  // namespace

MapView::MapView(QWidget* parent) : QWidget(parent) {
    // The view fills its whole rect first (paintEvent): nothing of its parents shows through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Focus by Tab as well as by click, so that the keys of keyPressEvent() work without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 240);
    setAccessibleName("Map");
}

void MapView::set_scene(MapScene scene) {
    scene_ = std::move(scene);
    // Set before the tiles are placed below, so that they come from the new scene's folder.
    tiles_.set_folder(scene_.tiles_folder);
    // The first scene with something to show is fitted, and later ones are not: otherwise each
    // rebuild would undo the user's pan and zoom.
    if (!fitted_ && (scene_.receiver || !scene_.route.empty() || !scene_.transmitters.empty())) {
        fitted_ = true;
        fit();
    }
    changed();
}

// Places the tiles anew for the present rect, centre and scale, then asks for a repaint. Done here
// rather than in paintEvent(), so that a plain repaint reuses the placed tiles.
void MapView::changed() {
    placed_.clear();
    // Without a projection the kilometres have no place on the globe, and the view stays without
    // tiles.
    if (scene_.projection)
        placed_ = tiles_.place(
            rect(), px_per_km_, *scene_.projection, [this](const QPointF& at) { return to_km(at); },
            [this](const MapKm& km) { return to_screen(km); });
    update();
}

void MapView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    changed();
}

// Centres the box around the route, the transmitters and the receiver and picks the scale that
// shows all of it. With no place at all the view stays as it was.
void MapView::fit() {
    std::vector<MapKm> all;
    for (const auto& p : scene_.route) all.push_back(p.at);
    for (const auto& t : scene_.transmitters) all.push_back(t.at);
    if (scene_.receiver) all.push_back(*scene_.receiver);
    if (all.empty()) return;
    double e0 = all[0].east, e1 = e0, n0 = all[0].north, n1 = n0;
    for (const MapKm& k : all) {
        e0 = std::min(e0, k.east);
        e1 = std::max(e1, k.east);
        n0 = std::min(n0, k.north);
        n1 = std::max(n1, k.north);
    }
    centre_ = {(e0 + e1) / 2.0, (n0 + n1) / 2.0};
    // A margin for the labels; a single place is shown some kilometres around.
    const double span_e = std::max(e1 - e0, 2.0) * 1.2;
    const double span_n = std::max(n1 - n0, 2.0) * 1.2;
    // The tighter direction decides. A box of 10 by 4 km on 600 by 400 pixels gives spans of 12
    // and 4.8 km, thus 50 and 83.3 pixels per km, and 50 is taken.
    px_per_km_ = std::clamp(std::min(width() / span_e, height() / span_n), MIN_PX_PER_KM, MAX_PX_PER_KM);
    changed();
}

// North grows upwards and screen y downwards, hence the minus. In a view of 800 by 600 at 10
// pixels per km, a point 5 km east and 3 km north of the centre lands at (450, 270).
QPointF MapView::to_screen(const MapKm& km) const {
    return {width() / 2.0 + (km.east - centre_.east) * px_per_km_,
            height() / 2.0 - (km.north - centre_.north) * px_per_km_};
}

// The exact inverse of to_screen(): the two must change together, or zooming would drift and the
// tiles would slip against the route.
MapKm MapView::to_km(const QPointF& screen) const {
    return {centre_.east + (screen.x() - width() / 2.0) / px_per_km_,
            centre_.north - (screen.y() - height() / 2.0) / px_per_km_};
}

// The bar's length in km and in pixels. At 50 pixels per km, 120 pixels are 2.4 km, which rounds
// down to 2 km and a bar of 100 pixels.
std::pair<double, double> MapView::scale_bar() const {
    const double km = round_km(SCALE_BAR_PX / px_per_km_);
    return {km, km * px_per_km_};
}

QRect MapView::legend_rect() const {
    const QFontMetrics fm(font());
    // As wide as its longest line: the title with its padding, a colour line after its dot.
    int wide = fm.horizontalAdvance(scene_.reading) + 16;
    // paint_guides() starts a colour line's text 26 pixels in and gives it the width less 30, so
    // 34 leaves the text 4 pixels to spare.
    for (const QString& line : scene_.legend) wide = std::max(wide, fm.horizontalAdvance(line) + 34);
    // Five lines, the title and four colours, at the line height that paint_guides() uses too,
    // with 4 pixels above and below.
    return {8, 8, wide, (fm.height() + 2) * 5 + 8};
}

void MapView::zoom(double factor, const QPointF& about) {
    // Taken before the scale changes: it is the place that must stay under the cursor.
    const MapKm fixed_point = to_km(about);
    px_per_km_ = std::clamp(px_per_km_ * factor, MIN_PX_PER_KM, MAX_PX_PER_KM);
    // The point under the cursor stays where it is.
    const MapKm moved = to_km(about);
    // Example: 100 pixels right of the centre at 10 pixels per km is 10 km; at 12.5 it is 8 km, so
    // the centre moves 2 km east. When the clamp holds the scale, both points agree and the centre
    // stays.
    centre_.east += fixed_point.east - moved.east;
    centre_.north += fixed_point.north - moved.north;
    changed();
}

void MapView::keyPressEvent(QKeyEvent* e) {
    // An eighth of the shorter side, converted to km, so that a key press moves the picture by the
    // same number of pixels at any zoom.
    const double step_km = std::min(width(), height()) / 8.0 / px_per_km_;
    const QPointF middle(width() / 2.0, height() / 2.0);
    switch (e->key()) {
        case Qt::Key_Left:
            centre_.east -= step_km;
            break;
        case Qt::Key_Right:
            centre_.east += step_km;
            break;
        case Qt::Key_Up:
            centre_.north += step_km;
            break;
        case Qt::Key_Down:
            centre_.north -= step_km;
            break;
        case Qt::Key_Plus:
        // On many keyboards plus shares its key with the equals sign, so this zooms in without
        // Shift.
        case Qt::Key_Equal:
            zoom(ZOOM_STEP, middle);
            // zoom() has already called changed(), so the call after the switch is skipped.
            return;
        case Qt::Key_Minus:
            zoom(1.0 / ZOOM_STEP, middle);
            return;
        default:
            // The base class ignores keys it does not use, which passes them on to the parent
            // widgets.
            QWidget::keyPressEvent(e);
            return;
    }
    changed();
}

void MapView::wheelEvent(QWheelEvent* e) {
    // Qt reports 120 units for a usual wheel notch. Finer devices send parts of it: 30 units are a
    // quarter notch, a factor of about 1.06.
    const double notches = e->angleDelta().y() / 120.0;
    if (notches != 0.0) zoom(std::pow(ZOOM_STEP, notches), e->position());
    e->accept();
}

void MapView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton) drag_from_ = e->position();
}

void MapView::mouseMoveEvent(QMouseEvent* e) {
    // The held button is tested as well, since a stored starting point alone does not show that a
    // drag is under way.
    if (!drag_from_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPointF d = e->position() - *drag_from_;
    // The map follows the cursor: a drag to the right moves the centre west, a drag downwards
    // moves it north.
    centre_.east -= d.x() / px_per_km_;
    centre_.north += d.y() / px_per_km_;
    // The start moves along, so that the next event adds just the distance since this one.
    drag_from_ = e->position();
    changed();
}

void MapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(palette::FIELD));
    // What is painted later lies on top: the guides cover the map's contents, and the message
    // covers the guides.
    paint_tiles(p);
    paint_route(p);
    paint_transmitters(p);
    paint_receiver(p);
    paint_guides(p);
    if (!scene_.message.isEmpty()) {
        // At the foot, on a panel of its own: the receiver's mark is in the middle of a view that
        // has only its position to fit.
        const QRect room = rect().adjusted(160, 0, -160, -12);
        const int flags = Qt::AlignBottom | Qt::AlignHCenter | Qt::TextWordWrap;
        // Measured with the same room and flags as the drawing below, so that the panel fits the
        // wrapped text.
        const QRect text = p.fontMetrics().boundingRect(room, flags, scene_.message);
        p.setPen(QColor(palette::GUIDE));
        p.setBrush(QColor(palette::PANEL));
        p.drawRect(text.adjusted(-8, -4, 8, 4));
        p.setPen(QColor(palette::SUBTEXT));
        p.drawText(room, flags, scene_.message);
    }
}

// The tiles dimmed into the field, so that the route and the labels stand out on them.
void MapView::paint_tiles(QPainter& p) const {
    if (!placed_.empty()) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(TILE_OPACITY);
        for (const PlacedTile& tile : placed_) {
            // This replaces the previous tile's transform instead of adding to it.
            p.setTransform(tile.to_screen);
            p.drawImage(QPointF(0, 0), tile.image);
        }
        p.restore();
    }
}

// The route: a line between points a second apart, coloured as the later one, and a dot each.
void MapView::paint_route(QPainter& p) const {
    for (std::size_t i = 0; i < scene_.route.size(); ++i) {
        const MapScene::RoutePoint& pt = scene_.route[i];
        const QColor colour = MARGIN_COLOURS[static_cast<std::size_t>(pt.margin)];
        const QPointF at = to_screen(pt.at);
        // A point that is not joined starts a new stretch, leaving a gap in the line where samples
        // were missing.
        if (i > 0 && pt.joined) {
            p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(to_screen(scene_.route[i - 1].at), at);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(at, 2.5, 2.5);
    }
}

void MapView::paint_transmitters(QPainter& p) const {
    const QFontMetrics fm(font());
    for (const MapScene::Transmitter& t : scene_.transmitters) {
        const QPointF at = to_screen(t.at);
        // A triangle around the transmitter's place, filled when it was detected and hollow when
        // not.
        QPainterPath mast;
        mast.moveTo(at + QPointF(0, -9));
        mast.lineTo(at + QPointF(7, 5));
        mast.lineTo(at + QPointF(-7, 5));
        mast.closeSubpath();
        const QColor colour(t.detected ? palette::INFO : palette::MUTED);
        p.setPen(QPen(colour, 1.5));
        p.setBrush(t.detected ? colour : Qt::NoBrush);
        p.drawPath(mast);
        p.setPen(QColor(t.detected ? palette::TEXT : palette::SUBTEXT));
        p.drawText(QRectF(at + QPointF(10, -10), QSizeF(400, 3 * fm.height())), Qt::AlignLeft | Qt::AlignTop,
                   t.label);
    }
}

void MapView::paint_receiver(QPainter& p) const {
    if (scene_.receiver) {
        const QPointF at = to_screen(*scene_.receiver);
        p.setPen(QPen(QColor(palette::TEXT), 2));
        p.setBrush(QColor(palette::ACCENT));
        p.drawEllipse(at, 6, 6);
        if (scene_.heading_deg) {
            // North up: a bearing turns clockwise from the top.
            const double rad = *scene_.heading_deg * std::numbers::pi / 180.0;
            const QPointF tip = at + QPointF(std::sin(rad), -std::cos(rad)) * 20.0;
            p.drawLine(at, tip);
            // 2.6 radians are about 149 degrees, so both strokes run back from the tip, some 31
            // degrees either side of the shaft.
            p.drawLine(tip, tip + QPointF(std::sin(rad + 2.6), -std::cos(rad + 2.6)) * 7.0);
            p.drawLine(tip, tip + QPointF(std::sin(rad - 2.6), -std::cos(rad - 2.6)) * 7.0);
        }
    }
}

// The legend top left, north up top right, the scale bar bottom left.
void MapView::paint_guides(QPainter& p) const {
    const QFontMetrics fm(font());
    const int line_h = fm.height() + 2;
    const QRect legend = legend_rect();
    p.setPen(QColor(palette::GUIDE));
    p.setBrush(QColor(palette::PANEL));
    p.drawRect(legend);
    p.setPen(QColor(palette::TEXT));
    p.drawText(legend.adjusted(8, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, scene_.reading);
    for (std::size_t i = 0; i < scene_.legend.size(); ++i) {
        const int y = legend.top() + 4 + line_h * static_cast<int>(i + 1);
        p.setPen(Qt::NoPen);
        p.setBrush(MARGIN_COLOURS[i]);
        p.drawEllipse(QPointF(legend.left() + 14, y + line_h / 2.0), 5, 5);
        p.setPen(QColor(palette::TEXT));
        p.drawText(QRect(legend.left() + 26, y, legend.width() - 30, line_h), Qt::AlignVCenter,
                   scene_.legend[i]);
    }

    const QPointF north(width() - 24, 40);
    p.setPen(QPen(QColor(palette::TEXT), 2));
    p.drawLine(north, north + QPointF(0, -22));
    p.drawLine(north + QPointF(0, -22), north + QPointF(-5, -14));
    p.drawLine(north + QPointF(0, -22), north + QPointF(5, -14));
    p.drawText(QRectF(north.x() - 10, north.y() + 2, 20, line_h), Qt::AlignCenter, "N");

    const auto [km, px] = scale_bar();
    const QPointF bar(12, height() - 14);
    p.drawLine(bar, bar + QPointF(px, 0));
    p.drawLine(bar, bar + QPointF(0, -6));
    p.drawLine(bar + QPointF(px, 0), bar + QPointF(px, -6));
    // Lengths from round_km() are whole from 1 km up; below that they are shown in metres, 0.5 as
    // "500 m".
    p.drawText(
        QRectF(bar.x(), bar.y() - 6 - line_h, px + 60, line_h), Qt::AlignLeft | Qt::AlignBottom,
        QString::fromStdString(km < 1.0 ? hx::fixed(km * 1000.0, 0) + " m" : hx::fixed(km, 0) + " km"));
}

MapPage::MapPage(PageHost& host, std::function<double()> wall_clock, QWidget* parent)
    : QWidget(parent), host_(host), wall_clock_(std::move(wall_clock)) {
    // An empty function selects the system clock, in POSIX seconds.
    if (!wall_clock_)
        wall_clock_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Route coloured by"));
    reading_ = new QComboBox;
    for (const ReadingInfo& r : READING_INFO) reading_->addItem(r.name);
    controls->addWidget(reading_);
    controls->addStretch(1);
    auto* keys = new QLabel("Drag or arrow keys: pan \u00b7 wheel or +/\u2212: zoom");
    keys->setObjectName("key");
    controls->addWidget(keys);
    fit_ = new QPushButton("Fit");
    fit_->setToolTip("Show the route and the transmitters");
    controls->addWidget(fit_);
    layout->addLayout(controls);
    view_ = new MapView;
    layout->addWidget(view_, 1);
    // Connected after the box is filled and the view exists: adding the first item changes the
    // current index and would otherwise call rebuild() too early.
    connect(reading_, &QComboBox::currentIndexChanged, this, [this] { rebuild(); });
    connect(fit_, &QPushButton::clicked, this, [this] { view_->fit(); });
    rebuild();
}

void MapPage::add(const dsp::Snapshot& s) {
    // A position from another source, such as a typed-in one, adds no point to the route.
    if (!s.gps || s.pos_src != "GPS") return;
    Sample sample{wall_clock_(), *s.gps, {}};
    // Readings that are not filled in stay unset, and the point still marks where the receiver
    // was.
    if (s.locked() && !s.no_samples_s) {
        const dsp::GatedRf rf = s.measured_rf();
        sample.readings[MER] = rf.mer;
        sample.readings[CNR] = rf.cnr;
        sample.readings[SNR] = rf.snr;
        sample.readings[FIC] = s.rf.fic_err;
    }
    // The level needs samples but no lock, so the route can show it where nothing was decoded.
    if (!s.no_samples_s) sample.readings[LEVEL] = s.level_dbm;
    samples_.push_back(sample);
    if (samples_.size() > MAX_POINTS) samples_.pop_front();
}

void MapPage::show_snapshot(const dsp::Snapshot& s) {
    // Kept so that choosing another reading can rebuild the scene without waiting for a snapshot.
    last_ = s;
    rebuild();
}

// Narrows the route to samples from now on, from the next rebuild. Older ones stay stored and show
// again once the measurement ends, as far as they are within the last hour.
void MapPage::measurement_started() { run_from_ = wall_clock_(); }

void MapPage::measurement_ended() { run_from_.reset(); }

void MapPage::rebuild() {
    MapScene scene;
    // The index is -1 when the box has no selection; the clamp keeps the table lookup in range.
    const auto reading = static_cast<Reading>(std::clamp(reading_->currentIndex(), 0, READINGS - 1));
    const double limit = config::limits(host_.settings()).value(READING_INFO[reading].limit_key, 0.0);
    scene.reading =
        QString(READING_INFO[reading].name) + (run_from_ ? " (this measurement)" : " (last hour)");
    scene.legend = legend_of(reading, limit);

    const dsp::Snapshot* s = last_ ? &*last_ : nullptr;
    const dsp::TxListPtr list = host_.txdb();
    const std::optional<std::string_view> channel = s ? dsp::channel_of(s->freq) : std::nullopt;
    // The projection is centred once, on the first place known: the receiver, else a transmitter.
    if (!projection_ && s && s->gps) projection_.emplace(*s->gps);
    // Once set, the projection is kept: the view's centre is in its kilometres, and another origin
    // would shift the map under the user.
    if (!projection_ && !samples_.empty()) projection_.emplace(samples_.back().at);
    if (!projection_ && list)
        for (const auto& [code, transmitters] : *list)
            for (const dsp::Transmitter& t : transmitters)
                if (!projection_ && t.lat && t.lon) projection_.emplace(dsp::Position{*t.lat, *t.lon});

    QStringList needs;
    if (!s || !s->gps)
        needs << "No position: connect a GPS in the settings, or enter the receiver's position there.";
    if (!list || list->empty())
        needs << "No transmitter list: load one on the Channel / SFN / TII page to see the transmitters.";
    scene.message = needs.join("\n");

    if (projection_) {
        const double from = run_from_ ? *run_from_ : wall_clock_() - LAST_HOUR_S;
        std::optional<double> before;
        for (const Sample& x : samples_) {
            if (x.t < from) continue;
            const Margin m = reading == FIC ? fic_margin(x.readings[FIC], limit)
                                            : report::margin_class(x.readings[reading], limit);
            // Joined when the previous sample shown is at most GAP_S older; the first one shown
            // has none before it.
            scene.route.push_back(
                {projection_->to_km(x.at), static_cast<int>(m), before && x.t - *before <= GAP_S});
            before = x.t;
        }
        if (s && s->gps) {
            scene.receiver = projection_->to_km(*s->gps);
            // The heading is that of the last stretch the GPS moved over; a typed-in place has none.
            for (auto it = samples_.rbegin(); s->pos_src == "GPS" && it != samples_.rend(); ++it)
                if (dsp::distance_km(it->at.lat, it->at.lon, s->gps->lat, s->gps->lon) > 0.005) {
                    // Taken from the newest sample more than 5 m away (0.005 km), so that the
                    // jitter of a standing receiver does not swing the arrow. Without such a
                    // sample there is no heading.
                    scene.heading_deg = bearing_deg(it->at, *s->gps);
                    break;
                }
        }
        if (list)
            for (const auto& [code, transmitters] : *list)
                for (const dsp::Transmitter& t : transmitters) {
                    // Left out are those without coordinates and those listed for another channel.
                    // One with no channel given is shown, and all channels are when the tuned
                    // frequency belongs to none.
                    if (!t.lat || !t.lon || (!t.channel.empty() && channel && t.channel != *channel))
                        continue;
                    QString label = QString("%1 (%2/%3)")
                                        .arg(QString::fromStdString(t.name))
                                        .arg(code.first)
                                        .arg(code.second);
                    bool detected = false;
                    if (s)
                        for (const dsp::TiiEntry& e : s->tii)
                            if (e.main == code.first && e.sub == code.second) {
                                detected = true;
                                // The entry numbered 1 with a known distance is named as the
                                // reference, in place of a timing error.
                                if (e.no == 1 && e.dist_km)
                                    label += "\ntiming reference";
                                else if (e.timing_err_us)
                                    label +=
                                        "\ntiming error " +
                                        QString::fromStdString(report::signed_fixed(*e.timing_err_us, 2)) +
                                        " \u00b5s";
                            }
                    scene.transmitters.push_back({projection_->to_km({*t.lat, *t.lon}), label, detected});
                }
    }
    scene.projection = projection_;
    scene.tiles_folder = QString::fromStdString(config::map_tiles_dir(host_.settings()));
    // Copied before the scene is moved into the view on the next line.
    scene_ = scene;
    view_->set_scene(std::move(scene));
}

}  // namespace ombrix::ui
