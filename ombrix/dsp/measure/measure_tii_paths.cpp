// RfMeasure: each transmitter's first path, from the paths of the impulse response and the TII
// carriers of every code.
//
// A code's 32 carriers lie on a comb of 48-carrier steps, so its own delay spectrum repeats every
// 42.7 samples (20.8 us): a second path 20 us after the first shows 1.7 samples before it, and the
// strongest lobe flips between the paths as they fade. The impulse response of the phase reference
// has no such ambiguity but does not tell the transmitters apart. Each path of the response fades
// in its own way from frame to frame, and a transmitter's TII carriers fade as its own paths do: so
// the code's carriers are fitted, frame by frame, on the paths' complex gains in the response of
// the same frame. The fading tells apart the paths the comb confuses, and the comb's lag those the
// fading cannot (a static channel).
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

using complex = std::complex<double>;

// A transmitter's first path is its earliest within this of its strongest.
constexpr double FIRST_PATH_RANGE_DB = 10.0;
// The share of a code's carrier energy that its fitted paths must explain; below it, its paths are
// not among those of the impulse response (too weak there, or the code too deep in the noise).
constexpr double MIN_EXPLAINED = 0.2;
// A path is a code's when the code has at least this share of the power the codes have there.
constexpr double MIN_SHARE = 0.5;
// A weaker path 3 or 4 samples from a stronger one is a shoulder of its lobe, no peak of the
// impulse response: a code's own response looks for its paths this far about each peak.
constexpr int SCAN_REACH = 4;
// A top of a code's own response nearer than this to a path already fitted is that path.
constexpr double SAME_PATH = 1.5;
// Ridge on the fit's equations, against their scale: paths a sample apart that fade alike are
// nearly one regressor.
constexpr double RIDGE = 1e-6;
// How far from a path's lag it is refined, in samples, and the part of it at its edge where a top
// is not the path's.
constexpr double REFINE_REACH = 0.5;
constexpr double REFINE_EDGE = 0.05;

complex steering(int carrier, double lag) {
    return std::polar(1.0, 2.0 * std::numbers::pi * carrier * lag / T_U);
}

// The code's own delay spectrum of one frame at `lag`.
complex spectrum_at(const RfMeasure::CodeHistory& code, std::size_t frame, double lag) {
    const std::size_t width = code.carriers.size();
    complex sum{};
    for (std::size_t i = 0; i < width; ++i)
        sum += complex(code.values[frame * width + i]) * steering(code.carriers[i], lag);
    return sum;
}

// The comb's response at a lag difference: the delay spectrum of a unit path `d` away.
complex comb_at(const RfMeasure::CodeHistory& code, double d) {
    complex sum{};
    for (const int k : code.carriers) sum += steering(k, d);
    return sum;
}

// The complex gains of the response at integer lags, frame by frame.
class Gains {
public:
    Gains(const RfMeasure::FrameResponse& response, std::size_t frames)
        : response_(response), frames_(frames) {}
    std::size_t frames() const { return frames_; }
    // [frame] at `lag`, fetched once; it stays in place while others are fetched.
    const std::vector<complex>& at(int lag) {
        auto [hit, fresh] = gains_.try_emplace(lag);
        if (fresh) {
            hit->second.resize(frames_);
            for (std::size_t f = 0; f < frames_; ++f) hit->second[f] = response_(f, lag);
        }
        return hit->second;
    }

private:
    const RfMeasure::FrameResponse& response_;
    std::size_t frames_;
    std::map<int, std::vector<complex>> gains_;
};

int nearest_lag(double lag) { return static_cast<int>(std::lround(lag)); }

// Solves the Hermitian positive semi-definite system `a x = b` of order `n` in place of `b`, by
// Cholesky's factors with a ridge on the diagonal.
void solve_hermitian(std::vector<complex> a, std::vector<complex>& b, std::size_t n) {
    double scale = 0.0;
    for (std::size_t j = 0; j < n; ++j) scale = std::max(scale, a[j * n + j].real());
    if (!(scale > 0.0)) {
        std::fill(b.begin(), b.end(), complex{});
        return;
    }
    for (std::size_t j = 0; j < n; ++j) a[j * n + j] += RIDGE * scale;
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j * n + j].real();
        for (std::size_t k = 0; k < j; ++k) d -= std::norm(a[j * n + k]);
        d = std::sqrt(std::max(d, RIDGE * scale));
        a[j * n + j] = d;
        for (std::size_t i = j + 1; i < n; ++i) {
            complex s = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k) s -= a[i * n + k] * std::conj(a[j * n + k]);
            a[i * n + j] = s / d;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {  // L y = b
        for (std::size_t k = 0; k < i; ++k) b[i] -= a[i * n + k] * b[k];
        b[i] /= a[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {  // L^H x = y
        for (std::size_t k = i + 1; k < n; ++k) b[i] -= std::conj(a[k * n + i]) * b[k];
        b[i] /= a[i * n + i];
    }
}

// One code's least-squares fit: in frame f its carrier k holds sum_p x_p g_p(f) exp(-2 pi j k p / T_U),
// g_p the response's gain at path p in that frame.
struct CodeFit {
    std::vector<complex> x;     // [path], the code's amplitude against the response's
    std::vector<double> power;  // [path], the code's power by that path, over the frames
    double explained = 0.0;     // the share of the code's carrier energy the paths explain

    CodeFit(std::span<const double> lags, std::span<const std::vector<complex>* const> gains,
            const RfMeasure::CodeHistory& code) {
        const std::size_t count = lags.size(), frames = gains.empty() ? 0 : gains.front()->size();
        std::vector<complex> normal(count * count);
        x.resize(count);
        for (std::size_t p = 0; p < count; ++p) {
            for (std::size_t q = p; q < count; ++q) {
                complex together{};
                for (std::size_t f = 0; f < frames; ++f)
                    together += std::conj((*gains[p])[f]) * (*gains[q])[f];
                normal[p * count + q] = together * comb_at(code, lags[p] - lags[q]);
                normal[q * count + p] = std::conj(normal[p * count + q]);
            }
            for (std::size_t f = 0; f < frames; ++f)
                x[p] += std::conj((*gains[p])[f]) * spectrum_at(code, f, lags[p]);
        }
        const std::vector<complex> against = x;
        solve_hermitian(normal, x, count);
        double own = 0.0;
        for (const cf32 v : code.values) own += abs2(v);
        double fitted = 0.0;
        power.resize(count);
        for (std::size_t p = 0; p < count; ++p) {
            fitted += (std::conj(against[p]) * x[p]).real();
            double energy = 0.0;
            for (std::size_t f = 0; f < frames; ++f) energy += std::norm((*gains[p])[f]);
            power[p] = std::norm(x[p]) * energy;
        }
        explained = own > 0.0 ? fitted / own : 0.0;
    }
};

// The power, on the scale of a fitted path's, of the part of the code's carriers that its fitted
// paths leave unexplained and that fades as the response does at `lag`.
double unexplained_power(const RfMeasure::CodeHistory& code, std::span<const double> lags,
                         std::span<const std::vector<complex>* const> gains, const CodeFit& fit,
                         const std::vector<complex>& gain, int lag) {
    std::vector<complex> combs(lags.size());
    for (std::size_t p = 0; p < lags.size(); ++p) combs[p] = fit.x[p] * comb_at(code, lag - lags[p]);
    complex along{};
    double energy = 0.0;
    for (std::size_t f = 0; f < gain.size(); ++f) {
        complex left = spectrum_at(code, f, lag);
        for (std::size_t p = 0; p < lags.size(); ++p) left -= combs[p] * (*gains[p])[f];
        along += std::conj(gain[f]) * left;
        energy += std::norm(gain[f]);
    }
    const double width = static_cast<double>(code.carriers.size());
    return energy > 0.0 ? std::norm(along) / energy / (width * width) : 0.0;
}

// The top of the code's delay spectrum along the path at `j`'s gains within half a sample of it,
// the fitted other paths taken out (an echo's alias may lie a sample or two away): the impulse
// response's window is wider than the code's lobe, so the response's peak lies up to a few
// hundredths of a sample off the path. A top at the edge of that reach is another lobe's flank.
double refined_lag(const RfMeasure::CodeHistory& code, std::span<const double> lags,
                   std::span<const std::vector<complex>* const> gains, const CodeFit& fit, std::size_t j) {
    const std::size_t width = code.carriers.size(), frames = gains[j]->size();
    std::array<complex, 32> along{};
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < width; ++i)
            along[i] += std::conj((*gains[j])[f]) * complex(code.values[f * width + i]);
    std::vector<complex> together(lags.size());
    for (std::size_t l = 0; l < lags.size(); ++l)
        for (std::size_t f = 0; f < frames; ++f) together[l] += std::conj((*gains[j])[f]) * (*gains[l])[f];
    const auto cleaned = [&](double lag) {
        complex sum{};
        for (std::size_t i = 0; i < width; ++i) sum += along[i] * steering(code.carriers[i], lag);
        for (std::size_t l = 0; l < lags.size(); ++l)
            if (l != j) sum -= fit.x[l] * together[l] * comb_at(code, lag - lags[l]);
        return std::norm(sum);
    };
    const double lag = lags[j];
    const Top top = golden_section_top(cleaned, lag - REFINE_REACH, lag + REFINE_REACH);
    return std::abs(top.at - lag) < REFINE_REACH - REFINE_EDGE ? top.at : lag;
}

}  // namespace

std::vector<std::optional<double>> RfMeasure::first_paths(std::span<const CirPeak> paths,
                                                          const FrameResponse& response,
                                                          std::span<const CodeHistory> codes) {
    std::vector<std::optional<double>> first(codes.size());
    if (paths.empty() || codes.empty() || codes.front().values.empty()) return first;
    Gains gains(response, codes.front().values.size() / codes.front().carriers.size());

    // The peaks of the impulse response; then, about each, the tops of what every code's fit leaves
    // unexplained there that fades as the response does: its paths beside a stronger lobe.
    std::vector<double> lags;
    for (const CirPeak& p : paths) lags.push_back(p.lag);
    std::vector<const std::vector<complex>*> path_gains;
    std::vector<CodeFit> fits;
    std::vector<double> sum;
    const auto fit_all = [&] {
        std::sort(lags.begin(), lags.end());
        path_gains.clear();
        for (const double lag : lags) path_gains.push_back(&gains.at(nearest_lag(lag)));
        fits.clear();
        sum.assign(lags.size(), 0.0);
        for (const CodeHistory& code : codes) {
            fits.emplace_back(lags, path_gains, code);
            for (std::size_t j = 0; j < lags.size(); ++j) sum[j] += fits.back().power[j];
        }
    };
    fit_all();
    std::vector<int> scan;
    for (const CirPeak& p : paths)
        for (int lag = nearest_lag(p.lag) - SCAN_REACH; lag <= nearest_lag(p.lag) + SCAN_REACH; ++lag)
            if (std::find(scan.begin(), scan.end(), lag) == scan.end()) scan.push_back(lag);
    std::sort(scan.begin(), scan.end());
    std::vector<std::pair<double, std::size_t>> found;  // a lag, and the code that found it
    for (std::size_t t = 0; t < codes.size(); ++t) {
        const double strongest = *std::max_element(fits[t].power.begin(), fits[t].power.end());
        const double floor = strongest * std::pow(10.0, -FIRST_PATH_RANGE_DB / 10.0);
        std::vector<double> left(scan.size());
        for (std::size_t i = 0; i < scan.size(); ++i)
            left[i] = unexplained_power(codes[t], lags, path_gains, fits[t], gains.at(scan[i]), scan[i]);
        for (std::size_t i = 0; i < scan.size(); ++i) {
            const bool before = i > 0 && scan[i - 1] == scan[i] - 1 && left[i - 1] >= left[i];
            const bool after = i + 1 < scan.size() && scan[i + 1] == scan[i] + 1 && left[i + 1] > left[i];
            const auto near = [&](double l) { return std::abs(l - scan[i]) < SAME_PATH; };
            // Beside the code's own paths, what is left is their lobes' misfit, as the window timing
            // moves a little from frame to frame.
            bool beside_own = false;
            for (std::size_t j = 0; j < lags.size(); ++j)
                beside_own |= std::abs(lags[j] - scan[i]) <= SCAN_REACH &&
                              fits[t].power[j] >= MIN_SHARE * sum[j] && fits[t].power[j] >= floor;
            if (!before && !after && !beside_own && left[i] >= floor && left[i] > 0.0 &&
                std::none_of(lags.begin(), lags.end(), near) &&
                std::none_of(found.begin(), found.end(), [&](const auto& f) { return near(f.first); }))
                found.emplace_back(scan[i], t);
        }
    }
    if (!found.empty()) {
        for (const auto& f : found) lags.push_back(f.first);
        fit_all();
    }

    // A path is the code's that explains most of it: a path that aliases onto another code's own
    // path on the comb takes a little of that code's power in its fit.
    for (std::size_t t = 0; t < fits.size(); ++t) {
        const CodeFit& fit = fits[t];
        const double strongest = *std::max_element(fit.power.begin(), fit.power.end());
        if (!(strongest > 0.0) || fit.explained < MIN_EXPLAINED) continue;
        const double floor = strongest * std::pow(10.0, -FIRST_PATH_RANGE_DB / 10.0);
        // A path found beside a lobe is the finder's or none's: another code's fit takes it only for
        // a part of its own lobe.
        const auto found_by_another = [&](double lag) {
            return std::any_of(found.begin(), found.end(),
                               [&](const auto& f) { return f.first == lag && f.second != t; });
        };
        for (std::size_t j = 0; j < lags.size(); ++j)  // ascending lag
            if (fit.power[j] >= floor && fit.power[j] >= MIN_SHARE * sum[j] && !found_by_another(lags[j])) {
                first[t] = refined_lag(codes[t], lags, path_gains, fit, j);
                break;
            }
    }
    return first;
}

}  // namespace ombrix::dsp
