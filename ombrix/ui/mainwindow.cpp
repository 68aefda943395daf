#include "ombrix/ui/mainwindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/qtext.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/ui/complete_snapshot.h"
#include "ombrix/ui/driver_check.h"
#include "ombrix/ui/elided_label.h"
#include "ombrix/ui/header_bar.h"
#include "ombrix/ui/header_faces.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/navigation.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/receiver_chain.h"
#include "ombrix/ui/receiver_tools.h"
#include "ombrix/ui/settings_dialog.h"
#include "ombrix/ui/slot_guard.h"
#include "ombrix/ui/tooldeps.h"

namespace ombrix::ui {
namespace {

const hx::log::Logger& logger() { return hx::log::get("ombx"); }

using hx::qtext::qs;

// The page stack. QTabWidget answers every layout request with a repaint of the whole shown page,
// and a page sends one up whenever a label in it changes its text: only a change of the pages'
// size hints needs the tab widget's layout again (its own resizes lay it out in any case).
class PageStack : public QTabWidget {
    Q_OBJECT

public:
    using QTabWidget::QTabWidget;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) {
            const std::pair hints{sizeHint(), minimumSizeHint()};
            if (hints == laid_out_for_) return QWidget::event(e);
            laid_out_for_ = hints;
        }
        return QTabWidget::event(e);
    }

private:
    std::optional<std::pair<QSize, QSize>> laid_out_for_;
};

// The status line takes the bar's whole width, so it cannot keep one size of its own, and Qt lays a
// label's parent out anew on every new text unless the label's least and largest sizes are the
// same. This box takes the bar's room and holds the line at exactly its own size: a new line
// repaints the label and lays nothing out. One line of text is as high as its font's line.
class StatusBox : public QWidget {
public:
    explicit StatusBox(QLabel* line) : line_(line) {
        line_->setParent(this);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        return {0, line_->fontMetrics().height() + line_->height() - line_->contentsRect().height() +
                       2 * line_->margin()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override { line_->setFixedSize(size()); }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) updateGeometry();
    }

private:
    QLabel* line_;
};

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

    chain_ = std::make_unique<ReceiverChain>(
        ChainParts{deps_.make_source, deps_.make_worker, deps_.sleep, deps_.scheduler,
                   [usb = deps_.usb] { return !usb->scan().empty(); }},
        cfg_);
    connect_chain();
    listening_ = new Listening(config::volume(cfg_), this);
    connect_listening();

    build_ui();
    start_gps();

    const bool autostart = config::autostart(cfg_);
    if (const QString notice = deps_.settings->load_notice(); !notice.isEmpty())
        QTimer::singleShot(0, this, [this, notice, autostart] { show_load_notice(notice, autostart); });
    else if (autostart)
        chain_->schedule_start(ReceiverChain::AUTOSTART_DELAY_MS);
}

void MainWindow::show_load_notice(const QString& notice, bool autostart) {
    // Before the application's event loop runs, events are processed only by the splash screen
    // waiting for this window to be on screen: a box opened there would lie under the splash,
    // which stays on top, and hold it up.
    if (QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(0, this, [this, notice, autostart] { show_load_notice(notice, autostart); });
        return;
    }
    // Shown over the window rather than before it: the user sees what the defaults replaced. The
    // receiver starts once it is read, so that a box the start opens (no dongle, no driver) comes
    // after it rather than over it.
    deps_.prompts->warning("Settings", notice);
    if (autostart) chain_->schedule_start(ReceiverChain::AUTOSTART_DELAY_MS);
}

MainWindow::~MainWindow() {
    chain_->cancel_pending_starts();
    stop_receiver();
    stop_gps();
}

// ---------------------------------------------------------------------------------------------
// Layout and navigation

void MainWindow::build_ui() {
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(8, 6, 8, 4);
    v->setSpacing(6);
    settings_ =
        new SettingsDialog(*this, {deps_.prompts, deps_.usb, deps_.list_ports, deps_.open_folder}, this);
    connect_settings();
    header_ = new HeaderBar(config::frequency(cfg_));
    connect(header_, &HeaderBar::tuneRequested, this,
            [this](double freq_hz) { guarded("tune", [&] { tune_asked(freq_hz); }); });
    connect(header_, &HeaderBar::settingsRequested, this, [this] {
        settings_->show();
        settings_->raise();
    });
    v->addWidget(header_);

    tabs = new PageStack;
    pages_ = deps_.pages(*this);
    for (const Page& page : pages_.pages) tabs->addTab(page.widget, page.title);
    tabs->tabBar()->hide();
    // Focus given to the page stack goes to its tab bar, hidden: Tab would stop on nothing.
    tabs->setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(tabs, 1);
    const Navigation nav = build_navigation(tabs);
    nav_group = nav.group;
    row->addWidget(nav.column);
    v->addLayout(row, 1);
    setCentralWidget(central);
    connect(tabs, &QTabWidget::currentChanged, this, [this](int) {
        if (last_) guarded("page change", [&] { update_page(*last_); });
    });
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::page_changed);

    // A device error is text from outside: plain text, never rich text. A long one must not make
    // the window wider than the screen: the line ends in "…" and the whole text is its tooltip.
    status = new ElidedLabel("Stopped");
    statusBar()->addWidget(new StatusBox(status), 1);
}

void MainWindow::page_changed(int) { chain_->set_want_figs(tabs->currentIndex() == PAGE_FIG); }

// ---------------------------------------------------------------------------------------------
// Settings dialog

void MainWindow::connect_settings() {
    connect(settings_, &SettingsDialog::runToggled, this,
            [this](bool on) { guarded("start button", [&] { toggle_run(on); }); });
    connect(settings_, &SettingsDialog::gainChanged, this,
            [this](std::optional<double> gain) { guarded("gain", [&] { apply_gain(gain); }); });
    connect(settings_, &SettingsDialog::ppmChanged, this,
            [this](double v) { guarded("ppm", [&] { apply_ppm(v); }); });
    connect(settings_, &SettingsDialog::gpsChanged, this, [this] { start_gps(); });
    connect(settings_, &SettingsDialog::startWanted, this, [this](int ms) { chain_->schedule_start(ms); });
}

std::optional<InputMeasurement> MainWindow::input_measurement() const {
    // Only a snapshot of the chain that runs now measured the input a calibration is for.
    if (!chain_->source() || !last_ || last_gen_ != chain_->generation() || !last_->dbfs) return std::nullopt;
    return InputMeasurement{chain_->kind(), *last_->dbfs, last_->gain_db};
}

// The choice takes effect at the next start, also a reconnection's, which would end the run then.
bool MainWindow::may_change_source() { return may_end_run({RunEnd::Kind::source_change}); }

std::optional<double> MainWindow::ppm_from_offset() const {
    // The offset is only meaningful against the correction and frequency it was measured with; a
    // snapshot older than the last change of either would apply the same offset twice.
    if (!last_ || !last_->locked() || !last_->rf.frame || !last_tuning_) return std::nullopt;
    return corrected_ppm(last_tuning_->ppm, last_tuning_->freq, last_->rf.frame->freq_offset);
}

// ---------------------------------------------------------------------------------------------
// Tuning and receiver settings

void MainWindow::tune(double freq_hz, bool scan) {
    if (!std::isfinite(freq_hz)) return;
    config::set_frequency(cfg_, freq_hz);
    header_->show_frequency(freq_hz);
    auto_selected_for_.reset();
    emit page_events_.tuned(scan);
    last_tuning_.reset();
    chain_->retune(freq_hz);
}

bool MainWindow::may_end_run(const RunEnd& end) {
    for (const Page& page : pages_.pages)
        if (page.release_run && !page.release_run(end)) return false;
    return true;
}

bool MainWindow::may_tune(std::optional<double> freq_hz) {
    return may_end_run(freq_hz ? RunEnd{RunEnd::Kind::tune, *freq_hz} : RunEnd{RunEnd::Kind::band_scan});
}

void MainWindow::tune_asked(double freq_hz) {
    if (may_tune(freq_hz))
        tune(freq_hz);
    else
        header_->show_frequency(config::frequency(cfg_));
}

// The same frequency again carries a measurement on: nothing to ask.
void MainWindow::retune_now() { tune(config::frequency(cfg_)); }

void MainWindow::apply_gain(std::optional<double> gain) {
    config::set_gain(cfg_, gain);
    chain_->set_gain(gain);
}

void MainWindow::apply_ppm(double v) {
    config::set_ppm(cfg_, v);
    last_tuning_.reset();
    chain_->set_ppm(v, config::frequency(cfg_));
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

void MainWindow::reset_audio_meter() { chain_->reset_audio_meter(); }

void MainWindow::select_service(long sid, bool show_tab) {
    config::set_selected_service(cfg_, static_cast<std::uint32_t>(sid));
    chain_->select_service(static_cast<std::uint32_t>(sid));
    emit page_events_.serviceSelected(sid);
    if (show_tab) tabs->setCurrentIndex(PAGE_SERVICE);
}

void MainWindow::connect_listening() {
    connect(listening_, &Listening::onChanged, this,
            [this](bool on) { guarded("listen", [&] { apply_listening(on); }); });
    connect(listening_, &Listening::volumeChanged, this,
            [this](double volume) { guarded("volume", [&] { apply_volume(volume); }); });
}

void MainWindow::apply_listening(bool on) {
    config::set_audio_on(cfg_, on);
    audio_error_.reset();
    if (on && chain_->running()) {
        try {
            chain_->audio().start();
        } catch (const std::exception& e) {
            audio_error_ = e.what();
            show_status(qs("Audio output unavailable: " + *audio_error_));
        }
    } else {
        chain_->audio().stop();
    }
}

void MainWindow::apply_volume(double volume) {
    config::set_volume(cfg_, volume);
    chain_->audio().set_volume(volume);
}

void MainWindow::load_tii_csv() {
    const QString path = deps_.prompts->open_file("Transmitter list", "CSV (*.csv *.txt)");
    if (path.isEmpty()) return;
    dsp::TxListPtr list;
    try {
        list = dsp::load_tii_csv(path.toStdString());
    } catch (const std::exception& e) {
        deps_.prompts->warning("Transmitter list", qs(e.what()));
        return;
    }
    config::set_tii_csv(cfg_, path.toStdString());
    chain_->set_txdb(list);
    // No snapshot comes to show the new list's count while stopped.
    if (last_ && !chain_->running()) update_page(*last_);
    const std::size_t n = list ? dsp::transmitter_count(*list) : 0;
    deps_.prompts->info("Transmitter list", n == 1 ? QString("1 transmitter loaded.")
                                                   : QString("%1 transmitters loaded.").arg(n));
}

// ---------------------------------------------------------------------------------------------
// Snapshot distribution

void MainWindow::on_snapshot(const dsp::SnapshotPtr& in, const SnapshotOrigin& origin) {
    if (!in) return;
    const auto s = complete_snapshot(*in, cfg_, origin.kind, gps_view(gps_.get()));
    last_ = s;
    last_gen_ = origin.generation;
    if (origin.current)
        last_tuning_ = Tuning{config::ppm(cfg_), s->freq > 0.0 ? s->freq : config::frequency(cfg_)};
    distribute(s, origin.current);
}

void MainWindow::distribute(const std::shared_ptr<dsp::Snapshot>& s, bool current_chain) {
    // A minimised window stays visible to Qt and would lay out and paint for nobody: it draws
    // again from the latest snapshot when restored.
    const bool minimised = isMinimized();
    if (minimised)
        redraw_on_restore_ = true;
    else
        update_header(*s);
    auto_select(*s);
    const double now = deps_.scheduler->monotonic();
    if (!hist_t_ || now - *hist_t_ >= 1.0) {
        hist_t_ = now;
        emit page_events_.sampleReady(*s);
    }
    emit page_events_.snapshotReady(*s);
    if (minimised) {
        if (current_chain) held_status_ = status_line(*s);
        return;
    }
    update_page(*s);
    // "Stopped" and "reconnecting…" stay until the next chain reports; a page's message stays its
    // while.
    if (message_until_ && now < *message_until_) return;
    message_until_.reset();
    if (current_chain) show_reception_status(*s, now);
}

bool MainWindow::save_settings() { return deps_.settings->save(cfg_); }

void MainWindow::show_message(const std::string& text) {
    // Long enough to be read; snapshots come several times a second.
    constexpr double MESSAGE_HOLD_S = 10.0;
    show_status(qs(text));
    message_until_ = deps_.scheduler->monotonic() + MESSAGE_HOLD_S;
}

void MainWindow::redraw_last() {
    if (!last_) return;
    update_header(*last_);
    update_page(*last_);
}

void MainWindow::update_page(const dsp::Snapshot& s) {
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

void MainWindow::auto_select(const dsp::Snapshot& s) {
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
    header_->show_faces(
        header_faces(s, config::selected_service(cfg_), config::level_unit(cfg_), chain_->running()));
    show_gps_status();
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
    if (!port.empty()) gps_ = deps_.make_gps(port, config::gps_baud(cfg_));
    // The old reader's fix is none of the new one's, and no reader at all is a state to show too.
    show_gps_status();
}

void MainWindow::show_gps_status() { settings_->show_gps_status(gps_ ? gps_line(*gps_) : QString("Off")); }

// ---------------------------------------------------------------------------------------------

void MainWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || isMinimized() || !redraw_on_restore_) return;
    redraw_on_restore_ = false;
    guarded("restore", [&] {
        redraw_last();
        if (held_status_) show_status(*held_status_);
    });
}

void MainWindow::close_unasked() {
    ending_ = true;
    // Inside the close, a page is asking: the close goes on unasked once the question returns.
    if (!in_close_) close();
}

bool MainWindow::release_pages(Closing how) {
    for (const Page& page : pages_.pages)
        if (page.release && !page.release(how)) return false;
    return true;
}

void MainWindow::closeEvent(QCloseEvent* e) {
    const QScopedValueRollback<bool> closing(in_close_, true);
    bool released = true;
    guarded("close", [&] {
        released = release_pages(ending_ ? Closing::from_outside : Closing::by_user);
        // The program was told to end while a page was asking: it ends all the same.
        if (!released && ending_) released = release_pages(Closing::from_outside);
    });
    if (!released) {
        e->ignore();
        return;
    }
    guarded("close", [&] {
        chain_->cancel_pending_starts();
        stop_receiver();
        stop_gps();
        if (!save_settings()) {
            const QString why = deps_.settings->save_error();
            // Ended from outside, nobody may be there to close a box.
            if (ending_)
                logger().error("Settings not saved at the end: %s", why.toStdString().c_str());
            else
                deps_.prompts->warning("Settings", "The settings could not be saved" +
                                                       (why.isEmpty() ? QString() : ": " + why) +
                                                       ".\n\nThe settings file keeps its previous content.");
        }
    });
    QMainWindow::closeEvent(e);
}

}  // namespace ombrix::ui

#include "mainwindow.moc"
