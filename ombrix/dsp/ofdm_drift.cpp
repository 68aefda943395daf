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
    const MeasuredCarrier now{carrier_hz, frames_};
    if (carriers_measured_ >= 2) {
        // This move per frame against the median of the moves between the carriers kept: at C/N
        // 5 dB their difference scatters by about 2 Hz, a ramp of 500 Hz/s moves by 48 Hz a frame,
        // each frame alike, and a step that falls inside a frame, split over two moves, leaves the
        // median as it was.
        const auto kept = static_cast<std::size_t>(std::min(carriers_measured_, SPAN));
        const auto stored = [&](std::size_t back) {
            return measured_[static_cast<std::size_t>(
                (carriers_measured_ - 1 - static_cast<std::int64_t>(back)) % SPAN)];
        };
        std::array<double, SPAN - 1> moves{};
        for (std::size_t i = 0; i + 1 < kept; ++i) {
            const MeasuredCarrier later = stored(i), earlier = stored(i + 1);
            moves[i] = (later.hz - earlier.hz) / static_cast<double>(later.frame - earlier.frame);
        }
        const std::size_t n = kept - 1;
        std::sort(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(n));
        const double usual = (moves[(n - 1) / 2] + moves[n / 2]) / 2.0;
        const MeasuredCarrier last = stored(0);
        const auto frames = static_cast<double>(now.frame - last.frame);
        const double jump = now.hz - last.hz - usual * frames;
        if (std::abs(jump) > STEP_HZ) shift(jump);
    }
    // The carrier measured SPAN measurements ago is the one this replaces; until it is there, the
    // moves over shorter spans would be too noisy to start the estimate with.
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

void CarrierWander::restart() { *this = CarrierWander(); }

void CarrierWander::measured(double carrier_hz) {
    if (carriers_ >= 2) recent_[differences_++ % SPAN] = std::abs(carrier_hz - 2.0 * last_[0] + last_[1]);
    last_[1] = last_[0];
    last_[0] = carrier_hz;
    ++carriers_;
}

double CarrierWander::spread() const {
    const std::size_t n = std::min(differences_, SPAN);
    if (n < LEAST) return 0.0;
    std::array<double, SPAN> sizes = recent_;
    std::nth_element(sizes.begin(), sizes.begin() + n / 2, sizes.begin() + n);
    return std::min(sizes[n / 2], MAX_SPREAD_HZ);
}

}  // namespace ombrix::dsp
