// The history page: about an hour of one-second samples of the main RF and audio values, drawn as
// three stacked plots on one time axis over a chosen span, the receiver's event log, and the CSV
// export of every stored sample.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "ombrix/dsp/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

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

// One series value per key of HIST_KEYS, in that order.
using HistSample = std::array<std::optional<double>, HIST_KEYS.size()>;

class HistoryPage : public QWidget {
public:
    static constexpr std::size_t MAX = 3600;       // samples kept: a little over an hour at 1/s
    static constexpr int EVENT_ROWS = 200;         // newest events shown
    static constexpr double LOUDNESS_FLOOR = -70;  // momentary loudness at or below: silence

    explicit HistoryPage(PageHost& host, HistoryDeps deps = HistoryDeps::qt(), QWidget* parent = nullptr);

    // Takes one sample from the snapshot, stamped with the wall clock.
    void add(const dsp::Snapshot& s);
    // Redraws the plots over the chosen span and refreshes the event log.
    void show_snapshot(const dsp::Snapshot& s);
    // Forgets every sample; the plots and the event log stay until the next redraw.
    void clear();
    // Asks for a file and writes every stored sample to it as CSV.
    void export_csv();

    // The values a sample takes from a snapshot, with `selected_sid` the settings' chosen service.
    static HistSample sample_of(const dsp::Snapshot& s, std::optional<long> selected_sid);
    // The export file's bytes: UTF-8, ";" separated, CR LF after every row.
    QByteArray csv() const;

    std::size_t size() const { return t.size(); }
    const std::deque<std::optional<double>>& series(std::string_view key) const;

    std::deque<double> t;                                                  // sample times, oldest first
    std::array<std::deque<std::optional<double>>, HIST_KEYS.size()> data;  // per key, aligned with t
    QComboBox* cb;
    QCustomPlot* p1;
    QCustomPlot* p2;
    QCustomPlot* p3;
    QCPGraph* c_level;
    QCPGraph* c_cnr;
    QCPGraph* c_mer;
    QCPGraph* c_snr;
    QCPGraph* c_fic;
    QCPGraph* c_aerr;
    QCPGraph* c_foff;
    QTableWidget* ev;
    std::size_t _ev_n = 0;

private:
    void show_events(const std::vector<dsp::Event>& events);

    PageHost& host_;
    HistoryDeps deps_;
    std::optional<dsp::Event> ev_newest_;  // the newest event of the list the table shows
};

}  // namespace ombrix::ui
