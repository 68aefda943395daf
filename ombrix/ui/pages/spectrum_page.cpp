/*
 * Turns each snapshot into one spectrum plot, a summary line and two plots with a dot per carrier.
 * show_snapshot is the way in: a usable spectrum goes to show_spectrum, while the measurement
 * arrays go to show_per_carrier on every call. show_spectrum refreshes the text each time but
 * rebuilds the curves only for a new spectrum object or another tuning. It shares the held trace
 * and the record of what was last drawn with the hold button, whose handler resets both so that
 * the next snapshot draws again.
 */
#include "ombrix/ui/pages/spectrum_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "hxcommon/qt/theme.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/pages/plot_items.h"

namespace ombrix::ui {

namespace {

QCPGraph* carrier_points(QCustomPlot* plot, const char* colour) { return dot_graph(plot, 2, QColor(colour)); }

void show_per_carrier(QCustomPlot* plot, QCPGraph* graph, const dsp::SharedArray<float>& values) {
    if (!values) {
        // Nothing received (searching): no carriers shown.
        if (!graph->data()->isEmpty()) {
            graph->data()->clear();
            plot->replot(QCustomPlot::rpQueuedReplot);
        }
        return;
    }
    // Built on the first call and shared by both carrier plots, as the carrier list is fixed.
    static const QVector<double> k = [] {
        QVector<double> out;
        for (int carrier : dsp::CARRIERS) out.push_back(carrier);
        return out;
    }();
    QVector<double> y = to_qvector(std::span<const float>(*values));
    // A record of another shape than the carrier list cannot be placed on carriers; show what fits.
    y.resize(std::min(y.size(), k.size()));
    // The last argument tells QCustomPlot that the keys are already sorted, so dsp::CARRIERS has
    // to stay in ascending order.
    graph->setData(k.mid(0, y.size()), y, true);
    // Only the carrier axis follows the data; the value axes keep the 0 to 45 range set in the
    // constructor.
    graph->rescaleKeyAxis();
    plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace

SpectrumPage::SpectrumPage(PageHost&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    lb = new ValueLabel(NO_VALUE);
    lb->setObjectName("mono");
    lb->setStyleSheet("font-size: 14px;");
    lb->setTextFormat(Qt::PlainText);
    top->addWidget(lb->box(), 1);
    btn_hold = new QPushButton("Max hold");
    btn_hold->setCheckable(true);
    // Runs on switching on and off alike. Without the reset of drawn_, show_spectrum would return
    // early for an unchanged spectrum and the held curve would not follow the button until the
    // next average.
    connect(btn_hold, &QPushButton::toggled, this, [this] {
        maxh.reset();
        drawn_.reset();
    });
    top->addWidget(btn_hold);
    layout->addLayout(top);

    p = hx::theme::plot("RF spectrum (centred on the tuned frequency)", "offset (MHz)", "dB (rel.)");
    p->yAxis->setRange(-80, 5);
    curve = p->addGraph();
    curve->setPen(QPen(QColor(palette::TRACE), 1));
    curve_max = p->addGraph();
    curve_max->setPen(QPen(QColor(palette::TRACE_ALT), 1));
    const QPen block_pen(QColor(palette::GUIDE), 1, Qt::DashLine);
    vertical_line(p, -BLOCK_EDGE_MHZ, block_pen);
    vertical_line(p, BLOCK_EDGE_MHZ, block_pen);
    const QPen shoulder_pen(QColor(palette::BAD), 2);
    sh = {vertical_line(p, -SHOULDER_START_MHZ, shoulder_pen),
          vertical_line(p, SHOULDER_START_MHZ, shoulder_pen)};
    layout->addWidget(p, 3);

    auto* carriers = new QHBoxLayout;
    p_mer = hx::theme::plot("MER per carrier", "carrier k", "dB");
    p_mer->yAxis->setRange(0, 45);
    c_mer = carrier_points(p_mer, palette::OK);
    p_ph = hx::theme::plot("Phase error per carrier (rms)", "carrier k", "degrees");
    p_ph->yAxis->setRange(0, 45);
    c_ph = carrier_points(p_ph, palette::TRACE_COOL);
    carriers->addWidget(p_mer, 1);
    carriers->addWidget(p_ph, 1);
    layout->addLayout(carriers, 2);
}

void SpectrumPage::show_snapshot(const dsp::Snapshot& s) {
    // An empty or malformed spectrum counts as none: the page keeps the last one.
    if (const auto& psd = s.spectrum;
        psd && psd->f && psd->db && !psd->f->empty() && psd->f->size() == psd->db->size())
        show_spectrum(s, psd);
    const auto& meas = s.rf.frame;
    show_per_carrier(p_mer, c_mer, meas ? meas->meas.mer_carrier : nullptr);
    show_per_carrier(p_ph, c_ph, meas ? meas->meas.phase_err_carrier : nullptr);
}

void SpectrumPage::show_spectrum(const dsp::Snapshot& s,
                                 const std::shared_ptr<const dsp::SpectrumResult>& shared) {
    const dsp::SpectrumResult& psd = *shared;
    // Comes before the early return because the input level belongs to the snapshot and can change
    // while the spectrum object stays the same.
    show_summary(s, psd);
    // Comparing addresses is enough: drawn_ keeps the old object alive, so a new spectrum cannot
    // turn up at the same address.
    if (shared == drawn_ && s.freq == drawn_freq_) return;
    drawn_ = shared;
    drawn_freq_ = s.freq;

    const std::vector<double>& f = *psd.f;
    const std::vector<float>& db = *psd.db;
    QVector<double> x(static_cast<qsizetype>(f.size()));
    std::vector<double> y(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        x[static_cast<qsizetype>(i)] = f[i] / 1e6;
        // Puts the in-band level at 0 dB: a bin at -70 dB with an in-band level of -30 dB is drawn
        // at -40.
        y[i] = db[i] - psd.inband_db;
    }
    const QVector<double> qy(y.begin(), y.end());
    curve->setData(x, qy, true);

    if (btn_hold->isChecked()) {
        // A new point count or a retune starts the held trace afresh: holding across channels
        // would show a neighbour's level on the new channel.
        if (!maxh || maxh->size() != y.size() || std::abs(s.freq - maxh_freq) > HOLD_RETUNE_HZ) {
            // maxh_freq stays at the tuning the hold began with, so small steps add up: two
            // retunes of 600 Hz each way up make 1200 Hz and start the trace afresh.
            maxh = y;
            maxh_freq = s.freq;
        } else {
            // Indexing both by y is valid only because the size test above sent a differing length
            // to the other branch.
            for (std::size_t i = 0; i < y.size(); ++i) (*maxh)[i] = std::max((*maxh)[i], y[i]);
        }
        curve_max->setData(x, QVector<double>(maxh->begin(), maxh->end()), true);
    } else {
        curve_max->data()->clear();
    }

    // The edge is in Hz and the axis in MHz: 970000 puts the two markers at -0.97 and 0.97.
    move_vertical_line(sh[0], -psd.edge / 1e6);
    move_vertical_line(sh[1], psd.edge / 1e6);
    // front() and back() need at least one point, which the check in show_snapshot ensures.
    p->xAxis->setRange(x.front(), x.back());
    p->replot(QCustomPlot::rpQueuedReplot);
}

void SpectrumPage::show_summary(const dsp::Snapshot& s, const dsp::SpectrumResult& psd) {
    lb->setText("Shoulders  L " + fmt(psd.shoulder_l) + " dB   R " + fmt(psd.shoulder_r) +
                " dB   ·   occupied BW (99 %) " + fmt(psd.bw99 / 1000.0, "{:.0f}") + " kHz   ·   input " +
                fmt(s.dbfs, "{:.1f}") + " dBFS");
}

}  // namespace ombrix::ui
