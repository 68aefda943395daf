#include "ombrix/ui/pages/history_page.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "hxcommon/files.h"
#include "hxcommon/qt/theme.h"
#include "ombrix/app/config.h"
#include "ombrix/ui/pages/plot_items.h"

namespace ombrix::ui {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The three plots share their left margin so that their time axes line up.
constexpr int LEFT_MARGIN = 80;

std::size_t key_index(std::string_view key) {
    for (std::size_t i = 0; i < HIST_KEYS.size(); ++i)
        if (HIST_KEYS[i].key == key) return i;
    throw std::out_of_range("no history series " + std::string(key));
}

// Local time; the patterns used here are digits only, so the locale cannot change them.
QString local_time(double posix_seconds, const char* pattern) {
    const auto seconds = static_cast<std::time_t>(std::floor(posix_seconds));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return QString::fromLatin1(buf, static_cast<qsizetype>(n));
}

QString csv_field(const QString& field) {
    if (!field.contains(';') && !field.contains('"') && !field.contains('\r') && !field.contains('\n'))
        return field;
    QString quoted = field;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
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
    cb = new QComboBox;
    for (const auto& [text, seconds] :
         {std::pair{"5 minutes", 300}, {"15 minutes", 900}, {"30 minutes", 1800}, {"1 hour", 3600}})
        cb->addItem(text, seconds);
    cb->setCurrentIndex(3);
    controls->addWidget(cb);
    controls->addStretch(1);
    auto* clear_button = new QPushButton("Clear");
    connect(clear_button, &QPushButton::clicked, this, [this] { clear(); });
    controls->addWidget(clear_button);
    auto* export_button = new QPushButton("Export CSV…");
    connect(export_button, &QPushButton::clicked, this, [this] { export_csv(); });
    controls->addWidget(export_button);
    layout->addLayout(controls);

    p1 = history_plot("RF level", {}, "dBm");
    c_level = line(p1, "#ffe100", 1.5);
    p2 = history_plot("CNR (yellow) · MER (green) · SNR (blue)", {}, "dB");
    c_cnr = line(p2, "#ffe100", 1.2);
    c_mer = line(p2, hx::theme::C_POS, 1.5);
    c_snr = line(p2, hx::theme::C_NEG, 1.2);
    p3 = history_plot("FIC errors % (orange) · audio errors (red) · frequency offset Hz/10 (purple)",
                      "time (minutes ago)", {});
    c_fic = line(p3, hx::theme::C_PEAK, 1.2);
    c_aerr = scatter_graph(p3, QCPScatterStyle::ssSquare, 5, Qt::NoPen, QColor(hx::theme::C_LIMIT));
    c_foff = line(p3, "#c084fc", 1.0);
    for (QCustomPlot* follower : {p2, p3})
        connect(p1->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), follower,
                [follower](const QCPRange& r) {
                    follower->xAxis->setRange(r);
                    follower->replot(QCustomPlot::rpQueuedReplot);
                });
    for (QCustomPlot* plot : {p1, p2, p3}) layout->addWidget(plot, 1);

    ev = table({"Time", "Type", "Event"}, 2);
    ev->setMaximumHeight(150);
    layout->addWidget(card("Event log", ev));
}

const std::deque<std::optional<double>>& HistoryPage::series(std::string_view key) const {
    return data[key_index(key)];
}

HistSample HistoryPage::sample_of(const dsp::Snapshot& s, std::optional<long> selected_sid) {
    HistSample v;
    auto set = [&v](std::string_view key, std::optional<double> value) { v[key_index(key)] = value; };
    set("level", s.level_dbm);
    const dsp::GatedRf rf = s.gated_rf();
    set("cnr", rf.cnr);
    set("mer", rf.mer);
    set("snr", rf.snr);
    if (s.locked()) set("foff", s.rf.freq_offset_tx);
    set("fic", s.rf.fic_err);
    if (selected_sid) {
        const dsp::ServiceRow* row = s.service(*selected_sid);
        if (row && row->decoding && row->decoding->audio_ok == false) set("aerr", 1.0);
    }
    if (s.selected && s.selected->meter.lufs_m && *s.selected->meter.lufs_m > LOUDNESS_FLOOR)
        set("lufs", s.selected->meter.lufs_m);
    if (s.gps) {
        set("lat", s.gps->lat);
        set("lon", s.gps->lon);
    }
    return v;
}

void HistoryPage::add(const dsp::Snapshot& s) {
    const HistSample v = sample_of(s, config::selected_service(host_.settings()));
    if (t.size() >= MAX) {
        t.pop_front();
        for (auto& series : data) series.pop_front();
    }
    t.push_back(deps_.wall_clock());
    for (std::size_t i = 0; i < data.size(); ++i) data[i].push_back(v[i]);
}

void HistoryPage::clear() {
    t.clear();
    for (auto& series : data) series.clear();
}

void HistoryPage::show_snapshot(const dsp::Snapshot& s) {
    if (t.empty()) return;
    const double now = deps_.wall_clock();
    const double span_min = cb->currentData().toDouble() / 60.0;

    QVector<double> x;
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double minutes = (t[i] - now) / 60.0;
        if (minutes >= -span_min) {
            x.push_back(minutes);
            shown.push_back(i);
        }
    }
    const auto values = [&](std::string_view key, double scale = 1.0) {
        const auto& series = data[key_index(key)];
        QVector<double> y;
        y.reserve(static_cast<qsizetype>(shown.size()));
        for (std::size_t i : shown) y.push_back(series[i] ? *series[i] * scale : NaN);
        return y;
    };
    c_level->setData(x, values("level"));
    c_cnr->setData(x, values("cnr"));
    c_mer->setData(x, values("mer"));
    c_snr->setData(x, values("snr"));
    c_fic->setData(x, values("fic"));
    c_foff->setData(x, values("foff", 0.1));
    QVector<double> ax, ay;
    const QVector<double> aerr = values("aerr");
    for (qsizetype i = 0; i < aerr.size(); ++i)
        if (std::isfinite(aerr[i])) {
            ax.push_back(x[i]);
            ay.push_back(aerr[i]);
        }
    c_aerr->setData(ax, ay);

    const double margin = 0.01 * span_min;
    p1->xAxis->setRange(-span_min - margin, margin);
    for (QCustomPlot* plot : {p1, p2, p3}) {
        hx::theme::autoscale_values(plot->yAxis);
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
    show_events(*s.events);
}

void HistoryPage::show_events(const std::vector<dsp::Event>& events) {
    const bool same =
        events.size() == _ev_n && ((events.empty() && !ev_newest_) ||
                                   (!events.empty() && ev_newest_ && same_event(events.back(), *ev_newest_)));
    if (same) return;
    _ev_n = events.size();
    ev_newest_ = events.empty() ? std::nullopt : std::optional(events.back());
    const int rows = static_cast<int>(std::min<std::size_t>(events.size(), EVENT_ROWS));
    ev->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const dsp::Event& e = events[events.size() - 1 - static_cast<std::size_t>(r)];
        set_row(ev, r, {local_time(e.time, "%H:%M:%S"), e.kind, e.text});
    }
}

QByteArray HistoryPage::csv() const {
    QStringList header{"time"};
    for (const auto& k : HIST_KEYS)
        header << csv_field(QString::fromUtf8(k.label.data(), static_cast<qsizetype>(k.label.size())));
    QString out = header.join(';') + "\r\n";
    const std::size_t lat = key_index("lat"), lon = key_index("lon");
    for (std::size_t i = 0; i < t.size(); ++i) {
        QStringList row{local_time(t[i], "%Y-%m-%d %H:%M:%S")};
        for (std::size_t k = 0; k < data.size(); ++k) {
            // Six significant digits would move a position by up to 50 m; degrees keep six decimals.
            const char* format = (k == lat || k == lon) ? "{:.6f}" : "{:.6g}";
            row << csv_field(fmt(data[k][i], format, QString()));
        }
        out += row.join(';') + "\r\n";
    }
    return out.toUtf8();
}

void HistoryPage::export_csv() {
    if (t.empty()) return;
    const QString proposed = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                             "/DAB_history_" + local_time(deps_.wall_clock(), "%Y%m%d_%H%M%S") + ".csv";
    const QString path = deps_.save_file_name(this, "Export history", proposed, "CSV (*.csv)");
    if (path.isEmpty()) return;
    // Written whole or not at all: a failed export never leaves a half file behind.
    const QByteArray bytes = csv();
    if (const std::error_code error = hx::files::write_whole(
            QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), bytes.size())))
        deps_.warning(this, "Export history",
                      "The history could not be written to\n" + path + "\n\n" +
                          QString::fromStdString(error.message()));
}

}  // namespace ombrix::ui
