// RfMeasure: TII codes from the collected null-symbol energies, and each transmitter's delay
// from the history of its TII carriers.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "ombrix/base/decibel.h"
#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// A group stands out from the noise past this multiple of the noise's mean energy: the sum of its
// pair products over the kept frames is near complex Gaussian, so noise passes in e^-12 = 6e-6 of
// the groups, and a false code needs four of a SubId's eight.
constexpr double TII_DETECTION = 12.0;
// A code's level averages its products over about this many TII frames (some 18 s when every
// other frame carries TII): over the 24 kept frames alone, the noise of a code 7 dB below the
// strongest at C/N 12 dB moves its level by 0.2 dB.
constexpr double TII_LEVEL_FRAMES = 96.0;
// The delay transform interpolates the delay spectrum to a quarter sample.
constexpr int DELAY_OVERSAMPLE = 4;
constexpr int DELAY_POINTS = DELAY_OVERSAMPLE * T_U;
// A cached delay is measured again only after a new TII frame and this much time.
constexpr double DELAY_REFRESH_S = 1.0;
// The 32 carriers of a code lie on a comb of 48-carrier steps, so its delay spectrum repeats
// every T_U / 48 = 42.7 samples with lobes that differ by hundredths of a dB near the true one.
// Lobes this close to the strongest are all candidates for the transmitter's delay.
constexpr double LOBE_RANGE_DB = 1.5;
// The paths a code's carriers are fitted on: the impulse response's peaks down to this level,
// each its own however close, at most this many.
constexpr double PATH_FLOOR_DB = -25.0;
constexpr int MAX_PATHS = 16;

std::size_t tii_group_index(int g, int c, int b) {
    return (static_cast<std::size_t>(g) * RfMeasure::TII_SUBS + static_cast<std::size_t>(c)) *
               RfMeasure::TII_GROUPS +
           static_cast<std::size_t>(b);
}

// The sum of a group's carrier-pair products in one TII frame.
template <class TiiFrame>
std::complex<double> pair_products(const TiiFrame& x, int c, int b) {
    std::complex<double> sum{};
    for (int g = 0; g < RfMeasure::TII_QUARTERS; ++g) {
        const std::size_t i = tii_group_index(g, c, b);
        sum += mul_conj(std::complex<double>(x[2 * i]), std::complex<double>(x[2 * i + 1]));
    }
    return sum;
}

struct GroupPowers {
    RfMeasure::TiiEnergies power;
    double noise;  // the mean energy of a group without a code
};

// Each group's power, with the noise's mean energy, which the median of mostly empty groups
// measures, taken out: the energy of a sending group is the square of its carriers' power plus it.
GroupPowers group_powers(const RfMeasure::TiiEnergies& e) {
    // Noise energies are exponentially distributed, their median at ln 2 times their mean.
    GroupPowers out{.power = {}, .noise = median(std::span<const double>(e)) / std::numbers::ln2};
    for (std::size_t i = 0; i < e.size(); ++i) out.power[i] = std::sqrt(std::max(e[i] - out.noise, 0.0));
    return out;
}

double delay_lag(std::size_t n) {
    const double t = static_cast<double>(n) / DELAY_OVERSAMPLE;
    return t >= T_U / 2 ? t - T_U : t;
}

}  // namespace

std::optional<RfMeasure::TiiEnergies> RfMeasure::tii_energy() const {
    if (tii_hist_count_ == 0) return std::nullopt;
    TiiEnergies e{};
    for (int c = 0; c < TII_SUBS; ++c)
        for (int b = 0; b < TII_GROUPS; ++b) {
            std::complex<double> sum{};
            const std::size_t group = static_cast<std::size_t>(c * TII_GROUPS + b);
            for (std::size_t f = 0; f < tii_hist_count_; ++f) sum += tii_pairs_[f][group];
            // Each pair's product is the power of one of its carriers: twice it is the pair's energy.
            e[static_cast<std::size_t>(c * TII_GROUPS + b)] =
                std::norm(2.0 * sum / static_cast<double>(tii_hist_count_));
        }
    return e;
}

void RfMeasure::keep_tii_pairs(const TiiFrame& x) {
    constexpr double keep = 1.0 - 1.0 / TII_LEVEL_FRAMES;
    if (tii_level_weight_ == 0.0) tii_level_sums_.fill({});
    tii_level_weight_ = keep * tii_level_weight_ + 1.0;
    auto& pairs = tii_pairs_[tii_hist_next_];
    for (int c = 0; c < TII_SUBS; ++c)
        for (int b = 0; b < TII_GROUPS; ++b) {
            const auto group = static_cast<std::size_t>(c * TII_GROUPS + b);
            pairs[group] = pair_products(x, c, b);
            tii_level_sums_[group] = keep * tii_level_sums_[group] + pairs[group];
        }
}

std::vector<TiiCode> RfMeasure::decode_tii(const TiiEnergies& energy, double rel_db) {
    const std::span<const double> e(energy);
    const GroupPowers groups_found = group_powers(energy);
    const TiiEnergies& power = groups_found.power;
    const double top = *std::max_element(power.begin(), power.end());
    const double relative = top * std::pow(10.0, rel_db / 10.0);
    std::vector<TiiCode> codes;
    for (int c = 0; c < TII_SUBS; ++c) {
        const auto at = [c](int b) { return static_cast<std::size_t>(c * TII_GROUPS + b); };
        const auto power_of = [&](int b) { return power[at(b)]; };
        std::vector<int> groups;
        for (int b = 0; b < TII_GROUPS; ++b)
            if (e[at(b)] > TII_DETECTION * groups_found.noise && power_of(b) > relative) groups.push_back(b);
        if (groups.size() < 4) continue;
        std::stable_sort(groups.begin(), groups.end(),
                         [&](int a, int b) { return power_of(a) > power_of(b); });
        TiiCode code{.sub = c, .ambiguous = groups.size() > 4};
        std::copy_n(groups.begin(), 4, code.bits.begin());
        std::sort(code.bits.begin(), code.bits.end());
        int pattern = 0;
        for (const int b : code.bits) {
            pattern |= 1 << (7 - b);
            code.power += power_of(b) / 4.0;
        }
        // Every set of four bits is one of the patterns.
        code.main = static_cast<int>(std::find(TII_PATTERNS.begin(), TII_PATTERNS.end(), pattern) -
                                     TII_PATTERNS.begin());
        codes.push_back(code);
    }
    return codes;
}

std::vector<TiiEntry> RfMeasure::tii_list(const TxList* txdb, double rel_db,
                                          std::optional<std::string_view> channel) {
    const std::optional<TiiEnergies> energy = tii_energy();
    if (!energy || tii_gone()) return {};
    std::vector<TiiCode> codes = decode_tii(*energy, rel_db);
    if (codes.empty()) return {};
    TiiEnergies level_energy{};
    for (std::size_t i = 0; i < level_energy.size(); ++i)
        level_energy[i] = std::norm(2.0 * tii_level_sums_[i] / tii_level_weight_);
    const TiiEnergies level = group_powers(level_energy).power;
    for (TiiCode& code : codes) {
        code.power = 0.0;
        for (const int b : code.bits)
            code.power += level[static_cast<std::size_t>(code.sub * TII_GROUPS + b)] / 4.0;
    }

    const std::vector<std::optional<double>> delays = tii_delays(codes);
    std::vector<TiiEntry> entries;
    double top = 0.0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TiiCode& code = codes[i];
        entries.push_back({.main = code.main,
                           .sub = code.sub,
                           .power = code.power,
                           .ambiguous = code.ambiguous,
                           .delay_us = delays[i]});
        top = std::max(top, code.power);
    }
    const std::optional<double> reference = cir_ref_lag();
    for (TiiEntry& e : entries) {
        if (e.delay_us && reference) *e.delay_us -= *reference * US_PER_SAMPLE;
        e.level_db = power_db(e.power / top);
        if (const Transmitter* tx = tx_lookup(txdb, e.main, e.sub, channel)) {
            e.name = tx->name;
            e.lat = tx->lat;
            e.lon = tx->lon;
        }
        if (e.delay_us) e.km = *e.delay_us * C_KM_PER_US;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TiiEntry& a, const TiiEntry& b) { return a.power > b.power; });

    const std::vector<CirPeak> peaks = cir_peaks(8);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TiiEntry& e = entries[i];
        e.no = static_cast<int>(i) + 1;
        if (!e.delay_us || peaks.empty()) continue;
        std::size_t nearest = 0;
        for (std::size_t j = 1; j < peaks.size(); ++j)
            if (std::abs(peaks[j].delay_us - *e.delay_us) < std::abs(peaks[nearest].delay_us - *e.delay_us))
                nearest = j;
        if (std::abs(peaks[nearest].delay_us - *e.delay_us) < PEAK_MATCH_US) {
            e.peak = static_cast<int>(nearest);
            e.peak_delay_us = peaks[nearest].delay_us;
            e.peak_level_db = peaks[nearest].level_db;
        }
    }
    return entries;
}

std::vector<std::optional<double>> RfMeasure::tii_delays(const std::vector<TiiCode>& codes) {
    std::vector<std::optional<double>> delays(codes.size());
    if (tii_hist_count_ == 0) return delays;
    const double now = clock_();
    std::vector<std::size_t> stale;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto hit = tii_cache_.find({codes[i].sub, codes[i].bits});
        if (hit != tii_cache_.end() &&
            (hit->second.tii_frames == tii_frames_ || now - hit->second.time_s < DELAY_REFRESH_S))
            delays[i] = hit->second.delay_us;
        else
            stale.push_back(i);
    }
    if (stale.empty()) return delays;

    // Every code takes part in the fit of the paths, so that each path goes to the codes that
    // explain it; only the stale codes take their new delay.
    std::vector<CodeHistory> histories;
    for (const TiiCode& code : codes) histories.push_back(code_history(code.sub, code.bits));
    const std::size_t oldest = tii_hist_count_ < TII_HISTORY ? 0 : tii_hist_next_;
    const FrameResponse response = [&](std::size_t frame, int lag) {
        const std::size_t ring = (oldest + frame) % TII_HISTORY;
        return std::complex<double>(tii_cir_[ring * T_U + static_cast<std::size_t>(floor_mod(lag, T_U))]);
    };
    const std::vector<std::optional<double>> first =
        first_paths(peaks_of(tii_frames_cir(), MAX_PATHS, PATH_FLOOR_DB, 0.0), response, histories);
    for (const std::size_t i : stale) {
        const double lag = first[i] ? *first[i] : strongest_lobe(histories[i]);
        delays[i] = lag * US_PER_SAMPLE;
        tii_cache_[{codes[i].sub, codes[i].bits}] = {tii_frames_, now, *delays[i]};
    }
    return delays;
}

std::vector<double> RfMeasure::tii_frames_cir() const {
    std::vector<double> sum(T_U, 0.0);
    for (std::size_t f = 0; f < tii_hist_count_; ++f)
        for (std::size_t n = 0; n < sum.size(); ++n) sum[n] += abs2(tii_cir_[f * T_U + n]);
    return sum;
}

RfMeasure::CodeHistory RfMeasure::code_history(int c, const std::array<int, 4>& bits) const {
    CodeHistory code;
    code.values.resize(tii_hist_count_ * code.carriers.size());
    const std::size_t oldest = tii_hist_count_ < TII_HISTORY ? 0 : tii_hist_next_;
    std::size_t n = 0;
    for (const int b : bits)
        for (int g = 0; g < TII_QUARTERS; ++g)
            for (int m = 0; m < 2; ++m, ++n) {
                const std::size_t i = (static_cast<std::size_t>(g) * TII_SUBS + c) * TII_GROUPS + b;
                code.carriers[n] = tii_k_[i] + m;
                for (std::size_t f = 0; f < tii_hist_count_; ++f)
                    code.values[f * code.carriers.size() + n] =
                        tii_hist_[(oldest + f) % TII_HISTORY][2 * i + m];
            }
    return code;
}

double RfMeasure::strongest_lobe(const CodeHistory& code) {
    // The code's carriers of every kept TII frame, transformed on a 4x finer delay grid and added
    // in power: their phases change from frame to frame, their powers do not.
    const std::size_t width = code.carriers.size(), frames = code.values.size() / width;
    std::array<std::size_t, 32> bins{};
    for (std::size_t i = 0; i < width; ++i)
        bins[i] = static_cast<std::size_t>(floor_mod(code.carriers[i], DELAY_POINTS));
    std::fill(tii_acc_.begin(), tii_acc_.end(), 0.0);
    std::fill(tii_bins_.begin(), tii_bins_.end(), cf32{});
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < width; ++i) tii_bins_[bins[i]] = code.values[f * width + i];
        tii_fft_.inverse(tii_bins_, tii_bins_);
        for (std::size_t i = 0; i < tii_acc_.size(); ++i) tii_acc_[i] += abs2(tii_bins_[i]);
        std::fill(tii_bins_.begin(), tii_bins_.end(), cf32{});
    }
    // Paths may arrive up to a guard interval before the FFT window timing.
    for (std::size_t i = 0; i < tii_acc_.size(); ++i)
        if (delay_lag(i) < -T_G) tii_acc_[i] = 0.0;

    // The same delay spectrum at any lag t, on the transform's scale.
    const auto power_at = [&](double t) {
        std::array<std::complex<double>, 32> turn;
        for (std::size_t i = 0; i < turn.size(); ++i)
            turn[i] =
                std::polar(1.0, 2.0 * std::numbers::pi * code.carriers[i] * t / T_U) / double(DELAY_POINTS);
        double sum = 0.0;
        for (std::size_t f = 0; f < frames; ++f) {
            std::complex<double> v{};
            for (std::size_t i = 0; i < turn.size(); ++i)
                v += mul(std::complex<double>(code.values[f * width + i]), turn[i]);
            sum += abs2(v);
        }
        return sum;
    };
    return pick_tii_lobe(tii_acc_, power_at);
}

double RfMeasure::pick_tii_lobe(std::span<const double> a,
                                const std::function<double(double)>& power_at) const {
    const std::size_t size = a.size();
    const std::size_t strongest = argmax_first(a);
    if (a[strongest] <= 0.0) return delay_lag(strongest);

    // The comb of a code's carriers repeats the delay spectrum every 42.7 samples with lobes
    // that differ by hundredths of a dB, so the largest sample of the quarter-sample grid lands on
    // a neighbouring lobe whenever that one happens to be sampled nearer its top. Each lobe near
    // the strongest is therefore taken to its true top on the continuous delay spectrum.
    struct Lobe {
        double lag;
        double power;
    };
    std::vector<Lobe> lobes;
    const double lobe_floor = a[strongest] * std::pow(10.0, -LOBE_RANGE_DB / 10.0);
    for (std::size_t i = 0; i < size; ++i) {
        const double before = a[(i + size - 1) % size], after = a[(i + 1) % size];
        if (a[i] < lobe_floor || a[i] < before || a[i] <= after) continue;
        // Within half a grid step either side of the sample.
        const Top top = golden_section_top(power_at, delay_lag(i) - 0.5 / DELAY_OVERSAMPLE,
                                           delay_lag(i) + 0.5 / DELAY_OVERSAMPLE);
        lobes.push_back({top.at, top.value});
    }
    // The transmitter's own path in the impulse response, which has no such ambiguity, decides
    // when one lies within reach; otherwise the lobe with the highest top.
    const std::vector<CirPeak> peaks = cir_peaks(8);
    const Lobe* chosen = &*std::max_element(lobes.begin(), lobes.end(),
                                            [](const Lobe& x, const Lobe& y) { return x.power < y.power; });
    double best = PEAK_MATCH_US / US_PER_SAMPLE;
    for (const Lobe& lobe : lobes)
        for (const CirPeak& p : peaks)
            if (const double distance = std::abs(lobe.lag - p.lag); distance < best) {
                best = distance;
                chosen = &lobe;
            }
    return chosen->lag;
}

}  // namespace ombrix::dsp
