#include "ombrix/dsp/measure/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ombrix/base/decibel.h"

namespace ombrix::dsp {

namespace {

constexpr double LOUDNESS_OFFSET_DB = -0.691;

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {{b0 / a0, b1 / a0, b2 / a0}, {1.0, a1 / a0, a2 / a0}};
}

std::array<double, 6> sos_row(const Biquad& s) { return {s.b[0], s.b[1], s.b[2], s.a[0], s.a[1], s.a[2]}; }

}  // namespace

Biquad biquad_high_shelf(double fs, double G, double Q, double fc) {
    const double w0 = 2.0 * std::numbers::pi * fc / fs;
    const double alpha = std::sin(w0) / (2.0 * Q);
    const double c = std::cos(w0);
    const double A = std::pow(10.0, G / 40.0);
    const double s = 2.0 * std::sqrt(A) * alpha;
    return normalised(A * ((A + 1) + (A - 1) * c + s), -2.0 * A * ((A - 1) + (A + 1) * c),
                      A * ((A + 1) + (A - 1) * c - s), (A + 1) - (A - 1) * c + s,
                      2.0 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
}

Biquad biquad_high_pass(double fs, double Q, double fc) {
    const double w0 = 2.0 * std::numbers::pi * fc / fs;
    const double alpha = std::sin(w0) / (2.0 * Q);
    const double c = std::cos(w0);
    return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2.0 * c, 1 - alpha);
}

std::size_t loudness_bin(double lufs_value) {
    const double pos = std::floor((lufs_value - HISTOGRAM_FLOOR_LUFS) / HISTOGRAM_BIN_LU);
    if (!(pos > 0.0)) return 0;
    return std::min(static_cast<std::size_t>(std::min(pos, static_cast<double>(HISTOGRAM_BINS))),
                    HISTOGRAM_BINS - 1);
}

double loudness_bin_centre(std::size_t bin) {
    return HISTOGRAM_FLOOR_LUFS + (static_cast<double>(bin) + 0.5) * HISTOGRAM_BIN_LU;
}

double lufs(double z) {
    if (!(z > 0.0)) return -std::numeric_limits<double>::infinity();
    return LOUDNESS_OFFSET_DB + 10.0 * std::log10(z);
}

LoudnessMeter::LoudnessMeter(double fs)
    : fs_(fs), sos_{sos_row(biquad_high_shelf(fs)), sos_row(biquad_high_pass(fs))} {
    if (!(fs > 0.0) || !std::isfinite(fs)) throw std::invalid_argument("sample rate must be positive");
    reset();
}

void LoudnessMeter::reset() {
    zi_ = {};
    blocks_head_ = 0;
    blocks_held_ = 0;
    gating_blocks_ = 0;
    gate_counts_.assign(HISTOGRAM_BINS, 0);
    gate_powers_.assign(HISTOGRAM_BINS, 0.0);
    gate_bins_ = {};
}

namespace {

// The left and right channel side by side, one in each lane.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

Pair both(double c) { return Pair{c, c}; }

}  // namespace

std::array<double, 2> LoudnessMeter::weighted_powers_(std::span<const double> left,
                                                      std::span<const double> right) {
    // Both channels' recursions run in the lanes of one vector: they are independent, so they
    // overlap instead of waiting on one chain, and each operation serves both. Locals instead of
    // the members so the recursion stays in registers.
    const Pair b00 = both(sos_[0][0]), b01 = both(sos_[0][1]), b02 = both(sos_[0][2]);
    const Pair a01 = both(sos_[0][4]), a02 = both(sos_[0][5]);
    const Pair b10 = both(sos_[1][0]), b11 = both(sos_[1][1]), b12 = both(sos_[1][2]);
    const Pair a11 = both(sos_[1][4]), a12 = both(sos_[1][5]);
    Pair z00 = {zi_[0][0][0], zi_[1][0][0]}, z01 = {zi_[0][0][1], zi_[1][0][1]};
    Pair z10 = {zi_[0][1][0], zi_[1][1][0]}, z11 = {zi_[0][1][1], zi_[1][1][1]};
    Pair sum{};
    for (std::size_t n = 0; n < left.size(); ++n) {
        const Pair in = {left[n], right[n]};
        const Pair y0 = b00 * in + z00;
        z00 = b01 * in - a01 * y0 + z01;
        z01 = b02 * in - a02 * y0;
        const Pair y1 = b10 * y0 + z10;
        z10 = b11 * y0 - a11 * y1 + z11;
        z11 = b12 * y0 - a12 * y1;
        sum += y1 * y1;
    }
    std::array<double, 2> power;
    for (std::size_t c = 0; c < 2; ++c) {
        zi_[c] = {{{z00[c], z01[c]}, {z10[c], z11[c]}}};
        power[c] = sum[c] / static_cast<double>(left.size());
    }
    return power;
}

void LoudnessMeter::add(std::span<const double> left, std::span<const double> right) {
    if (left.size() != right.size()) throw std::invalid_argument("left and right blocks differ in length");
    if (left.empty()) throw std::invalid_argument("empty loudness block");
    // Both channel weights are 1.0 for stereo.
    const std::array<double, 2> power = weighted_powers_(left, right);
    const double z = power[0] + power[1];
    blocks_[blocks_head_] = z;
    blocks_head_ = (blocks_head_ + 1) % MAX_BLOCKS;
    if (blocks_held_ < MAX_BLOCKS) ++blocks_held_;
    // Gating blocks are 400 ms long and step by 100 ms (75 % overlap).
    if (blocks_held_ < 4) return;
    ++gating_blocks_;
    const double g = mean_of_last_(4);
    if (!(g > ABSOLUTE_GATE)) return;
    const std::size_t bin = loudness_bin(lufs(g));
    ++gate_counts_[bin];
    gate_powers_[bin] += g;
    gate_bins_.count(bin);
}

double LoudnessMeter::mean_of_last_(std::size_t n) const {
    double sum = 0.0;
    for (std::size_t i = 1; i <= n; ++i) sum += blocks_[(blocks_head_ + MAX_BLOCKS - i) % MAX_BLOCKS];
    return sum / static_cast<double>(n);
}

std::vector<double> LoudnessMeter::blocks() const {
    std::vector<double> out;
    out.reserve(blocks_held_);
    for (std::size_t i = blocks_held_; i >= 1; --i)
        out.push_back(blocks_[(blocks_head_ + MAX_BLOCKS - i) % MAX_BLOCKS]);
    return out;
}

std::optional<double> LoudnessMeter::momentary() const {
    if (blocks_held_ < 4) return std::nullopt;
    return lufs(mean_of_last_(4));
}

std::optional<double> LoudnessMeter::short_term() const {
    if (blocks_held_ < MAX_BLOCKS) return std::nullopt;
    return lufs(mean_of_last_(MAX_BLOCKS));
}

std::vector<LoudnessTally::GateBin> LoudnessMeter::gates() const {
    std::vector<LoudnessTally::GateBin> out;
    for (std::size_t bin = gate_bins_.lowest; bin < gate_bins_.end; ++bin)
        if (gate_counts_[bin] > 0)
            out.push_back({static_cast<std::uint32_t>(bin), gate_counts_[bin], gate_powers_[bin]});
    return out;
}

std::optional<double> LoudnessMeter::integrated() const { return LoudnessTally{gates(), {}}.integrated(); }

namespace {

// Adds bin by bin; both lists ascend by bin, and so does the result.
template <typename Bin, typename Sum>
std::vector<Bin> merged(const std::vector<Bin>& a, const std::vector<Bin>& b, Sum sum) {
    std::vector<Bin> out;
    out.reserve(a.size() + b.size());
    auto i = a.begin(), j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (i->bin < j->bin)
            out.push_back(*i++);
        else if (j->bin < i->bin)
            out.push_back(*j++);
        else
            out.push_back(sum(*i++, *j++));
    }
    out.insert(out.end(), i, a.end());
    out.insert(out.end(), j, b.end());
    return out;
}

}  // namespace

void LoudnessTally::add(const LoudnessTally& other) {
    gates = merged(gates, other.gates, [](const GateBin& x, const GateBin& y) {
        return GateBin{x.bin, x.count + y.count, x.power + y.power};
    });
    short_terms = merged(short_terms, other.short_terms, [](const ShortTermBin& x, const ShortTermBin& y) {
        return ShortTermBin{x.bin, x.count + y.count};
    });
}

std::optional<double> LoudnessTally::integrated() const {
    std::uint64_t count = 0;
    double power = 0.0;
    for (const GateBin& g : gates) {
        count += g.count;
        power += g.power;
    }
    if (count == 0) return std::nullopt;
    // The relative gate lies 10 LU below the loudness of the absolutely gated blocks: a tenth of
    // their mean power.
    const double relative_level = lufs(power / static_cast<double>(count)) - 10.0;
    const double relative_gate = std::pow(10.0, (relative_level - LOUDNESS_OFFSET_DB) / 10.0);
    double gated_sum = 0.0;
    std::uint64_t gated = 0;
    // Bins below the one holding the gate lie wholly under it; the gate's own bin counts when its
    // blocks' mean power passes the gate.
    const std::size_t first = relative_level > HISTOGRAM_FLOOR_LUFS ? loudness_bin(relative_level) : 0;
    for (const GateBin& g : gates) {
        if (g.bin < first || !(g.power > relative_gate * static_cast<double>(g.count))) continue;
        gated_sum += g.power;
        gated += g.count;
    }
    if (gated == 0) return std::nullopt;
    return lufs(gated_sum / static_cast<double>(gated));
}

std::optional<double> LoudnessTally::range() const {
    constexpr std::uint64_t MIN_VALUES = 30;  // 3 s of short-term values at 100 ms steps
    constexpr std::uint64_t MIN_KEPT = 10;
    // Every value counts as its bin's centre: at most 0.005 LU off, which the range never shows.
    static const std::vector<double> centre_power = [] {
        std::vector<double> p(HISTOGRAM_BINS);
        for (std::size_t b = 0; b < HISTOGRAM_BINS; ++b) p[b] = std::pow(10.0, loudness_bin_centre(b) / 10.0);
        return p;
    }();
    std::uint64_t held = 0;
    double energy = 0.0;
    for (const ShortTermBin& s : short_terms) {
        held += s.count;
        energy += static_cast<double>(s.count) * centre_power[s.bin];
    }
    if (held < MIN_VALUES) return std::nullopt;
    // Relative gate 20 LU below the energy mean of the short-term values.
    const double relative_gate = power_db(energy / static_cast<double>(held)) - 20.0;
    auto first = short_terms.begin();
    while (first != short_terms.end() && !(loudness_bin_centre(first->bin) > relative_gate)) ++first;
    std::uint64_t kept = 0;
    for (auto it = first; it != short_terms.end(); ++it) kept += it->count;
    if (kept < MIN_KEPT) return std::nullopt;
    // The value of the given rank (from 0) among the kept values in ascending order.
    const auto ranked = [&](std::uint64_t rank) {
        std::uint64_t below = 0;
        auto it = first;
        for (; below + it->count <= rank; ++it) below += it->count;
        return loudness_bin_centre(it->bin);
    };
    // Percentiles interpolate between neighbouring ranks, as over the sorted values.
    const auto pct = [&](double p) {
        const double pos = static_cast<double>(kept - 1) * p / 100.0;
        const auto lo = static_cast<std::uint64_t>(std::floor(pos));
        const std::uint64_t hi = std::min(lo + 1, kept - 1);
        const double v_lo = ranked(lo);
        return v_lo + (ranked(hi) - v_lo) * (pos - static_cast<double>(lo));
    };
    return pct(95.0) - pct(10.0);
}

}  // namespace ombrix::dsp
