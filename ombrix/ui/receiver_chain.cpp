/*
 * Starts, supervises and takes down one receiver chain at a time. start builds source, receiver
 * and worker and connects them; source reports come in through the bridge and worker results
 * through a queued connection, both tagged with the generation number that start and stop advance.
 * A source error leads through on_source_error and after_failure either to a final stop or to
 * wait, which schedules the next try. That try ends in startDue, and whoever listens has to call
 * start again. Pending starts, the away state and the failure times carry over from one chain to
 * the next.
 */
#include "ombrix/ui/receiver_chain.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "ombrix/app/config.h"
#include "ombrix/app/worker.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sources/base.h"
#include "ombrix/sources/rtl.h"
#include "ombrix/ui/driver_check.h"
#include "ombrix/ui/slot_guard.h"

namespace ombrix::ui {
namespace {

const hx::log::Logger& logger() { return hx::log::get("ombx"); }

// The receiver of a new chain, with the stored transmitter list; a list that cannot be read never
// holds up the start.
std::shared_ptr<dsp::DabReceiver> make_receiver(const nlohmann::ordered_json& cfg) {
    auto rx = std::make_shared<dsp::DabReceiver>();
    const std::string tii = config::tii_csv(cfg);
    std::error_code ec;
    // The form of exists() with an error code does not throw, so an unreadable path counts as no
    // list.
    if (!tii.empty() && std::filesystem::exists(tii, ec)) {
        try {
            rx->set_txdb(dsp::load_tii_csv(tii));
        } catch (const std::exception& e) {
            logger().warning("Transmitter list not loaded: %s", e.what());
        }
    }
    rx->select(config::selected_service(cfg));
    return rx;
}

}  // namespace

ReceiverChain::ReceiverChain(ChainParts parts, const nlohmann::ordered_json& cfg, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), cfg_(cfg) {
    audio_ = std::make_shared<hx::AudioSink>(48000, 1.0, 0.5, 1.2);
    audio_->set_volume(config::volume(cfg_));

    bridge_ = std::shared_ptr<Bridge>(new Bridge, [](Bridge* b) { b->deleteLater(); });
    // A report emitted on a source thread is queued to this object's thread, so the chain may have
    // changed before it is handled.
    connect(bridge_.get(), &Bridge::error, this, [this](int gen, const QString& msg) {
        guarded("source error", [&] { on_source_error(gen, msg); });
    });
    connect(bridge_.get(), &Bridge::opened, this, [this](int gen) {
        if (gen != gen_ || !source_) return;
        // The server has answered, so its next lasting failure is announced as a first one again.
        server_told_ = false;
        emit opened();
    });
}

ReceiverChain::~ReceiverChain() {
    // Whoever listens may be half destroyed by now.
    blockSignals(true);
    // The scheduled callbacks capture this object and must not fire once it is gone.
    cancel_pending_starts();
    stop();
}

std::optional<std::string> ReceiverChain::start(const std::string& name) {
    if (running_) return std::nullopt;
    std::shared_ptr<sources::BaseSource> src;
    try {
        src = parts_.make_source(name);
        if (!src) throw std::runtime_error("unknown source");
    } catch (const std::exception& e) {
        // Nothing has been changed yet: generation, away state and the previous receiver stay as
        // they were.
        return std::string(e.what());
    }
    src->freq = config::frequency(cfg_);
    src->gain = config::gain(cfg_);
    src->ppm = config::ppm(cfg_);

    const int gen = ++gen_;
    // Captures the bridge and the number but not this object, so a source thread that outlives the
    // chain does not touch it.
    src->on_error = [bridge = bridge_, gen](const std::string& msg) {
        emit bridge->error(gen, QString::fromStdString(msg));
    };
    src->on_open = [bridge = bridge_, gen] { emit bridge->opened(gen); };

    rx_ = make_receiver(cfg_);
    source_ = src;
    chain_kind_ = std::string(src->kind());
    tune_floor_.reset();

    worker_ = parts_.make_worker(src, rx_, audio_);
    connect(
        worker_, &DspWorker::result, this,
        [this, origin = SnapshotOrigin{gen, chain_kind_, false}](dsp::SnapshotPtr s) {
            guarded("snapshot", [&] { on_result(origin, s); });
        },
        Qt::QueuedConnection);
    worker_->want_figs = want_figs_;
    // The chain after a reconnection carries on the same tuning: no tune to log.
    worker_->log_first_tune = !reconnecting();
    // Threads start last, when callbacks and the result connection are in place; otherwise an
    // early error or snapshot could be lost.
    src->start();
    worker_->start();

    running_ = true;
    started_at_ = parts_.scheduler->monotonic();
    // Has to be read before away_ is reset on the next line, since reconnecting() is derived from
    // it.
    reconnected_ = reconnecting();
    away_ = Away::none;
    parts_.sleep->acquire();
    return std::nullopt;
}

void ReceiverChain::stop() {
    // Comes first so that reports still queued fail the generation test. The first chain runs as
    // 1, its stop makes it 2, and the next chain runs as 3.
    ++gen_;
    if (worker_) {
        // Ends new deliveries only. Results already posted to the event loop still arrive, and
        // on_result marks them as not current.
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
    parts_.sleep->release();
    emit stopped();
}

void ReceiverChain::schedule(int ms, std::function<void()> fn) {
    // The callback needs its own handle, which exists only after single_shot returns, so both
    // share a cell filled afterwards. This relies on the scheduler not calling back from within
    // single_shot.
    const auto handle = std::make_shared<Scheduler::Handle>();
    *handle = parts_.scheduler->single_shot(ms, [this, handle, fn = std::move(fn)] {
        // Taken off the list first, so that start_pending() no longer counts this start while `fn`
        // runs.
        std::erase(pending_starts_, *handle);
        if (!running_) guarded("scheduled start", fn);
    });
    pending_starts_.push_back(*handle);
}

void ReceiverChain::schedule_start(int ms) {
    schedule(ms, [this] { emit startDue(); });
}

void ReceiverChain::cancel_pending_starts() {
    for (const auto handle : pending_starts_) parts_.scheduler->cancel(handle);
    pending_starts_.clear();
    away_ = Away::none;
    server_told_ = false;
}

bool ReceiverChain::dongle_missing() const {
    // Goes by the configured source. Without a probe function the dongle counts as present.
    return config::source_type(cfg_).kind == "rtl" && parts_.dongle_present && !parts_.dongle_present();
}

void ReceiverChain::wait(Away why, const QString& msg) {
    // The earlier state is kept because a poll that finds the dongle still away comes through here
    // again, and only the first such wait is logged and signalled.
    const Away before = away_;
    away_ = why;
    schedule(why == Away::dongle ? DONGLE_POLL_MS : reconnect_delay_ms(), [this] { try_again(); });
    if (running_) stop();
    if (why == Away::dongle && before != Away::dongle) {
        logger().warning("Receiver away, waiting for the RTL-SDR dongle: %s", msg.toStdString().c_str());
        emit dongleAway();
    } else if (why == Away::server) {
        // Told once until the server answers; every try still says on the status line why.
        const bool first = !server_told_;
        if (first)
            logger().warning("Receiver away, rtl_tcp keeps failing: trying again every %d s (%s)",
                             RECONNECT_DELAY_MS / 1000, msg.toStdString().c_str());
        server_told_ = true;
        emit serverAway(msg, first);
    }
}

int ReceiverChain::reconnect_delay_ms() const {
    // The time a failure takes to show (a server's first-samples window, a stalled stream's) is
    // time without samples already; the pace only keeps a source that fails at once from being
    // started over and over.
    const double ran_ms = 1000.0 * (parts_.scheduler->monotonic() - started_at_);
    // A chain that failed after 0.5 s is tried again in 1500 ms; one that ran for 5 s gives -3000,
    // which is clamped to 0.
    return static_cast<int>(std::clamp(RECONNECT_DELAY_MS - ran_ms, 0.0, double(RECONNECT_DELAY_MS)));
}

void ReceiverChain::try_again() {
    // Checked before each retry, whatever the wait was for, as the dongle may have been unplugged
    // in the meantime.
    if (dongle_missing())
        wait(Away::dongle, NO_DONGLE);
    else
        emit startDue();
}

void ReceiverChain::on_source_error(int gen, const QString& msg) {
    // The first error of a chain stops it and advances the generation, so further errors from the
    // same chain end here.
    if (gen != gen_ || !running_) return;
    logger().warning("Receiver source failed: %s", msg.toStdString().c_str());
    // Asked before after_failure, which would enter the failure into the count.
    if (dongle_missing()) return wait(Away::dongle, msg);
    const Away next = after_failure(msg);
    if (next == Away::none) {
        // Stopped before the signal, so that listeners already find running() false. In the other
        // branch wait does the stopping.
        stop();
        emit failed(msg, false);
        return;
    }
    wait(next, msg);
    if (next == Away::restart) emit failed(msg, true);
}

ReceiverChain::Away ReceiverChain::after_failure(const QString& msg) {
    // Failures at 0, 10 and 20 s each give a silent restart; one at 30 s is the fourth within 60 s
    // and exceeds the budget. At 75 s those of 0 and 10 s have dropped out, three remain, and a
    // restart is allowed again. A successful start does not clear the list.
    const double now = parts_.scheduler->monotonic();
    while (!reconnects_.empty() && now - reconnects_.front() >= RECONNECT_WINDOW_S) reconnects_.pop_front();
    reconnects_.push_back(now);
    if (reconnects_.size() <= SILENT_RECONNECTS) return Away::restart;
    if (chain_kind_ == sources::RtlSource::KIND) return Away::server;
    logger().warning("Receiver stopped: %zu failures within %.0f s, no further reconnection (%s)",
                     reconnects_.size(), RECONNECT_WINDOW_S, msg.toStdString().c_str());
    return Away::none;
}

void ReceiverChain::on_result(const SnapshotOrigin& origin, const dsp::SnapshotPtr& in) {
    if (!in) return;
    const bool current = origin.generation == gen_ && running_;
    // A snapshot of a chain that has been replaced by a newer one describes nothing on screen.
    if (!current && running_) return;
    if (current && tune_floor_) {
        // With a floor of 120, blocks 119 and 120 are dropped and 121 lifts the floor. A snapshot
        // without a number counts as old, so only the time limit lets it through.
        const bool old_tuning = !in->seq || *in->seq <= *tune_floor_;
        if (old_tuning && parts_.scheduler->monotonic() - tune_floor_t_ < TUNE_FLOOR_S) return;
        tune_floor_.reset();
    }
    // The origin belongs to the connection and serves all snapshots of its chain, so the flag is
    // set on a copy.
    SnapshotOrigin from = origin;
    from.current = current;
    emit snapshot(in, from);
}

void ReceiverChain::retune(double freq_hz) {
    if (!source_) return;
    // Blocks queued before the retune takes effect carry the current sequence number; what they
    // show belongs to the old tuning and must not refill the cleared pages.
    tune_floor_ = source_->seq.load();
    tune_floor_t_ = parts_.scheduler->monotonic();
    // Comes after the floor is read: in the other order, blocks of the new tuning could already be
    // counted in the floor and would be dropped.
    source_->set_freq(freq_hz);
}

void ReceiverChain::set_gain(std::optional<double> gain) {
    if (source_) source_->set_gain(gain);
}

void ReceiverChain::set_ppm(double ppm, double freq_hz) {
    // With no source there is nothing to correct; the next start reads the correction from the
    // settings.
    if (!source_) return;
    source_->set_ppm(ppm);
    retune(freq_hz);
}

void ReceiverChain::command(std::function<void(dsp::DabReceiver&)> fn) {
    // Without a worker the command is dropped. For the service this loses nothing that is in the
    // settings, since make_receiver selects it from there.
    if (worker_) worker_->command(std::move(fn));
}

void ReceiverChain::select_service(std::uint32_t sid) {
    command([sid](dsp::DabReceiver& rx) { rx.select(sid); });
}

void ReceiverChain::reset_audio_meter() {
    command([](dsp::DabReceiver& rx) { rx.audio_meter().reset(); });
}

void ReceiverChain::set_txdb(dsp::TxListPtr list) {
    command([list](dsp::DabReceiver& rx) { rx.set_txdb(list); });
    // Reaches the receiver kept after a stop, for which there is no worker to pass the command on,
    // so txdb() and txdb_size() answer with the new list.
    if (rx_) rx_->set_txdb(list);
}

std::size_t ReceiverChain::txdb_size() const {
    const auto list = txdb();
    return list ? dsp::transmitter_count(*list) : 0;
}

dsp::TxListPtr ReceiverChain::txdb() const { return rx_ ? rx_->txdb() : nullptr; }

void ReceiverChain::set_want_figs(bool on) {
    // Remembered even when no chain runs; start hands it to the next worker.
    want_figs_ = on;
    if (worker_) worker_->want_figs = on;
}

}  // namespace ombrix::ui
