#include "support/impairment.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "ombrix/base/firdesign.h"
#include "ombrix/base/numeric.h"

namespace ombrix::test {
namespace {

constexpr double FS = 2'048'000.0;
// Active carriers against FFT bins: the share of the sampled band that the OFDM signal occupies.
constexpr double OCCUPIED_SHARE = 1536.0 / 2048.0;

// Windowed-sinc interpolator, far better than any receiver it tests: with a carrier offset the
// signal reaches 0.39 cycles per sample, where 48 taps under a Kaiser window of beta 10 leave an
// error below -95 dB. The taps of the wanted instant are interpolated linearly between 1024
// phases, which adds less than that again.
constexpr int TAPS = 48;
constexpr int PHASES = 1024;
constexpr double KAISER_BETA = 10.0;

// Each fading path is a sum of this many sinusoids, each a wave from a random direction: their
// Doppler shifts spread as the cosine of the arrival angle, which gives the classical spectrum, and
// the sum is close to Gaussian. The gains are computed every GAIN_STEP samples and interpolated
// linearly in between: at 200 km/h in band III a path turns by 0.03 radians in that time, which
// leaves an error near -77 dB.
constexpr int FADING_SINUSOIDS = 32;
constexpr std::int64_t GAIN_STEP = 256;

// PHASES + 1 rows: the last one (a whole sample later) lets every instant blend two rows.
std::vector<float> make_interpolator() {
    std::vector<float> table(static_cast<std::size_t>(PHASES + 1) * TAPS);
    const double half = TAPS / 2.0;
    for (int p = 0; p <= PHASES; ++p) {
        const double frac = static_cast<double>(p) / PHASES;
        double row[TAPS];
        double sum = 0.0;
        for (int k = 0; k < TAPS; ++k) {
            const double d = (k - TAPS / 2 + 1) - frac;  // tap distance from the wanted instant
            const double sinc = d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            const double r = d / half;
            const double window = r * r < 1.0 ? dsp::bessel_i0(KAISER_BETA * std::sqrt(1.0 - r * r)) /
                                                    dsp::bessel_i0(KAISER_BETA)
                                              : 0.0;
            row[k] = sinc * window;
            sum += row[k];
        }
        for (int k = 0; k < TAPS; ++k)
            table[static_cast<std::size_t>(p) * TAPS + k] = static_cast<float>(row[k] / sum);
    }
    return table;
}

std::vector<FadingPath> cost207_profile(std::span<const double> delays_us, std::span<const double> powers_db,
                                        double max_doppler_hz) {
    std::vector<FadingPath> paths;
    for (std::size_t i = 0; i < delays_us.size(); ++i)
        paths.push_back(
            {.delay_us = delays_us[i], .power_db = powers_db[i], .max_doppler_hz = max_doppler_hz});
    return paths;
}

}  // namespace

double doppler_hz(double km_per_h, double carrier_hz) {
    constexpr double SPEED_OF_LIGHT = 299'792'458.0;
    return km_per_h / 3.6 * carrier_hz / SPEED_OF_LIGHT;
}

std::vector<FadingPath> cost207_typical_urban(double max_doppler_hz) {
    constexpr double DELAYS[] = {0.0, 0.2, 0.5, 1.6, 2.3, 5.0};
    constexpr double POWERS[] = {-3.0, 0.0, -2.0, -6.0, -8.0, -10.0};
    return cost207_profile(DELAYS, POWERS, max_doppler_hz);
}

std::vector<FadingPath> cost207_rural_area(double max_doppler_hz) {
    constexpr double DELAYS[] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5};
    constexpr double POWERS[] = {0.0, -4.0, -8.0, -12.0, -16.0, -20.0};
    return cost207_profile(DELAYS, POWERS, max_doppler_hz);
}

Impairment::Impairment(ImpairmentConfig config) : config_(std::move(config)), rng_(config_.seed) {
    std::size_t longest = 0;
    for (const Echo& e : config_.echoes) {
        const long long d = dsp::round_to_int(e.delay_us * 1e-6 * FS);
        if (d < 0) throw std::invalid_argument("echo delay must not be negative");
        longest = std::max(longest, static_cast<std::size_t>(d));
    }
    echo_history_.assign(longest, cf32{});
    if (!config_.fading.empty()) {
        // A generator of its own, so that the channel depends on the seed alone.
        std::seed_seq fading_seed{static_cast<std::uint32_t>(config_.seed),
                                  static_cast<std::uint32_t>(config_.seed >> 32), 0xFAD1u};
        std::mt19937_64 fading_rng(fading_seed);
        std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
        double total = 0.0;
        for (const FadingPath& p : config_.fading) total += std::pow(10.0, p.power_db / 10.0);
        std::size_t fading_longest = 0;
        for (const FadingPath& p : config_.fading) {
            const long long d = dsp::round_to_int(p.delay_us * 1e-6 * FS);
            if (d < 0) throw std::invalid_argument("fading path delay must not be negative");
            FadingTap tap{
                .delay = static_cast<std::size_t>(d),
                .amplitude = std::sqrt(std::pow(10.0, p.power_db / 10.0) / total / FADING_SINUSOIDS)};
            for (int n = 0; n < FADING_SINUSOIDS; ++n) {
                tap.turn.push_back(2.0 * std::numbers::pi * p.max_doppler_hz * std::cos(angle(fading_rng)) /
                                   FS);
                tap.phase.push_back(angle(fading_rng));
            }
            fading_longest = std::max(fading_longest, tap.delay);
            fading_taps_.push_back(std::move(tap));
        }
        fading_history_.assign(fading_longest, cf32{});
    }
    if (resamples()) {
        if (config_.sample_rate_offset_ppm <= -1e6)
            throw std::invalid_argument("sample-rate offset out of range");
        interpolator_ = make_interpolator();
        // Silence before the first sample, so the first output sample lines up with the first input.
        resample_buffer_.assign(TAPS / 2 - 1, cf32{});
        resample_position_ = TAPS / 2 - 1;
    }
}

std::vector<cf32> Impairment::process(std::span<const cf32> in) {
    std::vector<cf32> x(in.begin(), in.end());
    add_echoes(x);
    fade(x);
    rotate(x);
    if (resamples()) x = resample(x);
    add_noise(x);
    return x;
}

void Impairment::add_echoes(std::span<cf32> x) {
    if (config_.echoes.empty()) return;
    const std::size_t hist = echo_history_.size();
    std::vector<cf32> direct(hist + x.size());
    std::copy(echo_history_.begin(), echo_history_.end(), direct.begin());
    std::copy(x.begin(), x.end(), direct.begin() + static_cast<std::ptrdiff_t>(hist));
    for (const Echo& e : config_.echoes) {
        const auto d = static_cast<std::size_t>(dsp::round_to_int(e.delay_us * 1e-6 * FS));
        const double gain = std::pow(10.0, e.gain_db / 20.0);
        if (e.doppler_hz == 0.0) {  // one factor for every sample
            const cf32 c = std::polar(static_cast<float>(gain), static_cast<float>(e.phase_rad));
            for (std::size_t n = 0; n < x.size(); ++n) x[n] += c * direct[hist + n - d];
            continue;
        }
        for (std::size_t n = 0; n < x.size(); ++n) {
            const double phase =
                e.phase_rad +
                2.0 * M_PI * e.doppler_hz * static_cast<double>(echoed_ + static_cast<std::int64_t>(n)) / FS;
            x[n] += std::polar(static_cast<float>(gain), static_cast<float>(phase)) * direct[hist + n - d];
        }
    }
    echoed_ += static_cast<std::int64_t>(x.size());
    std::copy(direct.end() - static_cast<std::ptrdiff_t>(hist), direct.end(), echo_history_.begin());
}

void Impairment::fade(std::span<cf32> x) {
    if (fading_taps_.empty()) return;
    const std::size_t hist = fading_history_.size();
    std::vector<cf32> direct(hist + x.size());
    std::copy(fading_history_.begin(), fading_history_.end(), direct.begin());
    std::copy(x.begin(), x.end(), direct.begin() + static_cast<std::ptrdiff_t>(hist));
    std::fill(x.begin(), x.end(), cf32{});
    // Gain points at every multiple of GAIN_STEP from the one at or before the first sample to the
    // one after the last.
    const std::int64_t first_point = faded_ / GAIN_STEP;
    const std::int64_t points = (faded_ + static_cast<std::int64_t>(x.size())) / GAIN_STEP - first_point + 2;
    gain_points_.resize(static_cast<std::size_t>(points));
    for (const FadingTap& tap : fading_taps_) {
        for (std::int64_t i = 0; i < points; ++i) {
            const auto at = static_cast<double>((first_point + i) * GAIN_STEP);
            std::complex<double> g;
            for (std::size_t n = 0; n < tap.turn.size(); ++n)
                g += std::polar(1.0, tap.phase[n] + tap.turn[n] * at);
            gain_points_[static_cast<std::size_t>(i)] = tap.amplitude * g;
        }
        for (std::size_t n = 0; n < x.size(); ++n) {
            const std::int64_t sample = faded_ + static_cast<std::int64_t>(n);
            const auto point = static_cast<std::size_t>(sample / GAIN_STEP - first_point);
            const double frac = static_cast<double>(sample % GAIN_STEP) / GAIN_STEP;
            const std::complex<double> g =
                gain_points_[point] + frac * (gain_points_[point + 1] - gain_points_[point]);
            x[n] += cf32(g) * direct[hist + n - tap.delay];
        }
    }
    faded_ += static_cast<std::int64_t>(x.size());
    std::copy(direct.end() - static_cast<std::ptrdiff_t>(hist), direct.end(), fading_history_.begin());
}

void Impairment::rotate(std::span<cf32> x) {
    if (config_.freq_ramp_hz_per_s == 0.0 && !config_.freq_step) {
        rotate_steady(x);
        return;
    }
    // The phase is the running sum of the frequency at each sample, kept to a part of a cycle.
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double angle = 2.0 * std::numbers::pi * phase_;
        x[n] *= cf32(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        phase_ += carrier_at(static_cast<double>(rotated_++) / FS) / FS;
        phase_ -= std::floor(phase_);
    }
}

void Impairment::rotate_steady(std::span<cf32> x) {
    if (config_.freq_offset_hz == 0.0) return;
    const double step = config_.freq_offset_hz / FS;  // cycles per sample
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double cycles = phase_ + step * static_cast<double>(n);
        const double angle = 2.0 * std::numbers::pi * (cycles - std::floor(cycles));
        x[n] *= cf32(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    const double next = phase_ + step * static_cast<double>(x.size());
    phase_ = next - std::floor(next);
}

double Impairment::carrier_at(double seconds) const {
    const double stepped =
        config_.freq_step && seconds >= config_.freq_step->at_s ? config_.freq_step->hz : 0.0;
    const double ramp_end = std::min(seconds, config_.freq_ramp_until_s.value_or(seconds));
    const double ramped = std::max(0.0, ramp_end - config_.freq_ramp_from_s);
    return config_.freq_offset_hz + config_.freq_ramp_hz_per_s * ramped + stepped;
}

std::vector<cf32> Impairment::resample(std::span<const cf32> in) {
    resample_buffer_.insert(resample_buffer_.end(), in.begin(), in.end());
    // The buffer starts with TAPS / 2 - 1 samples of silence before the signal's first.
    const double lead = TAPS / 2 - 1;
    std::vector<cf32> out;
    out.reserve(in.size() + in.size() / 256 + 2);
    const auto size = static_cast<long long>(resample_buffer_.size());
    for (;;) {
        const auto base = static_cast<long long>(std::floor(resample_position_));
        // Taps cover samples base - TAPS/2 + 1 ... base + TAPS/2.
        if (base + TAPS / 2 >= size) break;
        const double at = (resample_position_ - static_cast<double>(base)) * PHASES;
        const auto row = std::min(static_cast<long long>(at), static_cast<long long>(PHASES - 1));
        const double blend = at - static_cast<double>(row);
        const float* h0 = &interpolator_[static_cast<std::size_t>(row) * TAPS];
        const float* h1 = h0 + TAPS;
        const cf32* s = &resample_buffer_[static_cast<std::size_t>(base - TAPS / 2 + 1)];
        std::complex<double> acc{};
        for (int k = 0; k < TAPS; ++k) {
            const double h = h0[k] + blend * (h1[k] - h0[k]);
            acc += h * std::complex<double>(s[k]);
        }
        out.push_back(cf32(acc));
        const double rate = 1.0 + clock_ppm(resample_dropped_ + resample_position_ - lead) * 1e-6;
        if (!(rate > 0.0)) throw std::invalid_argument("sample-rate offset out of range");
        resample_position_ += 1.0 / rate;
    }
    const long long keep_from = static_cast<long long>(std::floor(resample_position_)) - (TAPS / 2 - 1);
    const long long drop = std::clamp(keep_from, 0LL, size);
    resample_buffer_.erase(resample_buffer_.begin(), resample_buffer_.begin() + drop);
    resample_position_ -= static_cast<double>(drop);
    resample_dropped_ += static_cast<double>(drop);
    return out;
}

bool Impairment::resamples() const {
    return config_.sample_rate_offset_ppm != 0.0 || config_.clock_ramp_ppm_per_s != 0.0 ||
           config_.clock_step_ppm != 0.0;
}

double Impairment::clock_ppm(double input_sample) const {
    const double t = input_sample / FS;
    return config_.sample_rate_offset_ppm + config_.clock_ramp_ppm_per_s * t +
           (t >= config_.clock_step_s ? config_.clock_step_ppm : 0.0);
}

void Impairment::add_noise(std::span<cf32> x) {
    const auto add = [&](std::span<cf32> part, double cn_db) {
        const double in_band = config_.signal_power / std::pow(10.0, cn_db / 10.0);
        const double total = in_band / OCCUPIED_SHARE;
        std::normal_distribution<float> normal(0.0f, static_cast<float>(std::sqrt(total / 2.0)));
        for (cf32& v : part) v += cf32(normal(rng_), normal(rng_));
    };
    if (config_.fade.empty()) {
        if (config_.cn_db) add(x, *config_.cn_db);
        return;
    }
    // A fade changes the noise level so slowly that one level for a block of samples will do.
    constexpr std::size_t LEVEL_BLOCK = 256;
    for (std::size_t from = 0; from < x.size(); from += LEVEL_BLOCK) {
        const std::size_t n = std::min(LEVEL_BLOCK, x.size() - from);
        add(x.subspan(from, n), cn_at(static_cast<double>(noised_) / FS));
        noised_ += static_cast<std::int64_t>(n);
    }
}

double Impairment::cn_at(double seconds) const {
    const std::vector<CnPoint>& fade = config_.fade;
    const auto after =
        std::find_if(fade.begin(), fade.end(), [&](const CnPoint& p) { return p.at_s > seconds; });
    if (after == fade.begin()) return fade.front().cn_db;
    if (after == fade.end()) return fade.back().cn_db;
    const CnPoint& before = *(after - 1);
    return before.cn_db +
           (after->cn_db - before.cn_db) * (seconds - before.at_s) / (after->at_s - before.at_s);
}

std::vector<cf32> slipped(std::span<const cf32> x, long samples, std::vector<std::size_t> at) {
    std::sort(at.begin(), at.end());
    std::vector<cf32> out;
    out.reserve(x.size() + at.size() * static_cast<std::size_t>(std::max(-samples, 0L)));
    const auto count = static_cast<std::size_t>(std::abs(samples));
    std::size_t from = 0;
    for (const std::size_t p : at) {
        if (p < from || p > x.size()) continue;
        out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(from),
                   x.begin() + static_cast<std::ptrdiff_t>(p));
        if (samples < 0) {
            const std::size_t again = std::min(count, p);
            out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(p - again),
                       x.begin() + static_cast<std::ptrdiff_t>(p));
        }
        from = samples > 0 ? std::min(x.size(), p + count) : p;
    }
    out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(from), x.end());
    return out;
}

std::vector<std::size_t> slip_places(double first_s, double period_s, double last_s, double jitter_s,
                                     std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(0.0, jitter_s);
    std::vector<std::size_t> at;
    for (double t = first_s; t < last_s; t += period_s)
        at.push_back(static_cast<std::size_t>((t + jitter(rng)) * FS));
    return at;
}

}  // namespace ombrix::test
