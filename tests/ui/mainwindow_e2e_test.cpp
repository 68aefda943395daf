// The window on the real chain: the simulator source in real time, the receiver and the DSP
// worker, with audio off. Waits are bounded by deadlines and end as soon as what is awaited shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <functional>

#include "hxcommon/audio.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/app/worker.h"
#include "ombrix/sim/transmitter.h"
#include "ombrix/sources/base.h"
#include "ombrix/sources/registry.h"
#include "ombrix/ui/header_bar.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/receiver_chain.h"
#include "support/placeholder_pages.h"
#include "support/qt_app.h"
#include "support/ui_fakes.h"

namespace ombrix::ui {
namespace {

// Runs the event loop until `done` holds or `ms` have passed; answers `done`.
bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(WindowEndToEnd, SimulatorReceivedTunedStoppedAndReconnected) {
    test::qt_app();
    auto settings = std::make_shared<test::MemorySettings>();
    settings->cfg["source"] = "Simulator";
    settings->cfg["autostart"] = false;
    settings->cfg["audio"] = false;
    auto scheduler = std::make_shared<test::ManualScheduler>();
    std::shared_ptr<sources::BaseSource> source;
    test::FigPlaceholder* fig = nullptr;

    MainWindowDeps deps;
    deps.settings = settings;
    deps.make_source = [&source](const std::string& name) {
        source = sources::find_source(name)->create();
        return source;
    };
    deps.make_worker = [](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
                          std::shared_ptr<hx::AudioSink> audio) {
        return new DspWorker(std::move(src), std::move(rx), std::move(audio));
    };
    deps.sleep = std::make_shared<test::FakeSleepGuard>();
    deps.prompts = std::make_shared<test::FakePrompts>();
    deps.scheduler = scheduler;
    deps.pages = [&fig](PageHost& host) {
        PageSet set = test::placeholder_pages(host);
        fig = static_cast<test::FigPlaceholder*>(set.pages[MainWindow::PAGE_FIG].widget);
        return set;
    };
    MainWindow w(std::move(deps));
    w.start_receiver();
    ASSERT_TRUE(w.running());

    // The ensemble arrives and its first audio service by name is chosen.
    const std::string label = sim::SimEnsembleOptions{}.label;
    ASSERT_TRUE(wait_for([&] { return w.last() && w.last()->ensemble.label == label; }, 10000));
    ASSERT_TRUE(wait_for([&] { return w.auto_selected_for().has_value(); }, 3000));
    std::optional<std::uint32_t> first;
    for (const auto& row : w.last()->services)
        if (!first && (row.kind == "DAB+" || row.kind == "DAB") && row.bitrate.value_or(0) != 0)
            first = row.sid;
    ASSERT_TRUE(first);
    EXPECT_EQ(w.settings()["service"], *first);
    EXPECT_EQ(w.last()->rf.sync, dsp::SyncState::locked);
    // The header shows the ensemble and its lamps.
    EXPECT_EQ(w.header().ensemble_label()->text().toStdString(), label);
    EXPECT_TRUE(w.header().lamp(HeaderBar::Lamp::sync)->is_on());
    EXPECT_TRUE(wait_for([&] { return w.header().lamp(HeaderBar::Lamp::fic)->is_on(); }, 3000));
    const QRegularExpression status_form(R"(^Simulator.*  ·  \d+ frames  ·  (DSP \d+ %  ·  )?overruns \d+)");
    EXPECT_TRUE(status_form.match(w.status->text()).hasMatch()) << w.status->text().toStdString();

    // With the FIG page shown, a tune far from the simulated channel leaves no row of the old
    // ensemble behind, also once the snapshots of the new tuning arrive.
    w.tabs->setCurrentIndex(MainWindow::PAGE_FIG);
    ASSERT_TRUE(wait_for([&] { return !fig->rows().empty(); }, 3000));
    const long old_seq = w.last()->seq.value_or(0);
    w.tune(174928000.0);
    EXPECT_TRUE(fig->rows().empty());
    ASSERT_TRUE(wait_for([&] { return w.last()->seq.value_or(0) > old_seq; }, 3000));
    const int shown = fig->shown();
    ASSERT_TRUE(wait_for([&] { return fig->shown() >= shown + 3; }, 3000));
    EXPECT_TRUE(fig->rows().empty());
    EXPECT_FALSE(w.last()->ensemble.eid);

    // Stop gives "Stopped", and nothing still under way overwrites it.
    w.stop_receiver();
    EXPECT_EQ(w.status->text(), "Stopped");
    wait_for([] { return false; }, 700);
    EXPECT_EQ(w.status->text(), "Stopped");
    EXPECT_FALSE(w.chain().audio().active());

    // A source failure reconnects after the scheduled delay.
    w.start_receiver();
    ASSERT_TRUE(w.running());
    source->on_error("RuntimeError: injected");
    wait_for([&] { return !w.running(); }, 1000);
    EXPECT_EQ(w.status->text(), "Receiver connection lost — reconnecting… (RuntimeError: injected)");
    EXPECT_EQ(scheduler->delays(), std::vector<int>{2000});
    scheduler->fire_all();
    EXPECT_TRUE(w.running());
    EXPECT_TRUE(wait_for([&] { return w.status->text().startsWith("Simulator"); }, 3000));
    w.stop_receiver();
}

}  // namespace
}  // namespace ombrix::ui
