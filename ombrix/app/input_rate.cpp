#include "ombrix/app/input_rate.h"

#include <cmath>

namespace ombrix {

void InputRate::observe(double now_s, std::uint64_t samples) {
    // A count that went back belongs to another source: the window starts at it.
    if (!first_s_ || samples < start_samples_ || now_s < *start_s_) first_s_ = now_s;
    const auto start_window = [&] {
        start_s_ = now_s;
        start_samples_ = samples;
        fit_ = {};
        fit_.add(0.0, 0.0);
    };
    if (now_s - *first_s_ < SETTLE_S) {
        start_window();
        return;
    }
    const double span = now_s - *start_s_;
    fit_.add(span, static_cast<double>(samples - start_samples_));
    if (span < WINDOW_S) return;
    rate_ = fit_.slope();
    start_window();
}

void InputRate::Fit::add(double t_s, double count) {
    n += 1.0;
    t += t_s;
    samples += count;
    tt += t_s * t_s;
    t_samples += t_s * count;
}

double InputRate::Fit::slope() const {
    // The window holds its start and an observation WINDOW_S later, so the times spread.
    return (n * t_samples - t * samples) / (n * tt - t * t);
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
