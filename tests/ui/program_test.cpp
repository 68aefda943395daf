// The window's pages as the program builds them: every page is the finished one, and a timed
// measurement runs from the window's own Report page to a saved report.
#include "ombrix/ui/program.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <typeinfo>

#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/pages/audio_page.h"
#include "ombrix/ui/pages/constellation_page.h"
#include "ombrix/ui/pages/ensemble_page.h"
#include "ombrix/ui/pages/fig_page.h"
#include "ombrix/ui/pages/history_page.h"
#include "ombrix/ui/pages/map_page.h"
#include "ombrix/ui/pages/overview_page.h"
#include "ombrix/ui/pages/scan_page.h"
#include "ombrix/ui/pages/service_page.h"
#include "ombrix/ui/pages/sfn_page.h"
#include "ombrix/ui/pages/spectrum_page.h"
#include "ombrix/ui/receiver_chain.h"
#include "report/snapshots.h"
#include "support/qt_app.h"
#include "support/ui_fakes.h"
#include "ui/recording_host.h"
#include "ui/report_prompts.h"
#include "ui/report_sample.h"

namespace ombrix::ui {
namespace {

// Gives each page type a plain function with the same signature, so the table below can hold them
// as pointers. A null widget yields false.
template <class T>
bool is(QWidget* w) {
    return dynamic_cast<T*>(w) != nullptr;
}

TEST(ProgramPages, EveryPageIsTheFinishedOne) {
    test::qt_app();
    test::RecordingHost host;
    // The full default settings, so the pages are built as on a first start.
    host.cfg = config::defaults();
    PageSet set = program_pages(host);
    const struct {
        const char* title;
        // Compares the real type of the widget, so a placeholder with the right title does not
        // pass.
        bool (*finished)(QWidget*);
        bool shows;  // redrawn from the snapshot shown, not fed
    } expected[] = {
        {"Overview", is<OverviewPage>, true},
        {"Spectrum", is<SpectrumPage>, true},
        {"Constellation", is<ConstellationPage>, true},
        {"Channel / SFN / TII", is<SfnPage>, true},
        {"Ensemble", is<EnsemblePage>, true},
        {"Service", is<ServicePage>, true},
        {"Audio", is<AudioPage>, true},
        {"FIG tables", is<FigPage>, true},
        {"History", is<HistoryPage>, true},
        {"Report", is<ReportPage>, false},
        {"Band scan", is<ScanPage>, false},
        {"Map", is<MapPage>, true},
    };
    // Both sizes are asserted before the loop indexes the pages. The second ties the table to the
    // window's page constants, which are used as indices, so a new page has to be added in both
    // places.
    ASSERT_EQ(set.pages.size(), std::size(expected));
    ASSERT_EQ(set.pages.size(), static_cast<std::size_t>(MainWindow::PAGE_COUNT));
    // Position counts as well as title: the window finds its pages by index, as with PAGE_AUDIO
    // and PAGE_REPORT below.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Page& page = set.pages[i];
        EXPECT_EQ(page.title, expected[i].title);
        EXPECT_TRUE(expected[i].finished(page.widget))
            << expected[i].title << ": " << typeid(*page.widget).name();
        // Report and Band scan must leave the function empty, which is how they are told apart
        // from the pages redrawn from a snapshot.
        EXPECT_EQ(static_cast<bool>(page.show_snapshot), expected[i].shows) << expected[i].title;
    }
    // disconnect() tells whether a page followed the signal.
    for (const QMetaMethod& followed : {QMetaMethod::fromSignal(&PageSignals::tuned),
                                        QMetaMethod::fromSignal(&PageSignals::serviceSelected),
                                        QMetaMethod::fromSignal(&PageSignals::sampleReady),
                                        QMetaMethod::fromSignal(&PageSignals::snapshotReady)})
        EXPECT_TRUE(QObject::disconnect(&host.events, followed, nullptr, QMetaMethod()))
            << followed.name().toStdString();
    // No window has taken these widgets over, so the test deletes them, while the host they refer
    // to still exists.
    for (Page& page : set.pages) delete page.widget;
}

// The window's parts as fakes, with the program's pages.
MainWindowDeps window_deps(std::shared_ptr<test::MemorySettings> settings, test::FakeSourceFactory& sources,
                           const ReportEnv& env) {
    MainWindowDeps deps;
    deps.settings = std::move(settings);
    deps.make_source = sources.factory();
    // Parked workers produce nothing by themselves; a test that needs snapshots emits them.
    deps.make_worker = test::parked_workers();
    deps.sleep = std::make_shared<test::FakeSleepGuard>();
    deps.prompts = std::make_shared<test::FakePrompts>();
    deps.scheduler = std::make_shared<test::ManualScheduler>();
    // The environment is captured by value, because the window calls this function after
    // window_deps has returned. Whatever its own callbacks refer to must still outlive the window.
    deps.pages = [env](PageHost& host) { return program_pages(host, env); };
    return deps;
}

// 0.29 is 28.999... times 100: both sliders must still stand at 29.
TEST(ProgramPages, AStoredVolumeStandsAtOnePositionOnBothSliders) {
    test::qt_app();
    auto settings = std::make_shared<test::MemorySettings>();
    // Keeps the window from starting the receiver by itself; only the stored volume matters here.
    settings->cfg["autostart"] = false;
    settings->cfg["volume"] = 0.29;
    test::FakeSourceFactory sources;
    MainWindow w(window_deps(settings, sources, {}));
    auto* audio = dynamic_cast<AudioPage*>(w.pages().pages[MainWindow::PAGE_AUDIO].widget);
    ASSERT_NE(audio, nullptr);
    // Cutting off the fraction would give 28, so both places must round, and in the same way, or
    // the two sliders would disagree on one setting.
    EXPECT_EQ(audio->volume_slider()->value(), 29);
    EXPECT_EQ(w.settings_dialog().volume_slider()->value(), 29);
}

// The window on fakes with the program's pages: the receiver runs the simulator on a parked worker
// whose snapshots the test emits, four a second on the report's own clock.
TEST(ProgramPages, AThirtySecondRunFromTheWindowEndsWithAVerdictAndASavedReport) {
    test::qt_app();
    // Declared before the window, since the default folder callback holds a reference to it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto settings = std::make_shared<test::MemorySettings>();
    settings->cfg["source"] = "Simulator";
    settings->cfg["autostart"] = false;
    settings->cfg["audio"] = false;
    test::FakeSourceFactory sources;
    // Shared between the environment and the test, which later sets the chosen file and reads the
    // messages that were shown.
    auto prompts = std::make_shared<test::FakeReportPrompts>();
    report::test::StepClock clock;
    ReportEnv env;
    env.prompts = prompts;
    // The measurement takes its time from here, so thirty seconds pass without waiting.
    env.steady = clock.clock();
    env.default_folder = [&dir] { return dir.filePath("reports"); };

    MainWindow w(window_deps(settings, sources, env));
    w.start_receiver();
    ASSERT_TRUE(w.running());

    // Goes through the navigation button, as a user would, so the link from button to page is
    // tested too.
    w.nav_group->button(MainWindow::PAGE_REPORT)->click();
    auto* page = dynamic_cast<ReportPage*>(w.tabs->currentWidget());
    ASSERT_NE(page, nullptr);
    // Looked up by its stored value, not its position, so the order of the choices is free to
    // change.
    page->duration_box()->setCurrentIndex(page->duration_box()->findData(30));
    page->start_button()->click();
    ASSERT_TRUE(page->measuring());
    const auto snapshot = std::make_shared<const dsp::Snapshot>(test::report_sample());
    // At 0.25 s a step, 120 steps make 30 s, and the extra pass allows for snapshots at both ends,
    // at 0 and at 30.0. The upper bound keeps a measurement that never finishes from hanging the
    // test; the assertion after the loop then reports it.
    for (int i = 0; i <= 4 * 30 && page->measuring(); ++i) {
        emit w.chain().worker()->result(snapshot);
        // Events are handled before the clock moves, so each snapshot is taken at its own time.
        QCoreApplication::processEvents();
        clock.advance(0.25);
    }
    ASSERT_FALSE(page->measuring());
    ASSERT_TRUE(page->result());
    // An exact comparison works because 0.25 has an exact binary form, so the steps add up to 30.0
    // without error.
    EXPECT_EQ(page->data()->duration, 30.0);
    EXPECT_EQ(page->result_label()->text(), QString::fromStdString("RESULT: " + page->result()->overall));
    EXPECT_GT(page->result_table()->rowCount(), 0);
    EXPECT_TRUE(prompts->warnings.empty());

    // The reports folder has not been created by the test, so saving has to make it.
    prompts->choice = dir.filePath("reports/run.pdf");
    page->save_button()->click();
    // Exactly one message, recorded as title and text joined by a bar.
    EXPECT_EQ(prompts->infos, std::vector<QString>{"Report|Report saved:\n" + prompts->choice});
    EXPECT_GT(QFile(dir.filePath("reports/run.pdf")).size(), 0);
    // The data file is saved beside the PDF under the same base name, though only the PDF was
    // chosen.
    EXPECT_GT(QFile(dir.filePath("reports/run.json")).size(), 0);
    // Stopped while the fakes the window runs on are all still alive.
    w.stop_receiver();
}

}  // namespace
}  // namespace ombrix::ui
