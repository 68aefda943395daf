// The ensemble simulator: default services, the main transmitter and the channel model.
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr std::size_t FRAME = dsp::FRAME;
constexpr std::size_t T_NULL = dsp::T_NULL;
constexpr TiiCode MAIN_TII{11, 1};
constexpr double ECHO_PHASE_RAD = 0.7;  // carrier phase of the second transmitter against the main
constexpr double FADING_HZ = 0.3;
// The rotation phasor is recomputed exactly at this spacing and stepped in between, which keeps
// its rounding drift far below the float resolution of the samples.
constexpr std::size_t ROTATION_SPAN = 1024;

std::vector<ServiceRecord> make_default_services() {
    constexpr int ARTIST = 4;  // DL Plus content types ITEM.ARTIST and ITEM.TITLE
    constexpr int TITLE = 1;
    return {
        {0x8F01,
         "HX Radio One",
         "HX One",
         1,
         96,
         {.pty = 10,
          .dls = {{"Now playing: The Quiet Owl - Amber Crossings", {{ARTIST, 13, 13}, {TITLE, 29, 15}}},
                  {"HX Radio One - the sound of measurement", {}}},
          .tone = 220.0}},
        {0x8F02,
         "HX Jazz",
         "Jazz",
         2,
         64,
         {.pty = 24,
          .dls = {{"Tidal Ochre - Slow Lanterns", {{ARTIST, 0, 11}, {TITLE, 14, 13}}}},
          .tone = 330.0}},
        {0x8F03,
         "HX News 24",
         "News 24",
         3,
         48,
         {.pty = 1,
          .dls = {{"News every half hour on HX News 24", {}}},
          .sbr = true,
          .ps = true,
          .stereo = false,
          .tone = 180.0}},
        {0x8F04,
         "HX Classic",
         "Classic",
         4,
         128,
         {.protection = {0, 1},
          .pty = 14,
          .dls = {{"Korvelius - Suite No. 4, II. Andante mosso", {{ARTIST, 0, 9}, {TITLE, 12, 30}}}},
          .sbr = false,
          .tone = 262.0}},
    };
}

SimEnsemble make_ensemble(const std::vector<ServiceRecord>& records) {
    SimEnsembleOptions options;
    for (const ServiceRecord& r : records)
        options.services.emplace_back(r.sid, r.label, r.short_label, r.subch_id, r.bitrate, r.options);
    return SimEnsemble(std::move(options));
}

std::vector<AudioService> make_audio(const SimEnsemble& ens) {
    std::vector<AudioService> audio;
    audio.reserve(ens.services.size());
    for (std::size_t i = 0; i < ens.services.size(); ++i)
        if (!ens.services[i].mpeg_layer2) audio.emplace_back(ens.services[i], i + 1);
    return audio;
}

}  // namespace

const std::vector<ServiceRecord> DEFAULT_SERVICES = make_default_services();

DabSimulator::DabSimulator(const std::vector<ServiceRecord>& services, double freq_hz)
    : ens(make_ensemble(services.empty() ? DEFAULT_SERVICES : services)),
      mod_a(ens, MAIN_TII),
      audio(make_audio(ens)),
      freq(freq_hz),
      rng(42),
      noise_pool(NOISE_POOL),
      echo_(FRAME),
      main_(FRAME) {
    // Real parts first, then imaginary parts; sqrt(0.5) per part gives unit power per sample.
    std::normal_distribution<float> normal;
    const float half = std::sqrt(0.5f);
    for (dsp::cf32& z : noise_pool) z.real(normal(rng) * half);
    for (dsp::cf32& z : noise_pool) z.imag(normal(rng) * half);
}

std::vector<dsp::cf32> DabSimulator::next_frame() {
    std::vector<dsp::cf32> out(FRAME);
    next_frame(out);
    return out;
}

void DabSimulator::next_frame(std::span<dsp::cf32> out) {
    if (out.size() < FRAME) throw std::invalid_argument("a simulated frame needs 196608 samples");
    const auto utc = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (CifFrames& cif : cifs_) {
        cif.clear();
        for (AudioService& service : audio) cif[service.svc.subch_id] = service.take();
    }
    mod_a.frame(cifs_, utc, main_);
    apply_channel(main_, out);
}

void DabSimulator::apply_channel(std::span<const dsp::cf32> x, std::span<dsp::cf32> out) {
    if (x.size() != FRAME || out.size() < FRAME)
        throw std::invalid_argument("the channel model works on whole frames of 196608 samples");
    std::copy(x.begin(), x.end(), out.begin());
    const std::span<dsp::cf32> y = out.first(FRAME);

    if (echo_on) add_echo(x, y);

    if (fading) {
        t += static_cast<double>(FRAME) / dsp::FS;
        const auto factor = static_cast<float>(0.6 + 0.4 * std::cos(TWO_PI * FADING_HZ * t));
        for (dsp::cf32& z : y) z *= factor;
    }

    if (freq_offset != 0.0) rotate(y);

    // The carrier-to-noise ratio counts noise inside the 1536 carriers against the main
    // transmitter's unit power; spread over the whole band that is T_U / K times as much.
    const double p_band = 1.0 / std::pow(10.0, cn_db / 10.0);
    const auto noise_amp = static_cast<float>(std::sqrt(p_band * dsp::T_U / dsp::K));
    std::uniform_int_distribution<std::size_t> offset(0, NOISE_POOL - FRAME - 1);
    const dsp::cf32* noise = noise_pool.data() + offset(rng);
    const auto level = static_cast<float>(std::pow(10.0, level_dbfs / 20.0));
    for (std::size_t n = 0; n < FRAME; ++n) y[n] = (y[n] + noise[n] * noise_amp) * level;
}

void DabSimulator::add_echo(std::span<const dsp::cf32> x, std::span<dsp::cf32> y) {
    const long long d = dsp::round_to_int(echo_delay_us * 1e-6 * dsp::FS);
    if (d >= static_cast<long long>(FRAME))
        throw std::invalid_argument("the second transmitter's delay must stay below one frame");
    const auto gain = static_cast<float>(std::pow(10.0, echo_gain_db / 20.0));
    const dsp::cf32 c = std::polar(gain, static_cast<float>(ECHO_PHASE_RAD));
    null_with_tii_into(x, echo_tii, echo_);
    if (d <= 0) {
        for (std::size_t n = 0; n < FRAME; ++n) y[n] += c * echo_[n];
        return;
    }
    // The delayed signal: the tail of the second transmitter's previous frame (silence before
    // the first), then the head of this one.
    const auto delay = static_cast<std::size_t>(d);
    if (!prev_echo_.empty())
        for (std::size_t n = 0; n < delay; ++n) y[n] += c * prev_echo_[FRAME - delay + n];
    for (std::size_t n = delay; n < FRAME; ++n) y[n] += c * echo_[n - delay];
    prev_echo_.resize(FRAME);
    std::swap(prev_echo_, echo_);
}

void DabSimulator::rotate(std::span<dsp::cf32> y) {
    const double step = TWO_PI * freq_offset / dsp::FS;
    for (std::size_t start = 0; start < y.size(); start += ROTATION_SPAN) {
        std::complex<double> phasor = std::polar(1.0, phase + step * static_cast<double>(start));
        const std::complex<double> advance = std::polar(1.0, step);
        const std::size_t end = std::min(y.size(), start + ROTATION_SPAN);
        for (std::size_t n = start; n < end; ++n) {
            y[n] *= dsp::cf32(static_cast<float>(phasor.real()), static_cast<float>(phasor.imag()));
            phasor *= advance;
        }
    }
    phase = dsp::floor_mod(phase + step * static_cast<double>(y.size()), TWO_PI);
}

const std::vector<dsp::cf32>& DabSimulator::tii_null(TiiCode tii) {
    const std::pair<int, int> key{tii.main_id, tii.sub_id};
    if (auto it = tii_cache_.find(key); it != tii_cache_.end()) return it->second;
    // Both carriers of each pair carry the phase reference's phase of the first, at the power per
    // carrier of the OFDM symbols (unit mean power over K carriers).
    std::vector<dsp::cf32> spectrum(dsp::T_U);
    const float amplitude = static_cast<float>(dsp::T_U / std::sqrt(static_cast<double>(dsp::K)));
    for (int k : dsp::tii_carriers(tii.main_id, tii.sub_id)) {
        const double phi = dsp::PRS_PHASE[static_cast<std::size_t>(dsp::carrier_position(k))];
        const dsp::cf32 z = std::polar(amplitude, static_cast<float>(phi));
        spectrum[static_cast<std::size_t>(dsp::floor_mod(k, dsp::T_U))] = z;
        spectrum[static_cast<std::size_t>(dsp::floor_mod(k + 1, dsp::T_U))] = z;
    }
    const dsp::Fft fft(dsp::T_U);
    fft.inverse(spectrum, spectrum);
    // The null symbol is one useful symbol with its cyclic prefix of T_NULL - T_U samples.
    std::vector<dsp::cf32> null(T_NULL);
    std::copy(spectrum.end() - (dsp::T_NULL - dsp::T_U), spectrum.end(), null.begin());
    std::copy(spectrum.begin(), spectrum.end(), null.begin() + (dsp::T_NULL - dsp::T_U));
    return tii_cache_.emplace(key, std::move(null)).first->second;
}

void DabSimulator::null_with_tii_into(std::span<const dsp::cf32> frame, std::optional<TiiCode> tii,
                                      std::span<dsp::cf32> out) {
    std::copy(frame.begin(), frame.end(), out.begin());
    if (!tii) return;
    const std::vector<dsp::cf32>& null = tii_null(*tii);
    // The second transmitter sends its TII exactly in the frames in which the main one does.
    const bool main_sends_tii =
        std::any_of(frame.begin(), frame.begin() + T_NULL, [](dsp::cf32 z) { return std::abs(z) > 0.0f; });
    if (main_sends_tii)
        std::copy(null.begin(), null.end(), out.begin());
    else
        std::fill(out.begin(), out.begin() + T_NULL, dsp::cf32{});
}

std::vector<dsp::cf32> DabSimulator::null_with_tii_for_test(std::span<const dsp::cf32> frame,
                                                    std::optional<TiiCode> tii) {
    if (frame.size() < T_NULL) throw std::invalid_argument("a frame starts with its null symbol");
    std::vector<dsp::cf32> out(frame.size());
    null_with_tii_into(frame, tii, out);
    return out;
}

}  // namespace ombrix::sim
