// The carrier's drift (a tuner's crystal that warms), learnt frame after frame by the OFDM
// demodulator from the carriers it measures, so that its oscillator can sweep through a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrix::dsp {

class CarrierDrift {
public:
    // Each carrier measured is compared with the one measured this many frames before; a faster
    // move is a step (a retune, a corrected ppm figure), which the frequency tracking takes up and
    // the drift does not count. The drift follows the median of the latest rates, which a smaller
    // step, spread over fewer than half of them, does not move.
    static constexpr std::int64_t SPAN = 4;
    static constexpr double MAX_RATE = 100.0;  // Hz/s
    static constexpr std::size_t MEDIAN = 11;

    // Nothing learnt, no frame counted: a new lock may follow another tuner.
    void restart();
    // One more frame demodulated, good or bad: the rates are per frame of the signal.
    void count_frame() { ++frames_; }
    // Learns from the carrier (Hz) measured in the frame counted last.
    void learn(double carrier_hz);
    // The carriers measured so far were `hz` off (a whole-carrier slip).
    void shift(double hz);
    // Hz/s.
    double rate() const { return rate_; }

private:
    struct MeasuredCarrier {
        double hz = 0.0;
        std::int64_t frame = 0;
    };
    // The estimate; the frames counted since the restart; the latest carriers measured, with the
    // frame of each, and how many were; the latest rates of their moves, and how many went into
    // the estimate.
    double rate_ = 0.0;
    std::int64_t frames_ = 0;
    std::array<MeasuredCarrier, SPAN> measured_{};
    std::int64_t carriers_measured_ = 0;
    std::array<double, MEDIAN> recent_rates_{};
    std::int64_t rates_ = 0;
};

}  // namespace ombrix::dsp
