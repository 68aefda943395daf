// Small hand-made snapshots and a stepping clock for the report tests.
#pragma once

#include <memory>

#include "ombrix/dsp/snapshot.h"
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

inline nlohmann::ordered_json default_limits() {
    return {{"level_min_dbm", -85.0}, {"cnr_min", 15.0},          {"mer_min", 14.0},
            {"snr_min", 10.0},        {"fic_err_max", 0.0},       {"freq_off_max_hz", 50.0},
            {"audio_err_max", 0.0},   {"loudness_target", -23.0}, {"loudness_tol", 3.0},
            {"true_peak_max", -1.0}};
}

}  // namespace ombrix::report::test
