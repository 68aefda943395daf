// Radio-channel impairments for loop-back tests: a transmitter frame goes in, what a receiver would
// sample comes out. The chain, in this order: delayed echoes and a fading channel (multipath at the
// transmitter's clock, so that a receiver's clock offset never changes the channel it sees), a
// carrier frequency offset (the receiver's tuner), a sample-rate offset (the receiver's ADC clock)
// and white Gaussian noise. Every stage keeps its state across calls, so consecutive frames form
// one continuous signal.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "ombrix/base/fft.h"

namespace ombrix::test {

using dsp::cf32;

struct Echo {
    double delay_us = 0.0;    // after the direct path, rounded to whole samples at 2.048 MS/s
    double gain_db = 0.0;     // amplitude relative to the direct path
    double phase_rad = 0.0;   // carrier phase relative to the direct path
    double doppler_hz = 0.0;  // the path's Doppler shift against the direct path, a moving receiver
};

// A path of a fading channel, as a moving receiver sees it: its gain is a complex Gaussian process
// (Rayleigh amplitude) whose Doppler spectrum is the classical one of waves arriving from every
// direction alike, up to `max_doppler_hz` = speed / wavelength.
struct FadingPath {
    double delay_us = 0.0;  // rounded to whole samples at 2.048 MS/s
    double power_db = 0.0;  // mean power against the channel's other paths
    double max_doppler_hz = 0.0;
};

// The Doppler shift of a wave arriving head-on at `km_per_h` on a carrier of `carrier_hz`.
double doppler_hz(double km_per_h, double carrier_hz);
// The six-path COST 207 profiles with every path fading at `max_doppler_hz`: typical urban (5 µs
// of delay spread) and rural area (0.5 µs, nearly flat over the ensemble's band).
std::vector<FadingPath> cost207_typical_urban(double max_doppler_hz);
std::vector<FadingPath> cost207_rural_area(double max_doppler_hz);

struct CarrierStep {
    double at_s = 0.0;  // seconds into the signal
    double hz = 0.0;
};

// The C/N at a time into the signal, of a fade.
struct CnPoint {
    double at_s = 0.0;
    double cn_db = 0.0;
};

struct ImpairmentConfig {
    // Carrier-to-noise ratio: `signal_power` against the noise power inside the 1.536 MHz of the
    // active carriers, so the noise over the whole 2.048 MHz band is 2048/1536 times that. No
    // value: no noise.
    std::optional<double> cn_db{};
    // A fade, in place of `cn_db`: the C/N at given times (ascending), straight between them in dB
    // and held beyond the ends; the time is the receiver's samples at 2.048 MS/s.
    std::vector<CnPoint> fade{};
    double signal_power = 1.0;  // the modulator's OFDM symbols have unit mean power
    double freq_offset_hz = 0.0;
    // The carrier moves on from `freq_offset_hz` by this much a second, as a tuner's crystal that
    // warms, and jumps by `freq_step` once, as after a retune or a corrected ppm figure. The ramp
    // runs from `freq_ramp_from_s` into the signal and, where given, stops at `freq_ramp_until_s`,
    // as a crystal whose case warms up only after a while, or has warmed through.
    double freq_ramp_hz_per_s = 0.0;
    double freq_ramp_from_s = 0.0;
    std::optional<double> freq_ramp_until_s{};
    std::optional<CarrierStep> freq_step{};
    // The receiver's sample clock runs fast by this much: it takes (1 + ppm 1e-6) samples where
    // the transmitter sent one.
    double sample_rate_offset_ppm = 0.0;
    // A clock that moves, on the transmitter's time from the first sample: it runs this many ppm
    // faster per second, and jumps by `clock_step_ppm` at `clock_step_s`.
    double clock_ramp_ppm_per_s = 0.0;
    double clock_step_ppm = 0.0;
    double clock_step_s = 0.0;
    std::vector<Echo> echoes{};
    // When not empty, the signal is replaced by the sum of these faded paths, scaled to the same
    // mean power. The paths' fading follows from `seed` alone: every other setting (a clock offset,
    // the noise) sees the same channel for the same seed.
    std::vector<FadingPath> fading{};
    std::uint64_t seed = 1;
};

class Impairment {
public:
    explicit Impairment(ImpairmentConfig config);

    // The impaired continuation of the signal. With a sample-rate offset the output is about
    // (1 + ppm 1e-6) times as long as the input and its length varies by a sample from call to call.
    std::vector<cf32> process(std::span<const cf32> in);
    // The carrier offset the tuner puts on the signal `seconds` after its first sample, in Hz.
    double carrier_at(double seconds) const;

private:
    void add_echoes(std::span<cf32> x);
    void fade(std::span<cf32> x);
    void rotate(std::span<cf32> x);
    void rotate_steady(std::span<cf32> x);
    std::vector<cf32> resample(std::span<const cf32> in);
    void add_noise(std::span<cf32> x);
    // The C/N of the fade `seconds` into the signal, in dB.
    double cn_at(double seconds) const;
    bool resamples() const;
    // The receiver's clock offset at `input_sample` samples of the transmitter's signal, in ppm.
    double clock_ppm(double input_sample) const;

    ImpairmentConfig config_;
    std::vector<cf32> echo_history_;  // the last input samples, for the longest echo delay
    std::int64_t echoed_ = 0;         // input samples given their echoes so far
    // Fading: per path its delay, the amplitude of each of its sinusoids, their Doppler shifts
    // (radians per sample) and start phases; the last input samples for the longest delay, the
    // input samples faded so far, and scratch for the paths' gains at points GAIN_STEP apart.
    struct FadingTap {
        std::size_t delay = 0;
        double amplitude = 0.0;
        std::vector<double> turn, phase;
    };
    std::vector<FadingTap> fading_taps_;
    std::vector<cf32> fading_history_;
    std::int64_t faded_ = 0;
    std::vector<std::complex<double>> gain_points_;
    double phase_ = 0.0;        // rotation phase at the next input sample, in cycles
    std::int64_t rotated_ = 0;  // input samples rotated so far
    // Resampler: input samples still needed by the interpolator and the read position in them.
    std::vector<cf32> resample_buffer_;
    double resample_position_ = 0.0;
    double resample_dropped_ = 0.0;    // input samples dropped from the front of the buffer so far
    std::vector<float> interpolator_;  // PHASES + 1 polyphase rows of TAPS taps
    std::int64_t noised_ = 0;          // output samples given their noise so far
    std::mt19937_64 rng_;
};

// `x` with `samples` lost (positive) or handed over twice (negative) at each of the places `at`
// (indices into `x`, in any order), as a dongle on a busy USB bus and its driver do.
std::vector<cf32> slipped(std::span<const cf32> x, long samples, std::vector<std::size_t> at);
// Places `period_s` apart from `first_s` up to `last_s` seconds into a signal, each up to `jitter_s`
// later, drawn from `seed`.
std::vector<std::size_t> slip_places(double first_s, double period_s, double last_s, double jitter_s,
                                     std::uint64_t seed);

}  // namespace ombrix::test
