// ombrix-shots OUTDIR [--seconds N]: renders the program's widgets and its window offscreen and
// writes them as PNG files, so that their look (proportions, colours, text fitting) can be checked
// without a display. A developer tool, not part of the program.
//
//   gallery.png   every meter style in both orientations with values, peaks and limits, a meter
//                 grid with extras, both frequency editors (one flashing), lamps on and off, the
//                 capacity-unit map and the slideshow image box with a picture and with its text.
//   NN-title.png  every page of the window, in navigation order, after N seconds (default 8) of
//                 receiving the built-in simulator (audio off), on a data folder of its own.
//   report-result.png  the Report page after a 30 s measurement run on the window's receiver.
//   laptop.png    the first page in a 1366 x 768 window.
//   laptop-map-track.png, laptop-map-tiles.png  the Map page in the same window after a made-up
//                 ten-minute drive, without and with a background of made-up tiles.
//   laptop-sfn.png  the Channel / SFN / TII page in the same window. The window has a position
//                 and a transmitter list with the simulator's two transmitters, so that the SFN
//                 timing and its labels show as on a drive test.
//   settings.png  the settings dialog.
//
// ombrix-shots OUTDIR --report SECONDS (30, 60, 120 or 300) instead runs a timed measurement of
// that much simulated signal through the report page and saves report.pdf and report.json in
// OUTDIR through the page's own save path, answering its dialogs itself. With --restart S the
// receiver begins again S seconds into the run with a new crystal correction, as the settings
// dialog makes it do.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "hxcommon/qt/osdeps.h"
#include "hxcommon/qt/theme.h"
#include "ombrix/app/app.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/ui/complete_snapshot.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/pages/map_page.h"
#include "ombrix/ui/pages/map_tiles.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/report_page.h"
#include "ombrix/ui/program.h"
#include "tools/shots/gallery.h"

namespace {

// Writes one widget as OUTDIR/name; false (with a message) when the file cannot be written.
class Shots {
public:
    explicit Shots(QString outdir) : outdir_(std::move(outdir)) {}

    // `settle`: the events in hand are done first, the snapshots of a running receiver among them.
    bool save(QWidget& w, const QString& name, bool settle = true) {
        w.show();
        if (settle) QApplication::processEvents();
        const QString path = QDir(outdir_).filePath(name);
        if (!w.grab().save(path, "PNG")) {
            std::fprintf(stderr, "ombrix-shots: cannot write %s\n", qPrintable(path));
            return false;
        }
        std::printf("%s\n", qPrintable(path));
        return true;
    }

private:
    QString outdir_;
};

int write_gallery(Shots& shots) {
    const std::unique_ptr<QWidget> widgets = shots::gallery();
    return shots.save(*widgets, "gallery.png") ? 0 : 1;
}

// The window as far as the report page needs it: a running receiver that the tool drives itself,
// and settings that are never written anywhere.
class ReportHost : public ombrix::ui::PageHost {
public:
    explicit ReportHost(ombrix::dsp::DabReceiver& rx) : rx_(rx) {}
    void select_service(long, bool) override {}
    void tune(double, bool) override {}
    bool may_tune(std::optional<double>) override { return true; }
    void retune_now() override {}
    ombrix::ui::Listening& listening() override { return listening_; }
    void reset_audio_meter() override { rx_.audio_meter().reset(); }
    void load_tii_csv() override {}
    void scan_finished(const std::vector<ombrix::ui::ScanLevel>&) override {}
    void start_receiver() override {}
    nlohmann::ordered_json& settings() override { return cfg_; }
    bool save_settings() override { return true; }
    bool running() const override { return true; }
    bool reconnecting() const override { return false; }
    std::string source_kind() const override { return "sim"; }
    std::string source_info() const override { return "Simulator"; }
    std::size_t txdb_size() const override {
        return rx_.txdb() ? ombrix::dsp::transmitter_count(*rx_.txdb()) : 0;
    }
    ombrix::dsp::TxListPtr txdb() const override { return rx_.txdb(); }
    void show_message(const std::string&) override {}
    ombrix::ui::PageSignals& page_events() override { return events_; }

private:
    ombrix::dsp::DabReceiver& rx_;
    ombrix::ui::PageSignals events_;
    nlohmann::ordered_json cfg_ = ombrix::config::defaults();
    ombrix::ui::Listening listening_{0.5};
};

class ToolPrompts : public ombrix::ui::ReportPrompts {
public:
    explicit ToolPrompts(QString pdf) : pdf_(std::move(pdf)) {}
    void info(QWidget*, const QString&, const QString& text) override {
        std::printf("%s\n", qPrintable(text));
    }
    void warning(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "ombrix-shots: %s\n", qPrintable(text));
        failed = true;
    }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    ombrix::ui::UnsavedChoice unsaved_result(QWidget*, const QString&, const QString&) override {
        return ombrix::ui::UnsavedChoice::Discard;
    }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return pdf_; }
    bool failed = false;

private:
    QString pdf_;
};

// The simulator's two transmitters as a list names them: its TII codes at two real sites.
constexpr char TRANSMITTERS_CSV[] =
    "11;1;Hilversum Zendmast;;52.2385;5.1706\n11;5;Lopik Gerbrandytoren;;51.9736;4.9258\n";

// A drive for the pictures, with no GPS: from the centre of Utrecht north-east at 60 km/h, a gentle
// curve, `t` seconds in.
ombrix::dsp::Position drive_at(double t) {
    const double km = t * 60.0 / 3600.0;
    const double bearing = (40.0 + 25.0 * std::sin(km / 3.0)) * std::numbers::pi / 180.0;
    return {52.0907 + km * std::cos(bearing) / 111.2, 5.1214 + km * std::sin(bearing) / (111.2 * 0.614)};
}

int write_report(const QString& outdir, int seconds, std::optional<double> restart_at) {
    using namespace ombrix;
    native::load(std::filesystem::canonical("/proc/self/exe").parent_path() / "native");
    sim::DabSimulator simulator;
    dsp::DabReceiver rx;
    rx.set_txdb(std::make_shared<const dsp::TxList>(dsp::parse_tii_csv(TRANSMITTERS_CSV)));
    ReportHost host(rx);
    auto prompts = std::make_shared<ToolPrompts>(QDir(outdir).filePath("report.pdf"));
    double signal_s = 0.0;  // the run's clock is the signal's
    ui::ReportEnv env;
    env.prompts = prompts;
    env.steady = [&] { return signal_s; };
    env.default_folder = [&] { return outdir; };
    ui::ReportPage tab(host, env);
    tab.remark_edit()->setText("Sample report of the built-in simulator");
    tab.duration_box()->setCurrentIndex(tab.duration_box()->findData(seconds));
    tab.toggle();
    double next_snapshot = 0.2;
    double frames_from = 0.0;  // signal time of the receiver's start: its frame count begins there
    while (tab.measuring()) {
        if (restart_at && signal_s >= *restart_at) {
            restart_at.reset();
            config::set_ppm(host.settings(), config::ppm(host.settings()) + 1.0);
            rx.reset();
            frames_from = signal_s;
        }
        const std::vector<dsp::cf32> frame = simulator.next_frame();
        double power = 0.0;
        for (const dsp::cf32& x : frame) power += std::norm(x);
        rx.process(frame);
        signal_s += static_cast<double>(frame.size()) / dsp::FS;
        if (signal_s < next_snapshot) continue;
        next_snapshot += 0.2;
        dsp::Snapshot s = rx.snapshot(false);
        if (!rx.selected() && !s.services.empty()) rx.select(s.services.front().sid);
        s.freq = simulator.freq;
        s.frames = static_cast<long>((signal_s - frames_from) * 1000);
        s.dbfs = 10.0 * std::log10(power / static_cast<double>(frame.size()) + 1e-30);
        const dsp::Position here = drive_at(signal_s);
        tab.feed(*ui::complete_snapshot(
            s, host.settings(), "sim",
            {.fix = std::pair(here.lat, here.lon), .connected = true, .last_fix_s = {}}));
    }
    tab.save_pdf();
    return prompts->failed || !tab.result() ? 1 : 0;
}

// "03-channel-sfn-tii.png" for page 3, "Channel / SFN / TII".
QString page_file(int index, const QString& title) {
    QString name = title.toLower();
    name.replace(QRegularExpression("[^a-z0-9]+"), "-");
    return QString("%1-%2.png").arg(index, 2, 10, QChar('0')).arg(name);
}

void run_events(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts a 30 s run on the window's Report page and shoots the page once it has its verdict.
bool write_report_result(Shots& shots, ombrix::ui::MainWindow& window) {
    window.tabs->setCurrentIndex(ombrix::ui::MainWindow::PAGE_REPORT);
    auto* page = dynamic_cast<ombrix::ui::ReportPage*>(window.tabs->currentWidget());
    if (!page) {
        std::fprintf(stderr, "ombrix-shots: the window has no Report page\n");
        return false;
    }
    page->duration_box()->setCurrentIndex(page->duration_box()->findData(30));
    page->start_button()->click();
    QElapsedTimer waited;
    waited.start();
    while (page->measuring() && waited.elapsed() < 90'000) run_events(0.25);
    if (!page->result()) {
        std::fprintf(stderr, "ombrix-shots: the report run ended without a verdict: %s\n",
                     qPrintable(page->result_label()->text()));
        return false;
    }
    run_events(0.3);
    return shots.save(window, "report-result.png");
}

// Tiles of zooms 11 and 12 over some 50 km around `middle`, in the z/x/y layout: a light ground with
// a street grid and each tile's name, so that the map's background can be looked at with no map
// data at hand.
bool write_made_up_tiles(const QString& folder, ombrix::dsp::Position middle) {
    for (const auto& [zoom, around] : {std::pair{11, 3}, std::pair{12, 5}}) {
        const ombrix::ui::TileXY centre = ombrix::ui::tile_of(middle, zoom);
        for (int x = static_cast<int>(centre.x) - around; x <= static_cast<int>(centre.x) + around; ++x)
            for (int y = static_cast<int>(centre.y) - around; y <= static_cast<int>(centre.y) + around; ++y) {
                QImage tile(256, 256, QImage::Format_RGB32);
                tile.fill(QColor("#e9e5dc"));
                QPainter p(&tile);
                p.setPen(QPen(QColor("#ffffff"), 3));
                for (int at = 32; at < 256; at += 64) {
                    p.drawLine(at, 0, at, 256);
                    p.drawLine(0, at, 256, at);
                }
                p.setPen(QPen(QColor("#f2c76b"), 6));
                p.drawLine(0, 128 + (x % 3) * 20, 256, 128 + ((x + 1) % 3) * 20);
                p.setPen(QColor("#8a8578"));
                p.drawText(6, 16, QString("%1/%2/%3").arg(zoom).arg(x).arg(y));
                p.end();
                const QString dir = QString("%1/%2/%3").arg(folder).arg(zoom).arg(x);
                if (!QDir().mkpath(dir) || !tile.save(QString("%1/%2.png").arg(dir).arg(y), "PNG"))
                    return false;
            }
    }
    return true;
}

// The Map page at a laptop's size after ten minutes of the drive: the route coloured by MER, which
// fades towards the end, and the two transmitters detected with their timing errors.
bool write_map_track(Shots& shots, ombrix::ui::MainWindow& window) {
    using namespace ombrix;
    auto* map = window.findChild<ui::MapPage*>();
    if (!map) {
        std::fprintf(stderr, "ombrix-shots: the window has no Map page\n");
        return false;
    }
    dsp::Snapshot s;
    for (int t = 0; t <= 600; ++t) {
        s = dsp::Snapshot{};
        s.rf.sync = t > 430 && t < 445 ? dsp::SyncState::searching : dsp::SyncState::locked;
        s.rf.frame = dsp::FrameRf{};
        s.rf.frame->meas.mer = 24.0 - 14.0 * t / 600.0 + 2.0 * std::sin(t / 17.0);
        s.rf.fic_err = 0.0;
        s.gps = drive_at(t);
        s.pos_src = "GPS";
        map->add(s);
    }
    s.tii.resize(2);
    s.tii[0].main = s.tii[1].main = 11;
    s.tii[0].sub = 1;
    s.tii[0].no = 1;
    s.tii[0].dist_km = 20.0;
    s.tii[1].sub = 5;
    s.tii[1].no = 2;
    s.tii[1].timing_err_us = 3.4;
    window.tabs->setCurrentIndex(ui::MainWindow::PAGE_MAP);
    // Only the layout's own events: a snapshot of the running receiver would put the receiver back
    // at its typed-in place.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    map->show_snapshot(s);
    map->fit_button()->click();
    bool ok = shots.save(window, "laptop-map-track.png", false);

    // The same under a tile background: a folder of made-up tiles of one zoom around the drive.
    QTemporaryDir tiles;
    if (!tiles.isValid() || !write_made_up_tiles(tiles.path(), drive_at(300.0))) {
        std::fprintf(stderr, "ombrix-shots: no tiles for the map\n");
        return false;
    }
    config::set_map_tiles_dir(window.settings(), tiles.path().toStdString());
    map->show_snapshot(s);
    ok = shots.save(window, "laptop-map-tiles.png", false) && ok;
    config::set_map_tiles_dir(window.settings(), "");
    map->show_snapshot(s);
    return ok;
}

int write_window(Shots& shots, double seconds) {
    // The window reads and writes its settings in a data folder of its own, seeded so that it
    // starts receiving the simulator by itself, silently.
    QTemporaryDir data;
    if (!data.isValid()) {
        std::fprintf(stderr, "ombrix-shots: no temporary folder\n");
        return 1;
    }
    setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    std::filesystem::create_directories(hx::osdeps::app_dir());
    auto cfg = ombrix::config::defaults();
    ombrix::config::set_source_name(cfg, "Simulator");
    ombrix::config::set_autostart(cfg, true);
    ombrix::config::set_audio_on(cfg, false);
    const std::filesystem::path transmitters = hx::osdeps::app_dir() / "transmitters.csv";
    std::ofstream(transmitters) << TRANSMITTERS_CSV;
    ombrix::config::set_tii_csv(cfg, transmitters.string());
    ombrix::config::set_manual_position(cfg, "52.0907, 5.1214");
    if (!ombrix::config::save(cfg)) return 1;
    try {
        ombrix::native::load(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "native");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix-shots: %s\n", e.what());
        return 1;
    }

    // The Report page as the program builds it; only its boxes answer here, so none can wait for a
    // user who is not there.
    auto prompts = std::make_shared<ToolPrompts>(QString());
    ombrix::ui::ReportEnv report_env;
    report_env.prompts = prompts;
    auto window = ombrix::ui::make_main_window(report_env);
    // The full size, whatever screen the platform pretends to have.
    window->resize(1500, 920);
    window->show();
    run_events(seconds);
    bool ok = true;
    for (int i = 0; i < window->tabs->count(); ++i) {
        window->tabs->setCurrentIndex(i);
        run_events(0.3);
        ok = shots.save(*window, page_file(i, window->tabs->tabText(i))) && ok;
    }
    window->tabs->setCurrentIndex(0);
    const QSize full = window->size();
    window->resize(1366, 768);
    run_events(0.3);
    ok = shots.save(*window, "laptop.png") && ok;
    window->tabs->setCurrentIndex(ombrix::ui::MainWindow::PAGE_SFN);
    run_events(0.3);
    ok = shots.save(*window, "laptop-sfn.png") && ok;
    ok = write_map_track(shots, *window) && ok;
    window->tabs->setCurrentIndex(0);
    window->resize(full);
    window->settings_dialog().show();
    run_events(0.3);
    ok = shots.save(window->settings_dialog(), "settings.png") && ok;
    window->settings_dialog().hide();
    ok = write_report_result(shots, *window) && !prompts->failed && ok;
    window->close();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 8.0;
    int report = 0;                    // seconds of a timed measurement; none: the window's pages
    std::optional<double> restart_at;  // seconds into the measurement
    const char* outdir_arg = nullptr;
    bool usage_ok = true;
    for (int i = 1; i < argc && usage_ok; ++i) {
        if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            report = std::atoi(argv[++i]);
            usage_ok = report == 30 || report == 60 || report == 120 || report == 300;
        } else if (std::strcmp(argv[i], "--restart") == 0 && i + 1 < argc) {
            char* end = nullptr;
            restart_at = std::strtod(argv[++i], &end);
            usage_ok = *end == '\0' && *restart_at > 0.0;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            usage_ok = *end == '\0' && seconds >= 0.0 && seconds <= 600.0;
        } else if (argv[i][0] != '-' && !outdir_arg) {
            outdir_arg = argv[i];
        } else {
            usage_ok = false;
        }
    }
    // A restart within the run only.
    usage_ok = usage_ok && (!restart_at || (report && *restart_at < report));
    if (!usage_ok || !outdir_arg) {
        std::fprintf(stderr,
                     "usage: ombrix-shots OUTDIR [--seconds N | --report 30|60|120|300 [--restart S]]\n");
        return 2;
    }
    // Pictures, not a session: never a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ombrix::app::configure_product();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    hx::theme::apply_dark(app);
    const QString outdir = QString::fromLocal8Bit(outdir_arg);
    if (!QDir().mkpath(outdir)) {
        std::fprintf(stderr, "ombrix-shots: cannot create %s\n", outdir_arg);
        return 1;
    }
    if (report) return write_report(outdir, report, restart_at);
    Shots shots(outdir);
    const int gallery = write_gallery(shots);
    const int window = write_window(shots, seconds);
    // As the program does: end at once, without waiting for a DSP or source thread that is still
    // winding down, which a normal return would destroy under its feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(gallery != 0 ? gallery : window);
}
