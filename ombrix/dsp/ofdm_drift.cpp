// CarrierDrift: the rate at which the carrier moves, from the carriers measured frame after frame.
#include "ombrix/dsp/ofdm_drift.h"

#include <algorithm>
#include <cmath>

#include "ombrix/dsp/ofdm.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {
namespace {

// The rates of the carrier's moves are averaged into its drift with at least this weight: about
// three seconds of frames.
constexpr double CARRIER_DRIFT_GAIN = 1.0 / 32.0;

}  // namespace

void CarrierDrift::restart() {
    rate_ = 0.0;
    frames_ = 0;
    carriers_measured_ = 0;
    rates_ = 0;
}

void CarrierDrift::learn(double carrier_hz) {
    // The carrier measured SPAN measurements ago is the one this replaces; until it is there, the
    // moves over shorter spans would be too noisy to start the estimate with.
    const MeasuredCarrier now{carrier_hz, frames_};
    const auto slot = static_cast<std::size_t>(carriers_measured_ % SPAN);
    const MeasuredCarrier then = measured_[slot];
    measured_[slot] = now;
    if (carriers_measured_++ < SPAN) return;
    const double rate = (now.hz - then.hz) / (static_cast<double>(now.frame - then.frame) * FRAME / FS);
    if (!(std::abs(rate) <= MAX_RATE)) return;
    recent_rates_[static_cast<std::size_t>(rates_ % MEDIAN)] = rate;
    ++rates_;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(rates_, MEDIAN));
    std::array<double, MEDIAN> sorted = recent_rates_;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
    const double median = (sorted[(n - 1) / 2] + sorted[n / 2]) / 2.0;
    // The first rate is taken whole, later ones averaged in.
    rate_ = OfdmDemod::averaged_in(rate_, median, rates_ - 1, CARRIER_DRIFT_GAIN);
}

void CarrierDrift::shift(double hz) {
    for (MeasuredCarrier& m : measured_) m.hz += hz;
}

}  // namespace ombrix::dsp
