// window_cost: what the program's main window costs while it receives, page by page, and whether
// its memory stays flat over hours. A plain program printing tables: a window that must receive
// for seconds per page does not fit Google Benchmark's timed loop.
//
//   window_cost [--seconds N] [--warmup S] [--paints] [--page I] [--simulator | --signal FILE.u8]
//       Builds the main window offscreen on a source that plays the recording (or the built-in
//       simulator) at real time, shows each page for N seconds (default 10) after S seconds of
//       receiving (default 6), then the window minimised, last the same source, worker and
//       receiver without a window (the window's service selected), and prints per row the CPU
//       seconds per signal second of the process and of the GUI thread, the snapshots the window
//       handled, the paint events and the layout requests (with --paints also the classes painted and laid
//       out most). With --page only page I is shown, for a profiler attached to the process.
//   window_cost --hours T [--page I] [--simulator | --signal FILE.u8]
//       Feeds T hours of signal as fast as the receiver and the window keep up, one snapshot per
//       0.2 s of signal and the window's clocks on signal time, page I shown (default 0), and
//       prints the process's resident memory at the start and after every hour of signal.
#include <QApplication>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hxcommon/qt/theme.h"
#include "ombrix/app/app.h"
#include "ombrix/app/config.h"
#include "ombrix/app/worker.h"
#include "ombrix/base/power.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/sources/base.h"
#include "ombrix/sources/u8_samples.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/program.h"
#include "ombrix/ui/qtdeps.h"

namespace {

using ombrix::cf32;
using ombrix::dsp::FRAME;
using ombrix::dsp::FS;

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

// Half a frame of samples, or of a dongle's bytes, with their power where the feed took it.
struct HalfFrame {
    std::vector<cf32> iq;
    std::vector<std::uint8_t> u8;
    std::optional<double> power;
};

// Whole transmission frames, endlessly, half a frame at a time (a dongle's block size).
class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    // `q`: the source's queue, whose spare samples a feed may write into.
    virtual HalfFrame next_half_frame(ombrix::BlockQueue& q) = 0;
};

// An unsigned 8-bit I/Q recording of whole frames, played in a loop and handed over block by
// block as a dongle's bytes are: in recycled buffers, with their power.
class RecordingFeed : public FrameFeed {
public:
    static constexpr ombrix::U8Scale SCALE{127.5f, 120.0f};
    explicit RecordingFeed(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        bytes_.resize(bytes_.size() / (2 * FRAME) * 2 * FRAME);
        if (bytes_.empty()) throw std::runtime_error("no whole frame in " + file.string());
    }
    HalfFrame next_half_frame(ombrix::BlockQueue& q) override {
        const auto bytes = std::span(bytes_).subspan(pos_, std::size_t(FRAME));  // half a frame of I/Q pairs
        HalfFrame half{{}, q.spare_bytes(), {}};
        half.u8.assign(bytes.begin(), bytes.end());
        ombrix::dsp::PowerSum power;
        ombrix::sources::measure_u8_iq(bytes, SCALE.zero, SCALE.full_scale, power);
        half.power = power.mean();
        pos_ = (pos_ + bytes.size()) % bytes_.size();
        return half;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

class SimulatorFeed : public FrameFeed {
public:
    HalfFrame next_half_frame(ombrix::BlockQueue&) override {
        if (rest_.empty()) {
            std::vector<cf32> frame = sim_.next_frame();
            rest_.assign(frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2), frame.end());
            frame.resize(frame.size() / 2);
            return {std::move(frame), {}, {}};
        }
        return {std::exchange(rest_, {}), {}, {}};
    }

private:
    ombrix::sim::DabSimulator sim_;
    std::vector<cf32> rest_;
};

// What the sources of one run share with the benchmark: the signal seconds played so far, and in
// the fast mode the snapshots sent and handled, so that the window never falls behind the
// receiver by more than one snapshot.
struct Played {
    std::atomic<double> signal_s{0.0};
    std::atomic<long> sent{0};
    std::atomic<long> handled{0};
    bool fast = false;
};

class PlayedSource : public ombrix::sources::BaseSource {
public:
    PlayedSource(std::unique_ptr<FrameFeed> feed, std::shared_ptr<Played> played)
        : feed_(std::move(feed)), played_(std::move(played)) {
        gain_db = 0.0;
        set_info("played signal");
    }
    std::string_view name() const override { return "Played signal"; }
    std::string_view kind() const override { return "file"; }
    std::vector<double> gains() const override { return {0.0}; }

    void run() override {
        using Clock = std::chrono::steady_clock;
        if (on_open) on_open();
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(FRAME) / FS));
        Clock::time_point next = Clock::now();
        while (running) {
            if (const ombrix::sources::Pending p = take_pending(); p.freq) {
                freq = *p.freq;
                ++seq;
            }
            for (int half = 0; half < 2; ++half) {
                HalfFrame h = feed_->next_half_frame(q);
                if (h.u8.empty())
                    put(std::move(h.iq), {}, h.power);
                else
                    put(std::move(h.u8), RecordingFeed::SCALE, *h.power);
            }
            played_->signal_s = played_->signal_s + static_cast<double>(FRAME) / FS;
            if (played_->fast) {
                while (running && (q.size() > 2 || played_->sent - played_->handled > 1))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else {
                next += period;
                std::this_thread::sleep_until(next);
            }
        }
    }

private:
    std::unique_ptr<FrameFeed> feed_;
    std::shared_ptr<Played> played_;
};

class MemorySettings : public ombrix::ui::SettingsStore {
public:
    explicit MemorySettings(nlohmann::ordered_json cfg) : cfg_(std::move(cfg)) {}
    nlohmann::ordered_json load() override { return cfg_; }
    bool save(const nlohmann::ordered_json& cfg) override {
        cfg_ = cfg;
        return true;
    }

private:
    nlohmann::ordered_json cfg_;
};

class NoSleepGuard : public ombrix::ui::SleepGuard {
public:
    void acquire() override {}
    void release() override {}
};

// Nobody is there to answer: boxes go to stderr.
class ConsolePrompts : public ombrix::ui::Prompts {
public:
    void info(const QString&, const QString& text) override { report(text); }
    void warning(const QString&, const QString& text) override { report(text); }
    bool driver_needed(const QString& html, bool) override {
        report(html);
        return false;
    }
    std::optional<double> get_double(const QString&, const QString&, double, double, double, int) override {
        return std::nullopt;
    }
    QString open_file(const QString&, const QString&) override { return {}; }
    QString choose_folder(const QString&, const QString&) override { return {}; }

private:
    static void report(const QString& text) { std::fprintf(stderr, "window_cost: %s\n", qPrintable(text)); }
};

// Qt's timers; in the fast mode the clocks run on signal time, so that the history and every
// window measured in seconds see the hours they would see live.
class PlayedScheduler : public ombrix::ui::Scheduler {
public:
    explicit PlayedScheduler(std::shared_ptr<Played> played) : played_(std::move(played)) {}
    Handle single_shot(int ms, std::function<void()> fn) override {
        return timers_.single_shot(ms, std::move(fn));
    }
    void cancel(Handle handle) override { timers_.cancel(handle); }
    double monotonic() const override {
        return played_->fast ? start_monotonic_ + played_->signal_s : timers_.monotonic();
    }
    double wall() const override { return played_->fast ? start_wall_ + played_->signal_s : timers_.wall(); }

private:
    std::shared_ptr<Played> played_;
    ombrix::ui::QtScheduler timers_;
    const double start_monotonic_ = timers_.monotonic();
    const double start_wall_ = timers_.wall();
};

// Counts the paint events of every widget of the process, in all and by class, and the layout
// requests, each of which has a widget's layout laid out anew.
class PaintCounter : public QObject {
public:
    long count = 0;
    long layouts = 0;
    std::map<std::string, long> by_class;
    std::map<std::string, long> layouts_by_class;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            ++by_class[watched->metaObject()->className()];
        } else if (event->type() == QEvent::LayoutRequest) {
            ++layouts;
            ++layouts_by_class[watched->metaObject()->className()];
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Options {
    double seconds = 10.0;
    double warmup = 6.0;
    double hours = 0.0;
    std::optional<int> page;
    bool simulator = false;
    bool paint_detail = false;
    std::filesystem::path signal = std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.u8";
};

std::unique_ptr<FrameFeed> make_feed(const Options& options) {
    if (options.simulator) return std::make_unique<SimulatorFeed>();
    return std::make_unique<RecordingFeed>(options.signal);
}

std::unique_ptr<ombrix::ui::MainWindow> make_window(const Options& options, std::shared_ptr<Played> played) {
    using namespace ombrix;
    auto cfg = config::defaults();
    cfg["source"] = "Simulator";  // a name the settings dialog lists; the factory below plays ours
    cfg["autostart"] = true;
    cfg["audio"] = false;
    ui::MainWindowDeps deps;
    deps.settings = std::make_shared<MemorySettings>(std::move(cfg));
    deps.make_source = [options, played](const std::string&) -> std::shared_ptr<sources::BaseSource> {
        return std::make_shared<PlayedSource>(make_feed(options), played);
    };
    deps.make_worker = [played](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
                                std::shared_ptr<hx::AudioSink> audio) {
        auto* worker = new DspWorker(std::move(src), std::move(rx), std::move(audio));
        // Queued: a snapshot counts as handled once the GUI thread takes it up.
        QObject::connect(
            worker, &DspWorker::result, worker, [played] { ++played->sent; }, Qt::DirectConnection);
        QObject::connect(
            worker, &DspWorker::result, qApp, [played] { ++played->handled; }, Qt::QueuedConnection);
        if (played->fast) worker->snapshot_clock = [played] { return played->signal_s.load(); };
        return worker;
    };
    deps.sleep = std::make_shared<NoSleepGuard>();
    deps.prompts = std::make_shared<ConsolePrompts>();
    deps.scheduler = std::make_shared<PlayedScheduler>(played);
    deps.pages = [](ui::PageHost& host) { return ui::program_pages(host); };
    return std::make_unique<ui::MainWindow>(std::move(deps));
}

void run_events(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
}

struct Reading {
    double process_s, gui_s, signal_s;
    long snapshots, paints, layouts;
};

Reading read_now(const Played& played, const PaintCounter& paints) {
    return {cpu_seconds(CLOCK_PROCESS_CPUTIME_ID),
            cpu_seconds(CLOCK_THREAD_CPUTIME_ID),
            played.signal_s,
            played.handled,
            paints.count,
            paints.layouts};
}

void print_row(const QString& what, const Reading& a, const Reading& b) {
    const double signal = b.signal_s - a.signal_s;
    std::printf("%-22s %9.4f %9.4f %10ld %8ld %8ld\n", qPrintable(what), (b.process_s - a.process_s) / signal,
                (b.gui_s - a.gui_s) / signal, b.snapshots - a.snapshots, b.paints - a.paints,
                b.layouts - a.layouts);
    std::fflush(stdout);
}

// The classes counted most, most first.
void print_ranked(const char* what, const std::map<std::string, long>& by_class) {
    std::vector<std::pair<long, std::string>> ranked;
    for (const auto& [name, n] : by_class) ranked.emplace_back(n, name);
    std::sort(ranked.rbegin(), ranked.rend());
    if (ranked.size() > 8) ranked.resize(8);
    std::printf("  %s\n", what);
    for (const auto& [n, name] : ranked) std::printf("    %-36s %8ld\n", name.c_str(), n);
}

void print_paints(const PaintCounter& paints) {
    print_ranked("painted", paints.by_class);
    print_ranked("laid out", paints.layouts_by_class);
}

// The same source, worker and receiver without a window, the window's service selected: what
// the window adds is the difference to the rows above.
void receiver_alone(const Options& options, std::optional<std::uint32_t> selected) {
    auto played = std::make_shared<Played>();
    auto source = std::make_shared<PlayedSource>(make_feed(options), played);
    auto rx = std::make_shared<ombrix::dsp::DabReceiver>();
    if (selected) rx->select(*selected);
    auto* worker = new ombrix::DspWorker(source, rx);
    source->start();
    worker->start();
    run_events(options.warmup);
    const PaintCounter no_paints;
    const Reading start = read_now(*played, no_paints);
    run_events(options.seconds);
    print_row("(receiver alone)", start, read_now(*played, no_paints));
    ombrix::DspWorker::dispose(worker);
    source->stop();
}

int page_costs(ombrix::ui::MainWindow& window, const Options& options, const Played& played,
               PaintCounter& paints) {
    window.resize(1500, 920);
    window.show();
    run_events(options.warmup);
    std::printf("%-22s %9s %9s %10s %8s %8s\n", "shown", "process", "GUI", "snapshots", "paints", "layouts");
    std::printf("%-22s %9s %9s\n", "", "CPU-s/s", "CPU-s/s");
    for (int i = 0; i < window.tabs->count(); ++i) {
        if (options.page && *options.page != i) continue;
        window.tabs->setCurrentIndex(i);
        run_events(1.0);
        paints.by_class.clear();
        paints.layouts_by_class.clear();
        const Reading start = read_now(played, paints);
        run_events(options.seconds);
        print_row(window.tabs->tabText(i), start, read_now(played, paints));
        if (options.paint_detail) print_paints(paints);
    }
    window.tabs->setCurrentIndex(0);
    window.showMinimized();
    run_events(1.0);
    const Reading start = read_now(played, paints);
    run_events(options.seconds);
    print_row("(window minimised)", start, read_now(played, paints));
    std::optional<std::uint32_t> selected;
    if (window.last() && window.last()->selected) selected = window.last()->selected->sid;
    window.stop_receiver();
    run_events(1.0);
    receiver_alone(options, selected);
    return 0;
}

int memory_over_hours(ombrix::ui::MainWindow& window, const Options& options, const Played& played) {
    window.resize(1500, 920);
    window.show();
    window.tabs->setCurrentIndex(options.page.value_or(0));
    std::printf("%-6s %10s %10s\n", "hour", "VmRSS MiB", "snapshots");
    std::printf("%-6d %10.1f %10ld\n", 0, resident_mib(), played.handled.load());
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    for (int hour = 1; hour <= static_cast<int>(options.hours); ++hour) {
        while (played.signal_s < 3600.0 * hour) run_events(0.05);
        std::printf("%-6d %10.1f %10ld\n", hour, resident_mib(), played.handled.load());
        std::fflush(stdout);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.0f s of signal in %.0f s\n", played.signal_s.load(), wall);
    return 0;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--seconds" && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--warmup" && has_value) {
            options.warmup = std::atof(argv[++i]);
        } else if (arg == "--hours" && has_value) {
            options.hours = std::atof(argv[++i]);
        } else if (arg == "--page" && has_value) {
            options.page = std::atoi(argv[++i]);
        } else if (arg == "--signal" && has_value) {
            options.signal = argv[++i];
        } else if (arg == "--simulator") {
            options.simulator = true;
        } else if (arg == "--paints") {
            options.paint_detail = true;
        } else {
            return false;
        }
    }
    return options.seconds > 0.0 && options.warmup >= 0.0 && options.hours >= 0.0 &&
           (!options.page || (*options.page >= 0 && *options.page < ombrix::ui::MainWindow::PAGE_COUNT));
}

// Everything the window writes goes to a temporary folder (under TMPDIR, else /tmp), and no bus
// is reached. Returns the folder, which the run removes at its end.
std::filesystem::path private_folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "window-cost-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error(std::strerror(errno));
    const std::filesystem::path home = pattern;
    for (const char* name : {"data", "config", "cache", "runtime"})
        std::filesystem::create_directories(home / name);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/window-cost-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/window-cost-bus", 1);
    return home;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: window_cost [--seconds N] [--warmup S] [--paints] [--page I] [--simulator | "
                     "--signal FILE.u8]\n"
                     "       window_cost --hours T [--page I] [--simulator | --signal FILE.u8]\n");
        return 2;
    }
    int rc = 1;
    std::filesystem::path folders;
    try {
        folders = private_folders();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ombrix::native::load(OMBRIX_NATIVE_DIR);
        ombrix::app::configure_product();
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        hx::theme::apply_dark(app);
        PaintCounter paints;
        app.installEventFilter(&paints);
        auto played = std::make_shared<Played>();
        played->fast = options.hours > 0.0;
        auto window = make_window(options, played);
        rc = played->fast ? memory_over_hours(*window, options, *played)
                          : page_costs(*window, options, *played, paints);
        window->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_cost: %s\n", e.what());
    }
    if (!folders.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folders, ec);
    }
    // As the program does: end without waiting for the DSP and source threads to wind down.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
