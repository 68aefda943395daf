// The route of a run: one point a second while the GPS has a fix, with the readings measured
// there, for the report's JSON and the coverage map (KML). Qt-free.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::report {

// "locked", "searching" or "no samples": the receiver's state in a snapshot.
const char* sync_name(const dsp::Snapshot& s);

// The speed between two fixes `seconds` apart, from their great-circle distance; none for fixes
// not apart in time or not on the globe.
std::optional<double> speed_kmh(const dsp::Position& from, const dsp::Position& to, double seconds);

struct RoutePoint {
    double t = 0.0;  // s since the start of the run
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> speed_kmh;  // from the distance to the point before
    std::string sync;
    // Absent where not measured: the RF figures and the FIC errors only while locked, and never
    // a held reading.
    std::optional<double> level_dbm, cnr, mer, snr, fic_err;
};

class Route {
public:
    // One point a second; a longer run keeps its whole length at a coarser step so that a day's
    // run stays bounded, as its series do.
    static constexpr std::size_t MAX_POINTS = 4 * 3600;

    // A snapshot at `t`: a point when it has a GPS fix (a position typed in is no route) and
    // the step has passed since the last point.
    void add(const dsp::Snapshot& s, double t);
    const std::vector<RoutePoint>& points() const { return points_; }
    double step_s() const { return step_s_; }

private:
    std::vector<RoutePoint> points_;
    double step_s_ = 1.0;
};

}  // namespace ombrix::report
