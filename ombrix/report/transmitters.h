// The transmitters of a run: what the TII list said of each code over every locked snapshot, so
// that a drive's report describes the SFN timing along the route, not its last second. Qt-free.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::report {

// The lowest, mean and highest of the values added; none before the first.
class Spread {
public:
    void add(double v);
    bool empty() const { return n_ == 0; }
    double min() const { return min_; }
    double max() const { return max_; }
    double avg() const { return sum_ / static_cast<double>(n_); }

private:
    double min_ = std::numeric_limits<double>::infinity();
    double max_ = -std::numeric_limits<double>::infinity();
    double sum_ = 0.0;
    long n_ = 0;
};

// An extreme of the timing error: when (s since the start) and where it was measured.
struct TimingAt {
    double t = 0.0;
    std::optional<dsp::Position> at;
};

struct TxRun {
    int main = 0;
    int sub = 0;
    std::string name;                   // as the transmitter list names it; empty when unknown
    std::optional<dsp::Position> site;  // the list's coordinates
    double detected_s = 0.0;            // locked time in which the code was in the TII list
    Spread level_db, delay_us, timing_err_us, dist_km;
    TimingAt err_min, err_max;  // of timing_err_us
    // The timing reference of some snapshots: the strongest transmitter with a distance.
    bool reference = false;
};

// Codes in the order first detected.
class TxTally {
public:
    // A locked, measured snapshot at `t` standing for `interval` s since the one before.
    void add(const dsp::Snapshot& s, double t, double interval);
    const std::vector<TxRun>& runs() const { return runs_; }

private:
    std::vector<TxRun> runs_;
};

}  // namespace ombrix::report
