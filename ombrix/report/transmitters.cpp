/*
 * Keeps one running record per main and sub code pair, updated from each snapshot's TII entries. A
 * linear search finds the record, and a new code is appended, which keeps the order of first
 * detection.
 */
#include "ombrix/report/transmitters.h"

#include <algorithm>

namespace ombrix::report {

void Spread::add(double v) {
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    sum_ += v;
    ++n_;
}

void TxTally::add(const dsp::Snapshot& s, double t, double interval) {
    for (const dsp::TiiEntry& e : s.tii) {
        auto it = std::find_if(runs_.begin(), runs_.end(),
                               [&](const TxRun& r) { return r.main == e.main && r.sub == e.sub; });
        if (it == runs_.end()) {
            it = runs_.emplace(runs_.end());
            it->main = e.main;
            it->sub = e.sub;
        }
        TxRun& run = *it;
        // The list may be loaded during the run: the code keeps the last name it was given.
        if (!e.name.empty()) run.name = e.name;
        if (e.lat && e.lon) run.site = dsp::Position{*e.lat, *e.lon};
        run.detected_s += interval;
        run.level_db.add(e.level_db);
        if (e.delay_us) run.delay_us.add(*e.delay_us);
        if (e.dist_km) run.dist_km.add(*e.dist_km);
        if (e.no == 1 && e.dist_km) run.reference = true;
        // An entry numbered 1 adds no timing error, even if it carries one.
        if (!e.timing_err_us || e.no == 1) continue;
        const double err = *e.timing_err_us;
        // The extremes must be compared before err is added, since afterwards min() and max()
        // would already include it. On a tie the earlier time and place stay.
        const bool first = run.timing_err_us.empty();
        if (first || err < run.timing_err_us.min()) run.err_min = {t, s.gps};
        if (first || err > run.timing_err_us.max()) run.err_max = {t, s.gps};
        run.timing_err_us.add(err);
    }
}

}  // namespace ombrix::report
