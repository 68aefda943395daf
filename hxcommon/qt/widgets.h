// General-purpose widgets: the painted bar meter with its display styles and peak hold, the grid
// that arranges meters by the meters' orientation, the frequency entry field with its automatic
// decimal point, and the status lamp. Everything here lives on the GUI thread; nothing is locked.
#pragma once

#include <QColor>
#include <QGridLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hxcommon/numfmt.h"
#include "hxcommon/qt/theme.h"

class QPainter;

namespace hx::widgets {

// The widgets' palette.
inline constexpr QColor BG = theme::rgb(palette::PANEL);         // meter background
inline constexpr QColor TRACK = theme::rgb(palette::TRACK);      // empty bar track
inline constexpr QColor GREEN = theme::rgb(palette::OK);         // a value in no zone; never a limit colour
inline constexpr QColor RED = theme::rgb(palette::BAD);          // dashed limit marker
inline constexpr QColor TEXT = theme::rgb(palette::TEXT);        // value text
inline constexpr QColor MUTED = theme::rgb(palette::MUTED);      // title, scale, origin line, unlit lamp text
inline constexpr QColor BC_YELLOW = theme::rgb(palette::TRACE);  // broadcast-style bar
inline constexpr QColor BC_RED = theme::rgb(palette::OVER);  // broadcast bar in a limit zone, needle off-zone
inline constexpr QColor LIMIT_TRACK =
    theme::rgb(palette::LIMIT_ZONE, 170);  // track under limit zones (broadcast)
inline constexpr QColor OK_TRACK =
    theme::rgb(palette::OK_ZONE, 95);                           // track under the OK zones of a needle meter
inline constexpr QColor NEEDLE_OK = theme::rgb(palette::LIVE);  // needle inside an OK zone
inline constexpr QColor FRAME = theme::rgb(palette::BORDER);    // 1 px frame around a track

// ---------------------------------------------------------------------------------------------
// Meter geometry, free of any widget so that it can be checked with plain numbers. Coordinates
// are device-independent pixels with QRectF's conventions; integers are truncated toward zero.

// Size class of a meter: the figures that the geometry and the painting read.
struct MeterDims {
    bool big = false;
    double t_pt = 8.5;     // title font size (pt)
    double v_pt = 11.0;    // value font size (pt)
    int head = 20;         // height of the title-and-value row (horizontal orientation)
    int bar_h = 10;        // bar thickness
    double tick_pt = 7.0;  // scale font size (pt)
    int pad = 6;           // inner margin
    int h_min = 46;        // minimum height in horizontal orientation

    static MeterDims of(bool big);
};

// One LED segment: its rectangle and the value at the centre of the slice of the range it stands for.
struct LedSegment {
    QRectF rect;
    double value;
};

// Title band and value band heights above a vertical bar.
std::pair<int, int> vert_head(bool big);
QRectF bar_rect(const MeterDims& d, double width, double height, bool vertical);
// Coordinate of v along the bar (x horizontal, y vertical with low values at the bottom); v is
// clamped to [vmin, vmax].
double value_pos(double v, double vmin, double vmax, const QRectF& bar, bool vertical);
// The rectangle across the bar between coordinates a and b (either order), reaching `inset` px
// beyond both long edges.
QRectF span_rect(const QRectF& bar, double a, double b, double inset, bool vertical);
// A line across the bar at `pos`, reaching `ext` px beyond both long edges, on whole pixels.
QLine cross_line(double pos, const QRectF& bar, double ext, bool vertical);
// LED segments from the low end to the high end; never fewer than 10.
std::vector<LedSegment> led_segments(const QRectF& bar, bool big, const std::string& seg_size, double vmin,
                                     double vmax, bool vertical);
// Where a scale label lies along the bar, in px.
struct LabelExtent {
    double lo;
    double hi;
};
// The ticks that get a label, as indices into `ticks` in the order they were accepted: the ends of
// the range and the origin first, then the other ticks in order. A label is accepted when its
// extent keeps `gap` px from the extent of every label accepted before, so labels never print on
// top of each other.
std::vector<std::size_t> labelled_ticks(std::span<const double> ticks, std::span<const LabelExtent> extents,
                                        double vmin, double vmax, double origin, double gap);
// Text fitting of the meter: from `start`, lowers the size by `step` while it is above `floor` and
// the text does not fit at that size; the last size tried is the one drawn, fitting or not.
double shrink_to_fit(double start, double step, double floor, const std::function<bool(double)>& fits);
// Where a scale label under a lying bar is drawn: centred under its tick in a 48 px box, but kept
// inside the widget when its text would be cut at either side ("-100" at the left end would
// otherwise read as "100").
std::pair<QRectF, Qt::Alignment> horizontal_label_box(double pos, double top, double label_h, double text_w,
                                                      double widget_w);
// How the value text stands in its box: as `wanted` while it fits, else from the box's left edge,
// so that a cut takes the end of the text and never its sign ("-60.0 dB" must not read "0.0 dB").
Qt::Alignment value_text_alignment(Qt::Alignment wanted, double text_w, double box_w);
// A scale label: the general number format with six significant digits ("%g"), locale-free.
QString scale_label(double v);

// The value templates of a meter: optional text around one replacement field "{:[+][.N]f}".
// `+` always shows the sign; a value that rounds to zero shows none or "+".
class ValueFormat {
public:
    // Throws std::invalid_argument for a template of any other form.
    explicit ValueFormat(const std::string& tmpl);
    QString operator()(double v) const;

private:
    std::string pattern_;
};

// ---------------------------------------------------------------------------------------------

class MeterGrid;

// A colour zone in value units; open ends use huge bounds such as +-1e9.
struct Zone {
    double lo;
    double hi;
    QColor color;
};

struct Range {
    double lo;
    double hi;
};

// What a meter shows besides its title, unit and range.
struct MeterOptions {
    std::string fmt = "{:.1f}";
    std::vector<Zone> zones{};
    std::vector<double> ticks{};
    std::optional<double> marker{};  // dashed limit line
    double hold_s = 2.0;             // own peak-hold time; 0 turns the hold mark off
    bool big = false;
    std::optional<double> origin{};  // where the bar grows from; vmin when absent
    std::vector<Range> ok_zones{};   // a meter with OK zones shows a needle
    // What the measurement resolves: a value at an end or beyond it is only a bound of the
    // quantity and reads "> 60" or "< -60" (hx::bound_text).
    hx::ResolvedRange resolved{};
};

// The display settings that all meters share; an absent field leaves its setting alone.
struct MeterSettings {
    std::optional<std::string> style{};     // "broadcast", "led", "solid", "gradient"
    std::optional<std::string> seg_size{};  // "fine", "normal", "coarse"
    std::optional<bool> peak{};
    std::optional<double> peak_time{};    // seconds; 0 means every meter uses its own hold time
    std::optional<std::string> orient{};  // "vertical" stands the bars up; anything else lays them down
};

// The painted bar meter. Painting is cheap: the static parts are cached in a background pixmap, a
// repaint draws only the live layers over it, and one is requested only when something visible
// (text, bar pixel, hold pixel, colour) changed.
class Meter : public QWidget {
    Q_OBJECT
public:
    // Seconds of a monotonic clock; tests replace it to step the peak hold.
    using Clock = double (*)();

    Meter(const QString& title, const QString& unit, double vmin, double vmax, MeterOptions options = {},
          QWidget* parent = nullptr);
    ~Meter() override;

    static void configure(const MeterSettings& settings = {});
    static bool vertical();
    static const std::string& style() { return STYLE; }
    static const std::string& seg_size() { return SEG_SIZE; }
    static bool peak() { return PEAK; }
    static std::optional<double> peak_time() { return PEAK_TIME; }
    static const std::string& orient() { return ORIENT; }
    static void set_clock(Clock clock);  // nullptr restores the steady clock
    static const std::set<Meter*>& instances() { return instances_; }

    const QString& title() const { return title_; }
    void set_title(const QString& title);
    const QString& unit() const { return unit_; }
    // Another unit and scale, as the constructor takes them; the title and the size class (`big`
    // of `options` is not read) stay. The meter shows no value until the next set_value.
    void set_scale(const QString& unit, double vmin, double vmax, MeterOptions options = {});
    void set_min_height(int h);
    void set_value(std::optional<double> v, const QString& extra = {});

    std::optional<double> value() const { return value_; }
    std::optional<double> hold() const { return hold_; }
    const QString& extra() const { return extra_; }
    // The value text as painted: value, unit and extra text.
    QString text() const;
    bool has_background() const { return !background_.isNull(); }
    // How many repaints set_value and configure have requested.
    int repaint_requests() const { return repaint_requests_; }

    QSize sizeHint() const override;

    const std::vector<LedSegment>& seg_cache() const { return seg_cache_; }

    // Pieces of the painting, reached one by one in tests.
    QColor color_for_test(double v) const { return color_at(v); }
    std::vector<Range> limit_zones_for_test() const { return limit_zones(); }
    void render_background_for_test() { render_background(); }
    // The scale labels as drawn at the present size: text and where it stands.
    std::vector<std::pair<QString, QRectF>> scale_labels_for_test() const;
    // The title as drawn at the present size: the text, its font size and the rectangle it takes.
    struct TitleShown {
        QString text;
        double point_size;
        QRectF rect;
    };
    TitleShown title_for_test() const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Shown {
        QString text;
        std::optional<int> bar_px;
        std::optional<int> hold_px;
        std::optional<QRgb> rgb;
        bool operator==(const Shown&) const = default;
    };

    // The pieces the painting is made of.
    QColor color_at(double v) const;
    std::vector<Range> limit_zones() const;
    std::pair<int, int> head_size() const { return vert_head(dims_.big); }
    QRectF bar_area() const;
    double pos_on(double v, const QRectF& r) const;
    QRectF span_on(const QRectF& r, double a, double b, double inset = 0.0) const;
    void draw_cross_line(QPainter& p, double pos, const QRectF& r, double ext) const;
    std::vector<LedSegment> segments_of(const QRectF& bar) const;
    struct ScaleLabel {
        QString text;
        QRectF box;
        Qt::Alignment align;
        QRectF text_rect;  // where the text stands in the box
    };
    // The labels of the ticks that labelled_ticks() chooses, for the scale font `fm`.
    std::vector<ScaleLabel> scale_labels(const QRectF& bar, const QFontMetricsF& fm) const;
    struct TitleLayout {
        QFont font;
        QRectF box;
        int flags;
        QString text;  // the title, elided only where no size down to the floor holds it
    };
    // Standing, the title wraps over its band and shrinks until it fits; lying, it stays at its size
    // on one line where that fits, else wraps within the left half of the head row and shrinks.
    TitleLayout title_layout() const;
    void render_background();

    void take_scale(const QString& unit, double vmin, double vmax, MeterOptions options);
    void apply_orient();
    void request_repaint();
    double effective_hold_time() const;
    void paint_needle(QPainter& p, const QRectF& bar, double v) const;
    void paint_bar(QPainter& p, const QRectF& bar, double v) const;
    void paint_peak(QPainter& p, const QRectF& bar) const;
    void paint_value_text(QPainter& p) const;

    static inline std::string STYLE = "broadcast";
    static inline std::string SEG_SIZE = "normal";
    static inline bool PEAK = true;
    static inline std::optional<double> PEAK_TIME;
    static inline std::string ORIENT = "horizontal";
    static inline std::set<Meter*> instances_;
    static double steady_seconds();
    static inline Clock clock_ = &Meter::steady_seconds;

    std::vector<Range> ok_zones_;
    QString title_;
    QString unit_;
    double vmin_, vmax_;
    ValueFormat fmt_;
    hx::ResolvedRange resolved_;
    std::vector<Zone> zones_;
    std::vector<double> ticks_;
    std::optional<double> marker_;
    double hold_s_;
    std::optional<double> value_;
    std::optional<double> hold_;
    double hold_t_ = 0.0;
    QString extra_;
    double origin_;
    MeterDims dims_;
    QPixmap background_;
    std::vector<LedSegment> seg_cache_;
    std::optional<Shown> shown_;
    int repaint_requests_ = 0;
};

// A group of meters: in horizontal orientation a grid of `cols` columns filled row by row, in
// vertical orientation one row of upright bars; the extras stand under the meters in both.
class MeterGrid : public QWidget {
    Q_OBJECT
public:
    MeterGrid(std::vector<Meter*> meters, int cols = 1, std::vector<QWidget*> extras = {}, int spacing = 8,
              bool fill = false, std::optional<int> compact_w = {}, QWidget* parent = nullptr);
    ~MeterGrid() override;

    void relayout();

    static const std::set<MeterGrid*>& instances() { return instances_; }
    const std::vector<Meter*>& meters() const { return meters_; }
    QGridLayout* grid() const { return grid_; }
    QVBoxLayout* column() const { return column_; }
    QWidget* holder() const { return holder_; }
    int relayouts() const { return relayouts_; }

private:
    static inline std::set<MeterGrid*> instances_;

    std::vector<Meter*> meters_;
    int cols_;
    bool fill_;
    std::optional<int> compact_w_;
    QVBoxLayout* column_;
    QWidget* holder_;
    QGridLayout* grid_;
    int relayouts_ = 0;
};

// The large frequency entry: the user types digits only and the field places the decimal point.
// Return tunes, Escape cancels, arrows, page keys and the wheel step. The FM band form; subclasses
// replace the range, the text form, the typing rule and the steps.
class FreqEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr double FMIN = 80.0;
    static constexpr double FMAX = 108.0;
    static constexpr int FLASH_MS = 600;

    explicit FreqEdit(double value = 100.0, QWidget* parent = nullptr);

    double value() const { return value_; }
    // Clamps and snaps v and shows it; emits `tuned` when `announce` and the value changed. A value
    // that is not finite is ignored: it would tune the receiver to nonsense.
    virtual void setValue(double v, bool announce = true);
    virtual double range_min() const { return FMIN; }
    virtual double range_max() const { return FMAX; }
    // The text the field shows for v.
    virtual QString value_text(double v) const;
    // Takes the typed text as Return does: tunes to it, or flashes and restores the value when it
    // is no number within the range.
    void commit();
    bool flashing() const;

signals:
    void tuned(double mhz);

protected:
    // The typing aid, run after every edit by the user.
    virtual void format_typed(const QString& text);
    // Stores an already snapped value, shows it and emits `tuned` when asked and changed.
    void store_value(double v, bool announce);
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    double value_;

    void flash();
    void unflash();
    void repolish();
};

// A small status indicator: a rounded rectangle with a centred label, lit in its own colour or dark.
class Lamp : public QWidget {
    Q_OBJECT
public:
    explicit Lamp(const QString& text, const QColor& color_on = GREEN, QWidget* parent = nullptr);

    // A given text replaces the label. Repaints only when the state or the text changes: the
    // header sets its lamps with every snapshot.
    void set_on(bool on, const std::optional<QString>& text = {});
    bool is_on() const { return on_; }
    const QString& text() const { return text_; }
    const QColor& color_on() const { return color_on_; }
    int repaint_requests() const { return repaint_requests_; }
    // The width of `text` in the lamp's lettering: a crowded bar may make a lamp no wider than
    // its longest text and a margin.
    int text_width(const QString& text) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QFont lettering() const;

    QString text_;
    bool on_ = false;
    QColor color_on_;
    int repaint_requests_ = 0;
};

}  // namespace hx::widgets
