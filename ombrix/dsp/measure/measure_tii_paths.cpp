// RfMeasure: each transmitter's first path, from the paths of the impulse response and the TII
// carriers of every code.
//
// A code's 32 carriers lie on a comb of 48-carrier steps, so its own delay spectrum repeats every
// 42.7 samples (20.8 us): a second path 20 us after the first shows 1.7 samples before it, and the
// strongest lobe flips between the paths as they fade. The impulse response of the phase reference
// has no such ambiguity but does not tell the transmitters apart. So the candidate lags come from
// the impulse response, and the codes' carriers say whose each path is.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

// A transmitter's first path is its earliest within this of its strongest.
constexpr double FIRST_PATH_RANGE_DB = 10.0;
// The share of a code's carrier cross-products that its fitted paths must explain; below it, its
// paths are not among those of the impulse response (too weak there, or merged into another's).
constexpr double MIN_EXPLAINED = 0.2;
constexpr int FIT_SWEEPS = 300;
// A path is a code's when the code has at least this share of the power the codes have there.
constexpr double MIN_SHARE = 0.5;
// How far from the impulse response's peak a path's lag is refined, in samples, and the part of it
// at its edge where a top is not the path's.
constexpr double REFINE_REACH = 0.5;
constexpr double REFINE_EDGE = 0.05;

std::complex<double> steering(int carrier, double lag) {
    return std::polar(1.0, 2.0 * std::numbers::pi * carrier * lag / T_U);
}

// One code's least-squares problem: a path of power P at lag p gives the carriers k and k' the mean
// cross-product P exp(-2 pi j (k - k') p / T_U) over the frames. A carrier's own product, which the
// noise inflates, is left out.
struct CodeFit {
    std::vector<double> gram;     // [path][path]: the cross-products of two unit paths, summed
    std::vector<double> against;  // [path]: the code's cross-products against a unit path, summed
    double total = 0.0;           // the cross-products' own power, summed
    std::vector<double> power;    // [path], the fitted powers

    CodeFit(std::span<const CirPeak> paths, const RfMeasure::CodeHistory& code) {
        const std::size_t count = paths.size(), width = code.carriers.size();
        const std::size_t frames = code.values.size() / width;
        gram.resize(count * count);
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t l = 0; l < count; ++l) {
                std::complex<double> sum{};
                for (const int k : code.carriers) sum += steering(k, paths[j].lag - paths[l].lag);
                gram[j * count + l] = (std::norm(sum) - static_cast<double>(width)) / 2.0;
            }
        // Against a path: the delay spectrum at its lag, less the carriers' own powers, halved.
        double own = 0.0;
        for (const cf32 v : code.values) own += abs2(v);
        against.resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            double spectrum = 0.0;
            for (std::size_t f = 0; f < frames; ++f) {
                std::complex<double> sum{};
                for (std::size_t i = 0; i < width; ++i)
                    sum += std::complex<double>(code.values[f * width + i]) *
                           steering(code.carriers[i], paths[j].lag);
                spectrum += std::norm(sum);
            }
            against[j] = (spectrum - own) / 2.0;
        }
        for (std::size_t i = 0; i < width; ++i)
            for (std::size_t k = i + 1; k < width; ++k) {
                std::complex<double> q{};
                for (std::size_t f = 0; f < frames; ++f)
                    q += std::complex<double>(code.values[f * width + i]) *
                         std::conj(std::complex<double>(code.values[f * width + k]));
                total += std::norm(q);
            }
        power.assign(count, 0.0);
    }

    // One Gauss-Seidel sweep over the powers, none negative.
    void sweep() {
        const std::size_t count = power.size();
        for (std::size_t j = 0; j < count; ++j) {
            double gradient = -against[j];
            for (std::size_t l = 0; l < count; ++l) gradient += gram[j * count + l] * power[l];
            power[j] = std::max(0.0, power[j] - gradient / gram[j * count + j]);
        }
    }

    double explained() const {
        const std::size_t count = power.size();
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            sum += 2.0 * power[j] * against[j];
            for (std::size_t l = 0; l < count; ++l) sum -= power[j] * gram[j * count + l] * power[l];
        }
        return total > 0.0 ? sum / total : 0.0;
    }
};

// The top of the code's own delay spectrum within half a sample of the path at `j`, the lobes of
// its other fitted paths taken out (an echo's alias may lie a sample or two away): the impulse
// response's window is wider than the code's lobe, so the response's peak lies up to a few
// hundredths of a sample off the path. A top at the edge of that reach is another lobe's flank.
double refined_lag(const RfMeasure::CodeHistory& code, std::span<const CirPeak> paths, const CodeFit& fit,
                   std::size_t j) {
    const std::size_t width = code.carriers.size(), frames = code.values.size() / width;
    const auto cleaned = [&](double lag) {
        double spectrum = 0.0;
        for (std::size_t f = 0; f < frames; ++f) {
            std::complex<double> sum{};
            for (std::size_t i = 0; i < width; ++i)
                sum += std::complex<double>(code.values[f * width + i]) * steering(code.carriers[i], lag);
            spectrum += std::norm(sum);
        }
        for (std::size_t l = 0; l < paths.size(); ++l) {
            if (l == j || fit.power[l] == 0.0) continue;
            std::complex<double> lobe{};
            for (const int k : code.carriers) lobe += steering(k, lag - paths[l].lag);
            spectrum -= fit.power[l] * std::norm(lobe);
        }
        return spectrum;
    };
    const double lag = paths[j].lag;
    const Top top = golden_section_top(cleaned, lag - REFINE_REACH, lag + REFINE_REACH);
    return std::abs(top.at - lag) < REFINE_REACH - REFINE_EDGE ? top.at : lag;
}

}  // namespace

std::vector<std::optional<double>> RfMeasure::first_paths(std::span<const CirPeak> paths,
                                                          std::span<const CodeHistory> codes) {
    std::vector<std::optional<double>> first(codes.size());
    if (paths.empty() || codes.empty() || codes.front().values.empty()) return first;
    std::vector<CodeFit> fits;
    for (const CodeHistory& code : codes) fits.emplace_back(paths, code);

    // A path is the code's that explains most of it: a path that aliases onto another code's own
    // path on the comb takes a little of that code's power in its fit.
    const std::size_t count = paths.size();
    std::vector<double> sum(count, 0.0);
    for (CodeFit& fit : fits) {
        for (int s = 0; s < FIT_SWEEPS; ++s) fit.sweep();
        for (std::size_t j = 0; j < count; ++j) sum[j] += fit.power[j];
    }

    for (std::size_t t = 0; t < fits.size(); ++t) {
        const CodeFit& fit = fits[t];
        const double strongest = *std::max_element(fit.power.begin(), fit.power.end());
        if (!(strongest > 0.0) || fit.explained() < MIN_EXPLAINED) continue;
        const double floor = strongest * std::pow(10.0, -FIRST_PATH_RANGE_DB / 10.0);
        for (std::size_t j = 0; j < count; ++j)  // ascending lag
            if (fit.power[j] >= floor && fit.power[j] >= MIN_SHARE * sum[j]) {
                first[t] = refined_lag(codes[t], paths, fit, j);
                break;
            }
    }
    return first;
}

}  // namespace ombrix::dsp
