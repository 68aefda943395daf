#include "ombrix/ui/pages/report_page.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "hxcommon/diaglog.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

namespace ombrix::ui {

namespace {

using hx::report::FAIL;
using hx::report::PASS;

const hx::log::Logger& logger() { return hx::log::get("ombx"); }

constexpr char TITLE[] = "Report";
constexpr char LABEL_STYLE[] = "font-size: 26px; font-weight: bold;";
// Why a run ended without result: a sentence rather than a verdict, so smaller.
constexpr char ABORT_STYLE[] = "font-size: 18px; font-weight: bold;";
constexpr const char* MEASURING_COLOR = palette::SUBTEXT;
constexpr char MEASURING[] = "Measuring\u2026";
constexpr char UNTIL_STOPPED[] = "Until stopped";
// The run goes on to its end without a receiver: what it measured is kept.
constexpr char RECEIVER_STOPPED[] = "Measuring\u2026 (receiver stopped)";
constexpr int GROUP_COLUMN = 0;
constexpr int PARAMETER_COLUMN = 1;
constexpr int MEASURED_COLUMN = 2;
// The parameters are short names but a transmitter's, which the list holds to 100 characters: a
// longer one ends in "…", whole in its tooltip, so that Measured and Result keep their room.
constexpr int PARAMETER_CHARS = 48;
constexpr int MEASURED_MIN_CHARS = 24;

// The screen's verdict colours; rows without one are drawn muted.
QString screen_color(const std::string& verdict) {
    if (verdict == PASS) return palette::OK;
    if (verdict == FAIL) return palette::BAD;
    return palette::MUTED;
}

using hx::qtext::qs;

// The note of a row without verdict is why it has none; the page has no line for notes, so it
// follows the value. The table wraps long values; a number stays on the line of its unit
// ("3.5 s", "|0.5| Hz", "0.0 %"), while the report's own texts (its JSON file) keep plain blanks.
QString measured_text(const hx::report::Row& r) {
    static const QRegularExpression NUMBER_UNIT(
        QStringLiteral("(\\d\\|?) (%|s|ms|Hz|kHz|dB|dBm|dBFS|dBTP|LU|LUFS|CU|µs|km|kbit/s)(?=[\\s),;.]|$)"));
    QString text = qs(r.result != hx::report::NA || r.note.empty() ? r.value : r.value + " (" + r.note + ")");
    return text.replace(NUMBER_UNIT, QStringLiteral("\\1\u00a0\\2"));
}

class DialogPrompts : public ReportPrompts {
public:
    void info(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
    // Every question here gives something up (a file replaced, a run stopped): Return keeps it.
    bool question(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    UnsavedChoice unsaved_result(QWidget* parent, const QString& title, const QString& text) override {
        switch (QMessageBox::question(parent, title, text,
                                      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                      QMessageBox::Save)) {
            case QMessageBox::Save:
                return UnsavedChoice::Save;
            case QMessageBox::Discard:
                return UnsavedChoice::Discard;
            default:
                return UnsavedChoice::Cancel;
        }
    }
    QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                      const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
    }
};

// The question before a request of the user's ends the running measurement; `then` names the
// request ("Stop it and …?").
QString still_running(const QString& then) {
    return "A measurement is still running: what it has measured is lost if it stops.\n\n" + then;
}

}  // namespace

std::shared_ptr<ReportPrompts> dialog_prompts() { return std::make_shared<DialogPrompts>(); }

std::string elapsed_text(double seconds) {
    const long s = std::lround(std::max(seconds, 0.0));
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof text, "%ld s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
    return text;
}

QString default_report_folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath("DAB Test Reports");
}

ReportPage::ReportPage(PageHost& host, ReportEnv env, QWidget* parent)
    : QWidget(parent), host_(host), env_(std::move(env)) {
    if (!env_.prompts) env_.prompts = dialog_prompts();
    if (!env_.default_folder) env_.default_folder = default_report_folder;
    const auto& cfg = host_.settings();

    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* setup = new QFormLayout;
    ed_loc_ = new QLineEdit(qs(config::report_location(cfg)));
    ed_op_ = new QLineEdit(qs(config::operator_name(cfg)));
    ed_note_ = new QLineEdit;
    cb_dur_ = new QComboBox;
    // A drive or a night's watch is one measurement: long runs and one that the user ends.
    for (const auto& [text, seconds] : {std::pair{"30 seconds", 30},
                                        {"1 minute", 60},
                                        {"2 minutes", 120},
                                        {"5 minutes", 300},
                                        {"10 minutes", 600},
                                        {"30 minutes", 1800},
                                        {"60 minutes", 3600},
                                        {"4 hours", 14400},
                                        {UNTIL_STOPPED, 0}})
        cb_dur_->addItem(text, seconds);
    cb_dur_->setCurrentIndex(DEFAULT_DURATION_INDEX);
    setup->addRow("Location", ed_loc_);
    setup->addRow("Measured by", ed_op_);
    setup->addRow("Remark", ed_note_);
    setup->addRow("Duration", cb_dur_);
    top->addWidget(card("Test setup", nullptr, setup), 2);

    auto* column = new QVBoxLayout;
    btn_ = new QPushButton("Start measurement");
    btn_->setMinimumHeight(44);
    prog_ = new QProgressBar;
    // One line whatever the text: a second one would push the save button and the table down.
    // A text too long for the column is cut, whole in its tooltip.
    lb_res_ = new ElidedLabel;
    lb_res_->setAlignment(Qt::AlignCenter);
    lb_res_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Its row keeps the height of a verdict whatever it shows, so nothing below it moves.
    lb_res_->setStyleSheet(LABEL_STYLE);
    keep_line(lb_res_, "RESULT");
    btn_pdf_ = new QPushButton("Save PDF report\u2026");
    btn_pdf_->setEnabled(false);
    column->addWidget(btn_);
    column->addWidget(prog_);
    column->addWidget(lb_res_);
    column->addWidget(btn_pdf_);
    column->addStretch(1);
    top->addLayout(column, 1);
    outer->addLayout(top);

    tbl_ = table({"Group", "Parameter", "Measured", "Limit", "Result"});
    // Measured takes the spare width; its long texts (a restart's or a lost signal's note) wrap and
    // their rows grow. The group names are short but one, which gives way first.
    fit_columns_around(tbl_, MEASURED_COLUMN, MEASURED_MIN_CHARS, TableWidth::wraps, {GROUP_COLUMN});
    outer->addWidget(tbl_, 1);
    auto* hint = new QLabel(
        "Limits can be changed in Settings \u2192 Report limits. The selected service is used for the "
        "audio/loudness checks.");
    hint->setObjectName("key");
    outer->addWidget(hint);

    // Exceptions must not cross the event loop: each slot reports its own failures.
    connect(btn_, &QPushButton::clicked, this, [this] { toggle(); });
    connect(btn_pdf_, &QPushButton::clicked, this, [this] { save_pdf(); });
    watch_ = new QTimer(this);
    watch_->setInterval(1000);
    connect(watch_, &QTimer::timeout, this, [this] { check_receiver(); });
}

ReportPage::~ReportPage() = default;

void ReportPage::set_label(const QString& text, const QString& color, const char* style) {
    lb_res_->set_full_text(text);
    lb_res_->setStyleSheet(QString(style) + " color: " + color + ";");
}

void ReportPage::toggle() {
    if (col_) {
        // The button keeps the focus once the run is on: a Return or Space meant for anything else
        // must not end it unasked.
        if (col_->open_ended())
            stop_open_run();
        else
            stop_run_asked("Stop the measurement? What it has measured is lost.", "Aborted",
                           "the user stopped it");
        return;
    }
    if (!host_.running()) {
        // Between a lost connection and its restart the receiver is down but not stopped.
        env_.prompts->info(this, TITLE,
                           host_.reconnecting()
                               ? "The receiver is reconnecting. Start the measurement once it runs again."
                               : "Start the receiver first.");
        return;
    }
    if (!release_result("Save the report before the new measurement starts?")) return;
    // Loudness is read from the run's last snapshot, so the meter must start with the run.
    host_.reset_audio_meter();
    const double seconds = cb_dur_->currentData().toDouble();
    col_ = std::make_unique<report::Collector>(
        seconds > 0.0 ? seconds : report::Collector::UNTIL_STOPPED, env_.steady,
        [now = env_.now] { return static_cast<double>(now().toMSecsSinceEpoch()) / 1000.0; });
    guard_ = std::make_unique<report::RunGuard>();
    receiver_ = host_.source_info();
    ppm_ = config::ppm(host_.settings());
    crystal_pending_ = false;
    receiver_away_ = false;
    level_cal_.reset();
    result_.reset();
    btn_pdf_->setEnabled(false);
    set_label(MEASURING, MEASURING_COLOR, LABEL_STYLE);
    show_run_on(true);
    tbl_->setRowCount(0);
    show_progress();
    watch_->start();
    emit measurementStarted();
}

void ReportPage::stop_open_run() {
    const QString so_far = qs(elapsed_text(col_->elapsed()));
    if (!env_.prompts->question(
            this, TITLE, "Stop the measurement and make its report of the " + so_far + " measured so far?"))
        return;
    // The question's event loop may have seen the run end.
    if (!col_) return;
    logger().info("Report measurement stopped by the user after %s", so_far.toUtf8().constData());
    col_->stop_now();
    finish();
}

void ReportPage::show_progress() {
    if (col_->open_ended()) {
        // No share of a length that is not known: the time so far instead.
        prog_->setValue(0);
        prog_->setFormat(qs(elapsed_text(col_->elapsed())));
        return;
    }
    prog_->setFormat(QStringLiteral("%p%"));
    prog_->setValue(static_cast<int>(col_->progress() * 100.0));
}

bool ReportPage::release_result(const QString& then) {
    if (!result_ || result_saved_) return true;
    switch (env_.prompts->unsaved_result(
        this, TITLE, "The result of the last measurement has not been saved.\n\n" + then)) {
        case UnsavedChoice::Save:
            return save_pdf();
        case UnsavedChoice::Discard:
            return true;
        case UnsavedChoice::Cancel:
            return false;
    }
    return false;
}

bool ReportPage::release(Closing how) {
    if (how == Closing::from_outside) {
        if (col_) {
            logger().warning("Report measurement stopped unfinished: the program is ending");
            abort_run("Aborted");
        } else if (result_ && !result_saved_) {
            logger().warning("Unsaved report result (%s) discarded: the program is ending",
                             result_->overall.c_str());
        }
        return true;
    }
    if (col_ &&
        !stop_run_asked(still_running("Stop it and close the program?"), "Aborted", "the window was closed"))
        return false;
    // Also a run that finished while its question was open.
    return release_result("Save the report before the program closes?");
}

bool ReportPage::release_run(const RunEnd& end) {
    if (!col_) return true;
    const QString aborted = "ABORTED: ";
    switch (end.kind) {
        case RunEnd::Kind::tune: {
            if (std::abs(end.freq_hz - config::frequency(host_.settings())) <=
                report::RunGuard::MAX_FREQ_STEP_HZ)
                return true;
            const auto channel = dsp::channel_of(end.freq_hz);
            return stop_run_asked(
                still_running("Stop it and tune to " + (channel ? qs(*channel) + " (" : QString()) +
                              fmt(end.freq_hz / 1e6, "{:.3f} MHz") + (channel ? ")?" : "?")),
                aborted + report::RunGuard::RETUNED, "retuned");
        }
        case RunEnd::Kind::band_scan:
            return stop_run_asked(still_running("Stop it and start the band scan?"),
                                  aborted + report::RunGuard::RETUNED, "the band scan started");
        case RunEnd::Kind::stop:
            return stop_run_asked(still_running("Stop it and stop the receiver?"),
                                  aborted + report::RunGuard::STOPPED, "the receiver was stopped");
        case RunEnd::Kind::source_change:
            return stop_run_asked(still_running("Stop it and change the signal source?"),
                                  aborted + report::RunGuard::SOURCE_CHANGED,
                                  "the signal source was changed");
    }
    return true;
}

bool ReportPage::stop_run_asked(const QString& question, const QString& label, const char* why) {
    if (!env_.prompts->question(this, TITLE, question)) return false;
    // The question's event loop may have seen the run end.
    if (col_) {
        logger().info("Report measurement stopped unfinished: %s", why);
        abort_run(label);
    }
    return true;
}

void ReportPage::show_run_on(bool on) {
    btn_->setText(on ? "Stop" : "Start measurement");
    // The run's length was fixed when it started.
    cb_dur_->setEnabled(!on);
    cb_dur_->setToolTip(on ? "The duration of a running measurement cannot change." : QString());
}

void ReportPage::show_scan_running(bool running) {
    btn_->setEnabled(!running);
    btn_->setToolTip(running ? "A band scan is running: a measurement can start once it has finished or "
                               "been stopped on the Band scan page."
                             : QString());
}

void ReportPage::abort_run(const QString& label) {
    if (col_) emit measurementEnded();
    col_.reset();
    guard_.reset();
    watch_->stop();
    show_run_on(false);
    prog_->setFormat(QStringLiteral("%p%"));
    prog_->setValue(0);
    set_label(label, palette::MUTED, ABORT_STYLE);
}

void ReportPage::check_receiver() {
    if (!col_) return;
    // The run ends by its own clock: a receiver that stops after that changes nothing, and one
    // that is away at the end leaves a gap in what was measured, not an aborted run.
    if (col_->done()) return finish();
    // The run's clock goes on also while no snapshot comes.
    show_progress();
    if (host_.running()) return;
    // A receiver that failed and is about to be started again carries the run on. One that
    // could not be brought back leaves the run what it measured until then, and the run ends by
    // its clock: only the user's own Stop aborts it, and that has ended the run already.
    col_->receiver_down();
    receiver_away_ = true;
    if (!host_.reconnecting()) set_label(RECEIVER_STOPPED, MEASURING_COLOR, ABORT_STYLE);
}

void ReportPage::feed(const dsp::Snapshot& s) {
    if (!col_) return;
    const report::RunGuard::Verdict verdict = guard_->observe(s, host_.source_kind());
    if (verdict.end) {
        abort_run("ABORTED: " + qs(*verdict.end));
        return;
    }
    // A new crystal correction restarts the receiver: the snapshots after that restart are the
    // first measured with it.
    if (config::ppm(host_.settings()) != ppm_) crystal_pending_ = true;
    // What arrives while the receiver is away is what the old one had queued; once a receiver
    // runs again, its snapshots are the new one's, whatever its frame count says.
    if (verdict.restarted || (receiver_away_ && host_.running())) {
        receiver_away_ = false;
        col_->restarted();
        set_label(MEASURING, MEASURING_COLOR, LABEL_STYLE);
        if (crystal_pending_) {
            col_->crystal_changed();
            ppm_ = config::ppm(host_.settings());
            crystal_pending_ = false;
        }
    }
    if (!level_cal_ && s.level_dbm) level_cal_ = s.level_cal.value_or(false);
    // The device that measured: one that stops before the report is saved no longer names itself.
    if (host_.running()) receiver_ = host_.source_info();
    col_->add(std::make_shared<const dsp::Snapshot>(s));
    show_progress();
    if (col_->done()) finish();
}

void ReportPage::finish() {
    std::unique_ptr<report::Collector> c = std::move(col_);
    guard_.reset();
    watch_->stop();
    show_run_on(false);
    if (!c) return;
    emit measurementEnded();
    // A run that ended by its clock between two snapshots is as complete as one a snapshot ended.
    prog_->setFormat(QStringLiteral("%p%"));
    prog_->setValue(100);
    // A receiver being brought back is away, not stopped: the rows say when it went.
    c->end(host_.reconnecting());
    auto& cfg = host_.settings();
    try {
        result_ = report::evaluate(*c, config::limits(cfg), level_cal_.value_or(false));
        result_saved_ = false;
    } catch (const std::exception& e) {
        result_.reset();
        set_label("RESULT: " + NO_VALUE, palette::MUTED, LABEL_STYLE);
        env_.prompts->warning(this, TITLE, QString("Evaluation failed: ") + e.what());
        return;
    }
    data_ = std::move(c);
    data_receiver_ = receiver_;
    const auto& rows = result_->rows;
    tbl_->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const QString name = qs(r.name);
        const bool cut = name.size() > PARAMETER_CHARS;
        set_row(tbl_, static_cast<int>(i),
                {r.group, cut ? name.left(PARAMETER_CHARS - 1).trimmed() + "\u2026" : name, measured_text(r),
                 r.limit, r.result},
                {{4, screen_color(r.result)}});
        tbl_->item(static_cast<int>(i), PARAMETER_COLUMN)->setToolTip(cut ? name : QString());
    }
    set_label(qs("RESULT: " + result_->overall), screen_color(result_->overall), LABEL_STYLE);
    btn_pdf_->setEnabled(true);
    config::set_report_location(cfg, ed_loc_->text().toStdString());
    config::set_operator_name(cfg, ed_op_->text().toStdString());
}

}  // namespace ombrix::ui
