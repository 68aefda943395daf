#include "ombrix/app/worker.h"

#include <chrono>
#include <cmath>
#include <numeric>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/error_text.h"
#include "hxcommon/numfmt.h"
#include "ombrix/base/power.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sources/u8_samples.h"

namespace ombrix {
namespace {

std::optional<std::string> channel_name(double freq_hz) {
    if (auto name = dsp::channel_of(freq_hz)) return std::string(*name);
    return std::nullopt;
}

}  // namespace

double DspWorker::steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DspWorker::DspWorker(std::shared_ptr<SampleSource> source, std::shared_ptr<dsp::DabReceiver> receiver,
                     std::shared_ptr<hx::AudioSink> audio)
    : src_(std::move(source)), rx_(std::move(receiver)), audio_(std::move(audio)) {
    qRegisterMetaType<ombrix::dsp::SnapshotPtr>();
}

DspWorker::~DspWorker() {
    stop_ = true;
    wait();
}

void DspWorker::command(Command fn) {
    std::lock_guard lock(cmds_mutex_);
    cmds_.push_back(std::move(fn));
}

void DspWorker::stop() {
    stop_ = true;
    wait(QDeadlineTimer(3000));
}

void DspWorker::dispose(DspWorker* worker) {
    if (!worker) return;
    worker->stop();
    if (worker->isFinished()) {
        delete worker;
    } else {
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    }
}

void DspWorker::count_error(const char* what, const std::exception* e) {
    const long n = ++errors_;
    if (n <= 20 || n % 100 == 0)
        hx::log::get("ombx").error("%s (error #%ld): %s", what, n,
                                   e ? hx::error_text(*e).c_str() : "unknown error");
}

void DspWorker::run_commands() {
    for (;;) {
        Command cmd;
        {
            std::lock_guard lock(cmds_mutex_);
            if (cmds_.empty()) return;
            cmd = std::move(cmds_.front());
            cmds_.pop_front();
        }
        try {
            cmd(*rx_);
        } catch (const std::exception& e) {
            hx::log::get("ombx").error("Worker command failed: %s", hx::error_text(e).c_str());
        } catch (...) {
            hx::log::get("ombx").error("Worker command failed: unknown error");
        }
    }
}

void DspWorker::follow_tuning(const SampleBlock& block) {
    if (block.seq == seq_) return;
    rx_->reset();
    // The source sets its frequency before it numbers blocks anew, so this reading belongs to
    // this block's tuning. Blocks of an older tuning still queued behind a later retune keep the
    // frequency read here, never the source's newer one.
    freq_ = src_->freq.load();
    if (seq_ || log_first_tune) rx_->event("Tune", hx::fmt(freq_ / 1e6, "{:.3f} MHz"));
    seq_ = block.seq;
    rx_->channel = channel_name(freq_);
    pw_.clear();
    input_rate_.restart();
    shortfall_.restart();
}

double DspWorker::block_power(const SampleBlock& block) {
    if (block.power) return *block.power;
    if (block.u8.empty()) return dsp::mean_power(block.iq);
    dsp::PowerSum power;
    sources::measure_u8_iq(block.u8, block.u8_scale.zero, block.u8_scale.full_scale, power);
    return power.mean();
}

std::span<const dsp::PcmBlock> DspWorker::feed(dsp::DabReceiver& rx, const SampleBlock& block) {
    if (!block.u8.empty())
        return rx.process_in_place(block.samples(), [&](std::span<cf32> window) {
            sources::convert_u8_iq(block.u8, window, block.u8_scale.zero, block.u8_scale.full_scale);
            return dsp::DabReceiver::Written::finite;
        });
    std::optional<std::span<const cf32>> raw;
    if (!block.raw.empty()) raw = std::span<const cf32>(block.raw);
    return rx.process(block.iq, raw, block.fs_raw);
}

void DspWorker::process(const SampleBlock& block) {
    follow_tuning(block);
    pw_.push_back(block_power(block));

    const auto t0 = std::chrono::steady_clock::now();
    std::optional<std::span<const dsp::PcmBlock>> pcm;
    try {
        // Keeping up, the sub-channels are decoded on this thread: at real time the pool's
        // hand-overs cost more than they save. More than a frame waiting behind this block and
        // the rest of the source's burst brings the pool in.
        rx_->set_serial(src_->q.size() < src_->burst_blocks + BLOCKS_PER_FRAME);
        pcm = feed(*rx_, block);
        src_->locked_seq = rx_->sync_state() == dsp::SyncState::locked ? block.seq : -1;
    } catch (const std::exception& e) {
        count_error("DSP error in block", &e);
    }
    // A decoder that could not be made is caught by the receiver, which goes on with the other
    // services; each attempt still counts as a DSP error.
    if (const long failed = rx_->codec_errors(); failed > codec_errors_seen_) {
        errors_ += failed - codec_errors_seen_;
        codec_errors_seen_ = failed;
    }
    if (pcm) {
        busy_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sig_ += static_cast<double>(block.samples()) / static_cast<double>(dsp::FS);
        // A stop may already have closed the audio output on the GUI thread.
        if (audio_ && !stop_ && audio_->active())
            for (const auto& b : *pcm) audio_->push(b);
    }
}

void DspWorker::run() {
    // The first block is due for a snapshot at once, and one held back for the rest of its burst
    // is overdue only an interval later.
    double last_snap = snapshot_clock() - SNAP_INTERVAL;
    // A chain that never gets a block has gone without samples since it began.
    double last_block = snapshot_clock();
    freq_ = src_->freq.load();
    rx_->channel = channel_name(freq_);

    while (!stop_) {
        run_commands();
        // Every step below is guarded: an error costs the pass, never the thread.
        try {
            std::optional<SampleBlock> block = src_->q.get(std::chrono::milliseconds(BLOCK_WAIT_MS));
            if (!block) {
                // A shorter pause is the source's rhythm: the next block's snapshot covers it.
                const double now = snapshot_clock();
                if (now - last_block > dsp::NO_SAMPLES_S && now - last_snap > IDLE_SNAP) {
                    last_snap = now;
                    emit_snapshot(now - last_block);
                }
                continue;
            }
            last_block = snapshot_clock();
            process(*block);
            // The receiver copied what it keeps: the source may write into these buffers again.
            src_->q.recycle(std::move(*block));
            // Also after a failed block: what the receiver still knows (RF figures, labels,
            // events) must keep reaching the window while some unit fails block after block.
            if (snapshot_due(snapshot_clock() - last_snap, src_->q.size(), src_->burst_blocks)) {
                last_snap = snapshot_clock();
                emit_snapshot();
            }
        } catch (const std::exception& e) {
            count_error("DSP error outside a block", &e);
        }
    }
}

bool DspWorker::snapshot_due(double since_last_s, std::size_t waiting, std::size_t burst) {
    if (since_last_s < SNAP_INTERVAL) return false;
    // The rest of a burst comes out of the queue within moments: a snapshot after it carries the
    // newest blocks, and the burst does not read as a backlog. A worker that lags by less than a
    // burst for long would never see its queue empty, so a snapshot overdue by another interval
    // goes out regardless.
    return waiting == 0 || waiting >= burst || since_last_s >= 2.0 * SNAP_INTERVAL;
}

void DspWorker::emit_snapshot(std::optional<double> quiet_s) {
    auto s = std::make_shared<dsp::Snapshot>(rx_->snapshot(want_figs.load()));
    s->no_samples_s = quiet_s;
    std::optional<double> mean;
    if (!pw_.empty()) mean = std::accumulate(pw_.begin(), pw_.end(), 0.0) / static_cast<double>(pw_.size());
    if (pw_.size() > 4) pw_.erase(pw_.begin(), pw_.end() - 4);
    if (mean && *mean != 0.0) s->dbfs = 10.0 * std::log10(*mean);
    s->clip = src_->clip.load();
    if (const double g = src_->gain_db.load(); !std::isnan(g)) s->gain_db = g;
    s->overruns = src_->q.overruns();
    s->backlog = static_cast<int>(src_->q.size());
    if (sig_ != 0.0) s->load = 100.0 * busy_ / sig_;
    input_rate_.observe(snapshot_clock(), src_->q.samples_in());
    shortfall_.observe(snapshot_clock(), static_cast<double>(src_->q.samples_in()) / dsp::FS);
    s->input_rate = input_rate_.rate();
    s->input_missing_s = shortfall_.missing_s();
    busy_ = sig_ = 0.0;
    s->freq = freq_;
    s->seq = seq_;
    s->events = std::make_shared<const std::vector<dsp::Event>>(rx_->last_events(EVENTS_IN_SNAPSHOT));
    emit result(std::move(s));
}

}  // namespace ombrix
