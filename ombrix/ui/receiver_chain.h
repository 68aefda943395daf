// The receiver chain the window runs: signal source, DAB receiver, DSP worker and audio output. It
// builds a chain from the stored tuning, takes it down, restarts it after a failure and retunes it,
// and passes on the worker's snapshots; what a snapshot or a failure means on screen is the
// window's business. No widgets, so it runs under test without a window.
//
// Reports from the chain arrive queued, so by the time one is handled the chain that sent it may
// have been stopped or replaced. Every chain therefore gets a generation number when it starts,
// and every report carries the number of its chain: errors and "opened" reports of any chain but
// the running one are dropped, and a snapshot from a stopped chain is passed on marked as such.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/deps.h"

namespace ombrix::ui {

// Carries the source threads' reports into the GUI thread, tagged with the chain's generation.
class Bridge : public QObject {
    Q_OBJECT
signals:
    void error(int gen, QString msg);
    void opened(int gen);
};

// What the chain needs from outside: how to make a source and a worker, the sleep inhibitor, the
// timers and clock, and whether an RTL-SDR dongle is on the USB bus (left empty: it always is).
struct ChainParts {
    SourceFactory make_source;
    WorkerFactory make_worker;
    std::shared_ptr<SleepGuard> sleep;
    std::shared_ptr<Scheduler> scheduler;
    std::function<bool()> dongle_present;
};

// Where a snapshot came from: the generation and source kind of its chain, and whether that chain
// is the one running now.
struct SnapshotOrigin {
    int generation = 0;
    std::string kind;
    bool current = false;
};

class ReceiverChain : public QObject {
    Q_OBJECT
public:
    // The least time between the starts of two tries: a chain that ran longer than this before
    // it failed is started again at once, one that failed sooner when this is up since its start.
    static constexpr int RECONNECT_DELAY_MS = 2000;
    // How often the bus is looked at while the RTL-SDR dongle is away: a dongle plugged in again
    // is running within this and its own start.
    static constexpr int DONGLE_POLL_MS = 1000;
    static constexpr int AUTOSTART_DELAY_MS = 400;
    static constexpr double RECONNECT_WINDOW_S = 60.0;
    static constexpr std::size_t SILENT_RECONNECTS = 3;
    // How long a snapshot of the previous tuning may still be dropped after a tune: a retune that
    // never takes effect (its failure reaches the error report) must not freeze the display.
    static constexpr double TUNE_FLOOR_S = 2.0;

    // Reads the tuning, the transmitter list, the service and the volume from `cfg`, which must
    // outlive the chain.
    ReceiverChain(ChainParts parts, const nlohmann::ordered_json& cfg, QObject* parent = nullptr);
    ~ReceiverChain() override;

    // Builds and starts a chain on the source named `name`. Answers why the source could not be
    // made; no value when the chain runs (a chain already running is left as it is).
    std::optional<std::string> start(const std::string& name);
    // Takes the chain down; reports and snapshots still queued from it count as a stopped chain's.
    void stop();
    // `startDue` comes after `ms` unless a chain runs by then or the start is cancelled.
    void schedule_start(int ms);
    // Cancels the pending starts, and with them a reconnection in progress.
    void cancel_pending_starts();

    // Sends a retune to the running source; snapshots of the old tuning are dropped after it.
    void retune(double freq_hz);
    void set_gain(std::optional<double> gain);
    // A new crystal correction takes effect with a retune to `freq_hz`.
    void set_ppm(double ppm, double freq_hz);
    void select_service(std::uint32_t sid);
    void reset_audio_meter();
    void set_txdb(dsp::TxListPtr list);
    std::size_t txdb_size() const;
    dsp::TxListPtr txdb() const;
    void set_want_figs(bool on);

    // Why no chain runs while a start is on its way, and how it is brought back: the states of
    // the reconnection. Each is left by a chain that starts, or by the user's stop.
    enum class Away {
        none,     // no reconnection: a chain runs, the user stopped it, or the trying has ended
        restart,  // a failed chain's silent restart is due after RECONNECT_DELAY_MS (the budget)
        dongle,   // the RTL-SDR dongle is off the bus: looked for every DONGLE_POLL_MS, at no cost
        server,   // rtl_tcp failed past the budget: tried every RECONNECT_DELAY_MS, like a dongle away
    };

    bool running() const { return running_; }
    // A start is scheduled (a reconnection, the automatic start) and not cancelled.
    bool start_pending() const { return !pending_starts_.empty(); }
    Away away() const { return away_; }
    // The start that is pending or under way is a reconnection's.
    bool reconnecting() const { return away_ != Away::none; }
    // The reconnection waits for the RTL-SDR dongle to come back onto the bus.
    bool waiting_for_dongle() const { return away_ == Away::dongle; }
    // The running chain is a reconnection's: it carries on what a failed one received.
    bool reconnected() const { return reconnected_; }
    int generation() const { return gen_; }
    // The source kind of the chain started last.
    const std::string& kind() const { return chain_kind_; }
    const std::shared_ptr<sources::BaseSource>& source() const { return source_; }
    // Kept across stop for the transmitter list.
    const std::shared_ptr<dsp::DabReceiver>& rx() const { return rx_; }
    DspWorker* worker() const { return worker_; }
    hx::AudioSink& audio() const { return *audio_; }

signals:
    void snapshot(ombrix::dsp::SnapshotPtr snapshot, ombrix::ui::SnapshotOrigin origin);
    // The running chain's source has opened its device.
    void opened();
    // The running chain failed and has been stopped; `reconnecting` when a restart is scheduled.
    void failed(QString message, bool reconnecting);
    // The chain failed, or its reconnection was due, while the RTL-SDR dongle was off the bus: it
    // is stopped and starts again once the dongle is back. Not a failure: a loose plug or a
    // dongle moved to another port costs none of the budget of silent restarts.
    void dongleAway();
    // rtl_tcp keeps failing past the budget (a server that closes at once, refuses, or is being
    // restarted): it is tried again and again, without a box, until it answers or the user stops.
    // `first`: the first such failure since the server last answered.
    void serverAway(QString message, bool first);
    // After every stop, even of no chain.
    void stopped();
    void startDue();

private:
    void on_result(const SnapshotOrigin& origin, const dsp::SnapshotPtr& in);
    void on_source_error(int gen, const QString& msg);
    // What a failure of a present receiver leads to: a silent restart within the budget, then
    // for rtl_tcp the endless tries, else the end of trying.
    Away after_failure(const QString& msg);
    // The next start needs a dongle that is not on the bus.
    bool dongle_missing() const;
    void schedule(int ms, std::function<void()> fn);
    // Until the next try of a failed chain is due, paced from the failed chain's start.
    int reconnect_delay_ms() const;
    // Every wait goes through here: the state is taken, its next try scheduled and a running chain
    // stopped (in that order, so what the stop shows knows a start is on its way); entering the
    // dongle's or the server's wait is told once.
    void wait(Away why, const QString& msg);
    // A wait's time is up: the start is made when the dongle it needs is there, else waited for.
    void try_again();
    void command(std::function<void(dsp::DabReceiver&)> fn);

    ChainParts parts_;
    const nlohmann::ordered_json& cfg_;

    std::shared_ptr<sources::BaseSource> source_;
    DspWorker* worker_ = nullptr;  // disposed, not deleted: its thread may outlive the stop wait
    std::shared_ptr<dsp::DabReceiver> rx_;
    std::shared_ptr<hx::AudioSink> audio_;
    // Source threads hold it through their callbacks; it is deleted on the GUI thread when the
    // last of them lets go, so a late report never reaches a destroyed object.
    std::shared_ptr<Bridge> bridge_;
    bool running_ = false;
    bool want_figs_ = false;
    int gen_ = 0;
    std::string chain_kind_;
    std::deque<double> reconnects_;  // monotonic times of the failures of the last minute
    double started_at_ = 0.0;        // monotonic time of the last start
    Away away_ = Away::none;
    // The server's wait was told and its server has not answered since.
    bool server_told_ = false;
    bool reconnected_ = false;
    std::vector<Scheduler::Handle> pending_starts_;
    // Snapshots with a block sequence number at or below this were built from blocks of the
    // previous tuning.
    std::optional<long> tune_floor_;
    double tune_floor_t_ = 0.0;
};

}  // namespace ombrix::ui
