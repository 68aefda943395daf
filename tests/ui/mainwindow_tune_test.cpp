// Tuning, stopping or changing the source of the main window while the Report page measures: every
// such request the user makes asks first, No keeps the run and the receiver as they were, Yes ends
// the run and carries the request out; stops the user did not start ask nothing; and no
// measurement starts while the band scan retunes. The window runs on fakes with the program's own pages.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>

#include "ombrix/dsp/tables.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/header_bar.h"
#include "ombrix/ui/pages/scan_page.h"
#include "support/source_peer.h"
#include "ui/report_window.h"

namespace ombrix::ui {
namespace {

using test::SourcePeer;

constexpr double TUNED_HZ = 178'352'000.0;  // 5C, the report samples' frequency

const QString RUNNING =
    "Report|A measurement is still running: what it has measured is lost if it stops.\n\n";

class WindowTune : public test::ReportWindow {
public:
    void SetUp() override {
        ReportWindow::SetUp();
        ASSERT_EQ(config::frequency(window->settings()), TUNED_HZ);
        scan = static_cast<ScanPage*>(window->pages().pages[MainWindow::PAGE_SCAN].widget);
        // What the start asked of the source is not a tune of the test's.
        SourcePeer::take_pending(source());
    }

    sources::BaseSource& source() { return *sources.made.back(); }
    DabFreqEdit* editor() const { return window->header().frequency_editor(); }
    QComboBox* channel_box() const { return window->header().channel_box(); }
    QPushButton* start_button() const { return window->settings_dialog().start_button(); }
    QComboBox* source_box() const { return window->settings_dialog().source_box(); }

    // A real double-click on the band-scan row of `channel`, with the page shown.
    void double_click_row(const char* channel) {
        window->tabs->setCurrentIndex(MainWindow::PAGE_SCAN);
        QCoreApplication::processEvents();  // the page's layout
        QTableWidget* table = scan->channel_table();
        const auto rows = table->findItems(channel, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1);
        table->scrollToItem(rows.front());
        const QRect cell = table->visualItemRect(rows.front());
        // Clicked first: on the offscreen platform the first press a window gets never begins a
        // double-click.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    ui::MainWindow& main() const { return *window; }

    // The source fails until the receiver gives up reconnecting; the Report page notices each
    // failure as its watch does.
    void fail_for_good() {
        for (int i = 0; i < 10 && (window->running() || window->start_pending()); ++i) {
            if (window->running()) {
                source().on_error("RuntimeError: lost");
                QCoreApplication::processEvents();
            } else {
                scheduler->fire_all();
            }
            report->check_receiver();
        }
    }

    ScanPage* scan = nullptr;
};

TEST_F(WindowTune, EveryRequestThatEndsTheRunAsksAndEachAnswerKeepsItsPromise) {
    struct Case {
        const char* what;
        std::function<void(WindowTune&)> request;
        const char* question;            // after "A measurement is still running."
        std::optional<double> tuned_hz;  // what Yes tunes to, if it tunes
        const char* channel;             // what the channel box shows then
        bool scans;                      // Yes starts the band scan
        const char* label;               // the Report page's after Yes
        bool stops;                      // Yes stops the receiver
        const char* source;              // the source shown after Yes
    };
    const char* const RETUNED = "ABORTED: frequency changed";
    const Case cases[] = {
        {"typed frequency and Return",
         [](WindowTune& t) {
             t.editor()->setText("227.360");
             QTest::keyClick(t.editor(), Qt::Key_Return);
         },
         "Stop it and tune to 12C (227.360 MHz)?", 227'360'000.0, "12C", false, RETUNED, false, "Simulator"},
        {"typed channel the band scan leaves out",
         [](WindowTune& t) {
             t.editor()->setText("210.096");
             QTest::keyClick(t.editor(), Qt::Key_Enter);
         },
         "Stop it and tune to 10N (210.096 MHz)?", 210'096'000.0, "", false, RETUNED, false, "Simulator"},
        {"typed frequency off the channels",
         [](WindowTune& t) {
             t.editor()->setText("225.653");
             QTest::keyClick(t.editor(), Qt::Key_Return);
         },
         "Stop it and tune to 225.653 MHz?", 225'653'000.0, "", false, RETUNED, false, "Simulator"},
        {"arrow key in the frequency editor", [](WindowTune& t) { QTest::keyClick(t.editor(), Qt::Key_Up); },
         "Stop it and tune to 5D (180.064 MHz)?", 180'064'000.0, "5D", false, RETUNED, false, "Simulator"},
        {"arrow key on the channel box",
         [](WindowTune& t) { QTest::keyClick(t.channel_box(), Qt::Key_Down); },
         "Stop it and tune to 5D (180.064 MHz)?", 180'064'000.0, "5D", false, RETUNED, false, "Simulator"},
        {"channel chosen from the list",
         [](WindowTune& t) {
             const int i = t.channel_box()->findText("13F");
             t.channel_box()->setCurrentIndex(i);
             emit t.channel_box()->activated(i);
         },
         "Stop it and tune to 13F (239.200 MHz)?", 239'200'000.0, "13F", false, RETUNED, false, "Simulator"},
        {"Start band scan", [](WindowTune& t) { t.scan->button()->click(); },
         "Stop it and start the band scan?", 174'928'000.0, "5A", true, RETUNED, false, "Simulator"},
        {"double-click on a band-scan row", [](WindowTune& t) { t.double_click_row("12C"); },
         "Stop it and tune to 12C (227.360 MHz)?", 227'360'000.0, "12C", false, RETUNED, false, "Simulator"},
        {"Stop in the settings dialog", [](WindowTune& t) { t.start_button()->click(); },
         "Stop it and stop the receiver?", std::nullopt, "5C", false, "ABORTED: receiver stopped", true,
         "Simulator"},
        // The new choice takes effect at the next start, a reconnection's too.
        {"another source chosen in the settings dialog",
         [](WindowTune& t) { t.source_box()->setCurrentIndex(t.source_box()->findText("Airspy")); },
         "Stop it and change the signal source?", std::nullopt, "5C", false, "ABORTED: signal source changed",
         false, "Airspy"},
    };
    for (const Case& c : cases)
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (yes ? ": yes" : ": no"));
            SetUp();
            measure(10);
            ASSERT_TRUE(start_button()->isChecked());
            prompts->answer_yes = yes;
            c.request(*this);
            ASSERT_EQ(prompts->questions.size(), 1u);
            EXPECT_EQ(prompts->questions.front().toStdString(), (RUNNING + c.question).toStdString());
            const double tuned = yes && c.tuned_hz ? *c.tuned_hz : TUNED_HZ;
            EXPECT_EQ(config::frequency(window->settings()), tuned);
            EXPECT_EQ(editor()->text().toStdString(), QString::number(tuned / 1e6, 'f', 3).toStdString());
            EXPECT_EQ(channel_box()->currentText(), yes ? c.channel : "5C");
            EXPECT_EQ(SourcePeer::take_pending(source()).freq, yes ? c.tuned_hz : std::nullopt);
            EXPECT_EQ(report->measuring(), !yes);
            EXPECT_EQ(scan->active(), yes && c.scans);
            if (yes) {
                EXPECT_EQ(report->result_label()->text(), c.label);
            }
            const bool runs = !(yes && c.stops);
            EXPECT_EQ(window->running(), runs);
            EXPECT_EQ(start_button()->isChecked(), runs);
            EXPECT_EQ(start_button()->text(), runs ? "■ Stop" : "▶ Start");
            EXPECT_EQ(source_box()->currentText(), yes ? c.source : "Simulator");
        }
}

// The receiver failing for good leaves the run to end by its clock with what it measured, and the
// window closing ends it; neither asks a question of its own: only the close asks, its own.
TEST_F(WindowTune, StopsTheUserDidNotStartAskNothingMore) {
    const QString CLOSE = RUNNING + "Stop it and close the program?";
    struct Case {
        const char* what;
        std::function<void(WindowTune&)> stop;
        std::vector<QString> questions;
        const char* label;  // the Report page's afterwards
        bool measuring;     // a receiver that failed for good leaves the run to end by its clock
    };
    const Case cases[] = {
        {"source error",
         [](WindowTune& t) { t.fail_for_good(); },
         {},
         "Measuring\u2026 (receiver stopped)",
         true},
        {"closed from outside", [](WindowTune& t) { t.main().close_unasked(); }, {}, "Aborted", false},
        {"closed by the user",
         [](WindowTune& t) { EXPECT_TRUE(t.main().close()); },
         {CLOSE},
         "Aborted",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        measure(10);
        c.stop(*this);
        EXPECT_EQ(prompts->questions, c.questions);
        EXPECT_FALSE(window->running());
        EXPECT_FALSE(window->start_pending());
        EXPECT_EQ(report->measuring(), c.measuring);
        EXPECT_EQ(report->result_label()->text(), c.label);
    }
}

// A tune that keeps the run's frequency (the Service page's counter reset, the same value typed
// again) carries the run on; without a run nothing is asked either.
TEST_F(WindowTune, ATuneThatEndsNoRunAsksNothing) {
    measure(10);
    window->retune_now();
    editor()->setText("178.352");
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(prompts->questions.empty());
    EXPECT_TRUE(report->measuring());

    report->toggle();  // the page's own Stop, asked about and answered Yes
    ASSERT_FALSE(report->measuring());
    ASSERT_EQ(prompts->questions,
              std::vector<QString>{"Report|Stop the measurement? What it has measured is lost."});
    prompts->questions.clear();
    QTest::keyClick(channel_box(), Qt::Key_Down);
    EXPECT_TRUE(prompts->questions.empty());
    EXPECT_EQ(config::frequency(window->settings()), 180'064'000.0);
}

TEST_F(WindowTune, NoMeasurementStartsWhileTheBandScanRuns) {
    QPushButton* start = report->start_button();
    scan->button()->click();
    ASSERT_TRUE(scan->active());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(),
              "A band scan is running: a measurement can start once it has finished or been stopped on the "
              "Band scan page.");
    start->click();
    EXPECT_FALSE(report->measuring());
    EXPECT_TRUE(scan->active());

    scan->button()->click();
    ASSERT_FALSE(scan->active());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(start->toolTip().isEmpty());
    start->click();
    EXPECT_TRUE(report->measuring());
}

}  // namespace
}  // namespace ombrix::ui
