#include "ombrix/app/input_rate.h"

#include <cmath>

namespace ombrix {

void InputRate::observe(double now_s, std::uint64_t samples) {
    // A count that went back belongs to another source: the window starts at it.
    if (!first_s_ || samples < start_samples_ || now_s < *start_s_) first_s_ = now_s;
    if (now_s - *first_s_ < SETTLE_S) {
        start_s_ = now_s;
        start_samples_ = samples;
        return;
    }
    const double span = now_s - *start_s_;
    if (span < WINDOW_S) return;
    rate_ = static_cast<double>(samples - start_samples_) / span;
    start_s_ = now_s;
    start_samples_ = samples;
}

void InputRate::restart() {
    first_s_.reset();
    start_s_.reset();
    rate_.reset();
}

bool rate_worth_showing(std::optional<double> rate, double nominal) {
    return rate && nominal > 0.0 && std::abs(*rate / nominal - 1.0) > InputRate::SHOWN_OFF;
}

}  // namespace ombrix
