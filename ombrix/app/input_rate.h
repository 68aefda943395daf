// The rate at which a source delivers samples, measured on the worker's clock. A source that
// falls behind real time (a server streaming at 99 %) loses no block and overruns nothing, yet
// every frame arrives late; only the rate tells it.
#pragma once

#include <cstdint>
#include <optional>

namespace ombrix {

class InputRate {
public:
    // Long enough that a burst of a frame (96 ms, as sources deliver) moves the reading by less
    // than a third of the 0.5 % that is worth telling.
    static constexpr double WINDOW_S = 30.0;
    // A rate this far off the nominal is shown.
    static constexpr double SHOWN_OFF = 0.005;
    // The first seconds after a start or retune are not measured: a source hands over what it
    // buffered while it was being set up in one burst.
    static constexpr double SETTLE_S = 5.0;

    // `samples`: the source's count of samples delivered so far, at `now_s` seconds.
    void observe(double now_s, std::uint64_t samples);
    // Starts again, as after a retune, when the source may pause before it delivers again.
    void restart();
    // Samples a second over the last complete window; none before the first.
    std::optional<double> rate() const { return rate_; }

private:
    std::optional<double> first_s_;
    std::optional<double> start_s_;
    std::uint64_t start_samples_ = 0;
    std::optional<double> rate_;
};

// Whether `rate` is off the nominal `nominal` by more than SHOWN_OFF.
bool rate_worth_showing(std::optional<double> rate, double nominal);

}  // namespace ombrix
