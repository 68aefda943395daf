#include "ombrix/report/route.h"

#include <cmath>

#include "ombrix/dsp/measure/measure.h"

namespace ombrix::report {

const char* sync_name(const dsp::Snapshot& s) {
    if (s.no_samples_s) return "no samples";
    return s.locked() ? "locked" : "searching";
}

std::optional<double> FixSpeed::add(double t, const dsp::Position& p) {
    if (last_look_ && t - *last_look_ > LOOK_GAP_S) places_.clear();
    last_look_ = t;
    if (places_.empty() || places_.back().at.lat != p.lat || places_.back().at.lon != p.lon)
        places_.push_back({t, p});
    // The oldest place kept is the last one seen before the baseline, so that it spans it whole.
    while (places_.size() > 2 && places_[1].t <= t - BASELINE_S) places_.pop_front();
    if (places_.size() < 2) return std::nullopt;
    if (t - places_.back().t > STANDING_S) return 0.0;
    double km = 0.0;
    for (std::size_t i = 1; i < places_.size(); ++i)
        km += dsp::distance_km(places_[i - 1].at.lat, places_[i - 1].at.lon, places_[i].at.lat,
                               places_[i].at.lon);
    const double seconds = places_.back().t - places_.front().t;
    if (!std::isfinite(km) || !(seconds > 0.0)) return std::nullopt;
    return km / seconds * 3600.0;
}

void Route::add(const dsp::Snapshot& s, double t) {
    if (!s.gps || s.pos_src != "GPS") {
        speed_.reset();
        return;
    }
    const std::optional<double> speed = speed_.add(t, *s.gps);
    // A point for each step of run time: snapshots that come a little early or late keep the rate.
    if (!points_.empty() && std::floor(t / step_s_) <= std::floor(points_.back().t / step_s_)) return;
    RoutePoint p;
    p.t = t;
    p.lat = s.gps->lat;
    p.lon = s.gps->lon;
    p.sync = sync_name(s);
    p.speed_kmh = speed;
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
