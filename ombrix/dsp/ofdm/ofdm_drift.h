// The carrier's drift (a tuner's crystal that warms), learnt frame after frame by the OFDM
// demodulator from the carriers it measures, so that its oscillator can sweep through a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ombrix::dsp {

class CarrierDrift {
public:
    // The carrier's course is the median of its latest MOVES moves from one measurement to the
    // next: a step moves the carrier in one move, or in two where it falls inside a frame, which
    // leaves the median where it was, while a drift that begins or ends turns it after three. A
    // course that differs from the drift by more than the carrier's scatter can explain is the
    // new drift at once; one within it is averaged in. A course beyond MAX_RATE is not believed:
    // a tuner's crystal drifts by up to 600 Hz/s, and the bound leaves its measurement room.
    static constexpr std::size_t MOVES = 5;
    static constexpr double MAX_RATE = 700.0;  // Hz/s

    // Nothing learnt, no frame counted: a new lock may follow another tuner.
    void restart();
    // One more frame demodulated, good or bad: the rates are per frame of the signal.
    void count_frame() { ++frames_; }
    // Learns from the carrier (Hz) measured in the frame counted last, whose scatter from frame
    // to frame about its course is `wander_hz` (CarrierWander's spread).
    void learn(double carrier_hz, double wander_hz);
    // Hz/s.
    double rate() const { return rate_; }
    // Whether the carrier measured in the frame counted last ran away: its latest MOVES moves agree
    // on a course beyond MAX_RATE, which no sweep follows. A step moves it once.
    bool runs_away() const { return runs_away_at_ == frames_; }

private:
    struct MeasuredCarrier {
        double hz = 0.0;
        std::int64_t frame = 0;
    };
    // The estimate and the courses averaged into it since it was last taken whole; the frames
    // counted since the restart; the carrier measured last; the latest moves per frame, and how
    // many there were.
    double rate_ = 0.0;
    std::int64_t courses_ = 0;
    std::int64_t frames_ = 0;
    std::optional<MeasuredCarrier> last_;
    std::array<double, MOVES> moves_{};
    std::size_t moved_ = 0;
    std::int64_t runs_away_at_ = -1;  // the frame whose carrier ran away last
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
