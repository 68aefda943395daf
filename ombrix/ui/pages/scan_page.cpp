/*
 * Steps the receiver through the scan channels one at a time and tabulates what it shows on each.
 * `toggle` starts a run at channel 0. From then on `feed` merges snapshots into `best_`, while the
 * timer's `tick` decides when the channel is finished, writes its row and moves on through
 * `go_to`. `feed` and `tick` share `idx_`, `t_ch_` and `best_`, which `go_to` sets together for
 * each channel. A run that reaches the last channel hands its finds to the host; one that is
 * stopped early hands over nothing.
 */
#include "ombrix/ui/pages/scan_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ombrix/dsp/tables.h"
#include "ombrix/ui/pages/page_kit.h"

namespace ombrix::ui {

namespace {

constexpr int N_CHANNELS = static_cast<int>(dsp::SCAN_CHANNELS.size());
// Column positions in the header list that the constructor passes to `table`; `write_row` colours
// cells by them, so they must follow a change of the column order.
constexpr int COL_SYNC = 3;
constexpr int COL_ENSEMBLE = 4;

// A table cell shows a missing value as nothing.
QString fixed1(const std::optional<double>& v) { return fmt(v, "{:.1f}", QString()); }

QString frequency_text(int i) { return fmt(ScanPage::channel_hz(i) / 1e6, "{:.3f} MHz"); }

QString channel_name(int i) { return hx::qtext::qs(dsp::SCAN_CHANNELS[i]); }

// The status texts.
const QString STOPPED = QStringLiteral("stopped");
const QString NOT_RUNNING = QStringLiteral("receiver not running");
const QString STOPPED_NOT_RUNNING = QStringLiteral("stopped: receiver not running");
QString scanning_text(int i) { return "scanning " + channel_name(i) + "…"; }
QString done_text(std::size_t found) {
    return QString("done: %1 %2 found").arg(found).arg(found == 1 ? "ensemble" : "ensembles");
}

// The width of the widest status text in the label's font: the label keeps it, so that the
// progress bar beside it keeps its width whatever the status says.
int widest_status(QLabel* label) {
    // The style sheet may set the font, so it has to be applied before the metrics are read. The
    // constructor sets the object name first because a style rule can select by it.
    label->ensurePolished();
    const QFontMetrics metrics = label->fontMetrics();
    int width = 0;
    // The full channel count stands in for the number found, as it has the most digits a result
    // can have.
    for (const QString& text : {STOPPED, NOT_RUNNING, STOPPED_NOT_RUNNING, done_text(N_CHANNELS)})
        width = std::max(width, metrics.horizontalAdvance(text));
    for (int i = 0; i < N_CHANNELS; ++i) width = std::max(width, metrics.horizontalAdvance(scanning_text(i)));
    return width + 2 * label->margin() + 2 * label->frameWidth();
}

}  // namespace

double steady_seconds() {
    using namespace std::chrono;
    // The clock's epoch is arbitrary, so only differences between two readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ScanPage::channel_hz(int i) {
    // The table's MHz values are whole numbers of Hz; rounding removes the binary fraction error.
    return std::round(*dsp::channel_mhz(dsp::SCAN_CHANNELS[i]) * 1e6);
}

ScanPage::ScanPage(PageHost& host, MonotonicClock clock, QWidget* parent)
    : QWidget(parent), host_(host), clock_(std::move(clock)) {
    auto* v = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    btn_ = new QPushButton("Start band scan");
    btn_->setMinimumHeight(40);
    // "Stop" is shorter: the button keeps the width of its start text, and the bar its place.
    btn_->ensurePolished();
    btn_->setMinimumWidth(btn_->sizeHint().width());
    connect(btn_, &QPushButton::clicked, this, [this] { toggle(); });
    prog_ = new QProgressBar;
    lb_ = new QLabel;
    lb_->setObjectName("key");
    lb_->setTextFormat(Qt::PlainText);
    lb_->setFixedWidth(widest_status(lb_));
    bar->addWidget(btn_);
    bar->addWidget(prog_, 1);
    bar->addWidget(lb_);
    v->addLayout(bar);

    tbl_ = table({"Channel", "Frequency", "Level (dBm)", "Sync", "Ensemble", "EId", "Services", "CNR", "MER"},
                 COL_ENSEMBLE);
    // Row i stands for channel i: `go_to`, `write_row` and `tune_to_row` use the row number as the
    // channel index.
    tbl_->setRowCount(N_CHANNELS);
    for (int i = 0; i < N_CHANNELS; ++i)
        set_row(tbl_, i, {channel_name(i), frequency_text(i), "", "", "", "", "", "", ""});
    connect(tbl_, &QTableWidget::activated, this, [this](const QModelIndex& i) { tune_to_row(i.row()); });
    v->addWidget(tbl_, 1);

    auto* hint = new QLabel(
        "Double-click a channel to tune to it. The scan takes 1–4 s per channel (longer when an "
        "ensemble is found).");
    hint->setObjectName("key");
    v->addWidget(hint);

    timer_ = new QTimer(this);
    timer_->setInterval(TICK_MS);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

void ScanPage::toggle() {
    if (active_) {
        stop(STOPPED);
        return;
    }
    if (!host_.may_tune(std::nullopt)) return;
    if (!host_.running()) host_.start_receiver();
    // Without a receiver nothing would be measured, and a run over the band would end in an
    // empty result that looks like a band without ensembles.
    if (!host_.running()) {
        lb_->setText(NOT_RUNNING);
        return;
    }
    active_ = true;
    found_.clear();
    btn_->setText("Stop");
    // Sets the channel's start time and empties `best_` before the first tick can judge them.
    go_to(0);
    timer_->start();
    emit activeChanged(true);
}

void ScanPage::stop(const QString& status) {
    // The channel in progress is dropped: its row is not written and `best_` does not reach
    // `found_`, which keeps the channels found so far.
    active_ = false;
    timer_->stop();
    btn_->setText("Start band scan");
    lb_->setText(status);
    emit activeChanged(false);
}

void ScanPage::go_to(int i) {
    idx_ = i;
    t_ch_ = clock_();
    best_ = ChannelResult{};
    host_.tune(channel_hz(i), true);
    tbl_->selectRow(i);
    // Counts only the channels already left, so the bar is still below 100 on the last one and
    // `tick` fills it at the end.
    prog_->setValue(100 * i / N_CHANNELS);
    lb_->setText(scanning_text(i));
}

void ScanPage::feed(const dsp::Snapshot& s) {
    if (!active_) return;
    if (std::abs(s.freq - channel_hz(idx_)) > FREQ_WINDOW_HZ) return;
    // A channel entered at 10.0 s ignores a snapshot handled at 10.3 s and merges one at 10.5 s.
    if (clock_() - t_ch_ < SETTLE_S) return;
    // The -200 is only a floor for the first reading: -95.2 replaces it, and a later -97.0 leaves
    // -95.2 standing.
    if (s.level_dbm) best_.level = std::max(best_.level.value_or(-200.0), *s.level_dbm);
    if (s.locked()) {
        const dsp::GatedRf rf = s.gated_rf();
        // Stays set for the rest of the dwell, so a lock lost again still earns the channel the
        // longer stay.
        best_.sync = true;
        best_.cnr = rf.cnr;
        best_.mer = rf.mer;
    }
    if (s.ensemble.eid) {
        best_.eid = s.ensemble.eid;
        best_.label = s.ensemble.label;
        best_.n = s.ensemble.n_services;
    }
}

void ScanPage::tick() {
    if (!active_) return;
    // A receiver that stopped mid-scan measures nothing more; the remaining channels would be
    // booked as empty.
    if (!host_.running()) {
        stop(STOPPED_NOT_RUNNING);
        return;
    }
    const double dt = clock_() - t_ch_;
    const bool has_label = best_.label && !best_.label->empty();
    // Without lock or label the channel ends at the first tick from 1.2 s on. With lock it waits
    // for a label: one merged at 2.0 s ends it at the next tick, and none at all ends it at the
    // first tick from 3.5 s on.
    const bool done = (dt >= DWELL_MIN && !best_.sync) || (has_label && dt >= DWELL_MIN) || dt >= DWELL_SYNC;
    if (!done) return;

    // The result must be stored before `go_to`, which empties `best_` for the next channel.
    write_row(idx_, best_);
    if (has_label) found_.emplace_back(dsp::SCAN_CHANNELS[idx_], best_);
    if (idx_ + 1 < N_CHANNELS) {
        go_to(idx_ + 1);
        return;
    }
    prog_->setValue(100);
    // The scan is ended before the host gets the levels, so a tune made in response does not meet
    // a scan that is still active.
    stop(done_text(found_.size()));
    std::vector<ScanLevel> levels;
    for (const auto& [channel, result] : found_) levels.push_back({channel, result.level});
    host_.scan_finished(levels);
}

void ScanPage::write_row(int i, const ChannelResult& r) {
    // Four upper-case hex digits with leading zeros: 271 becomes "010F".
    const QString eid = r.eid ? QString("%1").arg(*r.eid, 4, 16, QChar('0')).toUpper() : QString();
    set_row(tbl_, i,
            {channel_name(i), frequency_text(i), fixed1(r.level), r.sync ? "yes" : "", r.label, eid, r.n,
             fmt_cnr(r.cnr, QString()), fixed1(r.mer)},
            {{COL_SYNC, r.sync ? palette::OK : palette::MUTED}, {COL_ENSEMBLE, palette::LABEL}});
}

void ScanPage::tune_to_row(int row) {
    // The range check comes first because `channel_hz` indexes the channel table. The host is
    // asked before the scan is stopped, so a refusal leaves it running.
    if (row < 0 || row >= N_CHANNELS || !host_.may_tune(channel_hz(row))) return;
    if (active_) stop(STOPPED);
    host_.tune(channel_hz(row));
}

}  // namespace ombrix::ui
