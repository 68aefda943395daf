// Analysis side of the encoder: the sine-windowed MDCT through the FFT layer, and the 2:1
// decimator that feeds the half-rate core of services with spectral band replication.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "ombrix/base/firdesign.h"
#include "ombrix/codecs/aacenc_parts.h"

namespace ombrix::codecs::aac {
namespace {

constexpr int WINDOW = 2 * FRAME;
constexpr int HALF = FRAME / 2;  // complex FFT size of the DCT-IV
constexpr int DECIMATOR_TAPS = 127;
constexpr double DECIMATOR_BETA = 7.0;  // about 70 dB stop-band attenuation

}  // namespace

// X[k] = 2 sum_n z[n] cos(pi/M (n + M/2 + 1/2)(k + 1/2)) with M = 960 is a DCT-IV of the block
// folded to M points; the DCT-IV is one M/2-point complex FFT between two twiddle rotations.
// The factor 2 is the scale that the decoder's inverse with overlap-add undoes.
Mdct::Mdct() : fft_(HALF), window_(WINDOW), pre_(HALF), post_(HALF), folded_(FRAME), work_(HALF) {
    for (int n = 0; n < WINDOW; ++n)
        window_[n] = static_cast<float>(std::sin(std::numbers::pi * (n + 0.5) / WINDOW));
    for (int n = 0; n < HALF; ++n) {
        pre_[n] = std::polar(1.0f, static_cast<float>(-std::numbers::pi * (4 * n + 1) / (4.0 * FRAME)));
        post_[n] = std::polar(1.0f, static_cast<float>(-std::numbers::pi * n / FRAME));
    }
}

void Mdct::forward(std::span<const float> block, std::span<float> coef) {
    if (block.size() != WINDOW || coef.size() != FRAME) throw std::invalid_argument("MDCT block size");
    const auto z = [&](int n) { return block[n] * window_[n]; };
    constexpr int M = FRAME;
    for (int j = 0; j < M / 2; ++j) folded_[j] = -z(3 * M / 2 - 1 - j) - z(3 * M / 2 + j);
    for (int j = M / 2; j < M; ++j) folded_[j] = z(j - M / 2) - z(3 * M / 2 - 1 - j);
    for (int n = 0; n < HALF; ++n) work_[n] = dsp::cf32(folded_[2 * n], folded_[M - 1 - 2 * n]) * pre_[n];
    fft_.forward(work_, work_);
    for (int k = 0; k < HALF; ++k) {
        const dsp::cf32 y = work_[k] * post_[k];
        coef[2 * k] = 2.0f * y.real();
        coef[M - 1 - 2 * k] = -2.0f * y.imag();
    }
}

Decimator::Decimator(double cutoff) : line_(DECIMATOR_TAPS - 1 + 2 * FRAME, 0.0f) {
    const std::vector<double> h = dsp::kaiser_lowpass(DECIMATOR_TAPS, cutoff, DECIMATOR_BETA);
    double sum = 0;
    for (double v : h) sum += v;
    taps_.reserve(h.size());
    for (double v : h) taps_.push_back(static_cast<float>(v / sum));  // unity gain at DC
}

void Decimator::process(std::span<const float> in, std::span<float> out) {
    if (in.size() != 2 * FRAME || out.size() != FRAME) throw std::invalid_argument("decimator block size");
    const std::size_t history = taps_.size() - 1;
    std::copy(in.begin(), in.end(), line_.begin() + static_cast<std::ptrdiff_t>(history));
    for (int i = 0; i < FRAME; ++i) {
        const float* x = line_.data() + 2 * i + 1;
        float acc = 0;
        for (std::size_t t = 0; t < taps_.size(); ++t) acc += taps_[t] * x[t];
        out[i] = acc;
    }
    std::copy(line_.end() - static_cast<std::ptrdiff_t>(history), line_.end(), line_.begin());
}

}  // namespace ombrix::codecs::aac
