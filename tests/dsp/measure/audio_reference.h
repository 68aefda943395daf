// Test signals for the audio meters and the independent loudness reference they are checked
// against (libebur128, used only here).
#pragma once

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

namespace ombrix::test {

inline constexpr int AUDIO_RATE = 48000;

// A stretch of a tone at a level in dBFS (amplitude of the sine; 0 dBFS = 1.0).
struct ToneSegment {
    double seconds;
    double dbfs;
};

// Interleaved stereo: the same sine on both channels, phase continuous across the segments.
inline std::vector<float> stereo_tone(double freq_hz, std::initializer_list<ToneSegment> segments,
                                      double phase = 0.0) {
    std::vector<float> pcm;
    std::int64_t n = 0;
    for (const ToneSegment& seg : segments) {
        const double amplitude = std::pow(10.0, seg.dbfs / 20.0);
        const auto frames = static_cast<std::int64_t>(std::llround(seg.seconds * AUDIO_RATE));
        for (std::int64_t i = 0; i < frames; ++i, ++n) {
            const auto v = static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * n / AUDIO_RATE + phase));
            pcm.push_back(v);
            pcm.push_back(v);
        }
    }
    return pcm;
}

// Deterministic noise (xorshift) for programme-like test material.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double uniform() {  // -1 .. 1
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return static_cast<double>(s_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t s_;
};

// libebur128 over interleaved stereo at 48 kHz.
class Ebur128 {
public:
    explicit Ebur128(int mode) : st_(ebur128_init(2, AUDIO_RATE, mode), Destroy{}) {
        if (!st_) throw std::runtime_error("ebur128_init failed");
    }
    void add(std::span<const float> pcm) {
        check(ebur128_add_frames_float(st_.get(), pcm.data(), pcm.size() / 2));
    }
    double momentary() { return query(ebur128_loudness_momentary); }
    double short_term() { return query(ebur128_loudness_shortterm); }
    double integrated() { return query(ebur128_loudness_global); }
    double range() { return query(ebur128_loudness_range); }
    // Highest true peak of either channel since the start, dB.
    double true_peak_db() {
        double peak = 0.0;
        for (unsigned ch = 0; ch < 2; ++ch) {
            double p = 0.0;
            check(ebur128_true_peak(st_.get(), ch, &p));
            peak = std::max(peak, p);
        }
        return 20.0 * std::log10(peak);
    }

private:
    struct Destroy {
        void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
    };
    static void check(int rc) {
        if (rc != EBUR128_SUCCESS) throw std::runtime_error("libebur128 call failed");
    }
    double query(int (*fn)(ebur128_state*, double*)) {
        double out = std::numeric_limits<double>::quiet_NaN();
        check(fn(st_.get(), &out));
        return out;
    }
    std::unique_ptr<ebur128_state, Destroy> st_;
};

}  // namespace ombrix::test
