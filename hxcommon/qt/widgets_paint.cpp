// The bar meter's painting: the static background cached in a pixmap, and the live layers (needle
// or lit bar, origin line, peak hold, limit marker, value text) drawn over it on every repaint.
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "hxcommon/qt/widgets.h"

namespace hx::widgets {

namespace {

// Unlit LED: a dim shade of the zone colour, lifted toward the background so that it stays visible.
QColor unlit(const QColor& c) {
    // Each channel is scaled to 16 percent and then raised by its own offset, so black gives (22,
    // 24, 28) and white gives (62, 64, 68). The cast drops the fraction, and no channel can leave
    // the valid range.
    return QColor(static_cast<int>(0.16 * c.red() + 22), static_cast<int>(0.16 * c.green() + 24),
                  static_cast<int>(0.16 * c.blue() + 28));
}

// Lying scale labels keep this much space between them.
constexpr double LABEL_GAP_PX = 6.0;
// A lying title that does not fit its box even at this size is elided instead.
constexpr double TITLE_FLOOR_PT = 7.5;

QColor with_alpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

}  // namespace

// Besides the pixmap this refreshes seg_cache_, which paint_bar and paint_peak read in the "led"
// style. It therefore has to run before them whenever the size changes, and paintEvent sees to
// that.
void Meter::render_background() {
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels and then told its ratio, so all drawing below can use
    // widget coordinates. At ratio 1.5 a 200 by 40 widget gets 300 by 60 pixels.
    QPixmap pm(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(BG);
    const QRectF bar = bar_area();
    seg_cache_ = segments_of(bar);
    // A widget without width or height gives a null pixmap, on which no painter can start. Storing
    // the null pixmap makes the next paintEvent try again.
    if (pm.isNull()) {
        background_ = pm;
        return;
    }
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool vert = vertical();

    const TitleLayout title = title_layout();
    p.setFont(title.font);
    p.setPen(MUTED);
    p.drawText(title.box, title.flags, title.text);

    p.setPen(Qt::NoPen);
    // Zones are given in scale values. Both ends go through pos_on before span_on turns them into
    // a rectangle on the bar.
    const auto span_of = [&](double lo, double hi) { return span_on(bar, pos_on(lo, bar), pos_on(hi, bar)); };
    // The frame needs a pen while the fills around it need none, so the pen is switched off again
    // at the end.
    const auto frame = [&] {
        p.setPen(QPen(FRAME, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(bar);
        p.setPen(Qt::NoPen);
    };
    // OK zones take precedence over STYLE, and paintEvent picks the needle by the same test, so
    // track and live layer belong together.
    if (!ok_zones_.empty()) {
        p.setBrush(TRACK);
        p.drawRect(bar);
        for (const Range& z : ok_zones_) p.fillRect(span_of(z.lo, z.hi), OK_TRACK);
        // The frame comes after the zone fills, which would otherwise cover its inner edge.
        frame();
    } else if (STYLE == "led") {
        // Every segment is drawn unlit here. paint_bar later paints the lit ones over the same
        // rectangles, since both use seg_cache_.
        for (const LedSegment& s : seg_cache_) {
            p.setBrush(unlit(color_at(s.value)));
            p.drawRoundedRect(s.rect, 1.5, 1.5);
        }
    } else if (STYLE == "broadcast") {
        p.setBrush(TRACK);
        p.drawRect(bar);
        for (const Range& z : limit_zones()) p.fillRect(span_of(z.lo, z.hi), LIMIT_TRACK);
        frame();
    } else {
        p.setBrush(TRACK);
        p.drawRoundedRect(bar, 3, 3);
        for (const Zone& z : zones_) p.fillRect(span_of(z.lo, z.hi), with_alpha(z.color, 40));
    }

    QFont f = font();
    f.setPointSizeF(dims_.tick_pt);
    p.setFont(f);
    p.setPen(MUTED);
    // Each tick gets its mark, even where scale_labels leaves out the text for want of room.
    for (double t : ticks_) {
        const int ipos = static_cast<int>(pos_on(t, bar));
        if (vert)
            p.drawLine(static_cast<int>(bar.left()) - 5, ipos, static_cast<int>(bar.left()) - 2, ipos);
        else
            p.drawLine(ipos, static_cast<int>(bar.bottom()) + 1, ipos, static_cast<int>(bar.bottom()) + 4);
    }
    // The metrics come from the same font the painter now holds, so the widths used to place the
    // labels are those that are drawn.
    for (const ScaleLabel& label : scale_labels(bar, QFontMetricsF(f)))
        p.drawText(label.box, label.align, label.text);
    // The painter must finish before the pixmap is assigned, because copying a pixmap that is
    // still being painted on costs a deep copy.
    p.end();
    background_ = pm;
}

// A standing meter wraps the title and shrinks it until the height fits. A lying one tries three
// forms in turn: one line at full size, wrapped lines at a smaller size, and one elided line at
// full size.
Meter::TitleLayout Meter::title_layout() const {
    const int pad = dims_.pad;
    TitleLayout layout{font(), {}, 0, title_};
    // The test changes layout.font as a side effect and reads layout.box, so the box has to be set
    // before the first call. After a call the font stays at the size last tried.
    const auto fits_at = [&](double pt, int flags, bool check_width) {
        layout.font.setPointSizeF(pt);
        const QRectF used = QFontMetricsF(layout.font).boundingRect(layout.box, flags, title_);
        return used.height() <= layout.box.height() && (!check_width || used.width() <= layout.box.width());
    };
    if (vertical()) {
        layout.box = QRectF(pad, pad - 4, width() - 2 * pad, head_size().first);
        layout.flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        // The size found is set once more, because the search may have left the font at another
        // size. Only the height is tested here, and the text is kept whole.
        layout.font.setPointSizeF(shrink_to_fit(dims_.t_pt * 0.9, 0.5, 6.5,
                                                [&](double pt) { return fits_at(pt, layout.flags, false); }));
        return layout;
    }
    // The box ends 6 pixels before the middle, where the box of the value text begins. With a
    // width of 300 and a pad of 10 it runs from 10 to 144, and the value starts at 150.
    layout.box = QRectF(pad, 2, width() * 0.5 - pad - 6, dims_.head);
    layout.flags = Qt::AlignLeft | Qt::AlignVCenter;
    if (fits_at(dims_.t_pt, layout.flags, true)) return layout;
    // A long title wraps in the left half of the head row, smaller where two lines need it.
    const int wrapped = layout.flags | Qt::TextWordWrap;
    const auto fits = [&](double pt) { return fits_at(pt, wrapped, true); };
    const double pt = shrink_to_fit(dims_.t_pt, 0.5, TITLE_FLOOR_PT, fits);
    // Asking again tells a size that fits from a search that ended at the floor without fitting,
    // and it also leaves the font at pt.
    if (fits(pt)) {
        layout.flags = wrapped;
        return layout;
    }
    // layout.flags still holds the flags for one line here, since the wrapping ones are stored
    // only on success.
    layout.font.setPointSizeF(dims_.t_pt);
    layout.text = QFontMetricsF(layout.font).elidedText(title_, Qt::ElideRight, layout.box.width());
    return layout;
}

Meter::TitleShown Meter::title_for_test() const {
    const TitleLayout layout = title_layout();
    return {layout.text, layout.font.pointSizeF(),
            QFontMetricsF(layout.font).boundingRect(layout.box, layout.flags, layout.text)};
}

// Works in two passes: first a label and its extent for every tick, then only those that
// labelled_ticks selects. The vectors all and extents run parallel to ticks_, so an index returned
// for one is valid for the others.
std::vector<Meter::ScaleLabel> Meter::scale_labels(const QRectF& bar, const QFontMetricsF& fm) const {
    const bool vert = vertical();
    const double label_h = dims_.big ? 16 : 12;
    std::vector<ScaleLabel> all;
    std::vector<LabelExtent> extents;
    for (double t : ticks_) {
        const double pos = pos_on(t, bar);
        ScaleLabel label{scale_label(t), {}, {}, {}};
        const double w = fm.horizontalAdvance(label.text);
        if (vert) {
            // The box ends 7 pixels left of the bar, which keeps the text clear of the tick marks
            // that reach out 5 pixels.
            label.box = QRectF(bar.left() - 52, pos - label_h / 2, 45, label_h);
            label.align = Qt::AlignRight | Qt::AlignVCenter;
            label.text_rect = QRectF(label.box.right() - w, label.box.top(), w, label_h);
            // Standing labels keep 0.8 of their height between their centres.
            extents.push_back({pos - 0.4 * label_h, pos + 0.4 * label_h});
        } else {
            std::tie(label.box, label.align) =
                horizontal_label_box(pos, bar.bottom() + 3, label_h, w, width());
            // The left edge of the text follows from the alignment that came with the box, as the
            // box itself may be wider than the text.
            const double left = label.align & Qt::AlignLeft    ? label.box.left()
                                : label.align & Qt::AlignRight ? label.box.right() - w
                                                               : label.box.center().x() - w / 2;
            label.text_rect = QRectF(left, label.box.top(), w, label_h);
            extents.push_back({left, left + w});
        }
        all.push_back(std::move(label));
    }
    std::vector<ScaleLabel> shown;
    // Standing extents already carry their spacing: a height of 12 gives 4.8 to each side, thus
    // 9.6 between centres, and no gap is added. Lying extents are the bare text widths and need
    // one.
    for (std::size_t i : labelled_ticks(ticks_, extents, vmin_, vmax_, origin_, vert ? 0.0 : LABEL_GAP_PX))
        shown.push_back(all[i]);
    return shown;
}

std::vector<std::pair<QString, QRectF>> Meter::scale_labels_for_test() const {
    QFont f = font();
    f.setPointSizeF(dims_.tick_pt);
    std::vector<std::pair<QString, QRectF>> out;
    for (const ScaleLabel& label : scale_labels(bar_area(), QFontMetricsF(f)))
        out.emplace_back(label.text, label.text_rect);
    return out;
}

void Meter::paintEvent(QPaintEvent*) {
    // The test comes before any layer is drawn, because the bar and the peak below rely on
    // segments computed for the current size.
    if (background_.isNull() || background_.deviceIndependentSize().toSize() != size()) render_background();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, background_);
    const QRectF bar = bar_area();
    p.setPen(Qt::NoPen);
    // Without a value the bar or needle is left out, while hold, marker and value text are still
    // considered. Later layers cover earlier ones, so the text comes last.
    if (value_) {
        if (!ok_zones_.empty())
            paint_needle(p, bar, *value_);
        else
            paint_bar(p, bar, *value_);
    }
    if (hold_ && hold_s_ > 0 && PEAK) paint_peak(p, bar);
    if (marker_) {
        p.setPen(QPen(RED, 1, Qt::DashLine));
        draw_cross_line(p, pos_on(*marker_, bar), bar, 4);
    }
    paint_value_text(p);
}

void Meter::paint_needle(QPainter& p, const QRectF& bar, double v) const {
    const double clamped = std::min(std::max(v, vmin_), vmax_);
    // The verdict uses the value as measured, and only the position is clamped. On a scale of 0 to
    // 10 with an OK zone of 8 to 10, a value of 12 puts the needle at 10 but paints it red.
    const bool ok = std::any_of(ok_zones_.begin(), ok_zones_.end(),
                                [&](const Range& z) { return z.lo <= v && v <= z.hi; });
    const double pos = pos_on(clamped, bar);
    const double half = dims_.big ? 4 : 3;
    p.fillRect(span_on(bar, pos - half, pos + half, 5), ok ? NEEDLE_OK : BC_RED);
    p.setPen(QPen(theme::rgb(palette::BRIGHT), 1));
    draw_cross_line(p, pos, bar, 5);
    p.setPen(Qt::NoPen);
}

void Meter::paint_bar(QPainter& p, const QRectF& bar, double v) const {
    const bool vert = vertical();
    const double clamped = std::min(std::max(v, vmin_), vmax_);
    // The bar grows from the origin in either direction. With an origin of 0 and a value of -3 it
    // covers -3 to 0.
    const double lo = std::min(origin_, clamped), hi = std::max(origin_, clamped);
    if (STYLE == "led") {
        for (const LedSegment& s : seg_cache_) {
            // A segment is lit when its own value lies between the two ends, both included.
            if (s.value < lo || s.value > hi) continue;
            p.setBrush(color_at(s.value));
            p.drawRoundedRect(s.rect, 1.5, 1.5);
            p.setBrush(theme::rgb(palette::BRIGHT, 46));
            const QRectF& r = s.rect;
            p.drawRoundedRect(vert ? QRectF(r.left(), r.top(), r.width() * 0.38, r.height())
                                   : QRectF(r.left(), r.top(), r.width(), r.height() * 0.38),
                              1.5, 1.5);
        }
    } else {
        QRectF fill = span_on(bar, pos_on(lo, bar), pos_on(hi, bar));
        // A bar of zero length still shows a sliver.
        if (vert)
            fill.setHeight(std::max(fill.height(), 1.0));
        else
            fill.setWidth(std::max(fill.width(), 1.0));
        if (STYLE == "broadcast") {
            p.fillRect(fill, BC_YELLOW);
            for (const Range& z : limit_zones()) {
                // Only the overlap of bar and limit zone turns red. A bar from 0 to 8 with a zone
                // of 6 to 10 gives 6 to 8, while a zone of 9 to 10 gives a = 9 and b = 8 and is
                // skipped.
                const double a = std::max(lo, z.lo), b = std::min(hi, z.hi);
                if (b > a) p.fillRect(span_on(bar, pos_on(a, bar), pos_on(b, bar)), BC_RED);
            }
        } else {
            if (STYLE == "gradient") {
                // The gradient spans the whole bar rather than the filled part, so a colour stays
                // at its scale value while the fill grows. A standing bar starts at the bottom,
                // where vmin_ lies.
                QLinearGradient g = vert ? QLinearGradient(0, bar.bottom(), 0, bar.top())
                                         : QLinearGradient(bar.left(), 0, bar.right(), 0);
                for (int i = 0; i <= 40; ++i)
                    g.setColorAt(i / 40.0, color_at(vmin_ + i / 40.0 * (vmax_ - vmin_)));
                p.setBrush(g);
            } else {
                p.setBrush(color_at(v));
            }
            p.drawRoundedRect(fill, 3, 3);
            p.setBrush(theme::rgb(palette::BRIGHT, 34));
            p.drawRoundedRect(vert ? QRectF(fill.left(), fill.top(), fill.width() * 0.4, fill.height())
                                   : QRectF(fill.left(), fill.top(), fill.width(), fill.height() * 0.4),
                              3, 3);
        }
    }
    // An origin at the low end of the scale coincides with the edge of the bar and needs no line.
    if (origin_ != vmin_) {
        p.setPen(QPen(MUTED, 1));
        draw_cross_line(p, pos_on(origin_, bar), bar, 3);
        p.setPen(Qt::NoPen);
    }
}

void Meter::paint_peak(QPainter& p, const QRectF& bar) const {
    const double hv = std::min(std::max(*hold_, vmin_), vmax_);
    if (STYLE == "led") {
        const LedSegment* nearest = nullptr;
        // The hold value seldom equals a segment's value, so the closest one is lit. The strict
        // comparison lets the earlier segment win a tie, and with no segments nothing is drawn.
        for (const LedSegment& s : seg_cache_)
            if (!nearest || std::abs(s.value - hv) < std::abs(nearest->value - hv)) nearest = &s;
        if (nearest) {
            p.setBrush(theme::rgb(palette::BRIGHT));
            p.drawRoundedRect(nearest->rect, 1.5, 1.5);
        }
        return;
    }
    p.setPen(QPen(theme::rgb(palette::BRIGHT), STYLE == "broadcast" ? 3 : 2));
    draw_cross_line(p, pos_on(hv, bar), bar, 1);
    p.setPen(Qt::NoPen);
}

void Meter::paint_value_text(QPainter& p) const {
    QFont f = font();
    f.setPointSizeF(dims_.v_pt);
    f.setBold(true);
    const QString text = this->text();
    QRectF box;
    Qt::Alignment align;
    if (vertical()) {
        const auto [th, vh] = head_size();
        // The value sits directly below the title box, which starts at the same pad - 4 and is th
        // high.
        box = QRectF(dims_.pad, dims_.pad - 4 + th, width() - 2 * dims_.pad, vh);
        align = Qt::AlignHCenter | Qt::AlignVCenter;
    } else {
        box = QRectF(width() * 0.5, 0, width() * 0.5 - dims_.pad, dims_.head + 2);
        align = Qt::AlignRight | Qt::AlignVCenter;
    }
    // The search changes f while it measures, so the size it returns is set afterwards.
    f.setPointSizeF(shrink_to_fit(dims_.v_pt, 1, 8, [&](double pt) {
        f.setPointSizeF(pt);
        return QFontMetricsF(f).horizontalAdvance(text) <= box.width();
    }));
    p.setFont(f);
    p.setPen(TEXT);
    // The width is measured again at the final size, because at the smallest size the text may
    // still be wider than the box.
    p.drawText(box, value_text_alignment(align, QFontMetricsF(f).horizontalAdvance(text), box.width()), text);
}

}  // namespace hx::widgets
