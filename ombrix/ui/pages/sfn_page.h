// The single-frequency-network page: the channel impulse response with its echo peaks, a numbered
// label per identified transmitter at the delay where it arrives, the SFN timing error of each
// transmitter against transmitter 1, and tables of the peaks and of the TII codes.
#pragma once

#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

class QCPGraph;
class QCustomPlot;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QTableWidget;

namespace ombrix::ui {

class RichTextItem;

// OK within a microsecond, WARN within five, BAD beyond.
const char* timing_color(double err_us);

class SfnPage : public QWidget {
    Q_OBJECT
public:
    // A CIR peak and a transmitter's matched peak closer than this are the same peak.
    static constexpr double PEAK_MATCH_US = 0.01;

    explicit SfnPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    QCustomPlot* p;
    QCPGraph* curve;
    QCPGraph* marks;
    std::array<QCPGraph*, palette::SERIES.size()> tx_marks;  // one per transmitter colour
    std::vector<RichTextItem*> labels;                       // the pool: grows, never shrinks
    QTableWidget* t_peaks;
    QTableWidget* t_tii;
    QLabel* lb_timing;
    QLabel* lb_db;

private:
    // The page's parts: the impulse response, the table of its peaks and the TII box.
    QWidget* build_plot();
    QGroupBox* build_peaks_card();
    QGroupBox* build_tii_box();
    // Places label slot i (created when missing) with its bottom centre at (x µs, y dB).
    void place_label(std::size_t i, double x, double y, const QString& text, const char* color);
    void show_labels(const dsp::Snapshot& s, bool have_curve);
    // Lifts each of the first n labels, in order, above the earlier ones it would cover.
    void stack_labels(std::size_t n);
    void show_peak_table(const dsp::Snapshot& s);
    void show_tii_table(const dsp::Snapshot& s);
    QString timing_note(const dsp::Snapshot& s) const;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Shares the row of the two tables once the events in hand are done: the TII table gets the
    // width that shows it whole, the peak table what is left, up to its own whole width, as long
    // as that is no less than its least width.
    void share_row_soon();
    void share_row();

    PageHost& host_;
    QHBoxLayout* tables_row_;
    QGroupBox* peaks_card_;
    QGroupBox* tii_box_;
    bool share_pending_ = false;
    QVector<double> xs_, ys_;  // the curve of the current snapshot
    // What the plot shows, to replot only when it changed (its axes are fixed).
    struct Drawn {
        QVector<double> xs, ys, peak_x, peak_y;
        std::vector<std::pair<QPointF, QString>> labels;  // where each label was placed, its text
        QSize area;                                       // labels are stacked in pixels
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawn_;
    Drawn showing_;  // being gathered for the snapshot in hand
};

}  // namespace ombrix::ui
