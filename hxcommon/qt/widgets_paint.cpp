// The bar meter's painting: the static background cached in a pixmap, and the live layers (needle
// or lit bar, origin line, peak hold, limit marker, value text) drawn over it on every repaint.
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "hxcommon/qt/widgets.h"

namespace hx::widgets {

namespace {

// Unlit LED: a dim shade of the zone colour, lifted toward the background so that it stays visible.
QColor unlit(const QColor& c) {
    return QColor(static_cast<int>(0.16 * c.red() + 22), static_cast<int>(0.16 * c.green() + 24),
                  static_cast<int>(0.16 * c.blue() + 28));
}

QColor with_alpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

}  // namespace

void Meter::render_background() {
    const qreal dpr = devicePixelRatioF();
    QPixmap pm(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(BG);
    const QRectF bar = bar_area();
    seg_cache_ = segments_of(bar);
    if (pm.isNull()) {
        background_ = pm;
        return;
    }
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool vert = vertical();
    const int pad = dims_.pad;

    QFont f = font();
    f.setPointSizeF(vert ? dims_.t_pt * 0.9 : dims_.t_pt);
    p.setFont(f);
    p.setPen(MUTED);
    if (vert) {
        const int th = head_size().first;
        const QRectF box(pad, pad - 4, width() - 2 * pad, th);
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        const auto fits = [&](double pt) {
            f.setPointSizeF(pt);
            p.setFont(f);
            return p.boundingRect(box, flags, title_).height() <= th;
        };
        f.setPointSizeF(shrink_to_fit(f.pointSizeF(), 0.5, 6.5, fits));
        p.setFont(f);
        p.drawText(box, flags, title_);
    } else {
        const double tw = width() * 0.5 - pad - 6;
        const QString shown = QFontMetricsF(f).elidedText(title_, Qt::ElideRight, tw);
        p.drawText(QRectF(pad, 2, tw, dims_.head), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

    p.setPen(Qt::NoPen);
    const auto span_of = [&](double lo, double hi) { return span_on(bar, pos_on(lo, bar), pos_on(hi, bar)); };
    const auto frame = [&] {
        p.setPen(QPen(FRAME, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(bar);
        p.setPen(Qt::NoPen);
    };
    if (!ok_zones_.empty()) {
        p.setBrush(TRACK);
        p.drawRect(bar);
        for (const Range& z : ok_zones_) p.fillRect(span_of(z.lo, z.hi), OK_TRACK);
        frame();
    } else if (STYLE == "led") {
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

    f.setPointSizeF(dims_.tick_pt);
    p.setFont(f);
    p.setPen(MUTED);
    const double label_h = dims_.big ? 16 : 12;
    std::vector<double> positions;
    positions.reserve(ticks_.size());
    for (double t : ticks_) positions.push_back(pos_on(t, bar));
    const std::vector<double> labelled =
        labelled_tick_positions(ticks_, positions, vmin_, vmax_, origin_, vert, 0.8 * label_h);
    const int bar_left = static_cast<int>(bar.left());
    const int bar_bottom = static_cast<int>(bar.bottom());
    for (std::size_t i = 0; i < ticks_.size(); ++i) {
        const double pos = positions[i];
        const int ipos = static_cast<int>(pos);
        if (vert) {
            p.drawLine(bar_left - 5, ipos, bar_left - 2, ipos);
            if (std::find(labelled.begin(), labelled.end(), pos) != labelled.end())
                p.drawText(QRectF(bar.left() - 52, pos - label_h / 2, 45, label_h),
                           Qt::AlignRight | Qt::AlignVCenter, scale_label(ticks_[i]));
        } else {
            p.drawLine(ipos, bar_bottom + 1, ipos, bar_bottom + 4);
            const QString label = scale_label(ticks_[i]);
            const auto [box, align] = horizontal_label_box(pos, bar.bottom() + 3, label_h,
                                                           p.fontMetrics().horizontalAdvance(label), width());
            p.drawText(box, align, label);
        }
    }
    p.end();
    background_ = pm;
}

void Meter::paintEvent(QPaintEvent*) {
    if (background_.isNull() || background_.deviceIndependentSize().toSize() != size()) render_background();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, background_);
    const QRectF bar = bar_area();
    p.setPen(Qt::NoPen);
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
    const double lo = std::min(origin_, clamped), hi = std::max(origin_, clamped);
    if (STYLE == "led") {
        for (const LedSegment& s : seg_cache_) {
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
                const double a = std::max(lo, z.lo), b = std::min(hi, z.hi);
                if (b > a) p.fillRect(span_on(bar, pos_on(a, bar), pos_on(b, bar)), BC_RED);
            }
        } else {
            if (STYLE == "gradient") {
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
        box = QRectF(dims_.pad, dims_.pad - 4 + th, width() - 2 * dims_.pad, vh);
        align = Qt::AlignHCenter | Qt::AlignVCenter;
    } else {
        box = QRectF(width() * 0.5, 0, width() * 0.5 - dims_.pad, dims_.head + 2);
        align = Qt::AlignRight | Qt::AlignVCenter;
    }
    f.setPointSizeF(shrink_to_fit(dims_.v_pt, 1, 8, [&](double pt) {
        f.setPointSizeF(pt);
        return QFontMetricsF(f).horizontalAdvance(text) <= box.width();
    }));
    p.setFont(f);
    p.setPen(TEXT);
    p.drawText(box, value_text_alignment(align, QFontMetricsF(f).horizontalAdvance(text), box.width()), text);
}

}  // namespace hx::widgets
