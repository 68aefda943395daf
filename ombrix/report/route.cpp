#include "ombrix/report/route.h"

#include <cmath>

#include "ombrix/dsp/measure/measure.h"

namespace ombrix::report {

const char* sync_name(const dsp::Snapshot& s) {
    if (s.no_samples_s) return "no samples";
    return s.locked() ? "locked" : "searching";
}

std::optional<double> speed_kmh(const dsp::Position& from, const dsp::Position& to, double seconds) {
    const double km = dsp::distance_km(from.lat, from.lon, to.lat, to.lon);
    if (!std::isfinite(km) || !(seconds > 0.0)) return std::nullopt;
    return km / seconds * 3600.0;
}

void Route::add(const dsp::Snapshot& s, double t) {
    if (!s.gps || s.pos_src != "GPS") return;
    // A point for each step of run time: snapshots that come a little early or late keep the rate.
    if (!points_.empty() && std::floor(t / step_s_) <= std::floor(points_.back().t / step_s_)) return;
    RoutePoint p;
    p.t = t;
    p.lat = s.gps->lat;
    p.lon = s.gps->lon;
    p.sync = sync_name(s);
    if (!points_.empty()) {
        const RoutePoint& before = points_.back();
        p.speed_kmh = speed_kmh({before.lat, before.lon}, *s.gps, t - before.t);
    }
    p.level_dbm = s.level_dbm;
    if (s.locked() && !s.no_samples_s) {
        const dsp::GatedRf rf = s.measured_rf();
        p.cnr = rf.cnr;
        p.mer = rf.mer;
        p.snr = rf.snr;
        p.fic_err = s.rf.fic_err;
    }
    points_.push_back(std::move(p));
    if (points_.size() < MAX_POINTS) return;
    // Every other point goes: the route keeps its length, at twice the step.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points_.size(); i += 2) points_[kept++] = std::move(points_[i]);
    points_.resize(kept);
    step_s_ *= 2.0;
}

}  // namespace ombrix::report
