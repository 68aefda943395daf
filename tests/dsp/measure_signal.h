// Ground truth for the measurement tests: a full ensemble modulated once by two transmitters that
// differ only in their TII codes, paths added at any (also fractional) delay, and the receiver's
// OFDM demodulator that turns the sum into frame records.
#pragma once

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "ombrix/base/firdesign.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sim/transmitter.h"

namespace ombrix::test {

using dsp::cf32;

inline constexpr int SIGNAL_FRAMES = 12;
inline constexpr sim::TiiCode TX_A{11, 1};
inline constexpr sim::TiiCode TX_B{11, 5};

// Twelve 96 kbit/s EEP 3-A services fill all 864 capacity units, so every carrier carries random
// data.
// GCC 12 takes the text joined here for an overlapping copy inside its own basic_string (-Wrestrict).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
inline sim::SimEnsemble full_ensemble() {
    std::vector<sim::SimService> services;
    for (int i = 1; i <= 12; ++i)
        services.emplace_back(0x8F00 + i, "Service " + std::to_string(i), "S" + std::to_string(i), i, 96);
    return sim::SimEnsemble({.services = std::move(services)});
}
#pragma GCC diagnostic pop

struct TwoTransmitters {
    std::vector<cf32> a;  // TII TX_A
    std::vector<cf32> b;  // the same frames with TII TX_B
};

// SIGNAL_FRAMES frames of unit symbol power from both transmitters; made once per test binary.
inline const TwoTransmitters& two_transmitters() {
    static const TwoTransmitters signal = [] {
        const sim::SimEnsemble ens = full_ensemble();
        sim::DabModulator mod_a(ens, TX_A), mod_b(ens, TX_B);
        const sim::UtcTime t0 = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1};
        std::mt19937 rng(7);
        TwoTransmitters s;
        s.a.resize(static_cast<std::size_t>(SIGNAL_FRAMES) * dsp::FRAME);
        s.b.resize(s.a.size());
        for (int f = 0; f < SIGNAL_FRAMES; ++f) {
            std::vector<sim::CifFrames> cifs(dsp::CIFS_PER_FRAME);
            for (sim::CifFrames& cif : cifs)
                for (const sim::SimService& svc : ens.services) {
                    sim::Bytes bytes(static_cast<std::size_t>(svc.bitrate) * 3);
                    for (auto& v : bytes) v = static_cast<std::uint8_t>(rng());
                    cif[svc.subch_id] = std::move(bytes);
                }
            const auto at = static_cast<std::size_t>(f) * dsp::FRAME;
            mod_a.frame(cifs, t0, std::span(s.a).subspan(at, dsp::FRAME));
            mod_b.frame(cifs, t0, std::span(s.b).subspan(at, dsp::FRAME));
        }
        return s;
    }();
    return signal;
}

// Adds `x` delayed by `delay` samples (any fraction), scaled by gain_db and turned by phase_rad,
// to `out`. The fraction goes through a Kaiser-windowed sinc of 65 taps, flat far beyond the
// 0.375 cycles per sample that the signal occupies.
inline void add_path(std::span<cf32> out, std::span<const cf32> x, double delay, double gain_db,
                     double phase_rad) {
    constexpr int HALF = 32;
    constexpr double BETA = 8.0;
    const auto whole = static_cast<std::ptrdiff_t>(std::floor(delay));
    const double frac = delay - static_cast<double>(whole);
    const cf32 g =
        std::polar(static_cast<float>(std::pow(10.0, gain_db / 20.0)), static_cast<float>(phase_rad));
    const auto size = static_cast<std::ptrdiff_t>(x.size());
    if (frac == 0.0) {
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(whole, 0); i < size; ++i)
            out[static_cast<std::size_t>(i)] += g * x[static_cast<std::size_t>(i - whole)];
        return;
    }
    std::vector<cf32> taps;
    for (int n = -HALF; n <= HALF; ++n) {
        const double t = n - frac;
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = t / (HALF + 1);
        const double w = dsp::bessel_i0(BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / dsp::bessel_i0(BETA);
        taps.push_back(g * static_cast<float>(sinc * w));
    }
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        cf32 acc{};
        for (int n = -HALF; n <= HALF; ++n) {
            const std::ptrdiff_t src = i - whole - n;
            if (src >= 0 && src < size)
                acc += taps[static_cast<std::size_t>(n + HALF)] * x[static_cast<std::size_t>(src)];
        }
        out[static_cast<std::size_t>(i)] += acc;
    }
}

// The frame records that the receiver's demodulator makes of a stream, fed in 96 ms blocks.
inline std::vector<dsp::FrameResult> demodulate(std::span<const cf32> x) {
    dsp::OfdmDemod demod;
    std::vector<dsp::FrameResult> frames;
    for (std::size_t at = 0; at < x.size(); at += dsp::FRAME)
        for (const auto& f : demod.feed(x.subspan(at, std::min<std::size_t>(dsp::FRAME, x.size() - at))))
            frames.push_back(f);
    return frames;
}

// ---- synthetic frame records ---------------------------------------------------------------------

// A frame record as the demodulator gives it for a flat channel: the phase reference times
// `amplitude`, then random D-QPSK steps on every carrier; the null symbol holds complex Gaussian
// noise of `null_noise` mean power per bin (none for 0).
inline dsp::FrameResult synthetic_frame(float amplitude, double null_noise, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> quarter(0, 3);
    dsp::FrameResult fr;
    fr.carriers.resize(static_cast<std::size_t>(dsp::L_SYMBOLS) * dsp::K);
    for (std::size_t j = 0; j < dsp::K; ++j) fr.carriers[j] = dsp::PRS_CARRIERS[j] * amplitude;
    const float h = static_cast<float>(std::numbers::sqrt2 / 2);
    const cf32 steps[4] = {{h, h}, {-h, h}, {-h, -h}, {h, -h}};
    for (std::size_t i = dsp::K; i < fr.carriers.size(); ++i)
        fr.carriers[i] = fr.carriers[i - dsp::K] * steps[quarter(rng)];
    fr.null_bins.assign(dsp::T_U, cf32{});
    if (null_noise > 0.0) {
        std::normal_distribution<float> normal(0.0f, static_cast<float>(std::sqrt(null_noise / 2.0)));
        for (cf32& v : fr.null_bins) v = {normal(rng), normal(rng)};
    }
    return fr;
}

// Carrier amplitude of a unit-power symbol in the unscaled FFT: T_U / sqrt(K).
inline const float UNIT_CARRIER = static_cast<float>(dsp::T_U / std::sqrt(double(dsp::K)));

// A flat-channel frame of unit-power symbols at `cn_db`, the same noise on the carriers and in the
// null symbol; without a C/N, a null symbol of digital silence over carriers at C/N 30 dB. The
// carriers are multiplied by `response` (one value per carrier, carrier order) when it is given.
inline dsp::FrameResult flat_frame(std::optional<double> cn_db, unsigned seed,
                                   std::span<const cf32> response = {}) {
    const double unit = double(UNIT_CARRIER) * UNIT_CARRIER;
    const double noise = unit / std::pow(10.0, cn_db.value_or(30.0) / 10.0);
    dsp::FrameResult fr = synthetic_frame(UNIT_CARRIER, cn_db ? noise : 0.0, seed);
    if (!response.empty())
        for (std::size_t i = 0; i < fr.carriers.size(); ++i) fr.carriers[i] *= response[i % dsp::K];
    std::mt19937 rng(seed + 7919);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(std::sqrt(noise / 2.0)));
    for (cf32& v : fr.carriers) v += cf32(normal(rng), normal(rng));
    return fr;
}

// exp(-j 2 pi k delay / T_U): what a path `delay` samples late does to carrier k.
inline cf32 delay_turn(int k, double delay) {
    return std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * k * delay / dsp::T_U));
}

// Delays every symbol of the frame by `delay` samples (the impulse response moves there).
inline void delay_carriers(dsp::FrameResult& fr, double delay) {
    for (std::size_t i = 0; i < fr.carriers.size(); ++i)
        fr.carriers[i] *= delay_turn(dsp::CARRIERS[i % dsp::K], delay);
}

// Adds a transmitter's TII carrier pairs to the null symbol the way a modulator sends them (both
// carriers of a pair with the phase reference's phase of the first), through a path of `gain`
// `delay` samples late.
inline void add_tii(dsp::FrameResult& fr, int main, int sub, cf32 gain, double delay = 0.0) {
    for (const int k : dsp::tii_carriers(main, sub)) {
        const float phi =
            static_cast<float>(dsp::PRS_PHASE[static_cast<std::size_t>(dsp::carrier_position(k))]);
        for (const int kk : {k, k + 1})
            fr.null_bins[static_cast<std::size_t>(dsp::carrier_bin(kk))] +=
                gain * std::polar(1.0f, phi) * delay_turn(kk, delay);
    }
}

}  // namespace ombrix::test
