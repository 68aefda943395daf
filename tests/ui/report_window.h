// The main window on fakes with the program's own pages and a running receiver tuned to the
// frequency of the report samples; the Report page's questions are answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/pages/report_page.h"
#include "ombrix/ui/program.h"
#include "report/snapshots.h"
#include "support/qt_app.h"
#include "support/ui_fakes.h"
#include "ui/report_prompts.h"
#include "ui/report_sample.h"

namespace ombrix::test {

// Builds a main window whose settings, clock, workers and answers belong to the test, then starts
// the receiver and finds the Report page for the test body. Time for the page comes from the step
// clock, so a run advances as measure() feeds snapshots and steps that clock. Files go under a
// temporary directory. The fakes are declared before the window and so outlive it on destruction.
class ReportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because Qt widgets need an application object before they are constructed.
        qt_app();
        ASSERT_TRUE(dir.isValid());
        settings = std::make_shared<MemorySettings>();
        prompts = std::make_shared<FakeReportPrompts>();
        QDir().mkpath(dir.filePath("out"));
        settings->cfg["source"] = "Simulator";
        settings->cfg["autostart"] = false;
        settings->cfg["audio"] = false;
        // Taken from the sample itself, so the tuned frequency and the snapshots fed later agree
        // if the sample changes.
        settings->cfg["freq"] = report_sample().freq;
        ui::MainWindowDeps deps;
        deps.settings = settings;
        deps.make_source = sources.factory();
        deps.make_worker = parked_workers();
        deps.sleep = std::make_shared<FakeSleepGuard>();
        deps.prompts = std::make_shared<FakePrompts>();
        scheduler = std::make_shared<ManualScheduler>();
        deps.scheduler = scheduler;
        ui::ReportEnv env;
        env.prompts = prompts;
        env.steady = clock.clock();
        env.default_folder = [this] { return dir.filePath("Documents"); };
        env.logo_path = dir.filePath("no-logo.png");
        // Captures env by value because the local ends with SetUp; the copy still shares the
        // prompts object, so answers set later by a test reach the page.
        deps.pages = [env](ui::PageHost& host) { return ui::program_pages(host, env); };
        window = std::make_unique<ui::MainWindow>(std::move(deps));
        window->show();
        window->start_receiver();
        ASSERT_TRUE(window->running());
        // The cast is unchecked: the page at this index must be a ReportPage.
        report = static_cast<ui::ReportPage*>(window->pages().pages[ui::MainWindow::PAGE_REPORT].widget);
    }

    // Starts a 30-second run and feeds it four snapshots a second for `seconds`.
    void measure(double seconds) {
        report->duration_box()->setCurrentIndex(0);
        report->toggle();
        ASSERT_TRUE(report->measuring());
        // The bound is inclusive, so measure(1) feeds five snapshots, at 0, 0.25, 0.5, 0.75 and 1
        // s, and leaves the clock 1.25 s on. The loop ends early once the page stops measuring.
        for (double t = 0; t <= seconds && report->measuring(); t += 0.25) {
            report->feed(report_sample());
            clock.advance(0.25);
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    FakeSourceFactory sources;
    std::shared_ptr<ManualScheduler> scheduler;  // the receiver's reconnections
    std::shared_ptr<FakeReportPrompts> prompts = std::make_shared<FakeReportPrompts>();
    report::test::StepClock clock;
    std::unique_ptr<ui::MainWindow> window;
    // Not owned; points into the window's pages and is valid only while the window lives.
    ui::ReportPage* report = nullptr;
};

}  // namespace ombrix::test
