#include "ombrix/report/evaluate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "hxcommon/numfmt.h"
#include "ombrix/dsp/params.h"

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

Collector::Collector(double duration_s, Clock steady, Clock wall)
    : duration(duration_s), t0_wall(wall()), steady_(std::move(steady)), t0_steady_(steady_()) {}

double Collector::elapsed() const { return steady_() - t0_steady_; }

double Collector::progress() const { return std::min(elapsed() / duration, 1.0); }

bool Collector::done() const { return elapsed() >= duration; }

void Collector::add(dsp::SnapshotPtr s) {
    const double now = elapsed();
    const bool locked = s->locked();
    bool after_gap = false;
    if (gap_) {
        if (!locked && now - gap_->search_from <= REACQUIRE_S) {
            gap_->skipped = true;
            count_gap(now, true);
            return;
        }
        // A search that ends in a lock may leave its own audio errors behind.
        if (locked && gap_->skipped) {
            settle_until_ = now + AUDIO_SETTLE_S;
            settled_.clear();
        }
        count_gap(now, false);
        after_gap = true;
    }
    // The time this snapshot stands for; the gap before the first one after a search is counted
    // already.
    const double interval = after_gap || series.t.empty() ? 0.0 : now - series.t.back();

    ++snaps;
    last = s;
    if (locked) {
        last_locked_ = s;
        if (s->ensemble.eid) last_described_ = s;
    }
    const dsp::RfRecord& rf = s->rf;
    // Across a restart this compares with the lock before it: a receiver that did not lock again
    // in time lost its sync.
    if (was_locked_.value_or(false) && !locked) ++sync_lost;
    was_locked_ = locked;
    if (!locked) ++unlocked;

    series.t.push_back(now);
    series.level.push_back(s->level_dbm);
    series.dbfs.push_back(s->dbfs);
    const dsp::GatedRf gated = s->gated_rf();
    series.cnr.push_back(gated.cnr);
    series.mer.push_back(gated.mer);
    series.snr.push_back(gated.snr);
    series.foff.push_back(locked ? rf.freq_offset_tx : std::nullopt);
    // Without a lock there is no FIC to judge, whatever rate the receiver still shows.
    series.fic.push_back(locked ? rf.fic_err : std::nullopt);

    if (settle_until_ && now >= *settle_until_) settle_until_.reset();
    for (const dsp::ServiceRow& row : s->services) {
        if (!row.decoding || !row.decoding->audio_ok) continue;  // no audio judged yet
        const std::optional<bool> errored = audio_steps_.errored(row.sid, row.decoding->audio_errors);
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

    if (s->selected) {
        const dsp::AudioMeterRecord& meter = s->selected->meter;
        const double peak = std::max(meter.tp[0], meter.tp[1]);
        if (peak > max_tp) max_tp = peak;
        if (meter.lufs_i) loudness_seen = true;
        if (selected_sid_ && *selected_sid_ != s->selected->sid) selection_changed = true;
        selected_sid_ = s->selected->sid;
    }
}

const dsp::Snapshot* Collector::described() const {
    for (const dsp::SnapshotPtr& s : {last_described_, last_locked_, last})
        if (s) return s.get();
    return nullptr;
}

double Collector::locked_pct() const {
    return snaps == 0 ? 100.0 : 100.0 * static_cast<double>(snaps - unlocked) / static_cast<double>(snaps);
}

void Collector::count_gap(double now, bool keep_open) {
    const double gap_s = gap_->skipped ? now - gap_->from : 0.0;
    if (gap_->at_start) {
        acquiring_s = gap_s;
    } else {
        not_measured_s = not_measured_before_ + gap_s;
        if (!keep_open) not_measured_before_ = not_measured_s;
    }
    if (keep_open) return;
    gap_.reset();
    down_ = false;
}

void Collector::restarted() {
    // A reconnection was counted when its receiver went down.
    if (down_)
        down_ = false;
    else
        ++restarts;
    const double now = elapsed();
    if (!gap_) {
        gap_ = Gap{series.t.empty() ? now : series.t.back(), now, false, true};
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

void Collector::receiver_down() {
    if (down_) return;
    restarted();
    down_ = true;
}

void Collector::crystal_changed() {
    // The snapshots of the re-acquisition are not added, so the next one added is the first
    // measured with the new correction.
    foff_from = series.foff.size();
    crystal_changed_at = elapsed();
}

void Collector::end() {
    if (gap_) count_gap(std::min(elapsed(), duration), false);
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

std::optional<Stats> stats(const std::vector<Entry>& vals) {
    std::optional<Stats> out;
    double sum = 0.0;
    long n = 0;
    for (const Entry& e : vals) {
        if (!e || std::isnan(*e)) continue;
        const double v = *e;
        if (!out) out = Stats{v, 0.0, v};
        out->min = std::min(out->min, v);
        out->max = std::max(out->max, v);
        sum += v;
        ++n;
    }
    if (out) out->avg = sum / static_cast<double>(n);
    return out;
}

std::string fmt_rate(const dsp::ServiceRow& r) {
    if (!r.bitrate || *r.bitrate == 0) return {};
    return std::to_string(*r.bitrate) + " kbit/s";
}

std::string fixed(double v, int decimals) { return hx::fmt(v, "{:." + std::to_string(decimals) + "f}"); }

std::string bounded_text(double v, double ceiling, int decimals) {
    return v >= ceiling ? "> " + limit_text(ceiling) : fixed(v, decimals);
}

std::string signed_fixed(double v, int decimals) {
    const std::string text = fixed(v, decimals);
    return std::isnan(v) || text.starts_with('-') ? text : "+" + text;
}

std::string exponent(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 1);
    return std::string(buf, res.ptr);
}

std::string hex(unsigned long v, int digits) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), DIGITS[v & 15]);
        v >>= 4;
    } while (v);
    if (static_cast<int>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
    return out;
}

std::string limit_text(double v, int min_decimals, bool sign) {
    constexpr int MAX_DECIMALS = 6;
    const auto format = [&](int d) { return sign ? signed_fixed(v, d) : fixed(v, d); };
    for (int d = min_decimals; d < MAX_DECIMALS; ++d) {
        const std::string text = fixed(v, d);
        double back = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        if (back == v) return format(d);
    }
    return format(MAX_DECIMALS);
}

}  // namespace ombrix::report
