// CarrierDrift: the rate at which the carrier moves, from the carriers measured frame after frame.
#include "ombrix/dsp/ofdm/ofdm_drift.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {
namespace {

// A course within the carrier's scatter is averaged into the drift with at least this weight,
// about three seconds of frames, while the carrier wanders by no more than STEADY_WANDER_HZ: a drift is a
// steady slope, and at C/N 5 dB a steady carrier wanders by about 1.5 Hz, while a moving
// receiver's Doppler scatters it by tens of hertz a frame, which would teach a drift of its own
// that the tracking then has to undo.
constexpr double CARRIER_DRIFT_GAIN = 1.0 / 32.0;
constexpr double STEADY_WANDER_HZ = 5.0;
// A course is a new drift when it differs from the drift by more than this many times the
// carrier's wander, and by more than NEW_COURSE_HZ a frame: the median of five moves of a carrier
// whose wander is w scatters by about w / 2, and at C/N 5 dB the wander of a steady carrier is
// about 1.5 Hz. 3 Hz a frame is 31 Hz/s; a slower change is averaged in.
constexpr double NEW_COURSE_WANDERS = 3.0;
constexpr double NEW_COURSE_HZ = 3.0;

}  // namespace

void CarrierDrift::restart() { *this = CarrierDrift(); }

void CarrierDrift::learn(double carrier_hz, double wander_hz) {
    const MeasuredCarrier now{carrier_hz, frames_};
    const std::optional<MeasuredCarrier> last = last_;
    last_ = now;
    if (!last) return;
    moves_[moved_++ % MOVES] = (now.hz - last->hz) / static_cast<double>(now.frame - last->frame);
    if (moved_ < MOVES) return;
    std::array<double, MOVES> moves = moves_;
    constexpr double FRAME_S = static_cast<double>(FRAME) / FS;
    const double course = median_in_place(moves) / FRAME_S;
    const double new_course_from = std::max(NEW_COURSE_HZ, NEW_COURSE_WANDERS * wander_hz) / FRAME_S;
    if (!(std::abs(course) <= MAX_RATE)) {
        const bool steady = std::all_of(moves_.begin(), moves_.end(), [&](double move) {
            return std::abs(move / FRAME_S - course) <= new_course_from;
        });
        if (steady) runs_away_at_ = frames_;
        return;
    }
    if (std::abs(course - rate_) > new_course_from) {
        rate_ = course;
        courses_ = 1;
    } else if (wander_hz <= STEADY_WANDER_HZ) {
        // The first courses of a lock, or since a new drift, are averaged plainly.
        rate_ = OfdmDemod::averaged_in(rate_, course, courses_++, CARRIER_DRIFT_GAIN);
    }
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
    return std::min(median_in_place(std::span(sizes).first(n)), MAX_SPREAD_HZ);
}

}  // namespace ombrix::dsp
