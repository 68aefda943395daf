// Small hand-made snapshots and a stepping clock for the report tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ombrix/dsp/measure/audiometer.h"
#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/report/evaluate.h"

namespace ombrix::report::test {

// A clock that moves only when told to.
struct StepClock {
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    Clock clock() const {
        return [now = now] { return *now; };
    }
    void advance(double s) const { *now += s; }
};

// Lets a run's clock run out and ends it: the time after its last snapshot is that snapshot's lock
// state's, so snapshots that all came early still measure the whole run.
inline void run_out(const StepClock& clock, Collector& c) {
    clock.advance(c.duration);
    c.end();
}

inline dsp::Snapshot locked(double cnr = 20.0, double mer = 18.0, double snr = 12.0) {
    dsp::Snapshot s;
    s.rf.sync = dsp::SyncState::locked;
    s.rf.frame = dsp::FrameRf{};
    s.rf.frame->meas.cnr = cnr;
    s.rf.frame->meas.mer = mer;
    s.rf.frame->meas.snr = snr;
    s.rf.freq_offset_tx = 5.0;
    s.rf.fic_err = 0.0;
    s.level_dbm = -60.0;
    s.dbfs = -20.0;
    s.freq = 178'352'000.0;
    return s;
}

// The evaluation's row named `name`, or null.
inline const hx::report::Row* find(const Evaluation& ev, const std::string& name) {
    for (const hx::report::Row& r : ev.rows)
        if (r.name == name) return &r;
    return nullptr;
}

// A receiver restarted under a run: ten snapshots of `s` a quarter of a second apart, a pause of
// `pause_s`, the new receiver's two snapshots of `searching`, then nine of `s` locked again in
// which the first service counts its first superframes' errors (1, 2, 3, then no more).
inline void restart_under_run(Collector& col, const StepClock& steady, const dsp::Snapshot& s, double pause_s,
                              const dsp::Snapshot& searching) {
    const auto add_for_a_quarter = [&](dsp::Snapshot snap) {
        col.add(std::make_shared<const dsp::Snapshot>(std::move(snap)));
        steady.advance(0.25);
    };
    for (int i = 0; i < 10; ++i) add_for_a_quarter(s);
    steady.advance(pause_s);
    col.restarted();
    for (int i = 0; i < 2; ++i) add_for_a_quarter(searching);
    for (int i = 0; i < 9; ++i) {
        dsp::Snapshot after = s;
        after.services[0].decoding->audio_errors = std::min(i + 1, 3);
        add_for_a_quarter(std::move(after));
    }
}

inline dsp::Snapshot unlocked() {
    dsp::Snapshot s = locked();
    s.rf.sync = dsp::SyncState::searching;
    return s;
}

inline dsp::SnapshotPtr ptr(dsp::Snapshot s) { return std::make_shared<const dsp::Snapshot>(std::move(s)); }

inline dsp::ServiceRow service(std::uint32_t sid, std::string label, std::optional<bool> audio_ok,
                               std::string kind = "DAB+") {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = std::move(label);
    r.kind = std::move(kind);
    r.prot = "EEP 3-A";
    r.bitrate = 96;
    r.subch = 1;
    r.start = 0;
    r.size = 72;
    r.decoding = dsp::DecodingFigures{};
    r.decoding->audio_ok = audio_ok;
    return r;
}

// `seconds` of a 1 kHz tone at `dbfs` on both channels, interleaved.
inline std::vector<float> tone(double seconds, double dbfs) {
    const auto frames = static_cast<std::size_t>(seconds * dsp::FS_OUT);
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    std::vector<float> pcm(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / dsp::FS_OUT));
    return pcm;
}

// The reading of a new audio meter after such a tone.
inline dsp::AudioMeterRecord tone_meter(double seconds, double dbfs) {
    dsp::AudioMeter meter;
    meter.add(tone(seconds, dbfs));
    return meter.snapshot();
}

inline nlohmann::ordered_json default_limits() {
    return {{"level_min_dbm", -85.0}, {"cnr_min", 15.0},          {"mer_min", 14.0},
            {"snr_min", 10.0},        {"fic_err_max", 0.0},       {"freq_off_max_hz", 50.0},
            {"audio_err_max", 0.0},   {"loudness_target", -23.0}, {"loudness_tol", 3.0},
            {"true_peak_max", -1.0}};
}

}  // namespace ombrix::report::test
