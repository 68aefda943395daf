// The verdict table of a finished run, row by row in report order.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "hxcommon/numfmt.h"
#include "ombrix/report/evaluate.h"

namespace ombrix::report {

namespace {

using hx::fixed;
using hx::report::FAIL;
using hx::report::INFO;
using hx::report::NA;
using hx::report::PASS;
using hx::report::Row;

constexpr char DASH[] = "\u2014";
constexpr char GE[] = "\u2265 ";
constexpr char LE[] = "\u2264 ";
constexpr char NOT_CALIBRATED[] = "level not calibrated with a signal generator (estimate)";
constexpr char SELECTION_CHANGED[] = "selected service changed during the test";
constexpr char AT_CEILING[] = "above what the receiver resolves: a lower bound";
constexpr char AVG_AT_CEILING[] = "average over values above what the receiver resolves: a lower bound";
constexpr char NOTHING_MEASURED[] = "nothing measured: the receiver was acquiring or away for the whole test";

double limit(const nlohmann::ordered_json& limits, const char* key) {
    const auto it = limits.find(key);
    if (it == limits.end() || !it->is_number())
        throw std::runtime_error(std::string("report limit '") + key + "' is missing");
    return it->get<double>();
}

// A verdict stands for the run only when the run was measured over most of it: what was not
// measured (the receiver acquiring, away or without samples) could have failed. What was measured
// and failed fails whatever the share.
constexpr double MIN_MEASURED_SHARE = 0.9;

// EBU R128: the integrated loudness is gated in blocks of 400 ms, the loudness range is taken
// over short-term values of a 3 s window.
constexpr double GATING_BLOCK_S = 0.4;
constexpr double SHORT_TERM_S = 3.0;

// What a row's value leaves out, in brackets after it; empty when it covers the whole run.
struct Coverage {
    // The time not measured while the receiver searched for its first lock or after a restart,
    // with `extra_s` of the row's own: rows that share out the run's time.
    bool gaps = false;
    double extra_s = 0.0;
    // The time without signal: rows measured only while locked.
    bool locked_only = false;
    // The locked time in which the row's figure was held at its last reading, not measured.
    double held_s = 0.0;
};

// The seconds of the run that a row did not measure: the receiver's searches and absences, and
// `extra_s` of the row's own.
double not_measured_s(const Collector& c, double extra_s) {
    return c.acquiring_s + c.not_measured_s + extra_s;
}

// "receiver restarted 2×, without samples 1×, stopped at 58 s, 3.1 s not measured": what the
// receiver did to the run's time, and how much of it was not measured for that.
std::string gaps_text(const Collector& c, double extra_s) {
    std::vector<std::string> done;
    if (c.restarts > 0) done.push_back("restarted " + std::to_string(c.restarts) + "\u00d7");
    if (c.no_sample_stretches > 0)
        done.push_back("without samples " + std::to_string(c.no_sample_stretches) + "\u00d7");
    // Stalls too short to be told one by one, named by the rate at which the samples came.
    if (c.input_short_s > 0.0)
        done.push_back("input " +
                       fixed(100.0 * (c.input_short_span_s - c.input_short_s) / c.input_short_span_s, 0) +
                       " % of the sample rate for " +
                       fixed(c.input_short_span_s, c.input_short_span_s < 10.0 ? 1 : 0) + " s");
    if (c.stopped_at)
        done.push_back(c.away_at_end ? "away from " + fixed(*c.stopped_at, 1) + " s"
                                     : "stopped at " + fixed(*c.stopped_at, 0) + " s");
    std::string receiver;
    for (const std::string& part : done) receiver += (receiver.empty() ? "" : ", ") + part;
    // With a restart the run's first search is part of the time not measured; without one it is
    // all of it, together with a service's own wait after the lock.
    const double gaps_s = not_measured_s(c, extra_s);
    const std::string not_measured = fixed(gaps_s, 1) + " s not measured";
    if (receiver.empty()) return gaps_s > 0.0 ? not_measured + " while acquiring" : "";
    return "receiver " + receiver + (gaps_s > 0.0 ? ", " + not_measured : "");
}

std::string not_covered(const Collector& c, const Coverage& what) {
    std::vector<std::string> parts;
    if (what.gaps)
        if (std::string gaps = gaps_text(c, what.extra_s); !gaps.empty()) parts.push_back(std::move(gaps));
    // Never "over 100 %" for a run that had a moment without lock, nor "over 0 %" for one that
    // had a moment with it. The rest is without signal, or partly not measured at all.
    if (what.locked_only && c.unlocked_s > 0.0 && c.locked_s > 0.0) {
        const double not_measured_pct = 100.0 * not_measured_s(c, what.extra_s) / c.duration;
        const double judged_pct = 100.0 * (c.locked_s - what.extra_s) / c.duration;
        const std::string over = "over " + fixed(std::clamp(judged_pct, 1.0, 99.0), 0) + " % of the run: ";
        parts.push_back(not_measured_pct > 0.0 ? over + "no signal for " + fixed(c.unlocked_pct(), 1) +
                                                     " %, " + fixed(not_measured_pct, 1) + " % not measured"
                                               : over + "no signal for the rest");
    }
    if (what.held_s > 0.0) parts.push_back(fixed(what.held_s, 1) + " s held, not measured");
    if (parts.empty()) return {};
    std::string out = " (" + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
    return out + ")";
}

// A figure held over the whole of the locked time: the lock held, yet no frame was measurable.
std::string held_throughout(double held_s) {
    return "held for " + fixed(held_s, 1) + " s: no frame could be measured";
}

constexpr Coverage GAPS{.gaps = true};
constexpr Coverage LOCKED{.locked_only = true};
constexpr Coverage GAPS_LOCKED{.gaps = true, .locked_only = true};

class RowBuilder {
public:
    RowBuilder(const Collector& c, const nlohmann::ordered_json& limits, bool calibrated)
        : c_(c), limits_(limits), calibrated_(calibrated) {}

    Evaluation build() {
        // These four are read on every call, so a settings map without them fails at once.
        const double level_min = limit(limits_, "level_min_dbm");
        const double cnr_min = limit(limits_, "cnr_min");
        const double mer_min = limit(limits_, "mer_min");
        const double snr_min = limit(limits_, "snr_min");
        static const dsp::Snapshot EMPTY;
        const dsp::Snapshot& s = c_.described() ? *c_.described() : EMPTY;

        rf_level(level_min);
        ge("CNR", c_.series.cnr, c_.held_s.cnr, cnr_min, "dB", dsp::CNR_CEILING_DB);
        ge("MER", c_.series.mer, c_.held_s.mer, mer_min);
        ge("SNR (differential)", c_.series.snr, c_.held_s.snr, snr_min);
        frequency_offset();
        spectrum(s);
        multiplex(s);
        services(s);
        impulse_response(s);
        transmitters();
        audio(s);

        const bool failed =
            std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.result == FAIL; });
        // A run that measured too little has nothing to pass, also when none of its rows had a
        // verdict to hold back.
        const bool unmeasured = held_any_ || !measured_enough(0.0);
        const char* overall = failed ? FAIL : unmeasured ? NA : PASS;
        return {std::move(rows_), overall};
    }

private:
    // The row's note follows why its verdict was held back, when it was.
    void add(std::string group, std::string name, std::string value, std::string limit_text,
             std::string result, std::string note = {}) {
        if (held_) {
            note = note.empty() ? *held_ : *held_ + "; " + note;
            held_.reset();
        }
        rows_.push_back(Row{std::move(group), std::move(name), std::move(value), std::move(limit_text),
                            std::move(result), std::move(note)});
    }

    // `own_gap_s`: what the row itself did not measure beyond the run's gaps.
    bool measured_enough(double own_gap_s) const {
        return c_.locked_s + c_.unlocked_s - own_gap_s >= MIN_MEASURED_SHARE * c_.duration;
    }

    // PASS or FAIL, and NOT VERIFIABLE for a pass over too little of the run; the next row added
    // says why.
    const char* verdict(bool pass, double own_gap_s = 0.0) {
        if (!pass) return FAIL;
        if (measured_enough(own_gap_s)) return PASS;
        held_ = "measured over " + fixed(std::max(c_.locked_s + c_.unlocked_s - own_gap_s, 0.0), 1) +
                " s of the " + fixed(c_.duration, 0) + " s run: a verdict needs " +
                fixed(100.0 * MIN_MEASURED_SHARE, 0) + " % of it";
        held_any_ = true;
        return NA;
    }

    // The ensemble's level, of the time it was received: without a lock the input holds the
    // receiver's own noise, and the time without signal is the synchronisation row's.
    void rf_level(double level_min) {
        const std::string note = calibrated_ ? "" : NOT_CALIBRATED;
        const std::string lim = GE + limit_text(level_min) + " dBm";
        std::vector<Entry> received;
        for (std::size_t i = 0; i < c_.series.level.size(); ++i)
            if (c_.series.locked[i]) received.push_back(c_.series.level[i]);
        const auto st = stats(received);
        if (!st) return add("RF", "RF level", DASH, lim, NA, note);
        // An estimate verifies nothing either way: it informs, below the limit as above it.
        const char* result = calibrated_ ? verdict(st->min >= level_min) : INFO;
        add("RF", "RF level (min / avg / max)",
            fixed(st->min, 1) + " / " + fixed(st->avg, 1) + " / " + fixed(st->max, 1) + " dBm" +
                not_covered(c_, LOCKED),
            lim, result, note);
    }

    // `ceiling`: the highest value the receiver resolves. A minimum there is only a lower bound: it
    // meets a limit up to the ceiling and cannot verify one above.
    // `held_s`: the locked time in which the figure was held, not measured.
    void ge(const std::string& name, const std::vector<Entry>& series, double held_s, double lim,
            const std::string& unit = "dB", std::optional<double> ceiling = {}) {
        const std::string lim_text = GE + limit_text(lim) + " " + unit;
        const auto st = stats(series);
        // Locked but never measured: every frame of the lock was one the receiver could not measure.
        if (!st && held_s > 0.0) {
            held_any_ = true;
            return add("RF", name, DASH, lim_text, NA, held_throughout(held_s));
        }
        if (!st) return add("RF", name, DASH, lim_text, NA, "no OFDM sync");
        const auto text = [&](double v) { return hx::bounded_text(v, {.ceiling = ceiling}); };
        const bool bound = ceiling && st->min >= *ceiling;
        // An average over some values at the ceiling is itself no more than a lower bound.
        const bool avg_bound = ceiling && !bound && st->max >= *ceiling;
        add("RF", name + " (min / avg)",
            text(st->min) + " / " + (avg_bound ? GE : "") + text(st->avg) + " " + unit +
                not_covered(c_, {.locked_only = true, .held_s = held_s}),
            lim_text, bound && lim > *ceiling ? NA : verdict(st->min >= lim, held_s),
            bound       ? AT_CEILING
            : avg_bound ? AVG_AT_CEILING
                        : "");
    }

    // Judged only from the snapshots measured with the run's last crystal correction.
    void frequency_offset() {
        if (!stats(c_.series.foff)) return;
        const double max_hz = limit(limits_, "freq_off_max_hz");
        const std::string lim = "\u2264 \u00b1" + limit_text(max_hz) + " Hz";
        const char* note = "relative to the receiver reference (after crystal/PPM correction)";
        const auto& foff = c_.series.foff;
        const auto st = stats({foff.begin() + static_cast<std::ptrdiff_t>(c_.foff_from), foff.end()});
        const std::string since = c_.crystal_changed_at ? " since the crystal correction changed at " +
                                                              fixed(*c_.crystal_changed_at, 0) + " s"
                                                        : "";
        if (!st) return add("RF", "Frequency offset (avg)", DASH, lim, NA, "no OFDM sync" + since);
        const double m = std::max(std::abs(st->min), std::abs(st->max));
        add("RF", "Frequency offset (avg)",
            signed_fixed(st->avg, 1) + " Hz (max |" + fixed(m, 1) + "| Hz)" + since + not_covered(c_, LOCKED),
            lim, verdict(m <= max_hz), note);
    }

    // From a locked snapshot only: without a lock the spectrum is that of noise.
    void spectrum(const dsp::Snapshot& s) {
        if (!s.spectrum) return;
        const char* shoulders = "Shoulders (left / right)";
        const char* bandwidth = "Occupied bandwidth (99 %)";
        const char* shoulders_note =
            "in-band level vs. 0.80\u20130.97 MHz offset; limited by receiver dynamic range";
        const std::string bandwidth_limit = "\u2248 1536 kHz";
        if (!s.locked()) {
            add("RF", shoulders, DASH, "information", NA, "no OFDM sync");
            add("RF", bandwidth, DASH, bandwidth_limit, NA, "no OFDM sync");
            return;
        }
        const dsp::SpectrumResult& sp = *s.spectrum;
        const std::string coverage = not_covered(c_, LOCKED);
        const std::string value = sp.shoulder_l ? fixed(*sp.shoulder_l, 1) + " / " +
                                                      fixed(sp.shoulder_r.value_or(NAN), 1) + " dB" + coverage
                                                : DASH;
        add("RF", shoulders, value, "information", INFO, shoulders_note);
        add("RF", bandwidth, fixed(sp.bw99 / 1000.0, 0) + " kHz" + coverage, bandwidth_limit, INFO);
    }

    void multiplex(const dsp::Snapshot& s) {
        if (c_.snaps == 0) {
            add("Multiplex", "OFDM synchronisation", DASH, "always locked", NA, NOTHING_MEASURED);
        } else {
            // The verdict and the share both read the time measured unlocked: a share too small
            // for a tenth of a percent still fails, and says so.
            const double pct = c_.unlocked_pct();
            const std::string share = c_.unlocked_s > 0.0 && pct < 0.05 ? "< 0.1" : fixed(pct, 1);
            add("Multiplex", "OFDM synchronisation",
                share + " % of time unlocked, " + std::to_string(c_.sync_lost) + "\u00d7 lost" +
                    not_covered(c_, GAPS),
                "always locked", verdict(c_.unlocked_s == 0.0));
        }
        if (const auto st = stats(c_.series.fic)) {
            const double max_pct = limit(limits_, "fic_err_max");
            add("Multiplex", "FIC error rate (FIB CRC, avg / max)",
                fixed(st->avg, 2) + " / " + fixed(st->max, 2) + " %" + not_covered(c_, GAPS_LOCKED),
                LE + limit_text(max_pct, 1) + " %", verdict(st->max <= max_pct));
        }
        const dsp::EnsembleSummary& e = s.ensemble;
        if (!e.eid) return;
        const std::string country = e.country && !e.country->empty() ? *e.country : "?";
        add("Multiplex", "Ensemble",
            e.label + " (EId " + hex(static_cast<unsigned>(*e.eid), 4) + ", " + country + ")", "", INFO);
        add("Multiplex", "Capacity used",
            std::to_string(e.used_cu) + " of 864 CU, " + std::to_string(e.n_services) + " services", "",
            INFO);
    }

    void services(const dsp::Snapshot& s) {
        for (const dsp::ServiceRow& row : s.services) {
            const bool judged = row.decoding && row.decoding->audio_ok;
            if (!judged && !row.dab_audio()) continue;
            const auto* fmt = row.decoding ? row.decoding->audio.get() : nullptr;
            const std::string codec = fmt ? fmt->codec : row.kind;
            const std::string name = row.label + " (" + fmt_rate(row) + " " + codec + ", " + row.prot + ")";
            const auto it = c_.svc_err.find(row.sid);
            const auto [e, n] = it == c_.svc_err.end() ? std::pair<long, long>{0, 0} : it->second;
            if (n == 0) {
                add("Services", name, "not decoded", "audio error-free", NA);
                continue;
            }
            const double max_pct = limit(limits_, "audio_err_max");
            const double p = 100.0 * double(e) / double(n);
            std::string note;
            if (const auto ber = c_.ber(row.sid)) note = "BER before Viterbi " + exponent(*ber);
            const auto settling = c_.svc_settling_s.find(row.sid);
            const double settling_s = settling == c_.svc_settling_s.end() ? 0.0 : settling->second;
            add("Services", name,
                fixed(p, 1) + " % of time with audio errors" +
                    not_covered(c_, {.gaps = true, .extra_s = settling_s, .locked_only = true}),
                LE + limit_text(max_pct, 1) + " %", verdict(p <= max_pct, settling_s), note);
        }
    }

    void impulse_response(const dsp::Snapshot& s) {
        if (s.peaks.empty()) {
            // A run that never locked says so in its synchronisation row; a locked one without an
            // impulse response says why it has none.
            if (c_.locked_s <= 0.0) return;
            const bool held = !stats(c_.series.mer) && c_.held_s.mer > 0.0;
            add("SFN", "Channel impulse response peaks", DASH, guard_limit(), NA,
                held ? held_throughout(c_.held_s.mer) : "no impulse response measured");
            return;
        }
        bool echo = false;
        std::string value;
        for (const dsp::CirPeak& p : s.peaks) {
            echo = echo || (std::abs(p.delay_us) > GUARD_US && p.level_db > -20.0);
            if (!value.empty()) value += ", ";
            value += signed_fixed(p.delay_us, 1) + " \u00b5s/" + fixed(p.level_db, 0) + " dB";
        }
        add("SFN", "Channel impulse response peaks", value, guard_limit(), verdict(!echo),
            echo ? "echoes > \u221220 dB outside the guard interval cause self-interference" : "");
    }

    static std::string guard_limit() {
        return "|delay| " + std::string(LE) + fixed(GUARD_US, 0) + " \u00b5s (guard)";
    }

    // One row per code the run detected, of the whole run: along a drive the timing errors move
    // with the distances, so the last second describes none of it.
    void transmitters() {
        for (const TxRun& t : c_.transmitters.runs()) {
            std::vector<std::string> parts{
                "detected " + fixed(100.0 * t.detected_s / c_.duration, 1) + " % of the run",
                "level " + fixed(t.level_db.min(), 1) + " / " + fixed(t.level_db.avg(), 1) +
                    " dB (min / avg)"};
            if (!t.delay_us.empty())
                parts.push_back("delay " + signed_fixed(t.delay_us.avg(), 1) + " \u00b5s (" +
                                signed_fixed(t.delay_us.min(), 1) + " to " +
                                signed_fixed(t.delay_us.max(), 1) + ")");
            std::string note;
            if (!t.timing_err_us.empty()) {
                const auto where = [](const TimingAt& e) {
                    return fixed(e.t, 0) + " s" +
                           (e.at ? " (" + fixed(e.at->lat, 5) + ", " + fixed(e.at->lon, 5) + ")" : "");
                };
                parts.push_back("timing error " + signed_fixed(t.timing_err_us.min(), 1) + " / " +
                                signed_fixed(t.timing_err_us.avg(), 1) + " / " +
                                signed_fixed(t.timing_err_us.max(), 1) +
                                " \u00b5s (min / avg / max), min at " + where(t.err_min) + ", max at " +
                                where(t.err_max));
                note =
                    "timing error = measured \u2212 expected arrival difference vs. Tx 1 (from receiver "
                    "position)";
            } else if (t.reference) {
                parts.push_back("timing reference");
            }
            if (!t.dist_km.empty())
                parts.push_back("distance " + fixed(t.dist_km.min(), 1) + " to " + fixed(t.dist_km.max(), 1) +
                                " km");
            std::string value = parts[0];
            for (std::size_t i = 1; i < parts.size(); ++i) value += "; " + parts[i];
            std::string name = "TII " + std::to_string(t.main) + "/" + std::to_string(t.sub) + " " + t.name;
            name.erase(name.find_last_not_of(" \t\r\n") + 1);
            add("SFN", name, value, "", INFO, note);
        }
    }

    // Present once the run measured a loudness: a restart or a short run leaves its rows NOT
    // VERIFIABLE with the reason, never away.
    void audio(const dsp::Snapshot& s) {
        const std::optional<Collector::Loudness> loudness = c_.loudness();
        if (!loudness) return;
        const std::string group = audio_group(s);
        const double target = limit(limits_, "loudness_target");
        const double tol = limit(limits_, "loudness_tol");
        const std::string loud_limit = limit_text(target) + " \u00b1 " + limit_text(tol) + " LUFS";
        const double tp_max = limit(limits_, "true_peak_max");
        const std::string tp_limit = LE + limit_text(tp_max, 1, true) + " dBTP";
        if (c_.selection_changed) {
            add(group, "Integrated loudness", DASH, loud_limit, NA, SELECTION_CHANGED);
            add(group, "Loudness range", DASH, "", NA, SELECTION_CHANGED);
            add(group, "Maximum true peak", DASH, tp_limit, NA, SELECTION_CHANGED);
            return;
        }
        // Over the gating blocks of every stretch: a restart cut the audio, it did not void it.
        const bool restarted =
            c_.restarts > 0 || c_.no_sample_stretches > 0 || c_.input_short_s > 0.0 || c_.stopped_at;
        const std::string coverage = not_covered(c_, restarted ? GAPS_LOCKED : LOCKED);
        // Audio comes only while locked. Less of it than one gating block, or than the short-term
        // window of a range, measured nothing of the run: a meter's reading then is of the audio
        // before the run's reset reached it.
        const auto too_little = [&](double needs_s, const char* what) {
            return c_.locked_s < needs_s
                       ? std::optional<std::string>("measured over " + fixed(c_.locked_s, 1) + " s: " + what)
                       : std::nullopt;
        };
        const auto short_i = too_little(GATING_BLOCK_S, "an integrated loudness needs a 400 ms gating block");
        const auto short_range = too_little(SHORT_TERM_S, "a loudness range needs 3 s of short-term values");
        if (const auto lufs_i = loudness->integrated; lufs_i && !short_i)
            add(group, "Integrated loudness", fixed(*lufs_i, 1) + " LUFS" + coverage, loud_limit,
                verdict(std::abs(*lufs_i - target) <= tol), "EBU R128; measured over the test period");
        else
            add(group, "Integrated loudness", DASH, loud_limit, NA, short_i.value_or("no loudness measured"));
        if (const auto lra = loudness->range; lra && !short_range)
            add(group, "Loudness range", fixed(*lra, 1) + " LU", "", INFO);
        else
            add(group, "Loudness range", DASH, "", NA,
                short_range.value_or("too little audio for a loudness range"));
        add(group, "Maximum true peak", signed_fixed(c_.max_tp, 1) + " dBTP", tp_limit,
            verdict(c_.max_tp <= tp_max));
    }

    // "Audio (Charlie Three)": the service the audio rows measured; its SId when the ensemble
    // gave it no label.
    std::string audio_group(const dsp::Snapshot& s) const {
        if (c_.selection_changed || !s.selected) return "Audio (selected service)";
        const dsp::ServiceRow* row = s.service(s.selected->sid);
        const std::string label = row ? row->label : std::string();
        return "Audio (" + (label.empty() ? "SId " + hex(s.selected->sid, 4) : label) + ")";
    }

    const Collector& c_;
    const nlohmann::ordered_json& limits_;
    bool calibrated_;
    std::vector<Row> rows_;
    std::optional<std::string> held_;  // why the verdict of the row being made was held back
    bool held_any_ = false;
};

}  // namespace

Evaluation evaluate(const Collector& c, const nlohmann::ordered_json& limits, bool calibrated) {
    return RowBuilder(c, limits, calibrated).build();
}

}  // namespace ombrix::report
