// The window's side of the receiver chain: start and stop as the user asks for them, what the
// chain's reports (opened, failed, dongle away, stopped) mean on the status line and in the event
// log, and the status line of a running receiver. The reconnection itself is the chain's.
#include <cstdio>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/qt/qtext.h"
#include "ombrix/app/config.h"
#include "ombrix/sources/base.h"
#include "ombrix/ui/elided_label.h"
#include "ombrix/ui/header_faces.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/receiver_chain.h"
#include "ombrix/ui/slot_guard.h"
#include "ombrix/ui/status_text.h"

namespace ombrix::ui {
namespace {

const hx::log::Logger& logger() { return hx::log::get("ombx"); }

using hx::qtext::qs;

}  // namespace

std::string MainWindow::source_kind() const { return std::string(config::source_type(cfg_).kind); }

std::string MainWindow::source_info() const {
    std::string text = config::source_name(cfg_);
    if (const auto& source = chain_->source()) {
        const std::string info = source->info();
        if (!info.empty()) text += " (" + info + ")";
    }
    return text;
}

std::size_t MainWindow::txdb_size() const { return chain_->txdb_size(); }

dsp::TxListPtr MainWindow::txdb() const { return chain_->txdb(); }

bool MainWindow::running() const { return chain_->running(); }

bool MainWindow::start_pending() const { return chain_->start_pending(); }

bool MainWindow::reconnecting() const { return !chain_->running() && chain_->reconnecting(); }

void MainWindow::start_receiver() {
    if (chain_->running() || starting_) return;
    starting_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{starting_};

    const std::string name = settings_->chosen_source();
    config::set_source_name(cfg_, name);
    // The label speaks of the configured source, which has just changed.
    settings_->refresh_calibration();
    // A reconnection comes here only with its dongle on the bus: the chain waits for it.
    if (config::source_type(cfg_).kind == "rtl" && !settings_->check_driver(false)) {
        settings_->show_running(false);
        return;
    }
    chain_->set_want_figs(tabs->currentIndex() == PAGE_FIG);
    if (const auto why = chain_->start(name)) {
        deps_.prompts->warning("Receiver", qs("Cannot use " + name + ":\n" + *why));
        settings_->show_running(false);
        return;
    }
    settings_->show_running(true);
    show_status(qs("Opening " + name + "…"));

    if (config::audio_on(cfg_)) {
        if (!listening_->on())
            listening_->set_on(true);
        else
            apply_listening(true);
    }
}

void MainWindow::stop_receiver() { chain_->stop(); }

void MainWindow::show_stopped() {
    settings_->show_running(false);
    show_status("Stopped");
    // The header and the page shown keep the last values and say that nothing is received.
    if (isMinimized())
        redraw_on_restore_ = true;
    else
        redraw_last();
}

void MainWindow::toggle_run(bool on) {
    if (on) {
        start_receiver();
    } else if (!may_end_run({RunEnd::Kind::stop})) {
        settings_->show_running(chain_->running());
    } else {
        chain_->cancel_pending_starts();  // the user's stop wins over a pending reconnection
        stop_receiver();
    }
}

void MainWindow::connect_chain() {
    connect(chain_.get(), &ReceiverChain::snapshot, this,
            [this](const dsp::SnapshotPtr& s, const SnapshotOrigin& origin) {
                guarded("snapshot", [&] { on_snapshot(s, origin); });
            });
    connect(chain_.get(), &ReceiverChain::opened, this,
            [this] { guarded("source opened", [&] { on_source_opened(); }); });
    connect(chain_.get(), &ReceiverChain::failed, this, [this](const QString& msg, bool reconnecting) {
        guarded("source error", [&] { on_source_failed(msg, reconnecting); });
    });
    connect(chain_.get(), &ReceiverChain::dongleAway, this,
            [this] { guarded("dongle away", [&] { on_dongle_away(); }); });
    connect(chain_.get(), &ReceiverChain::serverAway, this, [this](const QString& msg, bool first) {
        guarded("server away", [&] { on_server_away(msg, first); });
    });
    connect(chain_.get(), &ReceiverChain::stopped, this, &MainWindow::show_stopped);
    connect(chain_.get(), &ReceiverChain::startDue, this,
            [this] { guarded("scheduled start", [&] { scheduled_start(); }); });
}

void MainWindow::scheduled_start() {
    start_receiver();
    // An abandoned automatic start must not leave "reconnecting…" standing; a reconnection that
    // tries again says so itself.
    if (!chain_->running() && !starting_ && !chain_->start_pending()) show_status("Stopped");
}

void MainWindow::on_source_opened() {
    const sources::BaseSource& source = *chain_->source();
    const std::string info = source.info();
    const std::string name(source.name());
    settings_->show_device(qs(info.empty() ? name : info));

    // The dialog cannot show a gain this device lacks; run the device on automatic gain so that
    // what is shown is what runs. The stored gain stays for the device it belongs to.
    if (!settings_->offer_gains(source.gains(), source.kind() == "rtl")) {
        logger().info("Stored gain %.1f is not offered by %s; using automatic gain", *config::gain(cfg_),
                      name.c_str());
        chain_->set_gain(std::nullopt);
    }
    show_status(qs(name + ": " + info));
    emit page_events_.chainEvent(
        "Receiver", chain_->reconnected() ? "back" : "opened " + (info.empty() ? name : name + ": " + info));
}

void MainWindow::on_source_failed(const QString& msg, bool reconnecting) {
    emit page_events_.chainEvent(
        "Receiver", (reconnecting ? "connection lost, reconnecting: " : "stopped: ") + msg.toStdString());
    if (reconnecting) {
        show_status("Receiver connection lost — reconnecting… (" + msg + ")");
    } else {
        // Under the box the status says what is the case now.
        show_status("Stopped");
        deps_.prompts->warning("Receiver", "The receiver stopped:\n" + msg);
    }
}

// No box: the user may be away from the screen with a measurement running, and the receiver
// comes back by itself once the dongle is plugged in again.
void MainWindow::on_dongle_away() {
    emit page_events_.chainEvent("Receiver", "away (dongle removed)");
    show_status(WAITING_FOR_DONGLE);
}

// No box either: a server being restarted answers again by itself, and a run goes on meanwhile.
void MainWindow::on_server_away(const QString& msg, bool first) {
    if (first) emit page_events_.chainEvent("Receiver", "away (rtl_tcp failing): " + msg.toStdString());
    show_status(QString(SERVER_AWAY) + " (" + msg + ")");
}

void MainWindow::show_status(const QString& text) {
    status->set_full_text(text);
    held_status_.reset();  // after: `text` may be the held one
    counts_shown_.reset();
}

// The counts change with every snapshot, and each new line lays the status bar out and paints it
// whole: they are shown once a second, as a reader follows them. A line of another kind (no
// samples, the audio output failed, after any other message) is shown at once.
void MainWindow::show_reception_status(const dsp::Snapshot& s, double now) {
    constexpr double COUNTS_EVERY_S = 1.0;
    const CountsShown next{now, s.no_samples_s.has_value(), audio_failed()};
    if (counts_shown_ && now - counts_shown_->at < COUNTS_EVERY_S &&
        counts_shown_->no_samples == next.no_samples && counts_shown_->audio_failed == next.audio_failed)
        return;
    show_status(status_line(s));
    counts_shown_ = next;
}

bool MainWindow::audio_failed() const {
    return audio_error_ && config::audio_on(cfg_) && chain_->running() && !chain_->audio().active();
}

QString MainWindow::status_line(const dsp::Snapshot& s) const {
    std::string text = source_info() + "  ·  ";
    // The counts of before would read as a receiver at work.
    if (s.no_samples_s) {
        char quiet[64];
        std::snprintf(quiet, sizeof quiet, "%s for %.0f s", NO_SAMPLES, *s.no_samples_s);
        return qs(text + quiet);
    }
    text += reception_status(s);
    // The failure to open the audio output would otherwise vanish with the next snapshot while
    // the listen button still says "Mute".
    if (audio_failed()) text += "  ·  Audio output unavailable: " + *audio_error_;
    return qs(text);
}

}  // namespace ombrix::ui
