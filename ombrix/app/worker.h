// The DSP thread: takes the source's sample blocks, drives the receiver, pushes the selected
// service's audio to the output and sends the GUI a snapshot at most every 0.2 s. While no block
// comes for over dsp::NO_SAMPLES_S it sends one about every 0.6 s that says so, with the state of
// before: a server that stalls must not read as a good signal. The GUI acts on the receiver only
// through queued commands, which run here between two blocks.
#pragma once

#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "ombrix/app/input_rate.h"
#include "ombrix/app/input_shortfall.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sources/source.h"

namespace hx {
class AudioSink;
}

namespace ombrix {

class DspWorker : public QThread {
    Q_OBJECT
public:
    static constexpr double SNAP_INTERVAL = 0.2;  // seconds between snapshots while blocks arrive
    static constexpr double IDLE_SNAP = 0.5;      // seconds between two snapshots while no block comes
    static constexpr int BLOCK_WAIT_MS = 300;
    static constexpr std::size_t EVENTS_IN_SNAPSHOT = 200;
    static constexpr std::size_t BLOCKS_PER_FRAME = 2;  // the sources' blocks are half a frame

    using Command = std::function<void(dsp::DabReceiver&)>;

    static double steady_seconds();
    // Whether a snapshot goes out after a block, `since_last_s` after the last one, with `waiting`
    // blocks queued by a source that puts up to `burst` at once.
    static bool snapshot_due(double since_last_s, std::size_t waiting, std::size_t burst);
    // The block's mean |x|^2: the source's, where it took it, else the worker's own.
    static double block_power(const SampleBlock& block);
    // Hands the block's samples to the receiver; bytes are converted straight into its input, so
    // that the samples are written once, on this thread, and not copied.
    static std::span<const dsp::PcmBlock> feed(dsp::DabReceiver& rx, const SampleBlock& block);

    // Shares ownership of all three, so a stop that times out leaves nothing dangling.
    DspWorker(std::shared_ptr<SampleSource> source, std::shared_ptr<dsp::DabReceiver> receiver,
              std::shared_ptr<hx::AudioSink> audio = nullptr);
    ~DspWorker() override;

    // Any thread: `fn` runs on the DSP thread with the receiver, before the next block is read.
    void command(Command fn);
    // Sets the stop flag and waits up to 3 s for the thread to end.
    void stop();
    // Stops the worker and deletes it once its thread has finished, even if that is later.
    static void dispose(DspWorker* worker);

    std::atomic<bool> want_figs{false};
    // Whether the tuning of the first block goes into the event log; set before the start. A
    // chain that carries on after a reconnection is no tune.
    bool log_first_tune = true;
    // Seconds on the clock that spaces the snapshots; replaceable before the start, so that a
    // benchmark feeding signal faster than real time still gets one snapshot per 0.2 s of it.
    std::function<double()> snapshot_clock = steady_seconds;
    long errors() const { return errors_.load(); }

signals:
    void result(ombrix::dsp::SnapshotPtr snapshot);

protected:
    void run() override;

private:
    // Runs the queued commands, each guarded: a failed one is logged.
    void run_commands();
    // A block of another tuning than the last starts the receiver and the readings afresh.
    void follow_tuning(const SampleBlock& block);
    // Decodes the block and plays its audio; an error in it is counted.
    void process(const SampleBlock& block);
    // `quiet_s`: seconds since the last block, when none came for over dsp::NO_SAMPLES_S.
    void emit_snapshot(std::optional<double> quiet_s = std::nullopt);
    void count_error(const char* what, const std::exception* e);

    std::shared_ptr<SampleSource> src_;
    std::shared_ptr<dsp::DabReceiver> rx_;
    std::shared_ptr<hx::AudioSink> audio_;

    std::mutex cmds_mutex_;
    std::deque<Command> cmds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> errors_{0};

    std::vector<double> pw_;  // block powers since the last snapshot, plus up to four carried over
    double busy_ = 0.0;       // processing seconds since the last snapshot
    double sig_ = 0.0;        // signal seconds of those blocks
    // The tuning of the blocks processed, stamped on every snapshot: the source may already be
    // on the next frequency while blocks of the previous one wait in its queue.
    double freq_ = 0.0;
    std::optional<long> seq_;
    long codec_errors_seen_ = 0;
    InputRate input_rate_;
    InputShortfall shortfall_;
};

}  // namespace ombrix

Q_DECLARE_METATYPE(ombrix::dsp::SnapshotPtr)
