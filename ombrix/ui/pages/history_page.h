// The history page: the measurement history (an hour of one-second samples of the main RF and audio
// values) drawn as three stacked plots on one time axis over a chosen span, the receiver's event
// log, and the CSV export of every stored sample.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/report/history.h"
#include "ombrix/ui/pages/page_host.h"

class QComboBox;
class QCPGraph;
class QCustomPlot;
class QTableWidget;

namespace ombrix::ui {

// What the page needs from outside: the wall clock that stamps samples and the two dialogs of the
// export. Tests step the clock and answer the dialogs; `qt()` gives the real ones.
struct HistoryDeps {
    std::function<double()> wall_clock;  // POSIX seconds
    // The chosen file name, or an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter)>
        save_file_name;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;

    static HistoryDeps qt();
};

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int EVENT_ROWS = 200;  // newest events shown

    explicit HistoryPage(PageHost& host, HistoryDeps deps = HistoryDeps::qt(), QWidget* parent = nullptr);

    // Takes one sample from the snapshot, stamped with the wall clock (none from one without
    // samples), and its new events.
    void add(const dsp::Snapshot& s);
    // Redraws the plots over the chosen span and refreshes the event log.
    void show_snapshot(const dsp::Snapshot& s);
    // Forgets every sample; the plots stay until the next redraw, and the event log stays.
    void clear();
    // A tune outside the band scan: the samples go, and the event log too when the frequency is
    // another channel's (a Reset on the same one keeps what led to it).
    void tuned(double freq_hz);
    // An event of the receiver chain that no receiver logs (a lost connection, a reconnection),
    // stamped with the wall clock.
    void add_event(const std::string& kind, const std::string& text);
    // Asks for a file and writes every stored sample to it as CSV.
    void export_csv();
    // A measurement of the Report page began now: the span "Measurement" shows it from its
    // start, while it runs and after it ended.
    void measurement_started();
    // The measurement ended now: the span "Measurement" ends here too, so that the finished run
    // keeps the width of the plots rather than shrinking to the left as time goes on.
    void measurement_ended();
    // The data of the span "Measurement" in the span box.
    static constexpr int MEASUREMENT_SPAN = 0;

    const report::History& history() const { return history_; }
    QComboBox* span_box() const { return cb_; }
    QCustomPlot* level_plot() const { return p1_; }
    QCustomPlot* db_plot() const { return p2_; }
    QCustomPlot* error_plot() const { return p3_; }
    QCPGraph* level_curve() const { return c_level_; }
    QCPGraph* cnr_curve() const { return c_cnr_; }
    QCPGraph* foff_curve() const { return c_foff_; }
    QCPGraph* audio_error_marks() const { return c_aerr_; }
    QTableWidget* event_table() const { return ev_; }
    // The length of the event list the table was last built from.
    std::size_t shown_event_count_for_test() const { return ev_n_; }

private:
    // Takes the events of the snapshot's list that the log does not hold yet: those after the
    // newest one taken from a receiver, or, in a new receiver's list, those since then.
    void take_events(const std::vector<dsp::Event>& events);
    void log_event(dsp::Event e);
    void show_events();
    // The minutes the plots show at `now`: the chosen span, or the measurement's time so far.
    double span_minutes(double now) const;
    // Where the plots end at `now`: now, or the end of the last measurement under its span.
    double span_end(double now) const;

    PageHost& host_;
    HistoryDeps deps_;
    report::History history_;
    report::AudioErrorSteps audio_steps_;
    QComboBox* cb_;
    QCustomPlot* p1_;
    QCustomPlot* p2_;
    QCustomPlot* p3_;
    QCPGraph* c_level_;
    QCPGraph* c_cnr_;
    QCPGraph* c_mer_;
    QCPGraph* c_snr_;
    QCPGraph* c_fic_;
    QCPGraph* c_aerr_;
    QCPGraph* c_foff_;
    QTableWidget* ev_;
    // What the plots were drawn from last.
    struct Drawn {
        std::size_t samples;
        double newest;  // POSIX seconds of the newest sample
        double span_min;
        double second;  // the whole second of the wall clock
        bool operator==(const Drawn&) const = default;
    };
    std::optional<Drawn> drawn_;
    // The events since the last tune to another channel, oldest first, at most EVENT_ROWS: the
    // receivers' and the chain's own. A receiver's list begins anew with each receiver.
    std::deque<dsp::Event> log_;
    std::optional<dsp::Event> rx_newest_;  // the newest event taken from a receiver's list
    std::optional<double> log_freq_;       // the frequency the log belongs to
    bool log_changed_ = false;             // since the table was built
    std::size_t ev_n_ = 0;                 // events shown in the table
    // The wall clock at the start of the running or last measurement, and at the end of the last.
    std::optional<double> run_from_;
    std::optional<double> run_to_;
};

}  // namespace ombrix::ui
