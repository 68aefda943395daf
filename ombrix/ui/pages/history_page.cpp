#include "ombrix/ui/pages/history_page.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "hxcommon/files.h"
#include "hxcommon/qt/theme.h"
#include "ombrix/app/config.h"
#include "ombrix/report/route.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/pages/plot_items.h"

namespace ombrix::ui {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The three plots share their left margin so that their time axes line up.
constexpr int LEFT_MARGIN = 80;
// Below these heights a curve reads as a flat line; the lowest plot carries the time axis and its
// caption as well. On a smaller window the page scrolls rather than squeeze the plots.
constexpr int MIN_PLOT_HEIGHT = 170;
constexpr int MIN_TIME_PLOT_HEIGHT = 195;
// The event log shows at least a few rows, and at first a few more; the plots take the rest.
constexpr int MIN_EVENT_LOG_HEIGHT = 120;
constexpr int EVENT_LOG_HEIGHT = 150;
// A tune within this of the log's frequency is to the same channel.
constexpr double SAME_CHANNEL_HZ = 1000.0;

QString local_time(double posix_seconds, const char* pattern) {
    return QString::fromStdString(report::local_time(posix_seconds, pattern));
}

bool same_event(const dsp::Event& a, const dsp::Event& b) {
    return a.time == b.time && a.kind == b.kind && a.text == b.text;
}

QCPGraph* line(QCustomPlot* plot, const char* colour, double width) {
    QCPGraph* graph = plot->addGraph();
    graph->setPen(QPen(QColor(colour), width));
    return graph;
}

QCustomPlot* history_plot(const QString& title, const QString& xlabel, const QString& ylabel) {
    QCustomPlot* plot = hx::theme::plot(title, xlabel, ylabel);
    plot->axisRect()->setAutoMargins(QCP::msTop | QCP::msRight | QCP::msBottom);
    plot->axisRect()->setMargins(QMargins(LEFT_MARGIN, 0, 0, 0));
    return plot;
}

}  // namespace

HistoryDeps HistoryDeps::qt() {
    return {
        [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; },
        [](QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
            return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
        },
        [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        },
    };
}

HistoryPage::HistoryPage(PageHost& host, HistoryDeps deps, QWidget* parent)
    : QWidget(parent), host_(host), deps_(std::move(deps)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Time span"));
    cb_ = new QComboBox;
    for (const auto& [text, seconds] : {std::pair{"5 minutes", 300},
                                        {"15 minutes", 900},
                                        {"30 minutes", 1800},
                                        {"1 hour", 3600},
                                        {"Measurement", MEASUREMENT_SPAN}})
        cb_->addItem(text, seconds);
    cb_->setCurrentIndex(3);
    cb_->setItemData(cb_->count() - 1, "The running measurement from its start, or the last one",
                     Qt::ToolTipRole);
    controls->addWidget(cb_);
    controls->addStretch(1);
    auto* clear_button = new QPushButton("Clear");
    connect(clear_button, &QPushButton::clicked, this, [this] { clear(); });
    controls->addWidget(clear_button);
    auto* export_button = new QPushButton("Export CSV…");
    connect(export_button, &QPushButton::clicked, this, [this] { export_csv(); });
    controls->addWidget(export_button);
    layout->addLayout(controls);

    p1_ = history_plot("RF level", {}, "dBm");
    c_level_ = line(p1_, palette::TRACE, 1.5);
    p2_ = history_plot("CNR (yellow) · MER (green) · SNR (blue)", {}, "dB");
    c_cnr_ = line(p2_, palette::TRACE, 1.2);
    c_mer_ = line(p2_, palette::OK, 1.5);
    c_snr_ = line(p2_, palette::TRACE_COOL, 1.2);
    p3_ = history_plot("FIC errors % (orange) · audio errors (red) · frequency offset Hz/10 (purple)",
                       "time (minutes ago)", {});
    c_fic_ = line(p3_, palette::WARN, 1.2);
    c_aerr_ = scatter_graph(p3_, QCPScatterStyle::ssSquare, 5, Qt::NoPen, QColor(palette::BAD));
    c_foff_ = line(p3_, palette::TRACE_ALT, 1.0);
    for (QCustomPlot* follower : {p2_, p3_})
        connect(p1_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), follower,
                [follower](const QCPRange& r) {
                    follower->xAxis->setRange(r);
                    follower->replot(QCustomPlot::rpQueuedReplot);
                });
    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    for (QCustomPlot* plot : {p1_, p2_, p3_}) {
        plot->setMinimumHeight(plot == p3_ ? MIN_TIME_PLOT_HEIGHT : MIN_PLOT_HEIGHT);
        body_layout->addWidget(plot, 1);
    }
    ev_ = table({"Time", "Type", "Event"}, 2);
    ev_->setMinimumHeight(MIN_EVENT_LOG_HEIGHT);

    // The area keeps its place in the Tab order: the plots take no focus, and on a small screen
    // the arrow keys on the focused area are the keyboard's way to them.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    // The page's own background shows through, as on the pages that do not scroll.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    // The event log stays in view below the plots whatever the window's height: on a laptop the
    // plots scroll above it, and the handle between them trades the one's room for the other's.
    auto* split = new QSplitter(Qt::Vertical);
    split->setChildrenCollapsible(false);
    split->addWidget(scroll);
    split->addWidget(card("Event log", ev_));
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setSizes({4 * EVENT_LOG_HEIGHT, EVENT_LOG_HEIGHT});
    layout->addWidget(split, 1);
}

void HistoryPage::measurement_started() {
    run_from_ = deps_.wall_clock();
    run_to_.reset();
    drawn_.reset();
}

void HistoryPage::measurement_ended() {
    if (!run_from_) return;
    run_to_ = deps_.wall_clock();
    drawn_.reset();
}

double HistoryPage::span_end(double now) const {
    return cb_->currentData().toDouble() == MEASUREMENT_SPAN && run_to_ ? *run_to_ : now;
}

double HistoryPage::span_minutes(double now) const {
    const double chosen = cb_->currentData().toDouble();
    if (chosen != MEASUREMENT_SPAN) return chosen / 60.0;
    // Before any measurement: the whole history.
    if (!run_from_) return static_cast<double>(report::History::MAX) / 60.0;
    // At least a minute, so that the first seconds of a run are not drawn across the page.
    return std::max((span_end(now) - *run_from_) / 60.0, 1.0);
}

void HistoryPage::add(const dsp::Snapshot& s) {
    const std::optional<std::uint32_t> sid = config::selected_service(host_.settings());
    // Without samples the values are those of before: the stretch has none of them, only where
    // the receiver was and that it had no samples.
    report::HistSample sample;
    if (s.no_samples_s) {
        if (s.gps) {
            sample[report::hist_index("lat")] = s.gps->lat;
            sample[report::hist_index("lon")] = s.gps->lon;
        }
    } else {
        sample = report::History::sample_of(s, sid ? std::optional<long>(*sid) : std::nullopt, audio_steps_);
    }
    history_.add(deps_.wall_clock(), sample, s.pos_src.value_or(""), report::sync_name(s));
    // Also while the page is hidden: a receiver's list goes with the receiver.
    if (s.events) take_events(*s.events);
}

void HistoryPage::clear() { history_.clear(deps_.wall_clock()); }

void HistoryPage::tuned(double freq_hz) {
    clear();
    if (log_freq_ && std::abs(*log_freq_ - freq_hz) <= SAME_CHANNEL_HZ) return;
    log_freq_ = freq_hz;
    log_.clear();
    rx_newest_.reset();
    log_changed_ = true;
}

void HistoryPage::log_event(dsp::Event e) {
    // In time order: a receiver's event may come after the chain's own of a later moment.
    auto at = log_.end();
    while (at != log_.begin() && std::prev(at)->time > e.time) --at;
    log_.insert(at, std::move(e));
    if (log_.size() > EVENT_ROWS) log_.pop_front();
    log_changed_ = true;
}

void HistoryPage::add_event(const std::string& kind, const std::string& text) {
    log_event({deps_.wall_clock(), kind, text});
}

void HistoryPage::take_events(const std::vector<dsp::Event>& events) {
    auto from = events.begin();
    if (rx_newest_) {
        const auto same = std::find_if(events.rbegin(), events.rend(),
                                       [&](const dsp::Event& e) { return same_event(e, *rx_newest_); });
        from = same != events.rend() ? same.base()
                                     : std::find_if(events.begin(), events.end(), [&](const dsp::Event& e) {
                                           return e.time >= rx_newest_->time;
                                       });
    }
    if (from == events.end()) return;
    for (auto e = from; e != events.end(); ++e) log_event(*e);
    rx_newest_ = events.back();
}

void HistoryPage::show_snapshot(const dsp::Snapshot& s) {
    if (s.events) take_events(*s.events);
    if (history_.empty()) return;
    show_events();
    const double now = deps_.wall_clock();
    const double span_min = span_minutes(now);
    // Samples come once a second and snapshots several times: a redraw within the same second,
    // samples and span would draw the same picture.
    const Drawn drawn{history_.size(), history_.times().back(), span_min, std::floor(now)};
    if (drawn_ == drawn) return;
    drawn_ = drawn;
    const std::vector<report::History::Recent> shown = history_.recent(span_end(now), span_min);

    QVector<double> x;
    x.reserve(static_cast<qsizetype>(shown.size()));
    for (const report::History::Recent& r : shown) x.push_back(r.minutes);
    const auto values = [&](std::string_view key, double scale = 1.0) {
        const report::History::Values& series = history_.series(key);
        QVector<double> y;
        y.reserve(static_cast<qsizetype>(shown.size()));
        for (const report::History::Recent& r : shown)
            y.push_back(series[r.index] ? *series[r.index] * scale : NaN);
        return y;
    };
    c_level_->setData(x, values("level"));
    c_cnr_->setData(x, values("cnr"));
    c_mer_->setData(x, values("mer"));
    c_snr_->setData(x, values("snr"));
    c_fic_->setData(x, values("fic"));
    c_foff_->setData(x, values("foff", 0.1));
    QVector<double> ax, ay;
    const QVector<double> aerr = values("aerr");
    // A mark for each interval with errors; one without is 0 in the series.
    for (qsizetype i = 0; i < aerr.size(); ++i)
        if (aerr[i] > 0.0) {
            ax.push_back(x[i]);
            ay.push_back(aerr[i]);
        }
    c_aerr_->setData(ax, ay);

    const double margin = 0.01 * span_min;
    p1_->xAxis->setRange(-span_min - margin, margin);
    for (QCustomPlot* plot : {p1_, p2_, p3_}) {
        hx::theme::autoscale_values(plot->yAxis);
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void HistoryPage::show_events() {
    if (!log_changed_) return;
    log_changed_ = false;
    ev_n_ = log_.size();
    const int rows = static_cast<int>(ev_n_);
    ev_->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const dsp::Event& e = log_[log_.size() - 1 - static_cast<std::size_t>(r)];
        set_row(ev_, r, {local_time(e.time, "%H:%M:%S"), e.kind, e.text});
    }
}

void HistoryPage::export_csv() {
    if (history_.empty()) return;
    const QString proposed = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                             "/DAB_history_" + local_time(deps_.wall_clock(), "%Y%m%d_%H%M%S") + ".csv";
    const QString path = deps_.save_file_name(this, "Export history", proposed, "CSV (*.csv)");
    if (path.isEmpty()) return;
    // Written whole or not at all: a failed export never leaves a half file behind.
    if (const std::error_code error =
            hx::files::write_whole(QFile::encodeName(path).toStdString(), history_.csv())) {
        deps_.warning(this, "Export history",
                      "The history could not be written to\n" + path + "\n\n" +
                          QString::fromStdString(error.message()));
        return;
    }
    // No box to close: a second Return on the focused button would only export again.
    const std::size_t samples = history_.size();
    host_.show_message("History exported to " + path.toStdString() + " (" + std::to_string(samples) +
                       (samples == 1 ? " sample)" : " samples)"));
}

}  // namespace ombrix::ui
