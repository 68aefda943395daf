#include "ombrix/report/collector.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ombrix::report {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<std::pair<std::string_view, std::vector<Entry>>> Series::keyed() const {
    return {{"t", std::vector<Entry>(t.begin(), t.end())},
            {"level", level},
            {"cnr", cnr},
            {"mer", mer},
            {"snr", snr},
            {"foff", foff},
            {"fic", fic},
            {"dbfs", dbfs}};
}

namespace {

// The worse of two readings by `worse`; a reading only one of them had stays.
template <typename Worse>
Entry worse_of(const Entry& a, const Entry& b, Worse worse) {
    if (!a) return b;
    if (!b) return a;
    return worse(*a, *b) ? a : b;
}

bool lower(double a, double b) { return a < b; }
bool higher(double a, double b) { return a > b; }
bool farther(double a, double b) { return std::abs(a) > std::abs(b); }

// Calls `f(list, reading, worse)` for every list of `s` with the entry of `r` it takes.
template <typename F>
void each_list(Series& s, const Reading& r, F f) {
    f(s.level, r.level, lower);
    f(s.cnr, r.cnr, lower);
    f(s.mer, r.mer, lower);
    f(s.snr, r.snr, lower);
    f(s.foff, r.foff, farther);
    f(s.fic, r.fic, higher);
    f(s.dbfs, r.dbfs, higher);
}

}  // namespace

void Series::add(double at, const Reading& r) {
    if (!t.empty() && last_fill_ < per_point) {
        each_list(*this, r, [](std::vector<Entry>& list, const Entry& e, auto worse) {
            list.back() = worse_of(list.back(), e, worse);
        });
        t.back() = at;
        locked.back() = locked.back() && r.locked;
        ++last_fill_;
        return;
    }
    t.push_back(at);
    locked.push_back(r.locked);
    each_list(*this, r, [](std::vector<Entry>& list, const Entry& e, auto) { list.push_back(e); });
    last_fill_ = 1;
    if (t.size() >= MAX_POINTS) thin();
}

void Series::thin() {
    const std::size_t n = t.size();
    each_list(*this, {}, [n](std::vector<Entry>& list, const Entry&, auto worse) {
        for (std::size_t i = 0; i + 1 < n; i += 2) list[i / 2] = worse_of(list[i], list[i + 1], worse);
        if (n % 2) list[n / 2] = list[n - 1];
        list.resize((n + 1) / 2);
    });
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        t[i / 2] = t[i + 1];
        locked[i / 2] = locked[i] && locked[i + 1];
    }
    if (n % 2) {
        t[n / 2] = t[n - 1];
        locked[n / 2] = locked[n - 1];
    }
    t.resize((n + 1) / 2);
    locked.resize((n + 1) / 2);
    // An odd last point is as full as before; one merged from a full one and the last is fuller.
    last_fill_ += n % 2 ? 0 : per_point;
    per_point *= 2;
}

Collector::Collector(double duration_s, Clock steady, Clock wall)
    : duration(duration_s), t0_wall(wall()), steady_(std::move(steady)), t0_steady_(steady_()) {}

double Collector::elapsed() const { return steady_() - t0_steady_; }

double Collector::progress() const { return std::min(elapsed() / duration, 1.0); }

bool Collector::done() const { return elapsed() >= duration; }

void Collector::stop_now() { duration = std::min(duration, elapsed()); }

void Collector::add(dsp::SnapshotPtr s) {
    const double now = elapsed();
    // The run's time ends with its duration, whenever its last snapshot comes.
    const double until = std::min(now, duration);
    const bool locked = s->locked();
    // The route shows where the receiver was, also while it measured nothing there.
    if (now <= duration) route.add(*s, now);
    if (!based_) take_ber_base(*s);
    // A new worker counts from nothing; its first snapshot follows a gap, which measured nothing.
    const double missing =
        input_missing_ && s->input_missing_s >= *input_missing_ ? s->input_missing_s - *input_missing_ : 0.0;
    input_missing_ = s->input_missing_s;
    // A receiver that went down sends nothing more that counts: what still arrives from it was
    // queued before, and its time is not measured.
    if (down_) {
        gap_->skipped = true;
        count_gap(until, true);
        return;
    }
    if (s->no_samples_s) return starve(now, until, *s->no_samples_s);
    fresh_ = false;
    if (starved_) fed(now, until);
    bool after_gap = false;
    double short_s = 0.0;
    if (gap_) {
        if (!locked && now - gap_->search_from <= REACQUIRE_S) {
            gap_->skipped = true;
            count_gap(until, true);
            return;
        }
        // A search that ends in a lock may leave its own audio errors behind.
        if (locked && gap_->skipped) {
            settle_until_ = now + AUDIO_SETTLE_S;
            settled_.clear();
        }
        close_gap(until, locked);
        after_gap = true;
    } else {
        // What the stalls in the snapshot's interval left without samples was not measured.
        const double span = until - measured_until_;
        short_s = std::min(missing, span);
        (locked ? locked_s : unlocked_s) += span - short_s;
        if (short_s > 0.0) {
            input_short_s += short_s;
            input_short_span_s += short_tail_s_ + span;
            short_tail_s_ = 0.0;
            not_measured_s += short_s;
            not_measured_before_ += short_s;
        } else if (input_short_s > 0.0) {
            short_tail_s_ += span;
        }
    }
    measured_until_ = until;
    // The time this snapshot stands for within the run (a snapshot after its end stands for none of
    // it); the gap before the first one after a search is counted already.
    const double interval = after_gap || series.t.empty()
                                ? 0.0
                                : std::max(until - std::min(series.t.back(), duration) - short_s, 0.0);

    ++snaps;
    last = s;
    if (locked) {
        last_locked_ = s;
        if (s->ensemble.eid) last_described_ = s;
    }
    // Across a restart this compares with the lock before it: a receiver that did not lock again
    // in time lost its sync.
    if (was_locked_.value_or(false) && !locked) ++sync_lost;
    was_locked_ = locked;
    if (!locked) ++unlocked;

    add_figures(*s, now, interval, locked);
    count_services(*s, now, interval, locked);
    if (locked) transmitters.add(*s, until, interval);
    if (s->selected) follow_selected(*s->selected);
}

void Collector::add_figures(const dsp::Snapshot& s, double now, double interval, bool locked) {
    const dsp::RfRecord& rf = s.rf;
    const dsp::GatedRf gated = s.measured_rf();
    const std::size_t points = series.t.size();
    // Without a lock there is no FIC to judge, whatever rate the receiver still shows.
    series.add(now, {.level = s.level_dbm,
                     .cnr = gated.cnr,
                     .mer = gated.mer,
                     .snr = gated.snr,
                     .foff = locked ? rf.freq_offset_tx : std::nullopt,
                     .fic = locked ? rf.fic_err : std::nullopt,
                     .dbfs = s.dbfs,
                     .locked = locked});
    // A pair that mixed the two crystal corrections goes with the earlier one.
    if (series.t.size() < points) foff_from = (foff_from + 1) / 2;
    if (locked) {
        if (gated.held.cnr) held_s.cnr += interval;
        if (gated.held.mer) held_s.mer += interval;
        if (gated.held.snr) held_s.snr += interval;
    }
}

void Collector::follow_selected(const dsp::SelectedRecord& selected) {
    const dsp::AudioMeterRecord& meter = selected.meter;
    const double peak = std::max(meter.tp[0], meter.tp[1]);
    if (peak > max_tp) max_tp = peak;
    // Within one receiver the meter's latest loudness holds all of its audio (a reset at the
    // run's start reaches it a little after the run began).
    if (meter.lufs_i) loudness_now_ = meter;
    if (selected_sid_ && *selected_sid_ != selected.sid) selection_changed = true;
    selected_sid_ = selected.sid;
}

void Collector::count_services(const dsp::Snapshot& s, double now, double interval, bool locked) {
    if (settle_until_ && now >= *settle_until_) settle_until_.reset();
    for (const dsp::ServiceRow& row : s.services) {
        if (!row.decoding) continue;
        count_bits(row.sid, *row.decoding);

        // No audio judged yet; a search has no verdict of its own, but its count is followed.
        if (!row.decoding->audio_ok && locked) continue;
        const std::optional<bool> errored =
            audio_steps_.errored(row.sid, row.decoding->serial, row.decoding->audio_errors);
        // Without a lock no audio arrives: such an interval says nothing about the service.
        if (!errored || !locked) continue;
        // Until its first good interval after a search's lock, a service's errors are the
        // search's; after AUDIO_SETTLE_S they count, so a fault of its own stays visible.
        if (settle_until_ && !settled_.contains(row.sid)) {
            if (*errored) {
                svc_settling_s[row.sid] += interval;
                continue;
            }
            settled_.insert(row.sid);
        }
        auto& [errors, rated] = svc_err[row.sid];
        ++rated;
        if (*errored) ++errors;
    }
}

const dsp::Snapshot* Collector::described() const {
    for (const dsp::SnapshotPtr& s : {last_described_, last_locked_, last})
        if (s) return s.get();
    return nullptr;
}

double Collector::locked_pct() const { return 100.0 * locked_s / duration; }

double Collector::unlocked_pct() const { return 100.0 * unlocked_s / duration; }

std::optional<Collector::Loudness> Collector::loudness() const {
    // Once a measured snapshot had an integrated loudness of the selected service, the audio rows
    // are made, whatever the last snapshots hold.
    std::vector<const dsp::AudioMeterRecord*> measured;
    for (const dsp::AudioMeterRecord& m : loudness_before_) measured.push_back(&m);
    if (loudness_now_) measured.push_back(&*loudness_now_);
    if (measured.empty()) return std::nullopt;
    if (measured.size() == 1) return Loudness{measured[0]->lufs_i, measured[0]->lra};
    dsp::LoudnessTally all;
    for (const dsp::AudioMeterRecord* m : measured)
        if (m->tally) all.add(*m->tally);
    return Loudness{all.integrated(), all.range()};
}

std::optional<double> Collector::ber(std::uint32_t sid) const {
    BitErrors sum;
    if (const auto it = ber_before_.find(sid); it != ber_before_.end()) sum += it->second;
    if (const auto it = ber_now_.find(sid); it != ber_now_.end()) sum += it->second.counted;
    if (sum.bits <= 0) return std::nullopt;
    return static_cast<double>(sum.errors) / static_cast<double>(sum.bits);
}

void Collector::take_ber_base(const dsp::Snapshot& s) {
    based_ = true;
    for (const dsp::ServiceRow& row : s.services)
        if (row.decoding)
            ber_now_[row.sid] = {
                row.decoding->serial, {row.decoding->ber_errors, row.decoding->ber_bits}, {}};
}

void Collector::count_bits(std::uint32_t sid, const dsp::DecodingFigures& d) {
    const auto [it, first] = ber_now_.try_emplace(sid, Decoding{d.serial, {}, {}});
    Decoding& now = it->second;
    // A decoding that began again counts from 0, and keeps the bits it decoded before.
    if (!first && (d.serial != now.serial || d.ber_bits < now.base.bits + now.counted.bits)) {
        ber_before_[sid] += now.counted;
        now = {d.serial, {}, {}};
    }
    now.counted = {d.ber_errors - now.base.errors, d.ber_bits - now.base.bits};
}

void Collector::count_gap(double now, bool keep_open) {
    const double gap_s = gap_->skipped ? now - gap_->from : 0.0;
    if (gap_->at_start) {
        acquiring_s = gap_s;
    } else {
        not_measured_s = not_measured_before_ + gap_s;
        if (!keep_open) not_measured_before_ = not_measured_s;
    }
    if (!keep_open) gap_.reset();
}

void Collector::close_gap(double now, bool locked) {
    // A search that found no lock within its allowance found no signal: its time is unlocked,
    // like that of a run whose first snapshot came without one being skipped.
    if (!locked || !gap_->skipped) {
        (locked ? locked_s : unlocked_s) += now - gap_->from;
        gap_->skipped = false;  // none of the gap goes unmeasured
    }
    count_gap(now, false);
}

void Collector::close_stretch() {
    if (loudness_now_) loudness_before_.push_back(*loudness_now_);
    loudness_now_.reset();
    for (const auto& [sid, decoding] : ber_now_) ber_before_[sid] += decoding.counted;
    ber_now_.clear();
}

void Collector::restarted() {
    // A reconnection was counted when its receiver went down.
    if (down_)
        down_ = false;
    else
        ++restarts;
    close_stretch();
    open_gap();
    fresh_ = true;
    // The new receiver's first snapshot comes with its first samples: up to it, none came that
    // any receiver measured, whatever its search then finds. The search begins now.
    const double now = elapsed();
    fed(now, std::min(now, duration));
}

void Collector::receiver_down() {
    if (down_) return;
    ++restarts;
    open_gap();
    down_ = true;
}

void Collector::open_gap() {
    const double now = elapsed();
    if (!gap_) {
        gap_ = Gap{measured_until_, now, false, true};
    } else {
        // A second restart while searching extends the gap that the first one opened; one while
        // the run's first lock is awaited makes that whole wait the restart's.
        gap_->search_from = now;
        if (gap_->at_start) acquiring_s = 0.0;
        gap_->at_start = false;
        gap_->skipped = true;
    }
    settle_until_.reset();
}

void Collector::starve(double now, double until, double quiet_s) {
    if (!starve_counted_ && !(fresh_ && quiet_s <= FIRST_SAMPLES_S)) {
        ++no_sample_stretches;
        starve_counted_ = true;
    }
    starved_ = true;
    if (!gap_) {
        // The time up to the last sample went to the lock state of the snapshots before.
        const double from = std::clamp(now - quiet_s, measured_until_, until);
        if (was_locked_) (*was_locked_ ? locked_s : unlocked_s) += from - measured_until_;
        measured_until_ = from;
        gap_ = Gap{from, now, false, true};
    } else if (gap_->at_start) {
        // The run began without samples: that wait is the receiver's, not an acquisition.
        acquiring_s = 0.0;
        gap_->at_start = false;
    }
    gap_->skipped = true;
    gap_->search_from = now;
    settle_until_.reset();
    count_gap(until, true);
}

void Collector::fed(double now, double until) {
    starved_ = starve_counted_ = false;
    count_gap(until, false);
    gap_ = Gap{until, now, false, true};
}

void Collector::crystal_changed() {
    // The snapshots of the re-acquisition are not added, so the next one added is the first
    // measured with the new correction.
    foff_from = series.foff.size();
    series.close_point();
    crystal_changed_at = elapsed();
}

void Collector::end(bool returning) {
    const double until = std::min(elapsed(), duration);
    if (gap_) {
        // A receiver still away stopped measuring with its last snapshot; nothing was measured
        // after that, nor at all in a run that never had a snapshot.
        if (down_) {
            stopped_at = gap_->from;
            away_at_end = returning;
            --restarts;
        }
        gap_->skipped = true;
        count_gap(until, false);
    } else if (was_locked_) {
        (*was_locked_ ? locked_s : unlocked_s) += until - measured_until_;
    }
    measured_until_ = until;
}

RunGuard::Verdict RunGuard::observe(const dsp::Snapshot& s, std::string_view source) {
    Verdict verdict;
    if (!freq0_) {
        freq0_ = s.freq;
        source0_ = source;
    } else if (std::abs(s.freq - *freq0_) > MAX_FREQ_STEP_HZ) {
        verdict.end = RETUNED;
    } else if (s.frames < frames_) {
        if (source != source0_)
            verdict.end = SOURCE_CHANGED;
        else
            verdict.restarted = true;
    }
    frames_ = s.frames;
    return verdict;
}

}  // namespace ombrix::report
