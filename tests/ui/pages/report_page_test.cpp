#include "ombrix/ui/pages/report_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <string>

#include "hxcommon/files.h"
#include "hxcommon/numfmt.h"
#include "ombrix/app/config.h"
#include "ombrix/report/history.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/report_prompts.h"
#include "ui/report_sample.h"

namespace ombrix::ui {
namespace {

using report::test::StepClock;

using FakePrompts = test::FakeReportPrompts;

class Host : public test::RecordingHost {
public:
    std::string source_kind() const override { return kind; }
    bool save_settings() override {
        ++saves;
        return saves_succeed;
    }
    std::string kind = "sim";
    int saves = 0;
    bool saves_succeed = true;
};

QString run_tool(const QString& tool, const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class ReportTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qt_app();
        ASSERT_TRUE(dir.isValid());
        host.cfg = config::defaults();
        ReportEnv env;
        env.prompts = prompts;
        env.steady = clock.clock();
        env.now = [this] { return wall; };
        env.default_folder = [this] { return dir.filePath("Documents/DAB Test Reports"); };
        env.logo_path = dir.filePath("no-logo.png");  // the transparent placeholder stands in
        tab = std::make_unique<ReportPage>(host, env);
    }

    // Four snapshots a second (exact binary steps) until the run ends or `seconds` have passed.
    void run(double seconds, const dsp::Snapshot& s = test::report_sample()) {
        for (double t = 0; t <= seconds && tab->measuring(); t += 0.25) {
            tab->feed(s);
            clock.advance(0.25);
        }
    }

    // A one-minute run through a reconnection of the receiver after 10 s: long "Measured" texts.
    // `start_searching`: the run starts while the receiver still searches for its first lock.
    void restarted_run(bool start_searching = false);

    // What the receiver takes on the run's channel once the signal is gone: noise, no lock.
    static dsp::Snapshot no_ensemble() {
        dsp::Snapshot noise;
        noise.rf.sync = dsp::SyncState::searching;
        noise.freq = test::report_sample().freq;
        noise.level_dbm = -95.0;
        return noise;
    }

    void finished_run() {
        tab->toggle();
        run(60);
        ASSERT_FALSE(tab->measuring());
        ASSERT_TRUE(tab->save_button()->isEnabled());
    }

    // The offset from UTC that the report gives the run's local times.
    std::string offset() const { return report::utc_offset(static_cast<double>(wall.toSecsSinceEpoch())); }

    QTemporaryDir dir;
    QDateTime wall{QDate(2026, 12, 17), QTime(9, 5, 7)};  // local time, as the user's clock shows it
    Host host;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    StepClock clock;
    std::unique_ptr<ReportPage> tab;
};

TEST_F(ReportTabTest, StartIsRefusedWhileTheReceiverIsStopped) {
    host.is_running = false;
    tab->toggle();
    EXPECT_EQ(prompts->infos, std::vector<QString>{"Report|Start the receiver first."});
    EXPECT_FALSE(tab->measuring());
    EXPECT_EQ(tab->start_button()->text(), "Start measurement");
    EXPECT_EQ(host.meter_resets, 0);
    tab->feed(test::report_sample());
    EXPECT_EQ(tab->progress_bar()->value(), -1);
}

// A receiver that lost its connection and restarts in a moment is not stopped: the refusal says
// what it does instead of asking for a start the user already gave.
TEST_F(ReportTabTest, StartDuringAReconnectionIsRefusedWithItsReason) {
    host.is_running = false;
    host.is_reconnecting = true;
    tab->toggle();
    EXPECT_EQ(prompts->infos,
              std::vector<QString>{
                  "Report|The receiver is reconnecting. Start the measurement once it runs again."});
    EXPECT_FALSE(tab->measuring());
    EXPECT_EQ(host.meter_resets, 0);
}

TEST_F(ReportTabTest, ARunOfTheDefaultDurationEndsWithTheColouredResult) {
    tab->location_edit()->setText("Roof");
    tab->operator_edit()->setText("Kim");
    tab->toggle();
    EXPECT_EQ(host.meter_resets, 1);  // the audio meter restarts with the run
    EXPECT_EQ(tab->start_button()->text(), "Stop");
    EXPECT_EQ(tab->result_label()->text(), "Measuring\u2026");
    EXPECT_FALSE(tab->duration_box()->isEnabled()) << "the run's length is fixed while it is on";
    EXPECT_FALSE(host.cfg.contains("report_location"));
    const dsp::Snapshot weak = test::report_sample(12.0);  // CNR and SNR below their limits
    run(59.75, weak);
    EXPECT_TRUE(tab->measuring());
    EXPECT_EQ(tab->progress_bar()->value(), 99);
    run(0.25, weak);
    ASSERT_FALSE(tab->measuring());
    EXPECT_EQ(tab->data()->snaps, 241);
    EXPECT_EQ(tab->result()->overall, "FAIL");
    EXPECT_EQ(tab->result_label()->text(), "RESULT: FAIL");
    EXPECT_TRUE(tab->result_label()->styleSheet().contains("#ef4444"));
    QTableWidget* t = tab->result_table();
    ASSERT_EQ(t->rowCount(), static_cast<int>(tab->result()->rows.size()));
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString verdict = t->item(r, 4)->text();
        const QString expected = verdict == "PASS" ? "#3ec46d" : verdict == "FAIL" ? "#ef4444" : "#8fa3bf";
        EXPECT_EQ(t->item(r, 4)->foreground().color(), QColor(expected)) << verdict.toStdString();
    }
    EXPECT_EQ(host.cfg["report_location"], "Roof");
    EXPECT_EQ(host.cfg["operator"], "Kim");
    EXPECT_TRUE(tab->save_button()->isEnabled());
    EXPECT_TRUE(tab->duration_box()->isEnabled());
}

TEST_F(ReportTabTest, StopAndReceiverChangesEndTheRunWithoutResult) {
    struct Case {
        std::function<void(dsp::Snapshot&, Host&)> change;
        QString label;
    };
    const Case cases[] = {
        {[](dsp::Snapshot&, Host&) {}, "Aborted"},
        {[](dsp::Snapshot& s, Host&) { s.freq += 2'000'000; }, "ABORTED: frequency changed"},
        {[](dsp::Snapshot& s, Host& h) {
             h.kind = "rtl";
             s.frames = 0;
         },
         "ABORTED: signal source changed"},
        // The user's own Stop of the receiver, asked about before it stops.
        {[](dsp::Snapshot&, Host& h) { h.is_running = false; }, "ABORTED: receiver stopped"},
    };
    tab->operator_edit()->setText("Kim");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        host.is_running = true;
        host.kind = "sim";
        tab->toggle();
        dsp::Snapshot s = test::report_sample();
        s.frames = 100;
        run(10, s);
        cases[i].change(s, host);
        if (i == 0)
            tab->toggle();
        else if (host.is_running)
            tab->feed(s);
        else
            EXPECT_TRUE(tab->release_run({RunEnd::Kind::stop}));
        EXPECT_FALSE(tab->measuring()) << i;
        EXPECT_TRUE(tab->duration_box()->isEnabled()) << i;
        EXPECT_EQ(tab->result_label()->text(), cases[i].label);
        EXPECT_EQ(tab->progress_bar()->value(), 0);
        EXPECT_EQ(tab->result_table()->rowCount(), 0);
        EXPECT_FALSE(tab->save_button()->isEnabled());
        EXPECT_FALSE(tab->result());
    }
    EXPECT_EQ(host.cfg.value("operator", ""), "");  // stored only when a run finishes
}

// The "Measured" cell of the result table's row `name`; empty when there is no such row.
std::string measured(const QTableWidget* t, const QString& name) {
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 1)->text() == name) return t->item(r, 2)->text().toStdString();
    return {};
}

// A receiver that begins again on the same frequency and source (a reconnection after a failure)
// carries the run on; while the reconnection is on its way the run waits for it. Its pause is no
// reception fault: it is not measured, and the rows say so. The loudness rows cannot be judged,
// and the page says why.
void ReportTabTest::restarted_run(bool start_searching) {
    tab->toggle();
    dsp::Snapshot s = test::report_sample();
    s.frames = 100;
    if (start_searching) {
        dsp::Snapshot first = s;
        first.rf.sync = dsp::SyncState::searching;
        run(0.25, first);
    }
    run(10, s);  // the last snapshot at 10 s
    host.is_running = false;
    host.is_reconnecting = true;
    tab->check_receiver();
    EXPECT_TRUE(tab->measuring());
    clock.advance(2.5);
    host.is_running = true;
    host.is_reconnecting = false;
    dsp::Snapshot searching = s;
    searching.frames = 0;
    searching.rf.sync = dsp::SyncState::searching;
    searching.services.clear();
    run(0.5, searching);  // from 12.75 s; locked again at 13.5 s
    s.frames = 0;
    run(50, s);
}

TEST_F(ReportTabTest, ARestartOrAReconnectionCarriesTheRunOnUnmeasured) {
    restarted_run();
    ASSERT_FALSE(tab->measuring());
    EXPECT_EQ(tab->result_label()->text(), "RESULT: PASS");
    ASSERT_TRUE(tab->data());
    EXPECT_EQ(tab->data()->restarts, 1);
    const QTableWidget* t = tab->result_table();
    const std::string restarted = " (receiver restarted 1\u00d7, 3.5\u00a0s not measured)";
    EXPECT_EQ(measured(t, "OFDM synchronisation"), "0.0\u00a0% of time unlocked, 0\u00d7 lost" + restarted);
    EXPECT_EQ(measured(t, "FIC error rate (FIB CRC, avg / max)"), "0.00 / 0.00\u00a0%" + restarted);
    EXPECT_EQ(measured(t, "Service 1 (96 kbit/s HE-AAC v2, EEP 3-A)"),
              "0.0\u00a0% of time with audio errors" + restarted);
    // Both receivers' meters measured the same programme: together they read as each.
    const std::string loudness = hx::fixed(*test::report_sample().selected->meter.tally->integrated(), 1);
    EXPECT_EQ(measured(t, "Integrated loudness"), loudness + "\u00a0LUFS" + restarted);
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 1)->text() == "Integrated loudness") {
            EXPECT_EQ(t->item(r, 4)->text(), "PASS");
        }
}

// A run whose time is over while its receiver is away (a reconnection that later fails) ends by
// its clock with what it measured and says since when the receiver was away; the receiver's failure
// after that changes nothing, and the report names the device that measured, which a stopped
// receiver no longer describes.
TEST_F(ReportTabTest, ARunEndsByItsClockDuringAReconnection) {
    host.info = "RTL-SDR (RTL2832U, tuner R820T)";
    tab->toggle();
    dsp::Snapshot s = test::report_sample();
    s.frames = 100;
    run(58, s);  // the last snapshot at 58 s
    host.is_running = false;
    host.is_reconnecting = true;
    host.info = "RTL-SDR";
    tab->check_receiver();
    clock.advance(1.0);
    tab->check_receiver();
    EXPECT_TRUE(tab->measuring());
    clock.advance(1.0);
    tab->check_receiver();  // 60.25 s: the run's time is over
    ASSERT_FALSE(tab->measuring());
    EXPECT_EQ(tab->result_label()->text(), "RESULT: PASS");
    EXPECT_EQ(tab->progress_bar()->value(), 100);
    EXPECT_EQ(measured(tab->result_table(), "OFDM synchronisation"),
              "0.0\u00a0% of time unlocked, 0\u00d7 lost (receiver away from 58.0\u00a0s, 2.0\u00a0s not "
              "measured)");
    host.is_reconnecting = false;  // the reconnection gives up
    tab->check_receiver();
    EXPECT_EQ(tab->result_label()->text(), "RESULT: PASS");
    EXPECT_TRUE(tab->save_button()->isEnabled());

    prompts->choice = dir.filePath("stopped.pdf");
    ASSERT_TRUE(tab->save_pdf());
    QFile json(dir.filePath("stopped.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const auto doc = nlohmann::ordered_json::parse(json.readAll().toStdString());
    EXPECT_EQ(doc["meta"]["test"][4],
              nlohmann::ordered_json::array({"Receiver", "RTL-SDR (RTL2832U, tuner R820T)"}));
}

// A receiver that could not be brought back (its reconnection gave up, or found no dongle three
// times) is no Stop of the user's: the run keeps what it measured, goes on to its end by its
// clock and says when the receiver stopped; the user's Stop still aborts it.
TEST_F(ReportTabTest, ARunWhoseReceiverStoppedForGoodEndsByItsClock) {
    tab->toggle();
    dsp::Snapshot s = test::report_sample();
    s.frames = 100;
    run(30, s);  // the last snapshot at 30 s
    host.is_running = false;
    host.is_reconnecting = true;
    tab->check_receiver();
    EXPECT_EQ(tab->result_label()->text(), "Measuring\u2026");
    host.is_reconnecting = false;
    tab->check_receiver();
    EXPECT_TRUE(tab->measuring());
    EXPECT_EQ(tab->result_label()->text(), "Measuring\u2026 (receiver stopped)");
    clock.advance(14.75);
    tab->check_receiver();
    EXPECT_EQ(tab->progress_bar()->value(), 75);  // 45 s of 60: the clock goes on
    while (tab->measuring() && *clock.now < 1000.0 + 61.0) {
        clock.advance(1.0);
        tab->check_receiver();
    }
    ASSERT_FALSE(tab->measuring());
    // Half the minute measured: what it measured passed, but that verifies nothing of the run.
    EXPECT_EQ(tab->result_label()->text(), "RESULT: NOT VERIFIABLE");
    EXPECT_EQ(measured(tab->result_table(), "OFDM synchronisation"),
              "0.0\u00a0% of time unlocked, 0\u00d7 lost (receiver stopped at 30\u00a0s, 30.0\u00a0s not "
              "measured) (measured over 30.0\u00a0s of the 60\u00a0s run: a verdict needs 90\u00a0% of it)");
}

// Start right after a tune: the receiver's search for the first lock is neither unlocked time
// nor a loss.
TEST_F(ReportTabTest, AStartBeforeTheFirstLockIsNamedNotFailed) {
    tab->toggle();
    dsp::Snapshot searching = test::report_sample();
    searching.rf.sync = dsp::SyncState::searching;
    searching.ensemble = {};
    searching.services.clear();
    run(0.25, searching);  // at 0 and 0.25 s
    run(60);
    ASSERT_FALSE(tab->measuring());
    EXPECT_EQ(measured(tab->result_table(), "OFDM synchronisation"),
              "0.0\u00a0% of time unlocked, 0\u00d7 lost (0.5\u00a0s not measured while acquiring)");
    EXPECT_EQ(tab->result_label()->text(), "RESULT: PASS");
}

// A signal lost before the end: the file is named after the ensemble that was received, the
// details and the audio group after what the run had while locked.
TEST_F(ReportTabTest, ALostSignalLeavesTheReportNamedAfterTheEnsembleReceived) {
    tab->toggle();
    run(20);
    run(60, no_ensemble());
    ASSERT_FALSE(tab->measuring());
    EXPECT_EQ(tab->result_label()->text(), "RESULT: FAIL");
    const std::string rest = " (over 33\u00a0% of the run: no signal for the rest)";  // 20 s of 60
    EXPECT_EQ(measured(tab->result_table(), "FIC error rate (FIB CRC, avg / max)"),
              "0.00 / 0.00\u00a0%" + rest);
    EXPECT_EQ(measured(tab->result_table(), "Service 1 (96 kbit/s HE-AAC v2, EEP 3-A)"),
              "0.0\u00a0% of time with audio errors" + rest);
    QTableWidget* t = tab->result_table();
    bool audio_group = false;
    for (int r = 0; r < t->rowCount(); ++r) audio_group |= t->item(r, 0)->text() == "Audio (Service 1)";
    EXPECT_TRUE(audio_group);
    prompts->choice = "";
    tab->save_pdf();
    ASSERT_EQ(prompts->dialogs.size(), 1u);
    EXPECT_TRUE(prompts->dialogs[0].contains("_5C_-b-&x Mux.pdf")) << prompts->dialogs[0].toStdString();
}

// At the width of a laptop's page the long texts of a run wrap: no row cuts its text or runs into
// the next, the table never scrolls sideways, the narrow columns leave the room to Measured, and
// the last column keeps its text off the scroll bar. A run started while acquiring and restarted
// wraps its group names too; a run that lost its signal and restarted has the longest texts of all.
void expect_rows_fit_their_texts(QTableWidget* t, int most_lines) {
    QCoreApplication::processEvents();
    const QFontMetrics fm = t->fontMetrics();
    const int margins = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
    const int padding = t->verticalHeader()->defaultSectionSize() - fm.height();
    int wrapped = 0;
    for (int r = 0; r < t->rowCount(); ++r) {
        EXPECT_LE(t->rowHeight(r),
                  t->verticalHeader()->defaultSectionSize() + (most_lines - 1) * fm.lineSpacing())
            << t->item(r, 1)->text().toStdString();
        for (int c = 0; c < t->columnCount(); ++c) {
            const QString text = t->item(r, c)->text();
            const int lines_height =
                fm.boundingRect(QRect(0, 0, t->columnWidth(c) - margins, 10000), Qt::TextWordWrap, text)
                    .height();
            EXPECT_GE(t->rowHeight(r), lines_height + padding) << text.toStdString();
            // Every word fits its column: a text wraps at its blanks, never inside a word.
            for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
                EXPECT_LE(fm.horizontalAdvance(word), t->columnWidth(c) - margins) << word.toStdString();
            if (lines_height > fm.height()) ++wrapped;
        }
    }
    EXPECT_GT(wrapped, 0);  // the laptop's width is too little for one line each
    int total = 0;
    for (int c = 0; c < t->columnCount(); ++c) total += t->columnWidth(c);
    EXPECT_LE(total, t->viewport()->width());
    int verdict = 0;
    for (int r = 0; r < t->rowCount(); ++r)
        verdict = std::max(verdict, fm.horizontalAdvance(t->item(r, 4)->text()));
    EXPECT_GE(t->columnWidth(4), verdict + margins + 6);
}

TEST_F(ReportTabTest, LongMeasuredTextsWrapInRowsThatFitThem) {
    tab->resize(900, 620);
    tab->show();
    restarted_run(true);
    ASSERT_FALSE(tab->measuring());
    QTableWidget* t = tab->result_table();
    // No text here needs more than two lines, a group name least of all.
    expect_rows_fit_their_texts(t, 2);
    const QFontMetrics fm = t->fontMetrics();
    const int margins = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
    int group_text = 0;
    for (int r = 0; r < t->rowCount(); ++r)
        group_text = std::max(group_text, fm.horizontalAdvance(t->item(r, 0)->text()));
    EXPECT_LE(t->columnWidth(0), group_text + margins);
    // A number keeps its unit on its line.
    EXPECT_NE(measured(t, "OFDM synchronisation").find("4.0\u00a0s not measured"), std::string::npos);
}

TEST_F(ReportTabTest, ALostSignalsLongTextsWrapWithinALaptopsWidth) {
    tab->resize(1100, 620);
    tab->show();
    tab->toggle();
    run(20);
    // The server dies and the reconnection finds no ensemble.
    host.is_running = false;
    host.is_reconnecting = true;
    tab->check_receiver();
    clock.advance(2.5);
    host.is_running = true;
    host.is_reconnecting = false;
    run(60, no_ensemble());
    ASSERT_FALSE(tab->measuring());
    QTableWidget* t = tab->result_table();
    // The reconnection's time without samples is not measured, the rest of the run unlocked.
    ASSERT_NE(measured(t, "FIC error rate (FIB CRC, avg / max)").find("% not measured)"), std::string::npos);
    expect_rows_fit_their_texts(t, 3);
}

// A transmitter's name of 100 characters, the longest a list gives, ends in "…" in the
// Parameter column, whole in its tooltip, and leaves the table within a laptop's width.
TEST_F(ReportTabTest, ALongTransmitterNameEndsInAnEllipsis) {
    tab->resize(1100, 620);
    tab->show();
    dsp::Snapshot s = test::report_sample();
    ASSERT_FALSE(s.tii.empty());
    s.tii[0].name = std::string(99, 'W') + "\u2026";
    tab->toggle();
    run(60, s);
    ASSERT_FALSE(tab->measuring());
    QTableWidget* t = tab->result_table();
    int found = 0;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QTableWidgetItem* name = t->item(r, 1);
        if (!name->toolTip().contains("WWWW")) continue;
        ++found;
        EXPECT_TRUE(name->text().endsWith("\u2026")) << name->text().toStdString();
        EXPECT_LE(name->text().size(), 48);
        EXPECT_TRUE(name->toolTip().endsWith(QString(99, 'W') + "\u2026"));
    }
    EXPECT_EQ(found, 1);
    EXPECT_LE(t->sizeHint().width(), 1100);
    EXPECT_EQ(t->item(0, 1)->toolTip(), QString());  // a short name has none
}

// A new crystal correction restarts the receiver; the frequency offset, which depends on it, is
// judged from the snapshots measured with the new one alone. Snapshots of the old receiver that
// still come after the setting changed belong to the old correction.
TEST_F(ReportTabTest, ANewCrystalCorrectionJudgesTheFrequencyOffsetAfterIt) {
    tab->toggle();
    dsp::Snapshot s = test::report_sample();
    s.frames = 100;
    s.rf.freq_offset_tx = 80.0;  // a crystal far off
    run(10, s);
    config::set_ppm(host.cfg, 2.5);
    s.frames = 101;
    tab->feed(s);  // the old receiver's last snapshot, at 10.25 s
    clock.advance(0.5);
    s.frames = 0;
    s.rf.freq_offset_tx = 1.0;
    run(60, s);
    ASSERT_FALSE(tab->measuring());
    EXPECT_EQ(measured(tab->result_table(), "Frequency offset (avg)"),
              "+1.0\u00a0Hz (max |1.0|\u00a0Hz) since the crystal correction changed at 11\u00a0s");
    EXPECT_EQ(tab->result()->rows[4].result, "PASS");
    EXPECT_EQ(tab->result_label()->text(), "RESULT: PASS");
}

// The result line never takes a second line, which would push the save button and the table
// down: a text too long for the column is cut, and its tooltip holds it whole.
TEST_F(ReportTabTest, TheResultLineStaysOneLine) {
    tab->resize(600, 600);
    tab->show();
    tab->toggle();
    QCoreApplication::processEvents();
    const int button_y = tab->save_button()->y();
    const int table_y = tab->result_table()->y();
    dsp::Snapshot s = test::report_sample();
    run(1, s);
    s.freq += 2'000'000;
    tab->feed(s);
    tab->layout()->activate();
    QCoreApplication::processEvents();
    const QString aborted = "ABORTED: frequency changed";
    EXPECT_EQ(tab->result_label()->text(), aborted);
    EXPECT_EQ(tab->result_label()->toolTip(), aborted);
    EXPECT_EQ(tab->save_button()->y(), button_y);
    EXPECT_EQ(tab->result_table()->y(), table_y);
}

// What the page says when the window closes: by the user, it asks about what would be lost;
// from outside, it lets everything go without asking.
TEST_F(ReportTabTest, ClosingTheWindowAsksOnlyTheUserAndOnlyAboutWhatWouldBeLost) {
    const QString unsaved =
        "Report|The result of the last measurement has not been saved.\n\nSave the report before the "
        "program closes?";
    const QString running =
        "Report|A measurement is still running: what it has measured is lost if it stops.\n\nStop it and "
        "close the program?";
    EXPECT_TRUE(tab->release(Closing::by_user));  // nothing to lose
    tab->toggle();
    run(10);
    prompts->answer_yes = false;
    EXPECT_FALSE(tab->release(Closing::by_user));
    EXPECT_TRUE(tab->measuring());
    EXPECT_TRUE(tab->release(Closing::from_outside));
    EXPECT_FALSE(tab->measuring());
    EXPECT_EQ(prompts->questions, std::vector<QString>{running});

    finished_run();
    prompts->unsaved_answer = UnsavedChoice::Cancel;
    EXPECT_FALSE(tab->release(Closing::by_user));
    EXPECT_TRUE(tab->result());
    EXPECT_EQ(prompts->unsaved, std::vector<QString>{unsaved});
    EXPECT_TRUE(tab->release(Closing::from_outside));
    EXPECT_EQ(prompts->unsaved.size(), 1u);
    prompts->unsaved_answer = UnsavedChoice::Discard;
    EXPECT_TRUE(tab->release(Closing::by_user));
}

// The level is judged calibrated exactly when the window's level at the start of the run came
// from a calibration record: a record that the level cannot use, or one stored during the run,
// does not make the run calibrated.
TEST_F(ReportTabTest, CalibrationIsTheLevelsOwnAtTheStartOfTheRun) {
    const nlohmann::ordered_json none = nlohmann::ordered_json::object();
    const nlohmann::ordered_json usable = {{"sim", {{"gain", 20.0}, {"k", -10.0}}}};
    const nlohmann::ordered_json other_kind = {{"rtl", {{"gain", 20.0}, {"k", -10.0}}}};
    const nlohmann::ordered_json unusable = {{"sim", {{"gain", "20"}, {"k", nullptr}}}};
    struct Case {
        const char* what;
        nlohmann::ordered_json cal_at_start, cal_later;
        bool level_cal_at_start, level_cal_later;  // as the window computes them from `cal`
        std::string later_kind;
        const char* level_result;
    };
    const Case cases[] = {
        {"no record", none, none, false, false, "sim", "INFO"},
        {"record of another kind", other_kind, other_kind, false, false, "sim", "INFO"},
        {"record without finite numbers", unusable, unusable, false, false, "sim", "INFO"},
        {"record stored during the run", none, usable, false, true, "sim", "INFO"},
        {"record of the measuring source", usable, usable, true, true, "rtl", "PASS"},
    };
    prompts->unsaved_answer = UnsavedChoice::Discard;
    for (const Case& c : cases) {
        host.cfg["cal"] = c.cal_at_start;
        host.kind = "sim";
        dsp::Snapshot s = test::report_sample();
        s.level_cal = c.level_cal_at_start;
        tab->toggle();
        run(10, s);
        host.cfg["cal"] = c.cal_later;
        host.kind = c.later_kind;  // the configured source changes during the run
        s.level_cal = c.level_cal_later;
        run(60, s);
        ASSERT_TRUE(tab->result()) << c.what;
        EXPECT_EQ(tab->result()->rows[0].result, c.level_result) << c.what;
    }
}

// The settings dialog shows a limit of the wrong type as its default; the evaluation reads it so.
TEST_F(ReportTabTest, LimitsOfTheWrongTypeReadAsTheirDefaults) {
    tab->toggle();
    run(60);
    ASSERT_TRUE(tab->result());
    const std::vector<hx::report::Row> with_defaults = tab->result()->rows;
    const nlohmann::ordered_json stored[] = {"15", nullptr, nlohmann::ordered_json::array({15.0}), "inf"};
    prompts->unsaved_answer = UnsavedChoice::Discard;
    for (const auto& value : stored) {
        host.cfg["limits"]["cnr_min"] = value;
        tab->toggle();
        run(60);
        ASSERT_TRUE(tab->result()) << value.dump();
        EXPECT_TRUE(prompts->warnings.empty()) << value.dump();
        ASSERT_EQ(tab->result()->rows.size(), with_defaults.size());
        for (std::size_t i = 0; i < with_defaults.size(); ++i)
            EXPECT_EQ(tab->result()->rows[i].as_dict(), with_defaults[i].as_dict()) << value.dump();
    }
    host.cfg["limits"].erase("cnr_min");
    tab->toggle();
    run(60);
    ASSERT_TRUE(tab->result());
    EXPECT_EQ(tab->result()->rows.size(), with_defaults.size());
}

// The report names the position by its source: a manual position is never called GPS.
TEST_F(ReportTabTest, ThePositionIsNamedByItsSource) {
    for (const char* source : {"manual", "GPS"}) {
        SCOPED_TRACE(source);
        SetUp();
        dsp::Snapshot s = test::report_sample();
        s.pos_src = source;
        tab->toggle();
        run(60, s);
        ASSERT_FALSE(tab->measuring());
        const QString pdf = dir.filePath(QString("%1.pdf").arg(source));
        prompts->choice = pdf;
        ASSERT_TRUE(tab->save_pdf());
        QFile json(dir.filePath(QString("%1.json").arg(source)));
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        const auto doc = nlohmann::ordered_json::parse(json.readAll().toStdString());
        const std::string label = std::string("Position (") + source + ")";
        EXPECT_EQ(doc["meta"]["test"][5], nlohmann::ordered_json::array({label, "48.13700, -11.57500"}));
        const QString text = run_tool("pdftotext", {"-layout", pdf, "-"});
        EXPECT_TRUE(text.contains(QString::fromStdString(label))) << text.toStdString();
        EXPECT_EQ(text.contains("GPS"), std::string(source) == "GPS");
    }
}

// A run measured at 17:06:54 and saved at 17:12: the date line is the saving's, the test rows
// say when the minute was, in the PDF and in the JSON file.
TEST_F(ReportTabTest, AReportSavedLaterSaysWhenItWasMeasured) {
    wall = QDateTime(QDate(2026, 12, 24), QTime(17, 6, 54));
    finished_run();
    wall = QDateTime(QDate(2026, 12, 24), QTime(17, 12, 3));
    const QString pdf = dir.filePath("later.pdf");
    prompts->choice = pdf;
    ASSERT_TRUE(tab->save_pdf());
    // The file is named after the run, not after its saving.
    ASSERT_EQ(prompts->dialogs.size(), 1u);
    EXPECT_TRUE(prompts->dialogs[0].contains("/Report_20261224-170654_"))
        << prompts->dialogs[0].toStdString();
    QFile json(dir.filePath("later.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const auto doc = nlohmann::ordered_json::parse(json.readAll().toStdString());
    EXPECT_EQ(doc["meta"]["date"], "2026-12-24 17:12");
    EXPECT_EQ(doc["meta"]["test"][2], nlohmann::ordered_json::array({"Duration", "60 s"}));
    const std::string span = "2026-12-24 17:06:54 \u2013 17:07:54 " + offset();
    EXPECT_EQ(doc["meta"]["test"][3], nlohmann::ordered_json::array({"Measured", span}));
    // For programs: the start and end with their offset, and how the minute's seconds went.
    const std::string start = "2026-12-24T17:06:54" + offset();
    const std::string end = "2026-12-24T17:07:54" + offset();
    EXPECT_EQ(doc["measured"], (nlohmann::ordered_json{{"start", start},
                                                       {"end", end},
                                                       {"locked_s", 60.0},
                                                       {"unlocked_s", 0.0},
                                                       {"not_measured_s", 0.0}}));
    // The cell may wrap the span: its lines read as one text.
    const QString text = run_tool("pdftotext", {pdf, "-"}).simplified();
    EXPECT_TRUE(text.contains(QString::fromStdString(span))) << text.toStdString();
}

TEST_F(ReportTabTest, SaveWritesThePdfAndItsJsonCompanion) {
    finished_run();
    tab->remark_edit()->setText("Caf\u00e9 test");
    const QString pdf = dir.filePath("out/report.pdf");
    QDir().mkpath(dir.filePath("out"));
    prompts->choice = pdf;
    tab->save_pdf();
    if (const char* keep = std::getenv("OMBRIX_KEEP_REPORT")) QFile::copy(pdf, keep);
    ASSERT_TRUE(prompts->warnings.empty()) << prompts->warnings[0].toStdString();
    EXPECT_EQ(prompts->dialogs,
              std::vector<QString>{"Save report|" + dir.filePath("Documents/DAB Test Reports") +
                                   "/Report_20261217-090507_5C_-b-&x Mux.pdf|PDF (*.pdf)"});
    EXPECT_EQ(prompts->infos, std::vector<QString>{"Report|Report saved:\n" + pdf});
    EXPECT_EQ(host.cfg["report_dir"], dir.filePath("out").toStdString());
    EXPECT_EQ(host.saves, 1);

    QFile json(dir.filePath("out/report.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QByteArray bytes = json.readAll();
    for (char ch : bytes) ASSERT_GE(static_cast<signed char>(ch), 0) << "non-ASCII byte";
    EXPECT_TRUE(bytes.startsWith("{\n \"meta\": {\n  \"title\": \"DAB+ Measurement Report\",\n"));
    EXPECT_TRUE(bytes.contains("\\u2014 Halvex\""));
    EXPECT_TRUE(bytes.contains("\"5C \\u00b7 178.352 MHz\""));
    EXPECT_FALSE(bytes.endsWith("\n"));
    const auto doc = nlohmann::ordered_json::parse(bytes.toStdString());
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"meta", "measured", "overall", "rows", "series",
                                              "cnr_ceiling_db", "cnr_lower_bound", "transmitters", "route"}));
    EXPECT_GE(doc["route"].size(), 59u);  // a point a second of the GPS's fix
    EXPECT_EQ(doc["route"][0]["lat"], 48.137);

    // The route's KML beside them, named by the same stem.
    QFile kml(dir.filePath("out/report.kml"));
    ASSERT_TRUE(kml.open(QIODevice::ReadOnly));
    const QByteArray kml_bytes = kml.readAll();
    EXPECT_TRUE(kml_bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "));
    EXPECT_TRUE(kml_bytes.contains("<Document>\n<name>report</name>"));
    EXPECT_TRUE(kml_bytes.contains("<LineString>"));
    EXPECT_TRUE(kml_bytes.endsWith("</kml>\n"));
    EXPECT_EQ(doc["meta"]["test"].back(), nlohmann::ordered_json::array({"Remark", "Caf\u00e9 test"}));
    EXPECT_EQ(doc["meta"]["test"][2], nlohmann::ordered_json::array({"Duration", "60 s"}));
    EXPECT_EQ(doc["meta"]["test"][3],
              nlohmann::ordered_json::array({"Measured", "2026-12-17 09:05:07 \u2013 09:06:07 " + offset()}));
    EXPECT_EQ(doc["meta"]["test"][5],
              nlohmann::ordered_json::array({"Position (GPS)", "48.13700, -11.57500"}));
    EXPECT_EQ(doc["meta"]["date"], "2026-12-17 09:05");
    EXPECT_EQ(doc["rows"].size(), tab->result()->rows.size());
    EXPECT_EQ(doc["series"]["cnr"].size(), 241u);
    EXPECT_EQ(doc["cnr_lower_bound"].size(), 241u);
    EXPECT_TRUE(doc["series"]["t"][0].is_number_float());

    // The PDF as poppler reads it.
    const QString info = run_tool("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains("Title:           DAB+ Measurement Report 20261217-090507"))
        << info.toStdString();
    EXPECT_TRUE(info.contains("pts (A4)")) << info.toStdString();
    EXPECT_TRUE(info.contains("Creator:         Halvex 0.0.0 \u2014 Halvex")) << info.toStdString();
    const QString text = run_tool("pdftotext", {"-layout", pdf, "-"});
    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    const int n = pages.size();
    ASSERT_GE(n, 3);
    EXPECT_TRUE(info.contains(QString("Pages:           %1\n").arg(n)));
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(pages[i].contains(QString("Page %1 of %2").arg(i + 1).arg(n))) << i;
    EXPECT_TRUE(pages[0].contains("OVERALL RESULT: PASS"));
    EXPECT_TRUE(text.contains("<b>&x Mux"));
    // The details follow the result rows (text clipped off the foot of a page would stay in the
    // file: the title stands once).
    EXPECT_EQ(text.count("Multiplex details"), 1);
    EXPECT_TRUE(text.contains("Measurement graphs"));
    // Pixel probes at 30 dpi: the dark header band shows through the transparent placeholder
    // logo, and the verdict bar carries the PASS colour.
    run_tool("pdftoppm", {"-r", "30", "-f", "1", "-l", "1", "-png", pdf, dir.filePath("page")});
    const QImage page(dir.filePath("page-1.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.pixelColor(22, 25), QColor("#14171b"));
    EXPECT_EQ(page.pixelColor(100, 25), QColor("#14171b"));
    const auto bar_rows = [&](int x) {
        int n = 0;
        for (int y = 0; y < page.height() / 3; ++y) n += page.pixelColor(x, y) == QColor("#1f8f4a");
        return n;
    };
    EXPECT_GE(bar_rows(60), 3);
    EXPECT_GE(bar_rows(200), 3);
    const QStringList fonts = run_tool("pdffonts", {pdf}).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(fonts.size(), 3);
    const auto emb = fonts[0].indexOf("emb");
    for (const QString& line : fonts.mid(2)) EXPECT_EQ(line.mid(emb, 3), "yes") << line.toStdString();
}

TEST_F(ReportTabTest, SaveNamesAndReplacements) {
    finished_run();
    QDir().mkpath(dir.filePath("out"));
    // Cancel: nothing written, the folder setting unchanged.
    host.cfg["report_dir"] = "";
    prompts->choice = "";
    tab->save_pdf();
    EXPECT_EQ(host.cfg["report_dir"], "");
    EXPECT_TRUE(prompts->infos.empty());

    // Another suffix gets ".pdf", so the JSON never overwrites the PDF.
    prompts->choice = dir.filePath("out/report.json");
    tab->save_pdf();
    EXPECT_TRUE(QFile::exists(dir.filePath("out/report.json.pdf")));
    EXPECT_TRUE(QFile::exists(dir.filePath("out/report.json.json")));

    // A JSON whose PDF is gone is replaced only when the user agrees.
    QFile::remove(dir.filePath("out/report.json.pdf"));
    prompts->choice = dir.filePath("out/report.json.pdf");
    prompts->answer_yes = false;
    tab->save_pdf();
    EXPECT_EQ(prompts->questions.back(), "Report|Replace report.json.json?");
    EXPECT_FALSE(QFile::exists(dir.filePath("out/report.json.pdf")));
    EXPECT_EQ(prompts->infos.size(), 1u);

    // So is a route file whose PDF and JSON are gone.
    QFile::remove(dir.filePath("out/report.json.json"));
    tab->save_pdf();
    EXPECT_EQ(prompts->questions.back(), "Report|Replace report.json.kml?");
    EXPECT_FALSE(QFile::exists(dir.filePath("out/report.json.pdf")));
    EXPECT_EQ(prompts->infos.size(), 1u);
}

// A stored folder of the wrong type counts as none: the report is proposed in the default folder.
TEST_F(ReportTabTest, AFolderSettingOfTheWrongTypeProposesTheDefaultFolder) {
    finished_run();
    const nlohmann::ordered_json stored[] = {5, nullptr, nlohmann::ordered_json::array({"/tmp"})};
    for (const auto& value : stored) {
        host.cfg["report_dir"] = value;
        prompts->dialogs.clear();
        tab->save_pdf();
        ASSERT_EQ(prompts->dialogs.size(), 1u) << value.dump();
        EXPECT_TRUE(prompts->dialogs[0].startsWith("Save report|" +
                                                   dir.filePath("Documents/DAB Test Reports/Report_")))
            << value.dump();
        EXPECT_TRUE(prompts->warnings.empty()) << value.dump();
    }
}

// Starting again while a finished result was never saved asks first; a saved result, or none, is
// replaced without a word.
TEST_F(ReportTabTest, AnUnsavedResultIsNotDroppedWithoutAsking) {
    const QString question =
        "Report|The result of the last measurement has not been saved.\n\nSave the report before the new "
        "measurement starts?";
    struct Case {
        const char* what;
        UnsavedChoice answer;
        const char* save_to;  // the save dialog's answer
        bool starts;
    };
    const Case cases[] = {
        {"cancel", UnsavedChoice::Cancel, "", false},
        {"discard", UnsavedChoice::Discard, "", true},
        {"save", UnsavedChoice::Save, "out/a.pdf", true},
        {"save, dialog cancelled", UnsavedChoice::Save, "", false},
    };
    QDir().mkpath(dir.filePath("out"));
    finished_run();
    EXPECT_TRUE(prompts->unsaved.empty());  // nothing to lose at the first start
    for (const Case& c : cases) {
        if (tab->measuring()) run(60);
        ASSERT_TRUE(tab->save_button()->isEnabled()) << c.what;
        const int rows = tab->result_table()->rowCount();
        prompts->unsaved.clear();
        prompts->unsaved_answer = c.answer;
        prompts->choice = *c.save_to ? dir.filePath(c.save_to) : QString();
        tab->toggle();
        EXPECT_EQ(prompts->unsaved, std::vector<QString>{question}) << c.what;
        EXPECT_EQ(tab->measuring(), c.starts) << c.what;
        if (!c.starts) {
            EXPECT_TRUE(tab->save_button()->isEnabled()) << c.what;
            EXPECT_EQ(tab->result_table()->rowCount(), rows) << c.what;
            EXPECT_TRUE(tab->result()) << c.what;
        }
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("out/a.pdf")));
    EXPECT_TRUE(QFile::exists(dir.filePath("out/a.json")));

    // Saved from the page's own button: the next start asks nothing.
    prompts->unsaved.clear();
    prompts->choice = dir.filePath("out/b.pdf");
    tab->save_pdf();
    tab->toggle();
    EXPECT_TRUE(prompts->unsaved.empty());
    EXPECT_TRUE(tab->measuring());
}

ssize_t failing_write(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(ReportTabTest, JsonThatCannotBeWrittenIsAWarningAndKeepsTheOldFile) {
    finished_run();
    QDir().mkpath(dir.filePath("out"));
    const QString json = dir.filePath("out/report.json");
    {
        QFile old(json);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous report");
    }
    prompts->answer_yes = true;
    prompts->choice = dir.filePath("out/report.pdf");
    const hx::files::WriteCall before = hx::files::set_write_call(&failing_write);
    tab->save_pdf();
    hx::files::set_write_call(before);
    ASSERT_EQ(prompts->warnings.size(), 1u);
    EXPECT_TRUE(prompts->warnings[0].startsWith("Report|Could not write the report:\n"));
    EXPECT_TRUE(prompts->warnings[0].endsWith("No space left on device"))
        << prompts->warnings[0].toStdString();
    EXPECT_TRUE(prompts->infos.empty());
    QFile old(json);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "the previous report");
}

TEST_F(ReportTabTest, SaveFailuresAreWarningsNotSuccess) {
    finished_run();
    // A folder inside a missing folder: the PDF cannot be opened.
    prompts->choice = dir.filePath("missing/report.pdf");
    tab->save_pdf();
    ASSERT_EQ(prompts->warnings.size(), 1u);
    EXPECT_TRUE(prompts->warnings[0].startsWith("Report|Could not write the report:\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/report.pdf")));
    EXPECT_TRUE(prompts->infos.empty());
    EXPECT_EQ(host.saves, 0);

    // A folder that cannot be created, because a file stands in its path.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tab = nullptr;
    ReportEnv env;
    env.prompts = prompts;
    env.steady = clock.clock();
    env.default_folder = [this] { return dir.filePath("file/reports"); };
    tab = std::make_unique<ReportPage>(host, env);
    finished_run();
    host.cfg["report_dir"] = dir.filePath("gone").toStdString();  // a stale folder is not recreated
    prompts->dialogs.clear();
    tab->save_pdf();
    EXPECT_TRUE(prompts->dialogs.empty());
    EXPECT_EQ(prompts->warnings.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));

    // Settings that cannot be stored still leave a saved report.
    env.default_folder = [this] { return dir.filePath("reports"); };
    tab = std::make_unique<ReportPage>(host, env);
    finished_run();
    host.saves_succeed = false;
    prompts->choice = dir.filePath("reports/a.pdf");
    tab->save_pdf();
    EXPECT_EQ(prompts->infos.back(), "Report|Report saved:\n" + dir.filePath("reports/a.pdf"));
}

TEST(ReportFileLabel, HostileCharactersBecomeDashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "unknown"},
        {"a/b ", "a-b"},
        {" Radio: \"Hits\"? ", "Radio- -Hits--"},
        {"x\\y*z<1>|", "x-y-z-1--"},
        {"tab\tnew\nline", "tab-new-line"},
        {"Caf\u00e9", "Caf\u00e9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(file_label(in).toStdString(), out) << in;
}

}  // namespace
}  // namespace ombrix::ui
