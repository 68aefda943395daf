// The rate at which a source delivers samples, measured on the worker's clock. A source that
// falls behind real time (a server streaming at 99 %) loses no block and overruns nothing, yet
// every frame arrives late; only the rate tells it.
#pragma once

#include <cstdint>
#include <optional>

namespace ombrix {

class InputRate {
public:
    // The reading is the slope of the count over the window, fitted to every observation rather
    // than taken between its two ends: a source late by a frame or two (96 ms each, as sources
    // deliver) at the window's end moves one observation of some hundred, and the reading by a
    // few hundredths of a percent, where the ends alone would read 0.32 % a frame.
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
    // Sums of the observations since the window's start, both counted from it.
    struct Fit {
        double n = 0.0, t = 0.0, samples = 0.0, tt = 0.0, t_samples = 0.0;
        void add(double t_s, double count);
        double slope() const;
    };

    std::optional<double> first_s_;
    std::optional<double> start_s_;
    std::uint64_t start_samples_ = 0;
    Fit fit_;
    std::optional<double> rate_;
};

// Whether `rate` is off the nominal `nominal` by more than SHOWN_OFF.
bool rate_worth_showing(std::optional<double> rate, double nominal);

}  // namespace ombrix
