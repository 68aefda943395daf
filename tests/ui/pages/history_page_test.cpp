// The history page: samples of the chosen service stamped by the wall clock, plots over the span,
// the event log and the CSV export.
#include "ombrix/ui/pages/history_page.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "hxcommon/files.h"
#include "hxcommon/qt/theme.h"
#include "support/qt_app.h"
#include "support/small_tmpfs.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

constexpr double T0 = 1714558830.0;  // 2024-05-01 10:20:30 UTC
// The page area of the window that a 1366 x 768 laptop opens (1350 x 728).
constexpr QSize LAPTOP_PAGE(1146, 596);

dsp::Snapshot full(dsp::SyncState sync, long audio_errors = 0) {
    auto s = test::locked(test::frame(21.0, 18.5, 14.25));
    s.rf.sync = sync;
    s.level_dbm = -61.0;
    s.rf.fic_err = 0.5;
    s.rf.freq_offset_tx = 120.0;
    dsp::ServiceRow row;
    row.sid = 0xD201;
    row.decoding = dsp::DecodingFigures{};
    row.decoding->audio_ok = false;
    row.decoding->audio_errors = audio_errors;
    s.services = {row};
    s.selected = dsp::SelectedRecord{};
    s.selected->meter.lufs_m = -23.0;
    s.gps = dsp::Position{52.09071, 151.20929};
    return s;
}

struct Dialogs {
    std::vector<QString> proposed;
    QString answer;
    std::vector<std::pair<QString, QString>> warnings;
};

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryDeps deps() {
        return {[this] { return now; },
                [this](QWidget*, const QString& caption, const QString& proposed, const QString& filter) {
                    EXPECT_EQ(caption, "Export history");
                    EXPECT_EQ(filter, "CSV (*.csv)");
                    dialogs.proposed.push_back(proposed);
                    return dialogs.answer;
                },
                [this](QWidget*, const QString& title, const QString& text) {
                    dialogs.warnings.emplace_back(title, text);
                }};
    }
    std::vector<double> keys(const QCPGraph* g) const {
        std::vector<double> out;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->key);
        return out;
    }
    std::vector<double> values(const QCPGraph* g) const {
        std::vector<double> out;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->value);
        return out;
    }
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    QApplication& app = test::qt_app();
    double now = T0;
    Dialogs dialogs;
    test::RecordingHost host;
    HistoryPage tab{host, deps()};
};

TEST_F(HistoryPageTest, TheChosenServiceComesFromTheSettings) {
    host.cfg["service"] = 0xD201;
    tab.add(full(dsp::SyncState::locked, 1));  // the first look: nothing to compare with
    tab.add(full(dsp::SyncState::locked, 2));
    host.cfg["service"] = nullptr;
    now += 1;
    tab.add(full(dsp::SyncState::locked, 3));
    EXPECT_EQ(tab.history().times(), (std::deque<double>{T0, T0, T0 + 1})) << "stamped by the wall clock";
    // Read as every page reads it: a hand edit's whole decimal is the same service.
    host.cfg["service"] = static_cast<double>(0xD201);
    tab.add(full(dsp::SyncState::locked, 4));
    tab.add(full(dsp::SyncState::locked, 4));  // no new error, though the live status still holds one
    EXPECT_EQ(tab.history().series("aerr"),
              (std::deque<std::optional<double>>{std::nullopt, 1.0, std::nullopt, 1.0, 0.0}));
}

// The position's source goes with each sample, so the export never calls a typed-in position GPS.
TEST_F(HistoryPageTest, SamplesKeepTheSourceOfTheirPosition) {
    for (const char* source : {"manual", "GPS"}) {
        dsp::Snapshot s = full(dsp::SyncState::locked);
        s.pos_src = source;
        tab.add(s);
    }
    tab.add(dsp::Snapshot{});
    EXPECT_EQ(tab.history().position_sources(), (std::deque<std::string>{"manual", "GPS", ""}));
}

// A snapshot that says no samples came repeats the values of before: its sample takes none of
// them, so the stretch stays a gap in every series, and says that there were no samples; its
// events still reach the log.
TEST_F(HistoryPageTest, ASnapshotWithoutSamplesMakesASampleOfNoValues) {
    tab.add(full(dsp::SyncState::locked));
    tab.add(full(dsp::SyncState::searching));
    dsp::Snapshot quiet = full(dsp::SyncState::locked);
    quiet.no_samples_s = 2.0;
    quiet.events = test::shared(std::vector<dsp::Event>{{T0, "Sync", "acquired"}});
    tab.add(quiet);
    ASSERT_EQ(tab.history().size(), 3u);
    EXPECT_EQ(tab.history().syncs(), (std::deque<std::string>{"locked", "searching", "no samples"}));
    for (const report::HistKey& k : report::HIST_KEYS) {
        if (k.key != "lat" && k.key != "lon") {
            EXPECT_FALSE(tab.history().series(k.key)[2]) << k.key;
        }
    }
    EXPECT_TRUE(tab.history().series("level")[0]);
    tab.show_snapshot(quiet);
    EXPECT_EQ(tab.event_table()->rowCount(), 1);
}

TEST_F(HistoryPageTest, ExportWritesTheFileAndProposesDocuments) {
    tab.export_csv();
    EXPECT_TRUE(dialogs.proposed.empty()) << "nothing stored: no dialog";

    tab.add(full(dsp::SyncState::locked));
    QTemporaryDir dir;
    dialogs.answer = dir.filePath("out.csv");
    tab.export_csv();
    ASSERT_EQ(dialogs.proposed.size(), 1u);
    EXPECT_EQ(dialogs.proposed[0], QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                       "/DAB_history_20240501_102030.csv");
    QFile written(dialogs.answer);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(bytes.toStdString(), tab.history().csv());
    EXPECT_TRUE(bytes.startsWith("time;"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(dialogs.warnings.empty());
    // Written without a box: the status line says where it went.
    EXPECT_EQ(host.messages, std::vector<std::string>{"History exported to " + dialogs.answer.toStdString() +
                                                      " (1 sample)"});

    dialogs.answer.clear();  // cancelled
    tab.export_csv();
    EXPECT_TRUE(dialogs.warnings.empty());
    EXPECT_EQ(host.messages.size(), 1u);
}

TEST_F(HistoryPageTest, ExportFailureIsReportedAndLeavesNoFile) {
    tab.add(full(dsp::SyncState::locked));
    QTemporaryDir dir;
    for (const QString& path : {dir.filePath("missing/out.csv"), dir.path()}) {
        dialogs.answer = path;
        dialogs.warnings.clear();
        tab.export_csv();
        ASSERT_EQ(dialogs.warnings.size(), 1u) << path.toStdString();
        EXPECT_EQ(dialogs.warnings[0].first, "Export history");
        EXPECT_TRUE(dialogs.warnings[0].second.contains(path));
    }
    EXPECT_FALSE(QDir(dir.filePath("missing")).exists());
    EXPECT_EQ(tab.history().size(), 1u);
    EXPECT_TRUE(host.messages.empty()) << "a failure is told by its box alone";
}

ssize_t failing_write(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(HistoryPageTest, ExportThatCannotBeWrittenKeepsTheOldFile) {
    tab.add(full(dsp::SyncState::locked));
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    std::ofstream(path.toStdString()) << "the previous export";
    dialogs.answer = path;
    const hx::files::WriteCall before = hx::files::set_write_call(&failing_write);
    tab.export_csv();
    hx::files::set_write_call(before);
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_TRUE(dialogs.warnings[0].second.endsWith("No space left on device"))
        << dialogs.warnings[0].second.toStdString();
    std::ifstream in(path.toStdString(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous export");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"});
}

TEST_F(HistoryPageTest, ExportOntoAFullDiskKeepsTheOldFile) {
    const test::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    for (int i = 0; i < 50; ++i) {
        now = T0 + i;
        tab.add(full(dsp::SyncState::locked));
    }
    const QString path = QString::fromStdString((disk.root() / "out.csv").string());
    std::ofstream(path.toStdString()) << "the previous export";
    disk.fill();
    dialogs.answer = path;
    tab.export_csv();
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_TRUE(dialogs.warnings[0].second.endsWith("No space left on device"))
        << dialogs.warnings[0].second.toStdString();
    std::ifstream in(path.toStdString(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous export");
}

TEST_F(HistoryPageTest, PlotsInMinutesAgoWithGapsOverTheSpan) {
    const dsp::SyncState syncs[] = {dsp::SyncState::locked, dsp::SyncState::searching, dsp::SyncState::locked,
                                    dsp::SyncState::locked};
    for (int i = 0; i < 4; ++i) {
        now = T0 + i * 120.0;  // every two minutes
        tab.add(full(syncs[i]));
    }
    now = T0 + 420.0;  // the last sample is 1 minute old
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.level_curve()), std::vector<double>({-7.0, -5.0, -3.0, -1.0}));
    const auto cnr = values(tab.cnr_curve());
    ASSERT_EQ(cnr.size(), 4u);
    EXPECT_EQ(cnr[0], 21.0);
    EXPECT_TRUE(std::isnan(cnr[1]));
    EXPECT_EQ(values(tab.foff_curve())[0], 12.0) << "plotted in Hz/10";
    EXPECT_EQ(keys(tab.audio_error_marks()).size(), 0u) << "no service chosen";
    EXPECT_DOUBLE_EQ(tab.level_plot()->xAxis->range().lower, -60.6);
    EXPECT_DOUBLE_EQ(tab.level_plot()->xAxis->range().upper, 0.6);
    EXPECT_EQ(tab.error_plot()->xAxis->range(), tab.level_plot()->xAxis->range());
    EXPECT_EQ(tab.db_plot()->xAxis->range(), tab.level_plot()->xAxis->range());

    tab.span_box()->setCurrentIndex(0);  // 5 minutes: takes effect at the next redraw
    EXPECT_DOUBLE_EQ(tab.level_plot()->xAxis->range().lower, -60.6);
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.level_curve()), std::vector<double>({-5.0, -3.0, -1.0}));
    EXPECT_DOUBLE_EQ(tab.level_plot()->xAxis->range().lower, -5.05);
    EXPECT_DOUBLE_EQ(tab.error_plot()->xAxis->range().upper, 0.05);
}

// The span "Measurement" shows the running measurement from its start, and still the last one
// after it ended; at least a minute, and the whole history before any measurement.
TEST_F(HistoryPageTest, TheMeasurementSpanBeginsAtTheMeasurementsStart) {
    for (int i = 0; i < 30; ++i) {
        now = T0 + i * 60.0;
        tab.add(full(dsp::SyncState::locked));
    }
    tab.span_box()->setCurrentIndex(tab.span_box()->findData(HistoryPage::MEASUREMENT_SPAN));
    ASSERT_EQ(tab.span_box()->currentText(), "Measurement");
    const struct {
        const char* what;
        std::optional<double> started_min_ago;
        double lower;  // of the time axis, minutes
    } cases[] = {
        {"before any", std::nullopt, -60.6},
        {"ten minutes in", 10.0, -10.1},
        {"just begun", 0.2, -1.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        now = T0 + 29 * 60.0;
        if (c.started_min_ago) {
            now -= *c.started_min_ago * 60.0;
            tab.measurement_started();
            now = T0 + 29 * 60.0;
        }
        tab.show_snapshot(dsp::Snapshot{});
        EXPECT_NEAR(tab.level_plot()->xAxis->range().lower, c.lower, 1e-9);
    }
}

// A finished measurement keeps its span: from its start to its end, however long ago it ended;
// the next one runs up to now again.
TEST_F(HistoryPageTest, AFinishedMeasurementsSpanEndsWhereItEnded) {
    tab.span_box()->setCurrentIndex(tab.span_box()->findData(HistoryPage::MEASUREMENT_SPAN));
    for (int i = 0; i < 30; ++i) {
        now = T0 + i * 60.0;
        if (i == 10) tab.measurement_started();
        if (i == 22) tab.measurement_ended();
        tab.add(full(dsp::SyncState::locked));
    }
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_NEAR(tab.level_plot()->xAxis->range().lower, -12.12, 1e-9);
    EXPECT_NEAR(tab.level_plot()->xAxis->range().upper, 0.12, 1e-9);
    // Drawn against the end: the measurement's first sample at -12 minutes.
    const auto* level = tab.level_plot()->graph(0)->data().data();
    EXPECT_NEAR(level->findBegin(-12.12, false)->key, -12.0, 1e-9);
    tab.measurement_started();
    now += 120.0;
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_NEAR(tab.level_plot()->xAxis->range().lower, -2.02, 1e-9);
}

// On a laptop the event log is in view without scrolling the page: below the plots, which
// scroll above it.
TEST_F(HistoryPageTest, TheEventLogIsInViewOnALaptop) {
    tab.setStyleSheet(hx::theme::style_sheet());
    tab.resize(LAPTOP_PAGE);
    tab.show();
    QApplication::processEvents();
    QTableWidget* log = tab.event_table();
    const QRect in_page(log->mapTo(&tab, QPoint(0, 0)), log->size());
    EXPECT_TRUE(tab.rect().contains(in_page)) << in_page.y() << "+" << in_page.height();
    EXPECT_GE(log->viewport()->height(), 3 * log->verticalHeader()->defaultSectionSize());
    auto* scroll = tab.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->isAncestorOf(log));
}

// Every curve lies inside its plot, off the border lines, and a steady reading is not blown up
// to the plot's full height.
TEST_F(HistoryPageTest, ValueAxesLeaveRoomAroundTheCurves) {
    for (int i = 0; i < 10; ++i) {
        now = T0 + i * 60.0;
        auto s = full(dsp::SyncState::locked);
        s.level_dbm = -61.0 + 0.03 * (i % 2);   // a steady level with a little noise
        s.rf.frame->meas.snr = 14.0 + 0.5 * i;  // SNR the lowest, MER the highest of the three
        s.rf.frame->meas.mer = 20.0 + 0.5 * i;
        tab.add(s);
    }
    tab.show_snapshot(dsp::Snapshot{});
    const QCPRange level = tab.level_plot()->yAxis->range();
    EXPECT_LT(level.lower, -61.0);
    EXPECT_GT(level.upper, -60.97);
    EXPECT_GE(level.size(), 1.0);
    const QCPRange db = tab.db_plot()->yAxis->range();
    EXPECT_NEAR(db.lower, 14.0 - 0.05 * 10.5, 1e-9);
    EXPECT_NEAR(db.upper, 24.5 + 0.05 * 10.5, 1e-9);
}

// On the page of a window on a 1366 x 768 laptop each plot keeps a curve's shape readable; the
// event log gives way to a few rows.
TEST_F(HistoryPageTest, PlotsKeepAReadableHeightOnALaptop) {
    tab.setStyleSheet(hx::theme::style_sheet());
    for (int i = 0; i < 10; ++i) {
        now = T0 + i * 60.0;
        tab.add(full(dsp::SyncState::locked));
    }
    tab.resize(LAPTOP_PAGE);
    tab.show();
    tab.show_snapshot(dsp::Snapshot{});
    QApplication::processEvents();
    for (QCustomPlot* plot : {tab.level_plot(), tab.db_plot(), tab.error_plot()}) {
        plot->replot();
        EXPECT_GE(plot->axisRect()->height(), 100) << plot->plotLayout()->elementCount();
    }
    EXPECT_GE(tab.event_table()->viewport()->height(),
              3 * tab.event_table()->verticalHeader()->defaultSectionSize());
}

// On a laptop the page scrolls; the mouse wheel over a plot scrolls it as over the event log's
// card. The plots zoom nothing, so they take no wheel of their own.
TEST_F(HistoryPageTest, WheelOverAPlotScrollsTheLaptopPage) {
    tab.setStyleSheet(hx::theme::style_sheet());
    tab.resize(LAPTOP_PAGE);
    tab.show();
    QApplication::processEvents();
    auto* scroll = tab.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QCustomPlot* plot = tab.db_plot();
    const QPointF at = QPointF(plot->rect().center());
    QWheelEvent down(at, plot->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // As the platform delivers it: an event sent from code does not go on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&down);
    QApplication::instance()->notify(plot, &down);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

// Tab goes from "Export CSV…" to the page's scroll area, the keyboard's way to the plots, which
// shows that it has the focus; then on to the event log.
TEST_F(HistoryPageTest, TheScrollAreaIsATabStopThatShowsFocus) {
    tab.setStyleSheet(hx::theme::style_sheet());
    tab.resize(LAPTOP_PAGE);
    tab.show();
    tab.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
    QPushButton* export_button = nullptr;
    for (QPushButton* button : tab.findChildren<QPushButton*>())
        if (button->text() == "Export CSV…") export_button = button;
    ASSERT_NE(export_button, nullptr);
    auto* scroll = tab.findChild<QScrollArea*>();
    export_button->setFocus(Qt::TabFocusReason);
    const QImage without = scroll->grab().toImage();
    QTest::keyClick(export_button, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), scroll);
    EXPECT_NE(scroll->grab().toImage(), without);
    QTest::keyClick(scroll, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tab.event_table());
}

TEST_F(HistoryPageTest, AudioErrorSquaresAtOne) {
    host.cfg["service"] = 0xD201;
    tab.add(full(dsp::SyncState::locked, 0));
    now += 1;
    tab.add(full(dsp::SyncState::locked, 1));
    now += 1;
    tab.add(full(dsp::SyncState::locked, 1));
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(values(tab.audio_error_marks()), std::vector<double>({1.0}));
}

// Snapshots come several times a second, samples once: the plots are drawn again for a new
// sample, a new span or a new second of the clock, not for every snapshot.
TEST_F(HistoryPageTest, PlotsAreDrawnAgainOnlyForANewSampleSpanOrSecond) {
    tab.add(full(dsp::SyncState::locked));
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.level_curve()), std::vector<double>({0.0}));
    now += 0.5;
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.level_curve()), std::vector<double>({0.0})) << "the same second";
    now += 0.5;
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.level_curve()), std::vector<double>({-1.0 / 60.0})) << "the next second";
    tab.add(full(dsp::SyncState::locked));
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(keys(tab.level_curve()).size(), 2u) << "a new sample";
}

TEST_F(HistoryPageTest, ClearLeavesThePictureUntilSamplesArrive) {
    tab.add(full(dsp::SyncState::locked));
    tab.show_snapshot(dsp::Snapshot{});
    tab.clear();
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.level_curve()->data()->size(), 1);
}

TEST_F(HistoryPageTest, EventLogRebuiltOnlyWhenTheListChanges) {
    tab.add(dsp::Snapshot{});
    const auto with_events = [](int first, int count) {
        std::vector<dsp::Event> events;
        for (int i = first; i < first + count; ++i)
            events.push_back({T0 + i, i % 2 ? "FIC" : "Sync", "event " + std::to_string(i)});
        dsp::Snapshot s;
        s.events = test::shared(std::move(events));
        return s;
    };
    tab.show_snapshot(with_events(0, 3));
    ASSERT_EQ(tab.event_table()->rowCount(), 3);
    EXPECT_EQ(tab.event_table()->item(0, 0)->text(), "10:20:32");
    EXPECT_EQ(tab.event_table()->item(0, 1)->text(), "Sync");
    EXPECT_EQ(tab.event_table()->item(0, 2)->text(), "event 2");
    EXPECT_EQ(tab.shown_event_count_for_test(), 3u);

    // Same length, same newest event: the table is left alone even if it was changed meanwhile.
    tab.event_table()->item(0, 2)->setText("untouched");
    tab.show_snapshot(with_events(0, 3));
    EXPECT_EQ(tab.event_table()->item(0, 2)->text(), "untouched");

    tab.show_snapshot(with_events(0, 250));
    ASSERT_EQ(tab.event_table()->rowCount(), 200);
    EXPECT_EQ(tab.event_table()->item(0, 2)->text(), "event 249");
    EXPECT_EQ(tab.event_table()->item(199, 2)->text(), "event 50");
    // The list stays at 250 entries but moves on by one.
    tab.show_snapshot(with_events(1, 250));
    EXPECT_EQ(tab.event_table()->item(0, 2)->text(), "event 250");
    EXPECT_EQ(tab.event_table()->item(199, 2)->text(), "event 51");

    // A snapshot without events, or with a list the log holds already, changes nothing.
    tab.event_table()->item(0, 2)->setText("untouched");
    tab.show_snapshot(dsp::Snapshot{});
    tab.show_snapshot(with_events(1, 250));
    EXPECT_EQ(tab.shown_event_count_for_test(), 200u);
    EXPECT_EQ(tab.event_table()->item(0, 2)->text(), "untouched") << "not rebuilt";
}

// A receiver restart begins the receiver's event list anew; the page's log keeps the losses,
// reconnections and restarts before it, with the chain's own events in time order, until a tune
// to another channel. A Reset (a tune to the same channel) keeps them.
TEST_F(HistoryPageTest, TheEventLogKeepsEveryReceiversEventsUntilAnotherChannel) {
    const auto listed = [](std::vector<std::pair<double, std::string>> items) {
        std::vector<dsp::Event> events;
        for (auto& [t, text] : items) events.push_back({T0 + t, "Sync", text});
        dsp::Snapshot s;
        s.events = test::shared(std::move(events));
        return s;
    };
    const auto rows = [&] {
        std::vector<std::string> out;
        for (int r = 0; r < tab.event_table()->rowCount(); ++r)
            out.push_back(tab.event_table()->item(r, 2)->text().toStdString());
        return out;
    };
    tab.tuned(178'352'000.0);
    tab.add(listed({{0, "acquired"}, {5, "lost"}}));  // sampled while the page is hidden
    now = T0 + 6;
    tab.add_event("Receiver", "connection lost, reconnecting: gone");
    now = T0 + 9;
    tab.add_event("Receiver", "opened RTL-SDR");
    // The new receiver's list holds only its own events; one of them came before the window's.
    tab.show_snapshot(listed({{8.5, "acquired again"}, {20, "lost again"}}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"lost again", "opened RTL-SDR", "acquired again",
                                                "connection lost, reconnecting: gone", "lost", "acquired"}));
    tab.show_snapshot(listed({{8.5, "acquired again"}, {20, "lost again"}, {21, "acquired"}}));
    EXPECT_EQ(rows().size(), 7u);
    tab.tuned(178'352'000.0);  // Reset counters (retune)
    tab.add(dsp::Snapshot{});
    tab.show_snapshot(listed({{30, "acquired"}}));
    EXPECT_EQ(rows().size(), 8u);
    tab.tuned(225'648'000.0);
    tab.add(dsp::Snapshot{});
    tab.show_snapshot(listed({{40, "acquired"}}));
    EXPECT_EQ(rows(), std::vector<std::string>{"acquired"});
}

}  // namespace
}  // namespace ombrix::ui
