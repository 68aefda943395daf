#include "ombrix/ui/pages/constellation_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "hxcommon/qt/theme.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/pages/plot_items.h"

namespace ombrix::ui {

ConstellationPage::ConstellationPage(PageHost&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    p = hx::theme::plot("D-QPSK constellation (after differential demodulation)", "I", "Q");
    p->xAxis->setRange(-VIEW, VIEW);
    p->yAxis->setRange(-VIEW, VIEW);
    sc = dot_graph(p, 2, hx::theme::rgb(palette::TRACE, 90));
    const QPen cross_pen(QColor(palette::BAD), 1.5);
    for (const auto& [i, q] : {std::pair{-1.0, -1.0}, {-1.0, 1.0}, {1.0, -1.0}, {1.0, 1.0}}) {
        QCPGraph* ideal = scatter_graph(p, QCPScatterStyle::ssPlus, 14, cross_pen, Qt::NoBrush);
        ideal->addData(i, q);
    }
    const QPen axis_pen(QColor(palette::GUIDE), 1);
    vertical_line(p, 0.0, axis_pen);
    horizontal_line(p, 0.0, axis_pen);
    connect(p, &QCustomPlot::afterLayout, this, &ConstellationPage::keep_square);
    layout->addWidget(p, 3);

    auto* side = new QWidget;
    side->setFixedWidth(330);
    auto* side_layout = new QVBoxLayout(side);
    for (const auto& [key, title] : {std::pair{"mer", "MER"}, {"snr", "SNR"}, {"cnr", "CNR"}}) {
        auto* frame = new QFrame;
        frame->setObjectName("card");
        auto* frame_layout = new QVBoxLayout(frame);
        auto* title_label = new QLabel(title);
        title_label->setObjectName("cardtitle");
        frame_layout->addWidget(title_label);
        auto* value = new ValueLabel(NO_VALUE);
        value->setStyleSheet(hx::theme::with_roles(
            "font-family: Consolas, monospace; font-size: 36px; font-weight: bold; color: @bright;"));
        frame_layout->addWidget(value->box());
        big[key] = value;
        side_layout->addWidget(frame);
    }
    auto* note = new QLabel(
        "Each point is one carrier of one OFDM symbol after differential demodulation, normalised per "
        "carrier. "
        "Ideal points: red crosses. Spread = noise; rotation = residual frequency error; smearing along a "
        "circle = phase noise.");
    note->setObjectName("key");
    note->setWordWrap(true);
    side_layout->addWidget(note);
    side_layout->addStretch(1);
    layout->addWidget(side);
}

void ConstellationPage::show_snapshot(const dsp::Snapshot& s) {
    const auto& frame = s.rf.frame;
    if (frame && frame->meas.constellation && !frame->meas.constellation->empty()) {
        const auto& points = *frame->meas.constellation;
        QVector<QCPGraphData> data;
        data.reserve(static_cast<qsizetype>(points.size()));
        for (const auto& point : points) data.append(QCPGraphData(point.real(), point.imag()));
        // The graph keeps its points by key. Sorted here with the comparison inlined, where the
        // library calls its comparison through a pointer; the same algorithm on the same outcomes
        // leaves even equal keys in the library's order, so the dots are drawn as before.
        std::sort(data.begin(), data.end(),
                  [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
        sc->data()->set(data, true);
        p->replot(QCustomPlot::rpQueuedReplot);
    } else if (!sc->data()->isEmpty()) {
        // Nothing received (searching, or a new lock before its first figures): no points.
        sc->data()->clear();
        p->replot(QCustomPlot::rpQueuedReplot);
    }
    const dsp::GatedRf rf = s.gated_rf();
    big.at("mer")->setText(fmt(rf.mer, "{:.1f} dB"));
    big.at("snr")->setText(fmt(rf.snr, "{:.1f} dB"));
    big.at("cnr")->setText(rf.cnr ? fmt_cnr(rf.cnr) + " dB" : NO_VALUE);
}

void ConstellationPage::keep_square() {
    // One unit as long on both axes: the axis with more pixels per unit widens around its centre,
    // so the whole square of ±VIEW stays in sight at any window shape.
    p->xAxis->setRange(-VIEW, VIEW);
    p->yAxis->setRange(-VIEW, VIEW);
    const QRect rect = p->axisRect()->rect();
    if (rect.width() <= 0 || rect.height() <= 0) return;
    if (rect.width() >= rect.height())
        p->xAxis->setScaleRatio(p->yAxis, 1.0);
    else
        p->yAxis->setScaleRatio(p->xAxis, 1.0);
}

}  // namespace ombrix::ui
