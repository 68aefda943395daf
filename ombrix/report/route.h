// The route of a run: one point a second while the GPS has a fix, with the readings measured
// there, for the report's JSON and the coverage map (KML). Qt-free.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::report {

// "locked", "searching" or "no samples": the receiver's state in a snapshot.
const char* sync_name(const dsp::Snapshot& s);

// The speed along a GPS's fixes as the snapshots or samples see them. A receiver sends a new fix
// about once a second, unsynchronised with them: between two looks a second apart there may be no
// new fix or two, so the speed of a single step is off by up to a whole fix (0 or twice the
// speed). Over the places first seen in the last BASELINE_S, timed from when each was first
// seen, it is off by one look's interval over that time.
class FixSpeed {
public:
    static constexpr double BASELINE_S = 10.0;
    // Without a new place for this long the receiver stands.
    static constexpr double STANDING_S = 3.0;
    // Looks further apart than this have a gap between them (no fix, no snapshots): the speed
    // begins anew after it.
    static constexpr double LOOK_GAP_S = 2.5;

    // A look at the fix at `t` seconds: the speed then; none until a second place was seen.
    std::optional<double> add(double t, const dsp::Position& p);
    // The fixes stopped (a typed-in position, a gap): the next look begins anew.
    void reset() {
        places_.clear();
        last_look_.reset();
    }

private:
    struct Seen {
        double t;
        dsp::Position at;
    };
    std::deque<Seen> places_;  // each new place and when it was first seen, oldest first
    std::optional<double> last_look_;
};

struct RoutePoint {
    double t = 0.0;  // s since the start of the run
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> speed_kmh;  // along the GPS's recent fixes (FixSpeed)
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
    // Fed by every snapshot, not only a second's point: the finer the looks, the better the timing.
    FixSpeed speed_;
};

}  // namespace ombrix::report
