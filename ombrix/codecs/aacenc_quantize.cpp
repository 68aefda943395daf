// Rate loop: scale factors from a masking estimate, a global offset by bisection that fills the
// bit budget, then per-band refinement while the budget allows and the band's noise drops.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ombrix/codecs/aacenc_parts.h"

namespace ombrix::codecs::aac {
namespace {

// Rounding offset of the AAC quantiser: slightly below 0.5 because the reconstruction |q|^(4/3)
// favours the lower neighbour.
constexpr float ROUNDING = 0.4054f;

// Masking estimate: the band's energy spread to its neighbours (falling 15 dB per band upwards,
// 25 dB per band downwards), a signal-to-mask ratio of 20 dB, and a floor near the threshold of
// hearing for 16-bit full scale (about -90 dBFS per line).
constexpr float SPREAD_UP = 0.0316f;
constexpr float SPREAD_DOWN = 0.00316f;
constexpr float MASK_RATIO = 0.01f;
constexpr float MASK_FLOOR_PER_LINE = 2000.0f;

// M/S pays when it clearly lowers the product of the two channels' energies (a proxy for the
// bits they cost).
constexpr float MS_GAIN = 0.5f;

constexpr int OFFSET_MIN = -256;
constexpr int OFFSET_MAX = 255;
constexpr int SF_MAX = 255;
constexpr int REFINE_STEPS_PER_BAND = 8;

}  // namespace

RateLoop::RateLoop(std::span<const int> swb, int bands)
    : swb_(swb.begin(), swb.end()), bands_(bands), pow43_(MAX_QUANT + 1) {
    if (swb.size() < 2 || bands < 0 || bands > static_cast<int>(swb.size()) - 1 || bands > MAX_BANDS)
        throw std::invalid_argument("band table and bandwidth do not match");
    for (int q = 0; q <= MAX_QUANT; ++q) pow43_[q] = static_cast<float>(std::pow(q, 4.0 / 3.0));
    for (int sf = 0; sf <= SF_MAX; ++sf) {
        istep_[sf] = static_cast<float>(std::exp2(-0.1875 * (sf - 100)));
        step43_[sf] = static_cast<float>(std::exp2(0.25 * (sf - 100)));
    }
}

void RateLoop::analyse(Analysis& a, std::span<const float> x) {
    std::copy(x.begin(), x.end(), a.x.begin());
    for (int b = 0; b < bands_; ++b) {
        float e = 0;
        for (int k = swb_[b]; k < swb_[b + 1]; ++k) e += a.x[k] * a.x[k];
        a.energy[b] = e;
    }
    std::array<float, MAX_BANDS> spread{};
    for (int b = 0; b < bands_; ++b)
        spread[b] = std::max(a.energy[b], b > 0 ? spread[b - 1] * SPREAD_UP : 0.0f);
    for (int b = bands_ - 2; b >= 0; --b) spread[b] = std::max(spread[b], spread[b + 1] * SPREAD_DOWN);
    for (int b = 0; b < bands_; ++b)
        a.mask[b] =
            std::max(spread[b] * MASK_RATIO, MASK_FLOOR_PER_LINE * static_cast<float>(swb_[b + 1] - swb_[b]));
}

void RateLoop::choose_ms(std::span<const float> left, std::span<const float> right) {
    Analysis& l = an_[0];
    Analysis& r = an_[1];
    for (int b = 0; b < bands_; ++b) {
        float em = 0, es = 0;
        for (int k = swb_[b]; k < swb_[b + 1]; ++k) {
            const float m = 0.5f * (left[k] + right[k]);
            const float s = 0.5f * (left[k] - right[k]);
            em += m * m;
            es += s * s;
        }
        // Products of energies in double: they overflow single precision for loud bands.
        ms_used_[b] = static_cast<double>(em) * es < MS_GAIN * static_cast<double>(l.energy[b]) * r.energy[b];
        if (!ms_used_[b]) continue;
        for (int k = swb_[b]; k < swb_[b + 1]; ++k) {
            l.x[k] = 0.5f * (left[k] + right[k]);
            r.x[k] = 0.5f * (left[k] - right[k]);
        }
        // The decoder adds and subtracts M and S, so each output channel carries both noises.
        const float mask = 0.5f * std::min(l.mask[b], r.mask[b]);
        l.energy[b] = em;
        r.energy[b] = es;
        l.mask[b] = r.mask[b] = mask;
    }
}

void RateLoop::finish_analysis(Analysis& a) {
    for (int k = 0; k < swb_[bands_]; ++k) {
        const float m = std::abs(a.x[k]);
        a.x34[k] = std::sqrt(m * std::sqrt(m));
    }
    for (int b = 0; b < bands_; ++b) {
        const int lo = swb_[b], hi = swb_[b + 1];
        a.max34[b] = *std::max_element(a.x34.begin() + lo, a.x34.begin() + hi);
        int sf_min = 0;
        while (sf_min < SF_MAX && a.max34[b] * istep_[sf_min] + ROUNDING >= MAX_QUANT + 1) ++sf_min;
        a.sf_min[b] = sf_min;
        // Noise power per line of a step A is about A^2 / 12, and A = 2^((sf - 100) / 4).
        const double per_line = std::max(1e-3, 12.0 * a.mask[b] / (hi - lo));
        a.base[b] = static_cast<int>(std::lround(100.0 + 2.0 * std::log2(per_line)));
    }
}

void RateLoop::quantise_band(int c, int b, int sf) {
    const Analysis& a = an_[c];
    ChannelFrame& f = frames_[c];
    const int lo = swb_[b], hi = swb_[b + 1];
    const float is = istep_[sf];
    for (int k = lo; k < hi; ++k) {
        const int v = std::min(MAX_QUANT, static_cast<int>(a.x34[k] * is + ROUNDING));
        f.q[k] = a.x[k] < 0 ? -v : v;
    }
    const BookChoice choice = best_book(std::span(f.q).subspan(lo, hi - lo));
    f.sf[b] = sf;
    f.book[b] = static_cast<uint8_t>(choice.book);
    f.spectral_bits[b] = choice.bits;
}

float RateLoop::band_noise(int c, int b) const {
    const Analysis& a = an_[c];
    const ChannelFrame& f = frames_[c];
    const float gain = step43_[f.sf[b]];
    float noise = 0;
    for (int k = swb_[b]; k < swb_[b + 1]; ++k) {
        const float d = std::abs(a.x[k]) - pow43_[std::abs(f.q[k])] * gain;
        noise += d * d;
    }
    return noise;
}

int RateLoop::element_bits() const {
    return channels_ == 1 ? sce_bits(frames_[0], max_sfb_)
                          : cpe_bits(frames_[0], frames_[1], max_sfb_, ms_used_);
}

int RateLoop::try_offset(int offset) {
    for (int c = 0; c < channels_; ++c) {
        const Analysis& a = an_[c];
        ChannelFrame& f = frames_[c];
        int top = -1;
        for (int b = 0; b < bands_; ++b) {
            if (a.energy[b] > 0) {
                quantise_band(c, b, std::clamp(a.base[b] + offset, a.sf_min[b], SF_MAX));
                if (f.book[b] != 0) top = std::max(top, f.sf[b]);
            } else {
                f.book[b] = 0;
                f.spectral_bits[b] = 0;
            }
        }
        // Keep all coded scale factors within one step range of each other: coarser is always
        // allowed, and it may empty a band.
        for (int b = 0; b < bands_; ++b)
            if (f.book[b] != 0 && f.sf[b] < top - SF_DIFF_MAX) quantise_band(c, b, top - SF_DIFF_MAX);
    }
    max_sfb_ = 0;
    for (int c = 0; c < channels_; ++c)
        for (int b = 0; b < bands_; ++b)
            if (frames_[c].book[b] != 0) max_sfb_ = std::max(max_sfb_, b + 1);
    return element_bits();
}

void RateLoop::refine(int budget_bits) {
    std::array<std::array<float, MAX_BANDS>, 2> nmr{};
    for (int c = 0; c < channels_; ++c)
        for (int b = 0; b < bands_; ++b)
            nmr[c][b] = an_[c].energy[b] > 0 ? band_noise(c, b) / an_[c].mask[b] : -1.0f;
    std::array<int, FRAME> saved{};
    const int steps = REFINE_STEPS_PER_BAND * bands_ * channels_;
    for (int step = 0; step < steps; ++step) {
        int bc = -1, bb = -1;
        for (int c = 0; c < channels_; ++c)
            for (int b = 0; b < bands_; ++b)
                if (nmr[c][b] > 0 && (bc < 0 || nmr[c][b] > nmr[bc][bb])) bc = c, bb = b;
        if (bc < 0) break;
        ChannelFrame& f = frames_[bc];
        const Analysis& a = an_[bc];
        const int old_sf = f.sf[bb], old_book = f.book[bb], old_bits = f.spectral_bits[bb],
                  old_max = max_sfb_;
        int new_sf = old_sf - 1;
        if (old_book == 0) {
            // An empty band only helps once its largest line rounds to 1.
            const double wake = 100.0 - 16.0 / 3.0 * std::log2((1.0 - ROUNDING) / a.max34[bb]);
            new_sf = std::min(new_sf, static_cast<int>(std::floor(wake)));
        }
        if (new_sf < a.sf_min[bb]) {
            nmr[bc][bb] = -1.0f;
            continue;
        }
        const int lo = swb_[bb], hi = swb_[bb + 1];
        std::copy(f.q.begin() + lo, f.q.begin() + hi, saved.begin() + lo);
        const float old_noise = band_noise(bc, bb);
        quantise_band(bc, bb, new_sf);
        if (f.book[bb] != 0) max_sfb_ = std::max(max_sfb_, bb + 1);
        const int bits = element_bits();
        const float noise = band_noise(bc, bb);
        if (bits >= 0 && bits <= budget_bits && noise < old_noise) {
            nmr[bc][bb] = noise / a.mask[bb];
            continue;
        }
        std::copy(saved.begin() + lo, saved.begin() + hi, f.q.begin() + lo);
        f.sf[bb] = old_sf;
        f.book[bb] = static_cast<uint8_t>(old_book);
        f.spectral_bits[bb] = old_bits;
        max_sfb_ = old_max;
        nmr[bc][bb] = -1.0f;
    }
}

RateLoop::Coded RateLoop::code(std::span<const float> left, std::span<const float> right, int budget_bits) {
    channels_ = right.empty() ? 1 : 2;
    frames_ = {};
    ms_used_ = {};
    analyse(an_[0], left);
    if (channels_ == 2) {
        analyse(an_[1], right);
        choose_ms(left, right);
    }
    for (int c = 0; c < channels_; ++c) finish_analysis(an_[c]);

    const auto fits = [&](int offset) {
        const int bits = try_offset(offset);
        return bits >= 0 && bits <= budget_bits;
    };
    if (!fits(OFFSET_MAX)) return {-1, 0};
    int too_fine = OFFSET_MIN, fitting = OFFSET_MAX;
    while (fitting - too_fine > 1) {
        const int mid = (too_fine + fitting) / 2;
        (fits(mid) ? fitting : too_fine) = mid;
    }
    try_offset(fitting);
    refine(budget_bits);
    return {max_sfb_, element_bits()};
}

}  // namespace ombrix::codecs::aac
