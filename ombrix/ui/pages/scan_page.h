// The band-scan page: steps the receiver through the Band III channels, tabulates what each one
// shows and hands the channels that carried an ensemble to the window, which tunes to the
// strongest. Driven by `feed` with every snapshot (shown or not) and by its own 200 ms step timer.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace ombrix::ui {

// What the scan saw on one channel. Every field stays empty until a merged snapshot sets it;
// `cnr` and `mer` are overwritten by each locked snapshot, even with no value.
struct ChannelResult {
    std::optional<double> level;  // highest input level, dBm, never below -200
    bool sync = false;            // a locked snapshot was merged
    std::optional<double> cnr;
    std::optional<double> mer;
    std::optional<int> eid;  // eid, label and n come from the last snapshot with an ensemble id
    std::optional<std::string> label;
    std::optional<int> n;
};

// Channel name -> result, in scan order; only channels whose label was non-empty when left.
using ScanResult = std::vector<std::pair<std::string, ChannelResult>>;

// Seconds on a clock that never steps: dwell times must not jump when the wall clock is set.
using MonotonicClock = std::function<double()>;
double steady_seconds();

class ScanPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double DWELL_MIN = 1.2;   // shortest stay on a channel, s
    static constexpr double DWELL_SYNC = 3.5;  // longest stay, for a locked channel without label
    // Snapshots of the first moments after a retune may still describe the previous channel.
    static constexpr double SETTLE_S = 0.4;
    static constexpr double FREQ_WINDOW_HZ = 1000.0;
    static constexpr int TICK_MS = 200;

    explicit ScanPage(PageHost& host, MonotonicClock clock = steady_seconds, QWidget* parent = nullptr);

    // The button: starts a scan when none runs and the window lets it tune away, stops the running
    // one otherwise.
    void toggle();
    // Merges one receiver snapshot into the current channel's result.
    void feed(const dsp::Snapshot& s);
    // What the step timer does when it fires; for tests, which play the timer.
    void tick_for_test() { tick(); }

    bool active() const { return active_; }
    int channel_index() const { return idx_; }
    const ScanResult& found() const { return found_; }

    QPushButton* button() const { return btn_; }
    QProgressBar* progress() const { return prog_; }
    QLabel* status() const { return lb_; }
    QTableWidget* channel_table() const { return tbl_; }

    // Hz of scan channel i.
    static double channel_hz(int i);

signals:
    void activeChanged(bool active);

private:
    // The step timer: ends the dwell on the current channel when its time has come.
    void tick();
    // Double-click or Return on a table row: stops a running scan and tunes to that channel, when the window
    // lets the tune end what runs.
    void tune_to_row(int row);
    void go_to(int i);
    void stop(const QString& status);
    void write_row(int i, const ChannelResult& r);

    PageHost& host_;
    MonotonicClock clock_;
    bool active_ = false;
    int idx_ = 0;
    double t_ch_ = 0.0;
    ScanResult found_;
    ChannelResult best_;

    QPushButton* btn_;
    QProgressBar* prog_;
    QLabel* lb_;
    QTableWidget* tbl_;
    QTimer* timer_;
};

}  // namespace ombrix::ui
