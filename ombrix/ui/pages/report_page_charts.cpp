// The report's four charts of a finished run, in print style.
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "hxcommon/qt/report_charts.h"
#include "hxcommon/qt/theme.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/ui/pages/report_page.h"

namespace ombrix::ui {

namespace {

namespace charts = hx::report_charts;
namespace palette = hx::palette;

const QColor CURVE(palette::PRINT_CURVE);
const QColor MARKER(palette::PRINT_FAIL);
const QColor GUARD_MARK(palette::PRINT_NA);
const QColor MER_DOTS(palette::PRINT_PASS);

void curve(QCustomPlot* pw, const QVector<double>& x, const QVector<double>& y, const QColor& color) {
    QCPGraph* g = pw->addGraph();
    g->setPen(QPen(color, 2));
    g->setData(x, y, true);
}

void vertical(QCustomPlot* pw, double x, const QPen& pen) {
    auto* line = new QCPItemStraightLine(pw);
    line->point1->setCoords(x, 0.0);
    line->point2->setCoords(x, 1.0);
    line->setPen(pen);
}

template <typename T>
QVector<double> doubles(const std::vector<T>& v) {
    return QVector<double>(v.begin(), v.end());
}

QImage spectrum_chart(const dsp::SpectrumResult& sp) {
    if (!sp.f || !sp.db || sp.f->size() != sp.db->size())
        throw std::runtime_error("spectrum arrays of unequal length");
    QCustomPlot* pw = charts::plot("Spectrum", "offset (MHz)", "dB rel. in-band");
    QVector<double> x, y;
    x.reserve(static_cast<int>(sp.f->size()));
    y.reserve(static_cast<int>(sp.f->size()));
    for (std::size_t i = 0; i < sp.f->size(); ++i) {
        x.push_back((*sp.f)[i] / 1e6);
        y.push_back((*sp.db)[i] - sp.inband_db);
    }
    curve(pw, x, y, CURVE);
    for (double edge : {-sp.edge / 1e6, sp.edge / 1e6}) vertical(pw, edge, QPen(MARKER, 2));
    pw->xAxis->rescale();
    pw->yAxis->setRange(-80, 5);
    return charts::render(pw);
}

// "12/3 North": a peak's transmitter as the list names it.
QString peak_label(const dsp::TiiEntry& t) {
    return QString("%1/%2 %3").arg(t.main).arg(t.sub).arg(QString::fromStdString(t.name)).trimmed();
}

QImage cir_chart(const dsp::CirCurve& cir, const std::vector<dsp::TiiEntry>& tii) {
    if (!cir.level_db || cir.delay_us->size() != cir.level_db->size())
        throw std::runtime_error("impulse response arrays of unequal length");
    QCustomPlot* pw = charts::plot("CIR", "delay (\u00b5s)", "dB");
    curve(pw, doubles(*cir.delay_us), doubles(*cir.level_db), CURVE);
    constexpr double TOP_DB = 3.0;
    pw->xAxis->setRange(-60, 320);
    pw->yAxis->setRange(-45, TOP_DB);
    vertical(pw, dsp::GUARD_US, QPen(GUARD_MARK, 2, Qt::DashLine));
    // Each peak that a transmitter's code was matched to carries its name, above the peak and
    // within the plot.
    for (const dsp::TiiEntry& t : tii) {
        if (!t.peak_delay_us || !t.peak_level_db) continue;
        auto* label = new QCPItemText(pw);
        label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        label->position->setCoords(*t.peak_delay_us, std::min(*t.peak_level_db + 1.0, TOP_DB - 4.0));
        label->setText(peak_label(t));
        label->setColor(MARKER);
    }
    return charts::render(pw);
}

QImage mer_chart(const std::vector<float>& mer) {
    QCustomPlot* pw = charts::plot("MER", "carrier", "dB");
    QVector<double> x;
    const std::size_t n = std::min(mer.size(), dsp::CARRIERS.size());
    for (std::size_t i = 0; i < n; ++i) x.push_back(dsp::CARRIERS[i]);
    QCPGraph* g = pw->addGraph();
    g->setLineStyle(QCPGraph::lsNone);
    // The plot library fills a disc with its pen colour; an outline in the fill colour is no outline.
    g->setPen(QPen(MER_DOTS));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, MER_DOTS, MER_DOTS, 3));
    g->setData(x, QVector<double>(mer.begin(), mer.begin() + static_cast<long>(n)), true);
    pw->xAxis->rescale();
    pw->yAxis->setRange(0, 45);
    return charts::render(pw);
}

QImage trend_chart(const TrendData& data) {
    // Seconds of a long run are unreadable numbers: its axis counts minutes.
    const bool minutes = data.t_end > TrendData::MINUTES_FROM_S;
    const double unit = minutes ? 60.0 : 1.0;
    QCustomPlot* pw = charts::plot("Trend", minutes ? "time (min)" : "time (s)", "dB");
    // CNR, MER and SNR in the History's colours, as the caption names them.
    const char* colors[] = {palette::PRINT_TRACE, palette::PRINT_PASS, palette::PRINT_CURVE};
    QVector<double> t(data.t);
    for (double& x : t) x /= unit;
    // A NaN breaks the line, so an isolated value between two gaps draws nothing.
    for (std::size_t i = 0; i < data.y.size(); ++i) curve(pw, t, data.y[i], QColor(colors[i]));
    pw->xAxis->setRange(0.0, data.t_end / unit);
    hx::theme::autoscale_values(pw->yAxis);
    return charts::render(pw);
}

}  // namespace

std::vector<hx::report::Chart> report_charts(const report::Collector& c) {
    std::vector<hx::report::Chart> out;
    // Without a lock these would picture noise.
    if (c.described() && c.described()->locked()) {
        const dsp::Snapshot& s = *c.described();
        if (s.spectrum)
            out.push_back({"spectrum", "RF spectrum with shoulder markers", spectrum_chart(*s.spectrum)});
        if (s.cir.delay_us)
            out.push_back({"cir",
                           "Channel impulse response (SFN) with the transmitters of its peaks; dashed line = "
                           "end of guard interval",
                           cir_chart(s.cir, s.tii)});
        if (s.rf.frame && s.rf.frame->meas.mer_carrier)
            out.push_back({"mer", "MER per carrier", mer_chart(*s.rf.frame->meas.mer_carrier)});
    }
    if (c.series.t.size() > 2)
        out.push_back({"trend", "CNR (yellow), MER (green) and SNR (blue) during the test",
                       trend_chart(trend_data(c))});
    return out;
}

TrendData trend_data(const report::Collector& c) {
    const report::Series& s = c.series;
    TrendData data;
    // A run that went on past its duration (its last snapshot came late) still shows all of it.
    data.t_end = s.t.empty() ? c.duration : std::max(c.duration, s.t.back());
    const std::vector<report::Entry>* series[] = {&s.cnr, &s.mer, &s.snr};
    // A thinned series has its points further apart; a gap is still one of missing snapshots.
    const double gap_s = TrendData::GAP_S * s.per_point;
    for (std::size_t i = 0; i < s.t.size(); ++i) {
        if (i > 0 && s.t[i] - s.t[i - 1] > gap_s) {
            data.t.push_back((s.t[i - 1] + s.t[i]) / 2.0);
            for (QVector<double>& y : data.y) y.push_back(NAN);
        }
        data.t.push_back(s.t[i]);
        for (std::size_t k = 0; k < data.y.size(); ++k) data.y[k].push_back((*series[k])[i].value_or(NAN));
    }
    return data;
}

}  // namespace ombrix::ui
