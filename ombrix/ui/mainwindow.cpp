#include "ombrix/ui/mainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/product.h"
#include "ombrix/app/config.h"
#include "ombrix/app/worker.h"
#include "ombrix/dsp/measure.h"
#include "ombrix/dsp/receiver.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sources/base.h"
#include "ombrix/sources/registry.h"
#include "ombrix/ui/driver_check.h"
#include "ombrix/ui/header_bar.h"
#include "ombrix/ui/header_faces.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/receiver_tools.h"
#include "ombrix/ui/settings_dialog.h"
#include "ombrix/ui/slot_guard.h"
#include "ombrix/ui/tooldeps.h"

namespace ombrix::ui {
namespace {

const hx::log::Logger& logger() { return hx::log::get("ombx"); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MainWindow::MainWindow(MainWindowDeps deps, QWidget* parent) : QMainWindow(parent), deps_(std::move(deps)) {
    if (!deps_.usb) deps_.usb = std::make_shared<SystemUsbDriver>();
    if (!deps_.make_gps) deps_.make_gps = system_gps();
    if (!deps_.list_ports) deps_.list_ports = system_ports();
    if (!deps_.open_folder) deps_.open_folder = desktop_folder_opener();
    setWindowTitle(qs(hx::product::get().name) + " — Halvex");
    // On a screen too small for the full size the window opens smaller, wholly on it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(screen ? window_size(screen->availableGeometry()) : QSize(1500, 920));
    cfg_ = deps_.settings->load();

    audio_ = std::make_shared<hx::AudioSink>(48000, 1.0, 0.5, 1.2);
    audio_->set_volume(config::volume(cfg_));

    bridge_ = std::shared_ptr<Bridge>(new Bridge, [](Bridge* b) { b->deleteLater(); });
    connect(bridge_.get(), &Bridge::error, this, [this](int gen, const QString& msg) {
        guarded("source error", [&] { _on_source_error(gen, msg); });
    });
    connect(bridge_.get(), &Bridge::opened, this,
            [this](int gen) { guarded("source opened", [&] { _on_source_opened(gen); }); });

    _build_ui();
    start_gps();

    // Shown over the window rather than before it: the user sees what the defaults replaced.
    if (const QString notice = deps_.settings->load_notice(); !notice.isEmpty())
        QTimer::singleShot(0, this, [this, notice] { deps_.prompts->warning("Settings", notice); });

    if (config::autostart(cfg_)) schedule_start(AUTOSTART_DELAY_MS);
}

MainWindow::~MainWindow() {
    cancel_pending_starts();
    stop_receiver();
    stop_gps();
}

// ---------------------------------------------------------------------------------------------
// Layout and navigation

void MainWindow::_build_ui() {
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(8, 6, 8, 4);
    v->setSpacing(6);
    settings_ =
        new SettingsDialog(*this, {deps_.prompts, deps_.usb, deps_.list_ports, deps_.open_folder}, this);
    connect_settings();
    header_ = new HeaderBar(config::frequency(cfg_));
    connect(header_, &HeaderBar::tuneRequested, this,
            [this](double freq_hz) { guarded("tune", [&] { tune(freq_hz); }); });
    connect(header_, &HeaderBar::settingsRequested, this, [this] {
        settings_->show();
        settings_->raise();
    });
    v->addWidget(header_);

    tabs = new QTabWidget;
    pages_ = deps_.pages(*this);
    for (const Page& page : pages_.pages) tabs->addTab(page.widget, page.title);
    tabs->tabBar()->hide();

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(tabs, 1);
    row->addWidget(_build_nav());
    v->addLayout(row, 1);
    setCentralWidget(central);

    status = new QLabel("Stopped");
    // A device error is text from outside: never rich text.
    status->setTextFormat(Qt::PlainText);
    // A long device error must not make the window wider than the screen: the label is clipped
    // and the whole text is its tooltip.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(status, 1);
}

QWidget* MainWindow::_build_nav() {
    auto* column = new QWidget;
    column->setFixedWidth(176);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    nav_group = new QButtonGroup(column);
    nav_group->setExclusive(true);
    for (int i = 0; i < tabs->count(); ++i) {
        auto* button = new QPushButton(tabs->tabText(i));
        button->setObjectName("nav");
        button->setCheckable(true);
        button->setMinimumHeight(46);
        button->setCursor(Qt::PointingHandCursor);
        nav_group->addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);

    connect(nav_group, &QButtonGroup::idClicked, tabs, &QTabWidget::setCurrentIndex);
    connect(tabs, &QTabWidget::currentChanged, this, [this](int i) {
        if (auto* button = nav_group->button(i)) button->setChecked(true);
    });
    connect(tabs, &QTabWidget::currentChanged, this, [this](int) {
        if (last_) guarded("page change", [&] { _update_tab(*last_); });
    });
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::_tab_changed);
    if (auto* first = nav_group->button(0)) first->setChecked(true);
    return column;
}

void MainWindow::_tab_changed(int) {
    if (worker_) worker_->want_figs = tabs->currentIndex() == PAGE_FIG;
}

// ---------------------------------------------------------------------------------------------
// Settings dialog

void MainWindow::connect_settings() {
    connect(settings_, &SettingsDialog::runToggled, this,
            [this](bool on) { guarded("start button", [&] { _toggle_run(on); }); });
    connect(settings_, &SettingsDialog::gainChanged, this,
            [this](std::optional<double> gain) { guarded("gain", [&] { apply_gain(gain); }); });
    connect(settings_, &SettingsDialog::ppmChanged, this,
            [this](double v) { guarded("ppm", [&] { apply_ppm(v); }); });
    connect(settings_, &SettingsDialog::volumeChanged, this,
            [this](int v) { guarded("volume", [&] { set_volume(v); }); });
    connect(settings_, &SettingsDialog::gpsChanged, this, [this] { start_gps(); });
    connect(settings_, &SettingsDialog::startWanted, this, [this](int ms) { schedule_start(ms); });
}

std::optional<InputMeasurement> MainWindow::input_measurement() const {
    // Only a snapshot of the chain that runs now measured the input a calibration is for.
    if (!source_ || !last_ || last_gen_ != gen_ || !last_->dbfs) return std::nullopt;
    return InputMeasurement{chain_kind_, *last_->dbfs, last_->gain_db};
}

std::optional<double> MainWindow::ppm_from_offset() const {
    // The offset is only meaningful against the correction and frequency it was measured with; a
    // snapshot older than the last change of either would apply the same offset twice.
    if (!last_ || !last_->locked() || !last_->rf.frame || !last_tuning_) return std::nullopt;
    return corrected_ppm(last_tuning_->ppm, last_tuning_->freq, last_->rf.frame->freq_offset);
}

// ---------------------------------------------------------------------------------------------
// Receiver start, stop and reconnection

std::string MainWindow::source_kind() const { return std::string(config::source_type(cfg_).kind); }

std::string MainWindow::source_info() const {
    std::string text = config::source_name(cfg_);
    if (source_) {
        const std::string info = source_->info();
        if (!info.empty()) text += " (" + info + ")";
    }
    return text;
}

std::size_t MainWindow::txdb_size() const {
    if (!rx_) return 0;
    const auto list = rx_->txdb();
    return list ? list->size() : 0;
}

bool MainWindow::save_settings() { return deps_.settings->save(cfg_); }

void MainWindow::start_receiver() {
    if (running_ || starting_) return;
    starting_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{starting_};

    const std::string name = settings_->chosen_source();
    config::set_source_name(cfg_, name);
    // The label speaks of the configured source, which has just changed.
    settings_->refresh_calibration();
    if (config::source_type(cfg_).kind == "rtl" && !settings_->check_driver(false)) {
        settings_->show_running(false);
        return;
    }
    std::shared_ptr<sources::BaseSource> src;
    try {
        src = deps_.make_source(name);
        if (!src) throw std::runtime_error("unknown source");
    } catch (const std::exception& e) {
        deps_.prompts->warning("Receiver", qs("Cannot use " + name + ":\n" + e.what()));
        settings_->show_running(false);
        return;
    }
    src->freq = config::frequency(cfg_);
    src->gain = config::gain(cfg_);
    src->ppm = config::ppm(cfg_);

    const int gen = ++gen_;
    src->on_error = [bridge = bridge_, gen](const std::string& msg) {
        emit bridge->error(gen, QString::fromStdString(msg));
    };
    src->on_open = [bridge = bridge_, gen] { emit bridge->opened(gen); };

    auto rx = std::make_shared<dsp::DabReceiver>();
    const std::string tii = config::tii_csv(cfg_);
    std::error_code ec;
    if (!tii.empty() && std::filesystem::exists(tii, ec)) {
        try {
            rx->set_txdb(dsp::load_tii_csv(tii));
        } catch (const std::exception& e) {
            logger().warning("Transmitter list not loaded: %s", e.what());
        }
    }
    rx->select(config::selected_service(cfg_));
    rx_ = rx;
    source_ = src;
    chain_kind_ = std::string(src->kind());
    tune_floor_.reset();

    worker_ = deps_.make_worker(src, rx, audio_);
    connect(
        worker_, &DspWorker::result, this,
        [this, gen, kind = chain_kind_](dsp::SnapshotPtr s) {
            guarded("snapshot", [&] { _on_result(gen, kind, s); });
        },
        Qt::QueuedConnection);
    worker_->want_figs = tabs->currentIndex() == PAGE_FIG;
    src->start();
    worker_->start();

    running_ = true;
    deps_.sleep->acquire();
    settings_->show_running(true);
    status->setText(qs("Opening " + name + "…"));
    status->setToolTip({});

    if (config::audio_on(cfg_)) {
        if (pages_.listen && !pages_.listen->isChecked())
            pages_.listen->setChecked(true);  // its toggle calls set_audio
        else
            set_audio(true);
    }
}

void MainWindow::stop_receiver() {
    // Reports and snapshots still queued from this chain now carry an old generation.
    ++gen_;
    if (worker_) {
        disconnect(worker_, &DspWorker::result, this, nullptr);
        DspWorker::dispose(worker_);
        worker_ = nullptr;
    }
    if (source_) {
        source_->stop();
        source_.reset();
    }
    audio_->stop();
    running_ = false;
    deps_.sleep->release();
    settings_->show_running(false);
    status->setText("Stopped");
    status->setToolTip({});
}

void MainWindow::_toggle_run(bool on) {
    if (on) {
        start_receiver();
    } else {
        cancel_pending_starts();  // the user's stop wins over a pending reconnection
        stop_receiver();
    }
}

void MainWindow::schedule_start(int ms) {
    const auto handle = std::make_shared<Scheduler::Handle>();
    *handle = deps_.scheduler->single_shot(ms, [this, handle] {
        std::erase(pending_starts_, *handle);
        guarded("scheduled start", [&] { _scheduled_start(); });
    });
    pending_starts_.push_back(*handle);
}

void MainWindow::cancel_pending_starts() {
    for (const auto handle : pending_starts_) deps_.scheduler->cancel(handle);
    pending_starts_.clear();
}

void MainWindow::_scheduled_start() {
    if (running_) return;
    start_receiver();
    // An abandoned automatic start must not leave "reconnecting…" standing.
    if (!running_ && !starting_) status->setText("Stopped");
}

void MainWindow::_on_source_opened(int gen) {
    if (gen != gen_ || !source_) return;
    const std::string info = source_->info();
    const std::string name(source_->name());
    settings_->show_device(qs(info.empty() ? name : info));

    // The dialog cannot show a gain this device lacks; run the device on automatic gain so that
    // what is shown is what runs. The stored gain stays for the device it belongs to.
    if (!settings_->offer_gains(source_->gains(), source_->kind() == "rtl")) {
        logger().info("Stored gain %.1f is not offered by %s; using automatic gain", *config::gain(cfg_),
                      name.c_str());
        source_->set_gain(std::nullopt);
    }
    status->setText(qs(name + ": " + info));
}

void MainWindow::_on_source_error(int gen, const QString& msg) {
    if (gen != gen_ || !running_) return;
    logger().warning("Receiver source failed: %s", msg.toStdString().c_str());
    stop_receiver();
    const double now = deps_.scheduler->monotonic();
    while (!reconnects_.empty() && now - reconnects_.front() >= RECONNECT_WINDOW_S) reconnects_.pop_front();
    reconnects_.push_back(now);
    if (reconnects_.size() <= SILENT_RECONNECTS) {
        status->setText("Receiver connection lost — reconnecting… (" + msg + ")");
        status->setToolTip(msg);
        schedule_start(RECONNECT_DELAY_MS);
    } else {
        deps_.prompts->warning("Receiver", "The receiver stopped:\n" + msg);
    }
}

// ---------------------------------------------------------------------------------------------
// Tuning and receiver settings

void MainWindow::tune(double freq_hz, bool scan) {
    if (!std::isfinite(freq_hz)) return;
    config::set_frequency(cfg_, freq_hz);
    header_->show_frequency(freq_hz);
    auto_selected_for_.reset();
    if (pages_.fig_clear) pages_.fig_clear();
    if (pages_.slide_clear) pages_.slide_clear();
    last_tuning_.reset();
    if (source_) retune_source(freq_hz);
    if (!scan && pages_.history_clear) pages_.history_clear();
}

void MainWindow::retune_source(double freq_hz) {
    // Blocks queued before the retune takes effect carry the current sequence number; what they
    // show belongs to the old tuning and must not refill the cleared pages.
    tune_floor_ = source_->seq.load();
    tune_floor_t_ = deps_.scheduler->monotonic();
    source_->set_freq(freq_hz);
}

void MainWindow::retune_now() { tune(config::frequency(cfg_)); }

void MainWindow::apply_gain(std::optional<double> gain) {
    config::set_gain(cfg_, gain);
    if (source_) source_->set_gain(gain);
}

void MainWindow::apply_ppm(double v) {
    config::set_ppm(cfg_, v);
    last_tuning_.reset();
    if (source_) {
        source_->set_ppm(v);
        retune_source(config::frequency(cfg_));
    }
}

void MainWindow::scan_finished(const std::vector<ScanLevel>& found) {
    const ScanLevel* best = nullptr;
    for (const auto& entry : found)
        if (!best || entry.level.value_or(-200.0) > best->level.value_or(-200.0)) best = &entry;
    if (!best) return;
    if (const auto mhz = dsp::channel_mhz(best->channel)) tune(*mhz * 1e6);
}

// ---------------------------------------------------------------------------------------------
// Service, audio and receiver commands

void MainWindow::worker_cmd(WorkerCommand fn) {
    if (worker_) worker_->command(std::move(fn));
}

void MainWindow::select_service(long sid, bool show_tab) {
    config::set_selected_service(cfg_, static_cast<std::uint32_t>(sid));
    worker_cmd([sid](dsp::DabReceiver& rx) { rx.select(static_cast<std::uint32_t>(sid)); });
    if (pages_.slide_clear) pages_.slide_clear();
    if (show_tab) tabs->setCurrentIndex(PAGE_SERVICE);
}

void MainWindow::set_audio(bool on) {
    config::set_audio_on(cfg_, on);
    if (pages_.listen) pages_.listen->setText(on ? "■  Mute" : "▶  Listen");
    audio_error_.reset();
    if (on && running_) {
        try {
            audio_->start();
        } catch (const std::exception& e) {
            audio_error_ = e.what();
            status->setText(qs("Audio output unavailable: " + *audio_error_));
        }
    } else {
        audio_->stop();
    }
}

void MainWindow::set_volume(int percent) {
    const double volume = std::clamp(percent, 0, 100) / 100.0;
    config::set_volume(cfg_, volume);
    audio_->set_volume(volume);
    if (settings_) settings_->show_volume(percent);
    if (pages_.volume && pages_.volume->value() != percent) {
        const QSignalBlocker block(pages_.volume);
        pages_.volume->setValue(percent);
    }
}

void MainWindow::load_tii_csv() {
    const QString path = deps_.prompts->open_file("Transmitter list", "CSV (*.csv *.txt)");
    if (path.isEmpty()) return;
    dsp::TxListPtr list;
    try {
        list = dsp::load_tii_csv(path.toStdString());
    } catch (const std::exception& e) {
        deps_.prompts->warning("Transmitter list", QString::fromUtf8(e.what()));
        return;
    }
    config::set_tii_csv(cfg_, path.toStdString());
    worker_cmd([list](dsp::DabReceiver& rx) { rx.set_txdb(list); });
    if (rx_) rx_->set_txdb(list);
    deps_.prompts->info(
        "Transmitter list",
        QString("%1 transmitters loaded.").arg(static_cast<qulonglong>(list ? list->size() : 0)));
}

// ---------------------------------------------------------------------------------------------
// Snapshot distribution

void MainWindow::_on_result(int gen, const std::string& kind, const dsp::SnapshotPtr& in) {
    if (!in) return;
    const bool current = gen == gen_ && running_;
    // A snapshot of a chain that has been replaced by a newer one describes nothing on screen.
    if (!current && running_) return;
    if (current && tune_floor_) {
        const bool old_tuning = !in->seq || *in->seq <= *tune_floor_;
        if (old_tuning && deps_.scheduler->monotonic() - tune_floor_t_ < TUNE_FLOOR_S) return;
        tune_floor_.reset();
    }

    // The worker's snapshot is shared and const; the window completes a copy (the large arrays
    // inside are shared pointers, so the copy is cheap).
    auto s = std::make_shared<dsp::Snapshot>(*in);
    const auto level = config::level_dbm(cfg_, kind, s->dbfs, s->gain_db);
    s->level_dbm = level.level;
    s->level_cal = level.calibrated;
    s->rf.freq_offset_tx =
        s->rf.frame ? std::optional<double>(s->rf.frame->freq_offset) : std::optional<double>();
    s->gps.reset();
    s->pos_src.reset();
    if (const auto fix = gps_ ? gps_->position() : std::nullopt) {
        s->gps = dsp::Position{fix->first, fix->second};
        s->pos_src = "GPS";
    } else if (const auto manual = manual_position()) {
        s->gps = *manual;
        s->pos_src = "manual";
    }
    dsp::sfn_timing(s->tii, s->gps);
    last_ = s;
    last_gen_ = gen;
    if (current) last_tuning_ = Tuning{config::ppm(cfg_), s->freq > 0.0 ? s->freq : config::frequency(cfg_)};
    distribute(s, current);
}

void MainWindow::distribute(const std::shared_ptr<dsp::Snapshot>& s, bool current_chain) {
    update_header(*s);
    _auto_select(*s);
    const double now = deps_.scheduler->monotonic();
    if (!hist_t_ || now - *hist_t_ >= 1.0) {
        hist_t_ = now;
        if (pages_.history_add) pages_.history_add(*s);
    }
    if (pages_.report_feed) pages_.report_feed(*s);
    if (pages_.scan_feed) pages_.scan_feed(*s);
    _update_tab(*s);
    // "Stopped" and "reconnecting…" stay until the next chain reports.
    if (current_chain) status->setText(status_line(*s));
}

QString MainWindow::status_line(const dsp::Snapshot& s) const {
    std::string text = source_info() + "  ·  " + std::to_string(s.frames) + " frames  ·  ";
    if (s.load) {
        char load[48];
        std::snprintf(load, sizeof load, "DSP %.0f %%  ·  ", *s.load);
        text += load;
    }
    text += "overruns " + std::to_string(s.overruns);
    if (s.backlog > 3) text += "  ·  backlog " + std::to_string(s.backlog);
    // The failure to open the audio output would otherwise vanish with the next snapshot while
    // the listen button still says "Mute".
    if (audio_error_ && config::audio_on(cfg_) && running_ && !audio_->active())
        text += "  ·  Audio output unavailable: " + *audio_error_;
    return qs(text);
}

void MainWindow::_update_tab(const dsp::Snapshot& s) {
    const int index = tabs->currentIndex();
    if (index < 0 || index >= static_cast<int>(pages_.pages.size())) return;
    const auto& show = pages_.pages[static_cast<std::size_t>(index)].show_snapshot;
    if (!show) return;
    try {
        show(s);
    } catch (const std::exception& e) {
        logger().error("Tab update failed: %s", e.what());
    } catch (...) {
        logger().error("Tab update failed");
    }
}

void MainWindow::_auto_select(const dsp::Snapshot& s) {
    const auto eid = s.ensemble.eid;
    if (!eid || auto_selected_for_ == *eid) return;
    std::vector<std::uint32_t> candidates;
    for (const auto& row : s.services)
        if (row.dab_audio() && row.bitrate && *row.bitrate != 0) candidates.push_back(row.sid);
    if (candidates.empty()) return;
    auto_selected_for_ = *eid;
    const auto saved = config::selected_service(cfg_);
    if (saved && std::find(candidates.begin(), candidates.end(), *saved) != candidates.end()) return;
    select_service(static_cast<long>(candidates.front()));
}

// ---------------------------------------------------------------------------------------------
// Header faces and position

void MainWindow::update_header(const dsp::Snapshot& s) {
    header_->show_faces(header_faces(s, config::selected_service(cfg_), config::level_unit(cfg_)));
    if (gps_) settings_->show_gps_status(gps_line(gps_->error(), gps_->position(), gps_->sats()));
}

std::optional<dsp::Position> MainWindow::manual_position() const {
    return parse_manual_pos(config::manual_position(cfg_));
}

// ---------------------------------------------------------------------------------------------
// GPS

void MainWindow::stop_gps() {
    if (!gps_) return;
    gps_->stop();
    gps_.reset();
}

void MainWindow::start_gps() {
    // The old reader lets go of the port before the new one opens it.
    stop_gps();
    const std::string port = config::gps_port(cfg_);
    if (port.empty()) return;
    gps_ = deps_.make_gps(port, config::gps_baud(cfg_));
}

// ---------------------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* e) {
    guarded("close", [&] {
        cancel_pending_starts();
        stop_receiver();
        stop_gps();
        if (!save_settings()) {
            const QString why = deps_.settings->save_error();
            deps_.prompts->warning("Settings", "The settings could not be saved" +
                                                   (why.isEmpty() ? QString() : ": " + why) +
                                                   ".\n\nThe settings file keeps its previous content.");
        }
    });
    QMainWindow::closeEvent(e);
}

}  // namespace ombrix::ui
