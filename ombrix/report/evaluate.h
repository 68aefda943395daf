// The timed measurement: the collector that gathers a run's snapshots, the guard that ends a run
// when the receiver under it changes, the evaluation of a finished run against the report limits,
// and the details pages made from its last snapshot. Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hxcommon/report_doc.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/snapshot.h"

namespace ombrix::report {

// Seconds on some clock; injectable so tests step time.
using Clock = std::function<double()>;
double steady_seconds();  // for durations: never jumps with NTP or GPS time steps
double wall_seconds();    // POSIX seconds, for the report's date only

using Entry = std::optional<double>;

// Index-aligned: entry i of every list belongs to the i-th added snapshot.
struct Series {
    std::vector<double> t;  // s since the start of the run
    std::vector<Entry> level, cnr, mer, snr, foff, fic, dbfs;

    // The lists in file order with their keys ("t" first; its entries always have a value).
    std::vector<std::pair<std::string_view, std::vector<Entry>>> keyed() const;
};

class Collector {
public:
    explicit Collector(double duration_s, Clock steady = steady_seconds, Clock wall = wall_seconds);

    void add(dsp::SnapshotPtr s);
    double progress() const;  // elapsed share of the duration, capped at 1.0
    bool done() const;

    double duration;
    double t0_wall;  // when the run started, for the report's date
    Series series;
    long unlocked = 0;
    long snaps = 0;
    std::map<std::uint32_t, std::pair<long, long>> svc_err;  // sid -> (errored, rated)
    dsp::SnapshotPtr last;
    double max_tp = -120.0;
    long sync_lost = 0;
    // The receiver's `select` resets the audio meter, so loudness read from the last snapshot
    // would cover only the second service while the true-peak maximum spans both.
    bool selection_changed = false;

private:
    double elapsed() const;
    Clock steady_;
    double t0_steady_;
    std::optional<bool> was_locked_;
    std::optional<std::uint32_t> selected_sid_;
};

// Notices that the snapshots no longer come from the receiver run that began the measurement: a
// retune (frequency moved by more than 1 kHz), a receiver reset or restart (frame count went down)
// or a pause in the snapshots (more than 2 s between two). Returns the reason to show.
class RunGuard {
public:
    static constexpr double MAX_FREQ_STEP_HZ = 1000.0;
    static constexpr double MAX_GAP_S = 2.0;
    static constexpr char RESTARTED[] = "receiver retuned or restarted";
    static constexpr char STOPPED[] = "receiver stopped";

    explicit RunGuard(Clock steady = steady_seconds) : steady_(std::move(steady)) {}
    std::optional<std::string> observe(const dsp::Snapshot& s);

private:
    Clock steady_;
    std::optional<double> freq0_;
    long frames_ = 0;
    double previous_ = 0.0;
};

struct Stats {
    double min, avg, max;
};
// Over the entries that have a value and are not NaN; none when no such entry remains.
std::optional<Stats> stats(const std::vector<Entry>& vals);

// The guard interval in µs: echoes later than this interfere.
using dsp::GUARD_US;

// "96 kbit/s", or empty without a (non-zero) bit rate.
std::string fmt_rate(const dsp::ServiceRow& r);

// Number texts of the report, the display texts of hxcommon/numfmt.h: independent of the process
// locale, fixed point rounded correctly from the exact binary value, ties to even, and a value
// that rounds to zero without a minus.
std::string fixed(double v, int decimals);
std::string signed_fixed(double v, int decimals);  // "+" before zero and positive values
std::string exponent(double v);                    // 2.5e-03
std::string hex(unsigned long v, int digits);      // upper case, zero-padded to at least `digits`
// A limit from the settings: `min_decimals` decimals, more when the value needs them to be shown
// exactly (a limit of 14.5 never reads 14).
std::string limit_text(double v, int min_decimals = 0, bool sign = false);

struct Evaluation {
    std::vector<hx::report::Row> rows;
    std::string overall;  // PASS or FAIL
};

// `limits` is the settings map of the ten report limits; a missing key is an error.
Evaluation evaluate(const Collector& c, const nlohmann::ordered_json& limits, bool calibrated);

// The Ensemble, Services and TII tables of the last snapshot, each only when it has content.
std::vector<hx::report::Section> detail_sections(const Collector& c);

}  // namespace ombrix::report
