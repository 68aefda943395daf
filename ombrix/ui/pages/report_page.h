// The Report page: a timed measurement of the tuned ensemble, judged against the report limits,
// and its saving as an A4 PDF with charts and a JSON file of the same name stem.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hxcommon/qt/branding.h"
#include "hxcommon/qt/report_pdf.h"
#include "ombrix/report/evaluate.h"
#include "ombrix/ui/elided_label.h"
#include "ombrix/ui/pages/page_host.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace ombrix::ui {

inline constexpr char REPORT_DISCLAIMER[] =
    "Measured off-air or via a coupler with a software-defined receiver. CNR, MER and SNR are derived from "
    "the "
    "demodulated OFDM signal and include the receiver's own noise and phase noise; RF level accuracy depends "
    "on "
    "the level calibration; frequency offset is relative to the receiver reference after PPM correction. "
    "Shoulder values are limited by the receiver dynamic range. This report is indicative and does not "
    "replace "
    "an accredited measurement.";

// The answer to the question about a finished result that was never saved.
enum class UnsavedChoice { Save, Discard, Cancel };

// The modal boxes of the page; tests answer them instead of a user.
class ReportPrompts {
public:
    virtual ~ReportPrompts() = default;
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes/No; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // Save / Discard / Cancel; closing the box cancels.
    virtual UnsavedChoice unsaved_result(QWidget* parent, const QString& title, const QString& text) = 0;
    // The save dialog, which itself confirms replacing an existing file; empty when cancelled.
    virtual QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                              const QString& filter) = 0;
};
std::shared_ptr<ReportPrompts> dialog_prompts();

// What the page takes from outside besides its host.
struct ReportEnv {
    std::shared_ptr<ReportPrompts> prompts = dialog_prompts();
    report::Clock steady = report::steady_seconds;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // The full logo; a missing or unreadable file gives a transparent placeholder.
    QString logo_path = QString::fromStdString(hx::branding::logo_full().string());
    // Where reports go while no folder of an earlier report is known.
    std::function<QString()> default_folder;
};

// The report's charts of a finished run, in the order spectrum, impulse response, MER, trend, each only when
// the run has its data.
std::vector<hx::report::Chart> report_charts(const report::Collector& c);

// What the trend chart draws: the time axis over the whole test, so that a run whose signal went
// early shows the loss, and the CNR, MER and SNR curves, NaN wherever a line must break.
struct TrendData {
    // A longer stretch without a snapshot is a gap in time (a reconnection, a receiver down), never
    // bridged by a line; snapshots come several times a second. Of a thinned series, this many
    // times its snapshots per point.
    static constexpr double GAP_S = 2.0;
    // A longer run's time axis counts minutes.
    static constexpr double MINUTES_FROM_S = 600.0;
    double t_end = 0.0;  // the test's duration
    QVector<double> t;
    // CNR, MER, SNR: NaN for a snapshot without a value and at a point put into each gap in time.
    std::array<QVector<double>, 3> y;
};
TrendData trend_data(const report::Collector& c);

// The proposed file name's ensemble part: control characters and the characters that file
// systems of removable media and network shares refuse become "-"; blanks at either end go.
QString file_label(const std::string& label);
// Where reports go while the settings name no folder: "DAB Test Reports" in the user's documents.
QString default_report_folder();

// "45 s", "12 min 5 s", "2 h 03 min": the length of a run so far.
std::string elapsed_text(double seconds);

class ReportPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int DEFAULT_DURATION_INDEX = 1;  // "1 minute"

    explicit ReportPage(PageHost& host, ReportEnv env = {}, QWidget* parent = nullptr);
    ~ReportPage() override;

    void toggle();
    void feed(const dsp::Snapshot& s);
    void finish();
    // Saves the last result as a PDF with its JSON file; false when nothing was written.
    bool save_pdf();
    // Ends a run whose time is over or whose receiver stopped: a stopped receiver sends no
    // snapshot to notice either by.
    void check_receiver();
    // Whether the window may close: by the user, after asking about a running measurement or a
    // result never saved (false when the user keeps them); from outside at once, with a log line
    // for what is lost.
    bool release(Closing how);
    // Whether a request of the user's may end a running measurement. A tune that keeps the run's
    // frequency carries the run on and is not asked about; otherwise the user is, and a run given
    // up ends at once with the label of what ended it.
    bool release_run(const RunEnd& end);
    // A band scan retunes every few seconds and would end a run at once: none starts meanwhile.
    void show_scan_running(bool running);

signals:
    // A run began: the History and the Map show it from its start; it ended, with a result or
    // without.
    void measurementStarted();
    void measurementEnded();

public:
    bool measuring() const { return col_ != nullptr; }
    const std::optional<report::Evaluation>& result() const { return result_; }
    const report::Collector* data() const { return data_.get(); }

    QLineEdit* location_edit() const { return ed_loc_; }
    QLineEdit* operator_edit() const { return ed_op_; }
    QLineEdit* remark_edit() const { return ed_note_; }
    QComboBox* duration_box() const { return cb_dur_; }
    QPushButton* start_button() const { return btn_; }
    QProgressBar* progress_bar() const { return prog_; }
    QLabel* result_label() const { return lb_res_; }
    QPushButton* save_button() const { return btn_pdf_; }
    QTableWidget* result_table() const { return tbl_; }

private:
    void abort_run(const QString& label);
    // The Stop of a run until stopped asks first, and makes the report of what it measured.
    void stop_open_run();
    // The share of a timed run done, or the time so far of one until stopped.
    void show_progress();
    // The controls of a run that is on, or of none: the start button and the duration choice.
    void show_run_on(bool on);
    // Asks `question` (No is the answer that keeps the run); after Yes ends the running
    // measurement with `label` and logs `why`.
    bool stop_run_asked(const QString& question, const QString& label, const char* why);
    // Whether the finished result may go: asks first when it was never saved; `then` ends the
    // question ("…before the new measurement starts?").
    bool release_result(const QString& then);
    // `style`: the label's font (LABEL_STYLE or ABORT_STYLE in the source).
    void set_label(const QString& text, const QString& color, const char* style);
    // The report's title block: the ensemble measured, the run and the fields typed in.
    hx::report::Meta report_meta(const dsp::Snapshot& s, const dsp::EnsembleSummary& ens,
                                 const QString& report_id, const QString& channel) const;
    bool write_files(const QString& pdf, const QString& json, const QString& kml,
                     const hx::report::Meta& meta);

    PageHost& host_;
    ReportEnv env_;
    std::unique_ptr<report::Collector> col_;
    std::unique_ptr<report::RunGuard> guard_;
    // The crystal correction the run's snapshots were measured with; pending: the setting changed
    // and the restart it causes has not come yet.
    double ppm_ = 0.0;
    bool crystal_pending_ = false;
    // The receiver went down under the run and no new one has sent a snapshot yet.
    bool receiver_away_ = false;
    // Whether the run's level came from a calibration, as the window judged its first level.
    std::optional<bool> level_cal_;
    std::optional<report::Evaluation> result_;
    bool result_saved_ = false;
    std::unique_ptr<report::Collector> data_;
    // The receiver as it described itself while the run measured, and that of the result.
    std::string receiver_, data_receiver_;

    QLineEdit* ed_loc_;
    QLineEdit* ed_op_;
    QLineEdit* ed_note_;
    QComboBox* cb_dur_;
    QPushButton* btn_;
    QProgressBar* prog_;
    ElidedLabel* lb_res_;
    QPushButton* btn_pdf_;
    QTableWidget* tbl_;
    QTimer* watch_;
};

}  // namespace ombrix::ui
