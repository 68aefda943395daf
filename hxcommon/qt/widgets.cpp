// The bar meter's model and geometry: class-wide display settings, values with peak hold, the
// repaint rule, zones and the placement of values, spans, lines and LED segments along the bar.
#include "hxcommon/qt/widgets.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "hxcommon/numfmt.h"

namespace hx::widgets {

// ---------------------------------------------------------------------------------------------
// Geometry

MeterDims MeterDims::of(bool big) {
    // The values are positional, in the order MeterDims declares its fields, so a reordered field
    // would silently take another's number. The small row equals the defaults in the struct;
    // change both together.
    if (big) return {true, 11.0, 22.0, 34, 22, 8.5, 10, 88};
    return {false, 8.5, 11.0, 20, 10, 7.0, 6, 46};
}

std::pair<int, int> vert_head(bool big) { return big ? std::pair{40, 34} : std::pair{30, 22}; }

QRectF bar_rect(const MeterDims& d, double width, double height, bool vertical) {
    // A lying bar ignores the height: a small meter 200 px wide gets x 6, y 24, width 188 and
    // thickness 10.
    if (!vertical) return {double(d.pad), double(d.head + 4), width - 2.0 * d.pad, double(d.bar_h)};
    const auto [th, vh] = vert_head(d.big);
    // The standing bar is thicker than the lying one of the same size class.
    const double thick = d.bar_h + (d.big ? 6 : 4);
    // For a small meter 6 + 30 + 22 + 8 puts the top of the bar at 66; at its minimum height of
    // 160 the bottom is 148, which leaves a bar 82 px long.
    const double top = d.pad + th + vh + 8;
    const double bottom = height - d.pad - 6;
    const double x = (width - thick) / 2 + 16;
    // In a widget too low for its heads the difference turns negative: at height 70 it is 58 - 66.
    // The bar then keeps a length of 10 px and reaches past the bottom edge.
    return {x, top, thick, std::max(bottom - top, 10.0)};
}

double value_pos(double v, double vmin, double vmax, const QRectF& bar, bool vertical) {
    const double c = std::min(std::max(v, vmin), vmax);
    // Needs vmin < vmax, which take_scale asserts, or this divides by zero. NaN passes through the
    // clamp, so callers must filter it out. On 0..100, v = 25 gives f = 0.25: x = 53 on a lying
    // bar at 6 with width 188, y = 127.5 on a standing one from 66 to 148.
    const double f = (c - vmin) / (vmax - vmin);
    return vertical ? bar.bottom() - f * bar.height() : bar.left() + f * bar.width();
}

QRectF span_rect(const QRectF& bar, double a, double b, double inset, bool vertical) {
    // On a standing bar the higher value has the smaller y, so a range converted end by end
    // arrives here reversed; without the sorting its rectangle would have a negative extent.
    const double lo = std::min(a, b), hi = std::max(a, b);
    if (vertical) return {bar.left() - inset, lo, bar.width() + 2 * inset, hi - lo};
    return {lo, bar.top() - inset, hi - lo, bar.height() + 2 * inset};
}

QLine cross_line(double pos, const QRectF& bar, double ext, bool vertical) {
    // static_cast truncates toward zero, which is what the look was tuned with.
    const auto t = [](double x) { return static_cast<int>(x); };
    if (vertical) return {t(bar.left() - ext), t(pos), t(bar.right() + ext), t(pos)};
    return {t(pos), t(bar.top() - ext), t(pos), t(bar.bottom() + ext)};
}

std::vector<LedSegment> led_segments(const QRectF& bar, bool big, const std::string& seg_size, double vmin,
                                     double vmax, bool vertical) {
    // Any string other than the two named ones counts as the normal size.
    const double scale = seg_size == "fine" ? 0.6 : seg_size == "coarse" ? 1.7 : 1.0;
    double seg = (big ? 9.0 : 6.0) * scale;
    double gap = big ? 3.0 : 2.0;
    const double length = vertical ? bar.height() : bar.width();
    // Standing segments are shorter and closer together: a small meter at normal size goes from 6
    // px with a gap of 2 to 4.2 px with a gap of 1.5.
    if (vertical) {
        seg *= 0.7;
        gap = std::max(gap - 1.0, 1.5);
    }
    // The gaps keep their width and the segments take up the rest, so the bar is filled exactly.
    const int n = std::max(10, static_cast<int>(std::floor((length + gap) / (seg + gap))));
    const double s = (length - gap * (n - 1)) / n;
    std::vector<LedSegment> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The value comes from equal slices of the range and takes no account of the gaps: with 23
        // segments on 0..100 the first stands for 2.17.
        const double mid = vmin + ((i + 0.5) / n) * (vmax - vmin);
        // Segment 0 lies at the low end in both orientations, so a standing bar is counted upwards
        // from its bottom edge.
        const QRectF r = vertical ? QRectF(bar.left(), bar.bottom() - (i + 1) * s - i * gap, bar.width(), s)
                                  : QRectF(bar.left() + i * (s + gap), bar.top(), s, bar.height());
        out.push_back({r, mid});
    }
    return out;
}

std::vector<std::size_t> labelled_ticks(std::span<const double> ticks, std::span<const LabelExtent> extents,
                                        double vmin, double vmax, double origin, double gap) {
    // The ends and the origin win over the ticks between them; among the rest an earlier tick wins.
    std::vector<std::size_t> order;
    // The comparison is exact: a tick counts as an end or as the origin only when it is the very
    // same double, not one that differs by a rounding error.
    const auto is_anchor = [&](double t) { return t == vmin || t == vmax || t == origin; };
    // Two passes keep the order of `ticks` within each group. The anchors also compete with each
    // other, so where two of them collide the one listed first stays.
    for (std::size_t i = 0; i < ticks.size(); ++i)
        if (is_anchor(ticks[i])) order.push_back(i);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        if (!is_anchor(ticks[i])) order.push_back(i);
    std::vector<std::size_t> accepted;
    for (std::size_t i : order) {
        // `extents` runs parallel to `ticks` and must have at least as many entries.
        const LabelExtent& e = extents[i];
        const bool clear = std::all_of(accepted.begin(), accepted.end(), [&](std::size_t a) {
            const LabelExtent& other = extents[a];
            // One of the two differences is the free space between the labels, and both are
            // negative when they overlap. For 40..60 against 62..80 the larger is 2, so a gap of 4
            // rejects the label.
            return std::max(e.lo - other.hi, other.lo - e.hi) >= gap;
        });
        if (clear) accepted.push_back(i);
    }
    return accepted;
}

std::pair<QRectF, Qt::Alignment> horizontal_label_box(double pos, double top, double label_h, double text_w,
                                                      double widget_w) {
    // The text decides, not the box: at pos 10 a text 24 px wide would start at -2 and moves to
    // the left edge. At pos 20 it starts at 8 and stays centred, although its box begins at -4.
    if (pos - text_w / 2 < 0) return {QRectF(0, top, 48, label_h), Qt::AlignLeft | Qt::AlignVCenter};
    if (pos + text_w / 2 > widget_w)
        return {QRectF(widget_w - 48, top, 48, label_h), Qt::AlignRight | Qt::AlignVCenter};
    return {QRectF(pos - 24, top, 48, label_h), Qt::AlignCenter};
}

Qt::Alignment value_text_alignment(Qt::Alignment wanted, double text_w, double box_w) {
    if (text_w <= box_w) return wanted;
    // Only the horizontal part of the alignment is replaced; the vertical flags of `wanted` are
    // kept.
    return Qt::AlignLeft | (wanted & Qt::AlignVertical_Mask);
}

double shrink_to_fit(double start, double step, double floor, const std::function<bool(double)>& fits) {
    // `step` must be positive for the loop to end. A size at or below the floor is returned
    // without asking `fits`: from 8.5 in steps of 0.5 with floor 7, the sizes 8.5, 8 and 7.5 are
    // tested and 7 is taken as it is. Uneven steps can end less than one step under the floor.
    double size = start;
    while (size > floor && !fits(size)) size -= step;
    return size;
}

QString scale_label(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    // to_chars writes no terminating zero, so the length comes from the end pointer. Six
    // significant digits fit the buffer with plenty to spare; 0.1 + 0.2 reads "0.3" and a million
    // reads "1e+06".
    return QString::fromLatin1(buf, res.ptr - buf);
}

// ---------------------------------------------------------------------------------------------
// Value text

ValueFormat::ValueFormat(const std::string& tmpl) : pattern_(tmpl) {
    hx::fmt(0.0, pattern_);  // refuses a pattern of any other form at construction
}

QString ValueFormat::operator()(double v) const { return QString::fromStdString(hx::fmt(v, pattern_)); }

// ---------------------------------------------------------------------------------------------
// Meter model

double Meter::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Meter::set_clock(Clock clock) { clock_ = clock ? clock : &Meter::steady_seconds; }

// ValueFormat has no default constructor, so fmt_ is built in the initialiser list and set again
// by take_scale. This also makes a bad template throw before the meter enters instances_; the
// destructor of a half-built object never runs and could not take the pointer out again.
Meter::Meter(const QString& title, const QString& unit, double vmin, double vmax, MeterOptions options,
             QWidget* parent)
    : QWidget(parent), title_(title), fmt_(options.fmt), dims_(MeterDims::of(options.big)) {
    instances_.insert(this);
    // Qt no longer clears the widget before paintEvent, so the painting has to cover its whole
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    take_scale(unit, vmin, vmax, std::move(options));
    apply_orient();
}

void Meter::set_scale(const QString& unit, double vmin, double vmax, MeterOptions options) {
    take_scale(unit, vmin, vmax, std::move(options));
    // A value or a peak of the old scale means nothing on the new one.
    value_.reset();
    // hold_t_ can stay as it is: with an empty hold the next finite value is taken whatever the
    // time.
    hold_.reset();
    background_ = QPixmap();
    // With nothing recorded as shown, the next set_value requests a repaint even if its text and
    // pixels equal those of the old scale.
    shown_.reset();
    request_repaint();
}

void Meter::take_scale(const QString& unit, double vmin, double vmax, MeterOptions options) {
    assert(vmin < vmax);
    ok_zones_ = std::move(options.ok_zones);
    unit_ = unit;
    vmin_ = vmin;
    vmax_ = vmax;
    fmt_ = ValueFormat(options.fmt);
    resolved_ = options.resolved;
    zones_ = std::move(options.zones);
    ticks_ = std::move(options.ticks);
    marker_ = options.marker;
    hold_s_ = options.hold_s;
    // An origin equal to vmin, given or by default, makes the meter one-sided, which limit_zones
    // depends on.
    origin_ = options.origin.value_or(vmin);
}

Meter::~Meter() { instances_.erase(this); }

bool Meter::vertical() { return ORIENT == "vertical"; }

void Meter::configure(const MeterSettings& s) {
    if (s.style) STYLE = *s.style;
    if (s.seg_size) SEG_SIZE = *s.seg_size;
    if (s.peak) PEAK = *s.peak;
    if (s.peak_time) {
        // Zero clears the shared time, and effective_hold_time then falls back to each meter's
        // own.
        if (*s.peak_time != 0)
            PEAK_TIME = *s.peak_time;
        else
            PEAK_TIME.reset();
    }
    // Must be worked out before the next line overwrites ORIENT.
    const bool orient_changed = s.orient && *s.orient != ORIENT;
    if (s.orient) ORIENT = *s.orient;
    // The loop runs over a copy, so that a change to instances_ meanwhile cannot invalidate the
    // iteration. The copied meters themselves must stay alive until it ends.
    const std::vector<Meter*> meters(instances_.begin(), instances_.end());
    for (Meter* m : meters) {
        if (orient_changed) m->apply_orient();
        // Done for every meter whichever fields were given, so even empty settings force a full
        // redraw.
        m->background_ = QPixmap();
        m->shown_.reset();
        m->request_repaint();
    }
    // The grids follow once ORIENT is set and the meters have their new size limits, because
    // relayout reads the orientation and arranges by those sizes.
    if (orient_changed) {
        const std::vector<MeterGrid*> grids(MeterGrid::instances().begin(), MeterGrid::instances().end());
        for (MeterGrid* g : grids) g->relayout();
    }
}

void Meter::apply_orient() {
    if (vertical()) {
        setMinimumSize(dims_.big ? QSize(96, 230) : QSize(70, 160));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    } else {
        setMinimumSize(0, dims_.h_min);
        // Lying, sizeHint() returns that of a plain QWidget, which is invalid without a layout, so
        // the minimum height set above decides the fixed height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    updateGeometry();
}

void Meter::set_min_height(int h) {
    // Kept in dims_, so the height outlasts changes of orientation; a standing meter makes no use
    // of it until it is laid down.
    dims_.h_min = h;
    apply_orient();
}

QSize Meter::sizeHint() const {
    if (vertical()) return dims_.big ? QSize(140, 300) : QSize(100, 220);
    return QWidget::sizeHint();
}

void Meter::set_title(const QString& title) {
    if (title == title_) return;
    title_ = title;
    background_ = QPixmap();
}

void Meter::request_repaint() {
    // Qt may merge several update() calls into one paint, so this counts requests and not paints.
    ++repaint_requests_;
    update();
}

double Meter::effective_hold_time() const {
    // A meter with its own time of 0 has the hold switched off, and a shared time must not switch
    // it on again. With an own time of 2 and a shared one of 5 the result is 5; with 0 and 5 it is
    // 0.
    if (hold_s_ == 0 || !PEAK_TIME) return hold_s_;
    return *PEAK_TIME;
}

void Meter::set_value(std::optional<double> v, const QString& extra) {
    // NaN and infinities count as no value: they would stick in the hold and break the pixel maths.
    if (v && !std::isfinite(*v)) v.reset();
    value_ = v;
    extra_ = extra;
    const double now = clock_();
    // A value equal to the peak renews its time. An expired peak falls to the present value, not
    // to the highest recent one: with 2 s of hold, 10 at 0 s and 6 at 1 s keep 10, and 6 at 2.5 s
    // makes it 6. Expiry is tested only here, and a call without a value leaves the peak alone.
    if (v && (!hold_ || *v >= *hold_ || now - hold_t_ > effective_hold_time())) {
        hold_ = v;
        hold_t_ = now;
    }
    const QRectF bar = bar_area();
    const auto px = [&](std::optional<double> x) -> std::optional<int> {
        if (!x) return std::nullopt;
        return static_cast<int>(pos_on(*x, bar));
    };
    // text() reads value_ and extra_, so both must be stored by now. Positions are compared as
    // whole pixels: on 0..100 over 188 px, 25.0 and 25.1 fall on the same one, and only a format
    // with decimals makes that step repaint. The colour is compared as well, since a zone border
    // can be crossed within a pixel.
    Shown shown{text(), px(v), px(hold_), v ? std::optional<QRgb>(color_at(*v).rgb()) : std::nullopt};
    if (shown_ && *shown_ == shown) return;
    shown_ = std::move(shown);
    request_repaint();
}

QString Meter::text() const {
    QString s = QString(QChar(0x2014));
    if (value_) {
        // A bound takes the place of the formatted number, so the value template does not apply to
        // it.
        const std::optional<std::string> bound = hx::bound_text(*value_, resolved_);
        s = bound ? QString::fromStdString(*bound) : fmt_(*value_);
    }
    s += ' ';
    s += unit_;
    if (!extra_.isEmpty()) s += "  " + extra_;
    return s;
}

QColor Meter::color_at(double v) const {
    // The first matching zone wins and its upper end is excluded: with 0..50 and 50..100, the
    // value 50 belongs to the second. 100 belongs to neither and gets GREEN, so a zone meant to
    // include vmax must end above it.
    for (const Zone& z : zones_)
        if (z.lo <= v && v < z.hi) return z.color;
    return GREEN;
}

std::vector<Range> Meter::limit_zones() const {
    // On a one-sided meter the marker alone sets the limit and the zones are not consulted; a
    // two-sided one goes by its zones even when it has a marker.
    if (marker_ && origin_ == vmin_) return {{*marker_, vmax_}};
    const bool two_sided = origin_ != vmin_;
    std::vector<Range> out;
    for (const Zone& z : zones_) {
        // A low warning zone of a one-sided meter (a level that is too low) is no limit; painting
        // it would redden the bottom of every such bar.
        if (z.color.rgba() == GREEN.rgba()) continue;
        // Only zones that reach an end of the scale count, cut to the range. On -10..10 with
        // origin 0, red zones -1e9..-8 and 8..1e9 give -10..-8 and 8..10.
        if (z.hi >= vmax_ || (two_sided && z.lo <= vmin_))
            out.push_back({std::max(z.lo, vmin_), std::min(z.hi, vmax_)});
    }
    return out;
}

QRectF Meter::bar_area() const { return bar_rect(dims_, width(), height(), vertical()); }

double Meter::pos_on(double v, const QRectF& r) const { return value_pos(v, vmin_, vmax_, r, vertical()); }

QRectF Meter::span_on(const QRectF& r, double a, double b, double inset) const {
    return span_rect(r, a, b, inset, vertical());
}

void Meter::draw_cross_line(QPainter& p, double pos, const QRectF& r, double ext) const {
    p.drawLine(cross_line(pos, r, ext, vertical()));
}

std::vector<LedSegment> Meter::segments_of(const QRectF& bar) const {
    return led_segments(bar, dims_.big, SEG_SIZE, vmin_, vmax_, vertical());
}

void Meter::resizeEvent(QResizeEvent* e) {
    // The pixmap was drawn for the old size.
    background_ = QPixmap();
    QWidget::resizeEvent(e);
}

}  // namespace hx::widgets
