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
    if (restart_at_) {
        if (!locked && now - *restart_at_ <= REACQUIRE_S) {
            not_measured_s = not_measured_before_ + (now - gap_from_);
            return;
        }
        not_measured_before_ += now - gap_from_;
        not_measured_s = not_measured_before_;
        restart_at_.reset();
        after_gap = true;
        if (locked) {
            settle_until_ = now + AUDIO_SETTLE_S;
            settled_.clear();
        }
    }
    // The time this snapshot stands for; the gap before the first one after a restart is counted
    // already.
    const double interval = after_gap || series.t.empty() ? 0.0 : now - series.t.back();

    ++snaps;
    last = s;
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
    series.fic.push_back(rf.fic_err);

    if (settle_until_ && now >= *settle_until_) settle_until_.reset();
    for (const dsp::ServiceRow& row : s->services) {
        if (!row.decoding || !row.decoding->audio_ok) continue;
        const bool ok = *row.decoding->audio_ok;
        // Until its first good verdict after a restart's lock, a service's errors are the
        // restart's; after AUDIO_SETTLE_S they count, so a fault of its own stays visible.
        if (settle_until_ && !settled_.contains(row.sid)) {
            if (!ok) {
                svc_settling_s[row.sid] += interval;
                continue;
            }
            settled_.insert(row.sid);
        }
        auto& [errored, rated] = svc_err[row.sid];
        ++rated;
        if (!ok) ++errored;
    }

    if (s->selected) {
        const auto& tp = s->selected->meter.tp;
        const double peak = std::max(tp[0], tp[1]);
        if (peak > max_tp) max_tp = peak;
        if (selected_sid_ && *selected_sid_ != s->selected->sid) selection_changed = true;
        selected_sid_ = s->selected->sid;
    }
}

void Collector::restarted() {
    ++restarts;
    const double now = elapsed();
    // A second restart while re-acquiring extends the gap that the first one opened.
    if (!restart_at_) gap_from_ = series.t.empty() ? now : series.t.back();
    restart_at_ = now;
    settle_until_.reset();
}

void Collector::crystal_changed() {
    // The snapshots of the re-acquisition are not added, so the next one added is the first
    // measured with the new correction.
    foff_from = series.foff.size();
    crystal_changed_at = elapsed();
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
