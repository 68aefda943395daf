// Measures sine tones in decoded stereo PCM (interleaved left/right).
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace ombrix::test {

// Share of a channel's power at `freq` Hz over frames [first, last): 1 for a pure tone.
inline double tone_share(std::span<const float> stereo, int channel, double freq, int rate, std::size_t first,
                         std::size_t last) {
    double re = 0, im = 0, total = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double v = stereo[2 * i + channel];
        const double phase = 2 * std::numbers::pi * freq * double(i) / rate;
        re += v * std::cos(phase);
        im += v * std::sin(phase);
        total += v * v;
    }
    return total > 0 ? 2 * (re * re + im * im) / double(last - first) / total : 0.0;
}

// RMS of a channel over frames [first, last).
inline double channel_rms(std::span<const float> stereo, int channel, std::size_t first, std::size_t last) {
    double total = 0;
    for (std::size_t i = first; i < last; ++i)
        total += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return std::sqrt(total / double(last - first));
}

}  // namespace ombrix::test
