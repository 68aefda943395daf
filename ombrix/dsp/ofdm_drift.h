// The carrier's drift (a tuner's crystal that warms), learnt frame after frame by the OFDM
// demodulator from the carriers it measures, so that its oscillator can sweep through a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrix::dsp {

class CarrierDrift {
public:
    // Each carrier measured is compared with the one measured this many frames before. A carrier
    // that moved from one frame to the next by more than STEP_HZ beyond the move before is a step
    // (a retune, a corrected ppm figure): the frequency tracking takes it up, and the drift
    // counts the earlier carriers as stepped too. A rate beyond MAX_RATE is not believed, as more
    // than a tuner's crystal does. The drift follows the median of the latest rates, which a
    // smaller step, spread over fewer than half of them, does not move.
    static constexpr std::int64_t SPAN = 4;
    static constexpr double STEP_HZ = 20.0;
    static constexpr double MAX_RATE = 600.0;  // Hz/s
    static constexpr std::size_t MEDIAN = 11;

    // Nothing learnt, no frame counted: a new lock may follow another tuner.
    void restart();
    // One more frame demodulated, good or bad: the rates are per frame of the signal.
    void count_frame() { ++frames_; }
    // Learns from the carrier (Hz) measured in the frame counted last.
    void learn(double carrier_hz);
    // Hz/s.
    double rate() const { return rate_; }

private:
    // The carriers measured so far counted as `hz` further on, as if they had stepped too.
    void shift(double hz);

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

// How far the carrier a lock measures wanders from frame to frame about its own course: a moving
// receiver's Doppler shifts it by tens of hertz each frame, which the frequency tracking cannot
// follow and need not, as it is the channel's, while a step or a drift not yet learnt moves it
// along a course. The wander is the median size of the carrier's second differences over the
// latest frames, which a step, making two of them large, or a steady drift, making none, does
// not move.
class CarrierWander {
public:
    static constexpr std::size_t SPAN = 9;
    // A carrier that wanders further than this, half the Doppler shift of a receiver at 200 km/h
    // in band III, is not a channel's only: it slips or outruns the tracking.
    static constexpr double MAX_SPREAD_HZ = 20.0;
    // The fewest second differences the wander is taken from; 0 before.
    static constexpr std::size_t LEAST = 3;

    void restart();
    // The carrier (Hz) measured in the next frame of the lock.
    void measured(double carrier_hz);
    // Hz, at most MAX_SPREAD_HZ.
    double spread() const;

private:
    std::array<double, 2> last_{};  // the two carriers measured before, the latest first
    std::size_t carriers_ = 0;
    std::array<double, SPAN> recent_{};
    std::size_t differences_ = 0;
};

}  // namespace ombrix::dsp
