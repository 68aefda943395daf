/*
 * Designs low-pass taps in layers: the Bessel series shapes the window, which the low-pass then
 * scales in place by a sinc, relying on the window to reject a non-positive length.
 */
#include "ombrix/base/firdesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ombrix::dsp {

double bessel_i0(double x) {
    // sum_k ((x/2)^k / k!)^2 converges fast for the betas used here (< 20).
    const double half = 0.5 * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        // Carries (x/2)^k / k! from step to step, so no factorial is formed that could overflow.
        term *= half / k;
        const double t2 = term * term;
        sum += t2;
        if (t2 < sum * 1e-17) break;
    }
    return sum;
}

std::vector<double> kaiser_window(int n, double beta) {
    if (n <= 0) throw std::invalid_argument("window length must be positive");
    std::vector<double> w(static_cast<std::size_t>(n), 1.0);
    // A single point would make the position below 0/0.
    if (n == 1) return w;
    const double norm = bessel_i0(beta);
    for (int k = 0; k < n; ++k) {
        const double r = 2.0 * k / (n - 1) - 1.0;
        w[static_cast<std::size_t>(k)] = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return w;
}

std::vector<double> kaiser_lowpass(int ntaps, double fc, double beta) {
    std::vector<double> h = kaiser_window(ntaps, beta);
    const double centre = 0.5 * (ntaps - 1);
    for (int k = 0; k < ntaps; ++k) {
        const double t = fc * (k - centre);
        // Only an odd count has a tap at t = 0 (5 taps: k = 2; 4 taps centre on 1.5); there the
        // quotient would be 0/0, so its limit 1 is used.
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        h[static_cast<std::size_t>(k)] *= fc * sinc;
    }
    return h;
}

}  // namespace ombrix::dsp
