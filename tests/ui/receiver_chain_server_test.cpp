// The window's RTL-SDR path through a server of the test's own on loopback (the stand-in rtl_tcp,
// serving the simulated ensemble in real time), with a measurement running on the Report page:
// the server is killed under the run and its successors misbehave for a while. The run carries on,
// and its time adds up: what had no samples is not measured, and so is the search after it where
// a lock follows; a search that finds none is unlocked time.
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "hxcommon/rtltcp.h"
#include "ombrix/app/worker.h"
#include "ombrix/report/collector.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/sources/registry.h"
#include "ombrix/sources/rtl.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/pages/report_page.h"
#include "ombrix/ui/program.h"
#include "ombrix/ui/qtdeps.h"
#include "ombrix/ui/receiver_chain.h"
#include "support/iq_file.h"
#include "support/qt_app.h"
#include "support/ui_fakes.h"
#include "ui/report_prompts.h"

namespace ombrix::ui {
namespace {

namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& done, double seconds) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < seconds * 1000.0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void run_for(double seconds) {
    wait_for([] { return false; }, seconds);
}

// Two seconds of the simulated ensemble, whole frames and whole audio superframes, so that the
// server's loop over them keeps the receiver's lock; made once, in the test process's own home
// folder.
const fs::path& ensemble_u8() {
    static const fs::path file = [] {
        const fs::path f = fs::path(std::getenv("HOME")) / "ensemble.u8";
        sim::DabSimulator simulator;
        for (int frame = 0; frame < 20; ++frame) test::append_u8(f, simulator.next_frame());
        return f;
    }();
    return file;
}

// A server's start, its greeting and tune, and the reads the source drops after the tune: what a
// reconnection to a good server costs beyond the outage.
constexpr double SERVER_START_S = 1.6;

double first_samples_s() { return std::chrono::duration<double>(hx::rtltcp::Timing{}.first_samples).count(); }

// What the servers do after the one that served the run is killed, and for how long; after that
// they serve the ensemble again. No time: for the rest of the run. `back_within_s`: how soon
// after the kill the samples are back at the latest: the outage, what telling it takes, and a
// server's start.
struct Outage {
    const char* name;
    const char* mode;
    std::optional<double> for_s;
    double back_within_s;
};

std::string rows_text(const report::Evaluation& e) {
    std::ostringstream out;
    for (const auto& r : e.rows)
        out << r.name << ": " << r.value << " (" << r.note << ") " << r.result << "\n";
    return out.str() + "overall " + e.overall;
}

class ServerOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        test::qt_app();
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        hx::rtltcp::SEARCH_DIRS = {OMBRIX_FAKE_RTLTCP_DIR};
        ::setenv("FAKE_RTLTCP_MODE", (root / "mode").c_str(), 1);
        ::setenv("FAKE_RTLTCP_PID", (root / "pid").c_str(), 1);
        ::setenv("FAKE_RTLTCP_IQ", ensemble_u8().c_str(), 1);
        ::setenv("FAKE_RTLTCP_REALTIME", "1", 1);
        set_mode("file");

        auto settings = std::make_shared<test::MemorySettings>();
        settings->cfg["source"] = std::string(sources::RtlSource::NAME);
        settings->cfg["autostart"] = false;
        settings->cfg["audio"] = false;
        MainWindowDeps deps;
        deps.settings = settings;
        deps.make_source = [](const std::string& name) { return sources::find_source(name)->create(); };
        deps.make_worker = [](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
                              std::shared_ptr<hx::AudioSink> audio) {
            return new DspWorker(std::move(src), std::move(rx), std::move(audio));
        };
        deps.sleep = std::make_shared<test::FakeSleepGuard>();
        deps.prompts = std::make_shared<test::FakePrompts>();
        deps.scheduler = std::make_shared<QtScheduler>();
        auto usb = std::make_shared<test::FakeUsbDriver>();
        usb->dongles = {test::dongle("Generic RTL2832U", "rtl2832_sdr", true)};
        deps.usb = usb;
        prompts->choice = QString::fromStdString((root / "report.pdf").string());
        ReportEnv env;
        env.prompts = prompts;
        env.default_folder = [this] { return dir.filePath("Documents"); };
        env.logo_path = dir.filePath("no-logo.png");
        deps.pages = [env](PageHost& host) { return program_pages(host, env); };
        window = std::make_unique<MainWindow>(std::move(deps));
        report = static_cast<ReportPage*>(window->pages().pages[MainWindow::PAGE_REPORT].widget);
        connect_probe();
    }
    void TearDown() override {
        window.reset();
        hx::rtltcp::SEARCH_DIRS.clear();
        for (const char* name : {"FAKE_RTLTCP_MODE", "FAKE_RTLTCP_PID", "FAKE_RTLTCP_IQ",
                                 "FAKE_RTLTCP_REALTIME", "FAKE_RTLTCP_STALL"})
            ::unsetenv(name);
    }

    void set_mode(const char* mode) { std::ofstream(root / "mode") << mode << "\n"; }

    // The times, on the run's clock, when the first receiver after the kill had samples and a lock.
    void connect_probe() {
        QObject::connect(&window->chain(), &ReceiverChain::snapshot, window.get(),
                         [this](dsp::SnapshotPtr s, SnapshotOrigin origin) {
                             if (!origin.current) return;
                             if (s->locked()) locked_once = true;
                             if (!killed_gen || origin.generation == *killed_gen || s->no_samples_s) return;
                             const double now = report::steady_seconds();
                             if (!back_at) back_at = now;
                             if (s->locked() && !lock_at) lock_at = now;
                         });
        QObject::connect(&window->chain(), &ReceiverChain::serverAway, window.get(),
                         [this](QString, bool) { ++server_away; });
    }

    // Starts a run until stopped once the receiver has its lock.
    void start_run() {
        window->start_receiver();
        ASSERT_TRUE(window->running());
        ASSERT_TRUE(wait_for([&] { return locked_once; }, 30)) << "the ensemble was never received";
        report->duration_box()->setCurrentIndex(report->duration_box()->count() - 1);
        report->toggle();
        ASSERT_TRUE(report->measuring());
    }

    // Stops the run (its question answered yes) and saves its report. Its time adds up, in the
    // rows as in the saved file.
    void stop_run() {
        report->toggle();
        ASSERT_FALSE(report->measuring());
        ASSERT_TRUE(report->result().has_value());
        run = report->data();
        rows = rows_text(*report->result());
        not_measured = run->acquiring_s + run->not_measured_s;
        EXPECT_NEAR(run->locked_s + run->unlocked_s + not_measured, run->duration, 0.3) << rows;
        ASSERT_TRUE(report->save_pdf());
        std::ifstream json_file(root / "report.json");
        const nlohmann::json measured = nlohmann::json::parse(json_file).at("measured");
        EXPECT_NEAR(measured.at("locked_s").get<double>(), run->locked_s, 0.001);
        EXPECT_NEAR(measured.at("unlocked_s").get<double>(), run->unlocked_s, 0.001);
        EXPECT_NEAR(measured.at("not_measured_s").get<double>(), not_measured, 0.01);
    }

    void kill_server() {
        int pid = 0;
        std::ifstream(root / "pid") >> pid;
        ASSERT_GT(pid, 0);
        killed_gen = window->chain().generation();
        kill_at = report::steady_seconds();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }

    QTemporaryDir dir;
    fs::path root;
    std::shared_ptr<test::FakeReportPrompts> prompts = std::make_shared<test::FakeReportPrompts>();
    std::unique_ptr<MainWindow> window;
    ReportPage* report = nullptr;
    bool locked_once = false;
    std::optional<int> killed_gen;
    double kill_at = 0.0;
    std::optional<double> back_at, lock_at;
    int server_away = 0;
    const report::Collector* run = nullptr;
    std::string rows;
    double not_measured = 0.0;
};

class ServerOutage : public ServerOnLoopback, public ::testing::WithParamInterface<Outage> {};

TEST_P(ServerOutage, TheRunCarriesOnAndItsTimeAddsUp) {
    const Outage& outage = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_run());
    run_for(3.0);

    set_mode(outage.mode);
    ASSERT_NO_FATAL_FAILURE(kill_server());
    if (outage.for_s) {
        run_for(*outage.for_s);
        set_mode("file");
        ASSERT_TRUE(wait_for([&] { return lock_at.has_value(); }, 30)) << "the receiver never came back";
        run_for(2.0);
    } else {
        ASSERT_TRUE(wait_for([&] { return back_at.has_value(); }, 30)) << "the receiver never came back";
        run_for(report::Collector::REACQUIRE_S + 2.0);
    }
    const double stop_at = report::steady_seconds();
    ASSERT_NO_FATAL_FAILURE(stop_run());

    // The run carried on through the outage.
    EXPECT_FALSE(run->stopped_at) << rows;
    EXPECT_GE(run->restarts, 1) << rows;
    // Not measured: the time without samples, and the search after it where a lock followed.
    const double without_samples = *back_at - kill_at;
    if (lock_at) {
        EXPECT_GE(not_measured, without_samples - 0.4) << rows;
        EXPECT_LE(not_measured, *lock_at - kill_at + 0.4) << rows;
        EXPECT_NEAR(run->unlocked_s, 0.0, 0.4) << rows;
    } else {
        EXPECT_NEAR(not_measured, without_samples, 0.4) << rows;
        EXPECT_NEAR(run->unlocked_s, stop_at - *back_at, 0.5) << rows;
    }
    // The server killed mid-run is tried again at once, and so is one given up after its greeting.
    EXPECT_LT(without_samples, outage.back_within_s) << rows;
    if (std::string(outage.mode) == "closeatonce") {
        // Past the silent restarts the server is tried again and again, and the run goes on.
        EXPECT_GE(server_away, 1);
        EXPECT_GE(without_samples, *outage.for_s);
    }
}

// A server that stalls for 0.9 s every 3 s keeps the receiver's lock, and the time whose samples
// never came is not measured, and named.
TEST_F(ServerOnLoopback, StallsUnderASecondAreNotMeasured) {
    ::setenv("FAKE_RTLTCP_STALL", "2.1:0.9", 1);
    ASSERT_NO_FATAL_FAILURE(start_run());
    run_for(12.0);
    ASSERT_NO_FATAL_FAILURE(stop_run());
    EXPECT_NEAR(not_measured, 0.3 * run->duration, 0.1 * run->duration) << rows;
    // Named by the rate at which the samples came over the stalling stretch, 2.1 s of every 3 s.
    const std::size_t at = rows.find("receiver input ");
    ASSERT_NE(at, std::string::npos) << rows;
    const int rate_pct = std::atoi(rows.c_str() + at + std::strlen("receiver input "));
    EXPECT_GE(rate_pct, 55) << rows;
    EXPECT_LE(rate_pct, 75) << rows;
}

INSTANTIATE_TEST_SUITE_P(
    Rtl, ServerOutage,
    // The last server that greets within the outage is given up after its
    // first-samples window; one that closes at once is tried at the pace.
    ::testing::Values(Outage{"GreetsAndSendsNothingFor3s", "silent", 3.0,
                             3.0 + first_samples_s() + SERVER_START_S},
                      Outage{"SuccessorServesNoise", "noise", std::nullopt, SERVER_START_S},
                      Outage{"ClosesAtOnceFor10s", "closeatonce", 10.0,
                             10.0 + ReceiverChain::RECONNECT_DELAY_MS / 1000.0 + SERVER_START_S}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::ui
