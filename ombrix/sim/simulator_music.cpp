// The test programme: chord tones with accent, swell and noise, deterministic for a seed.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "ombrix/base/numeric.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

// Synthesises interleaved stereo blocks from a running sample counter, so tone phase, swell and
// accent carry on across calls whatever the block sizes. Noise comes from a seeded generator that
// advances with every sample pair, so a repeatable programme needs the same seed and blocks
// requested in order.
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr std::array<double, 3> MAJOR = {1.0, 1.25, 1.5};
constexpr std::array<double, 3> MINOR = {1.0, 1.2, 1.5};
constexpr double CHORD_STEP_S = 2.0;  // the chord is major for two steps, then minor for two
constexpr double SWELL_HZ = 0.07;     // sin^2 of it repeats at 0.14 Hz
constexpr double BEAT_S = 0.5;
constexpr double ACCENT_S = 0.12;
constexpr int RIGHT_DELAY = 24;  // 0.5 ms at 48 kHz: a little width between the channels

}  // namespace

MusicGen::MusicGen(double base_hz, int sample_rate, std::uint64_t seed)
    : base(base_hz), fs(sample_rate), n(0), rng_(seed) {}

std::vector<double> MusicGen::block(int count) {
    if (count < 1) throw std::invalid_argument("a programme block needs at least one sample");
    std::vector<double> out(2 * static_cast<std::size_t>(count));
    block(out);
    return out;
}

// An odd trailing element of `out` is left unwritten, since only whole left/right pairs are
// counted.
void MusicGen::block(std::span<double> out) {
    const std::size_t count = out.size() / 2;
    if (count == 0) throw std::invalid_argument("a programme block needs at least one sample");
    const std::int64_t first = n;
    n += static_cast<std::int64_t>(count);

    const double t0 = static_cast<double>(first) / fs;
    // Chosen once from the block's first sample, so a chord change takes effect at a block
    // boundary: t0 = 5 s gives step 2, minor; 9 s gives step 4, which wraps to 0, major.
    const bool major = dsp::floor_mod(static_cast<long long>(std::floor(t0 / CHORD_STEP_S)), 4LL) < 2;
    const std::array<double, 3>& ratios = major ? MAJOR : MINOR;

    // The tones need their own pass because the right channel reads other indices, including later
    // ones.
    tone_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + static_cast<std::int64_t>(i)) / fs;
        double s = 0.0;
        for (std::size_t k = 0; k < ratios.size(); ++k)
            s += std::sin(TWO_PI * base * ratios[k] * t + 0.3 * static_cast<double>(k)) /
                 static_cast<double>(k + 1);
        tone_[i] = s;
    }

    // Reduced modulo `count` so that the unsigned subtraction below cannot wrap: 10 samples give a
    // shift of 4.
    const std::size_t shift = RIGHT_DELAY % count;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + static_cast<std::int64_t>(i)) / fs;
        const double swell_sin = std::sin(TWO_PI * SWELL_HZ * t);
        const double envelope = 0.55 + 0.45 * swell_sin * swell_sin;
        const double accent = dsp::floor_mod(t, BEAT_S) < ACCENT_S ? 1.0 : 0.6;
        // One draw serves both channels, keeping their noise correlated.
        const double noise = 0.08 * normal_(rng_);
        // Circular within the block: with 960 samples, i = 0 reads index 936.
        const double right_tone = tone_[(i + count - shift) % count];
        out[2 * i] = 0.5 * (0.35 * tone_[i] + noise) * envelope * accent;
        out[2 * i + 1] = 0.5 * (0.35 * right_tone + 0.8 * noise) * envelope * accent;
    }
}

}  // namespace ombrix::sim
