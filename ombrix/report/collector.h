// The timed measurement's collector: it gathers a run's snapshots into series, shares of time,
// counts and per-service tallies, across the receiver's restarts; and the guard that ends a run
// when the receiver under it changes. Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/report/audio_errors.h"
#include "ombrix/report/route.h"
#include "ombrix/report/transmitters.h"

namespace ombrix::report {

// Seconds on some clock; injectable so tests step time.
using Clock = std::function<double()>;
double steady_seconds();  // for durations: never jumps with NTP or GPS time steps
double wall_seconds();    // POSIX seconds, for the report's date only

using Entry = std::optional<double>;

// The readings of one snapshot that the series keep.
struct Reading {
    Entry level, cnr, mer, snr, foff, fic, dbfs;
    bool locked = false;
};

// Index-aligned: entry i of every list belongs to the i-th point, which stands for up to
// `per_point` consecutive snapshots and ends at t[i], the time of its last one.
struct Series {
    // A long run keeps its whole time at a coarser step: once the lists reach this many points,
    // neighbours merge pairwise and each new point takes twice the snapshots, so memory stays
    // bounded (some 27 minutes of snapshots before the first merge) and every chart and file still
    // covers the run from its start at one step.
    static constexpr std::size_t MAX_POINTS = 8192;

    std::vector<double> t;  // s since the start of the run
    std::vector<Entry> level, cnr, mer, snr, foff, fic, dbfs;
    // Whether every snapshot of the point was locked: the ensemble's level is what came in while it
    // was received.
    std::vector<bool> locked;
    int per_point = 1;

    // The lists in file order with their keys ("t" first; its entries always have a value).
    std::vector<std::pair<std::string_view, std::vector<Entry>>> keyed() const;
    // A snapshot's readings at `at`: a point of their own, or into the last point while it has
    // room. A point keeps the worse reading of its snapshots, the one a limit judges (the lower
    // level, CNR, MER and SNR, the higher FIC error rate and dBFS, the larger frequency offset
    // either way), so that the extremes of the run, and so its verdicts, are those of every
    // snapshot; a reading only some of them had stays.
    void add(double at, const Reading& r);
    // The next snapshot begins a point of its own (the first one measured with a new correction).
    void close_point() { last_fill_ = per_point; }

private:
    void thin();
    int last_fill_ = 0;  // snapshots in the last point
};

class Collector {
public:
    // How long a receiver may search for a lock before its unlocked time counts: after a restart,
    // and at a run's start, which is usually right after a tune. A signal that is really gone
    // shows as unlocked, not as time that was never measured.
    static constexpr double REACQUIRE_S = 3.0;
    // How long after such a lock a service's failing intervals are the restart's own: its
    // superframe sync and decoder begin with the new receiver and fail their first few units. Its
    // first error-free interval ends the wait earlier; a fault of its own still shows after it.
    static constexpr double AUDIO_SETTLE_S = 3.0;
    // How long a new receiver's first samples may take (a server's start, the reads dropped after
    // its tune, a loaded machine): a wait within it is its restart's, not a stretch without samples.
    static constexpr double FIRST_SAMPLES_S = 3.0;

    // The duration of a run that goes on until the user stops it (`stop_now`).
    static constexpr double UNTIL_STOPPED = std::numeric_limits<double>::infinity();

    explicit Collector(double duration_s, Clock steady = steady_seconds, Clock wall = wall_seconds);

    // A snapshot of the search for a lock after a restart or at the start is not measured: it
    // goes into no series, no count and not into `last`. Nor is one that says that no samples
    // came for over dsp::NO_SAMPLES_S: from the last sample on, the run is not measured until
    // samples come again, and then the receiver has REACQUIRE_S to find its lock, as after a
    // restart.
    void add(dsp::SnapshotPtr s);
    double progress() const;  // elapsed share of the duration, capped at 1.0; 0 until stopped
    bool done() const;
    bool open_ended() const { return duration == UNTIL_STOPPED; }
    double elapsed() const;  // seconds since the start on the run's clock
    // A run until stopped takes the time so far as its duration; `end` follows.
    void stop_now();

    // The run's time is over: a gap still open is not measured up to the end of the run, and
    // the time since the last snapshot goes to that snapshot's lock state. `returning`: a
    // receiver that is away is being brought back (a reconnection under way), not given up.
    void end(bool returning = false);

    // What the report describes the ensemble, its services, transmitters, spectrum and audio by:
    // the last measured snapshot that was locked and knew the ensemble, else the last locked
    // one, else the last one (null when none was measured). After a lost signal the last
    // snapshot describes only noise.
    const dsp::Snapshot* described() const;
    // Shares of the run's duration, in percent: the time measured locked and unlocked.
    double locked_pct() const;
    double unlocked_pct() const;
    // The selected service's integrated loudness and loudness range over every stretch of the
    // run: a restart begins the receiver's meter again, and the gating blocks and short-term
    // values it measured before still count. Of one stretch, its meter's own reading. None before
    // a loudness was seen.
    struct Loudness {
        std::optional<double> integrated, range;
    };
    std::optional<Loudness> loudness() const;
    // A service's bit error rate before Viterbi of the bits decoded during the run, over every
    // stretch of it: the receiver's counts run since its decoding began, so those of the run's
    // first snapshot are the base of its first stretch. None without decoded bits.
    std::optional<double> ber(std::uint32_t sid) const;

    double duration;
    double t0_wall;  // when the run started, for the report's date
    Series series;   // the RF series hold values only while locked, the level and dBFS always
    long unlocked = 0;
    long snaps = 0;  // measured snapshots
    // Seconds of the run measured locked and unlocked. With `acquiring_s` and `not_measured_s`
    // they make up the time from the start to the last snapshot, and after `end` the duration: a
    // snapshot stands for the time since the one before, and the time from the last one to the
    // end goes to its lock state.
    double locked_s = 0.0;
    double unlocked_s = 0.0;
    // Seconds of the locked time in which the CNR, MER or SNR was not measured (a carrier being
    // acquired, a drift too fast to follow): the snapshot held its last reading, which no series
    // takes.
    struct Held {
        double cnr = 0.0;
        double mer = 0.0;
        double snr = 0.0;
    };
    Held held_s;
    // sid -> (locked intervals with an audio error, locked intervals rated): an interval is a
    // snapshot and the time since the one before; it had errors when the service's error count
    // grew in it.
    std::map<std::uint32_t, std::pair<long, long>> svc_err;
    dsp::SnapshotPtr last;
    // Every TII code of the locked snapshots, with its level, delay and timing over the run.
    TxTally transmitters;
    // Where the run went, while the GPS had a fix, with what was received there.
    Route route;
    double max_tp = -120.0;
    long sync_lost = 0;
    // The receiver's `select` resets the audio meter, so loudness read from the last snapshot
    // would cover only the second service while the true-peak maximum spans both.
    bool selection_changed = false;
    // Seconds at the start in which the receiver searched for its first lock (0 when the run
    // began locked).
    double acquiring_s = 0.0;
    // Times the receiver began again under the run (a new crystal correction, a reconnection):
    // its loudness meter and its services' counters too.
    long restarts = 0;
    // Seconds from the last snapshot before each restart to the new receiver's first, and on to
    // its first lock, or to the end of the run. A search that finds no lock within REACQUIRE_S is
    // unlocked time instead.
    double not_measured_s = 0.0;
    // A receiver that went down and had not come back when the run's time was over: the time of
    // its last snapshot. Its going down is no restart.
    std::optional<double> stopped_at;
    // That receiver was still being brought back when the run ended: away from `stopped_at` on,
    // not stopped.
    bool away_at_end = false;
    // Stretches of the run in which the receiver had no samples for over dsp::NO_SAMPLES_S (a
    // server that stalls, or greets and sends nothing); their time is in `not_measured_s`.
    long no_sample_stretches = 0;
    // Seconds whose samples never came in stalls shorter than that (a server that stalls for
    // 0.9 s every 3 s): the worker counts them against its clock; they are in `not_measured_s`.
    // `input_short_span_s`: the measured time from the first such stall to the end of the last,
    // over which the samples came at the rest of the rate.
    double input_short_s = 0.0;
    double input_short_span_s = 0.0;
    // Per service, the seconds after a lock in which its audio errors were the restart's own;
    // they add to `not_measured_s` for that service alone.
    std::map<std::uint32_t, double> svc_settling_s;
    // Where the frequency offset is judged from: the index of the first snapshot measured with
    // the run's last crystal correction (0 while it never changed), and when that was.
    std::size_t foff_from = 0;
    std::optional<double> crystal_changed_at;

    // Called before the first snapshot of a receiver that began again on the run's frequency and
    // source. From the run's previous snapshot up to this one nothing is measured, and after it
    // the search until the new receiver's first lock when that comes within REACQUIRE_S; a search
    // that finds none is unlocked time.
    void restarted();
    // The receiver is down and about to be started again (a reconnection): the gap opens now and
    // counts as the restart that the new receiver's first snapshot brings. Until `restarted`,
    // snapshots that still arrive are the old receiver's late ones and are not measured.
    void receiver_down();
    // The crystal correction changed; called together with the restart it causes, before the
    // first snapshot measured with the new correction.
    void crystal_changed();

private:
    struct BitErrors {
        std::int64_t errors = 0;
        std::int64_t bits = 0;
        BitErrors& operator+=(const BitErrors& more) {
            errors += more.errors;
            bits += more.bits;
            return *this;
        }
    };

    // Counts the open gap as not measured up to `now`: closes it, or with `keep_open` only counts
    // it so far.
    void count_gap(double now, bool keep_open);
    // The first measured snapshot after a gap came at `now`: the gap was not measured when it
    // ended a search in a lock, else it is time of the snapshot's lock state.
    void close_gap(double now, bool locked);
    // A restart: the run's time is not measured from its last snapshot on until a lock.
    void open_gap();
    // A snapshot without samples for `quiet_s` came at `now`: the run is not measured from its
    // last sample on.
    void starve(double now, double until, double quiet_s);
    // Samples come again: the time without them is not measured whatever follows, and the search
    // for a lock begins now.
    void fed(double now, double until);
    // A new receiver's meter and counters begin again: what the last one measured is kept.
    void close_stretch();
    // The services' bits and audio errors of a measured snapshot that stands for `interval`.
    void count_services(const dsp::Snapshot& s, double now, double interval, bool locked);
    // The RF figures of a snapshot that stands for `interval`, and the time each was held.
    void add_figures(const dsp::Snapshot& s, double now, double interval, bool locked);
    // The selected service's audio meter, and whether the selection changed.
    void follow_selected(const dsp::SelectedRecord& selected);
    void take_ber_base(const dsp::Snapshot& s);
    void count_bits(std::uint32_t sid, const dsp::DecodingFigures& d);
    Clock steady_;
    double t0_steady_;
    std::optional<bool> was_locked_;
    std::optional<std::uint32_t> selected_sid_;
    // Time not measured while the receiver searches: where it began, when the search began (for
    // REACQUIRE_S), and whether it is the run's start (which counts only when a snapshot was
    // not measured: a run that begins locked lost nothing).
    struct Gap {
        double from;
        double search_from;
        bool at_start;
        bool skipped;
    };
    std::optional<Gap> gap_ = Gap{0.0, 0.0, true, false};
    bool down_ = false;                    // receiver_down counted the restart that has not come yet
    bool starved_ = false;                 // the last snapshot said that no samples came
    bool starve_counted_ = false;          // that stretch is in no_sample_stretches
    bool fresh_ = false;                   // the receiver began again and has had no samples yet
    double short_tail_s_ = 0.0;            // measured since the last stall under a second
    std::optional<double> input_missing_;  // the worker's count of missing seconds at the last snapshot
    double not_measured_before_ = 0.0;     // closed gaps
    // After a search's lock: until when, and which services had their first good interval.
    std::optional<double> settle_until_;
    std::set<std::uint32_t> settled_;
    AudioErrorSteps audio_steps_;
    dsp::SnapshotPtr last_locked_, last_described_;
    double measured_until_ = 0.0;  // the run's time accounted for, up to the last snapshot
    // The last meter reading of each receiver before the current one that measured a loudness,
    // and that of the current one so far.
    std::vector<dsp::AudioMeterRecord> loudness_before_;
    std::optional<dsp::AudioMeterRecord> loudness_now_;
    // Bit errors before Viterbi per service: of the receivers and decodings before the current
    // one, and of the current decoding since `base` (its counts at the run's first snapshot, zero
    // for one that began during the run).
    struct Decoding {
        std::uint64_t serial;
        BitErrors base;
        BitErrors counted;
    };
    std::map<std::uint32_t, BitErrors> ber_before_;
    std::map<std::uint32_t, Decoding> ber_now_;
    bool based_ = false;  // the run's first snapshot gave its base
};

// Notices that the snapshots no longer come from the receiver that began the measurement: a
// retune to another frequency (by more than 1 kHz) or another signal source. One report must not
// mix two channels. A receiver that begins again on the same frequency and source (its frame count
// went down: a new crystal correction, a reconnection) carries the run on.
class RunGuard {
public:
    static constexpr double MAX_FREQ_STEP_HZ = 1000.0;
    static constexpr char RETUNED[] = "frequency changed";
    static constexpr char SOURCE_CHANGED[] = "signal source changed";
    static constexpr char STOPPED[] = "receiver stopped";

    struct Verdict {
        std::optional<std::string> end;  // why the run ends here
        bool restarted = false;          // the receiver began again; the run goes on
    };
    // `source`: the kind of the signal source running now. A new source means a new receiver,
    // so it shows together with a frame count that went down.
    Verdict observe(const dsp::Snapshot& s, std::string_view source);

private:
    std::optional<double> freq0_;
    std::string source0_;
    long frames_ = 0;
};

}  // namespace ombrix::report
