#include "ombrix/base/power.h"

#include <array>
#include <cstddef>

namespace ombrix::dsp {

namespace {
constexpr std::size_t LANES = 8;
}

double mean_power(std::span<const cf32> x) {
    if (x.empty()) return 0.0;
    const float* v = reinterpret_cast<const float*>(x.data());
    std::array<double, LANES> lane{};
    const auto add = [&](std::size_t n, std::size_t k) {
        const float re = v[2 * n], im = v[2 * n + 1];
        lane[k] += re * re + im * im;
    };
    const std::size_t whole = x.size() - x.size() % LANES;
    for (std::size_t n = 0; n < whole; n += LANES)
        for (std::size_t k = 0; k < LANES; ++k) add(n + k, k);
    for (std::size_t k = 0; k < x.size() % LANES; ++k) add(whole + k, k);
    double sum = 0.0;
    for (const double s : lane) sum += s;
    return sum / static_cast<double>(x.size());
}

}  // namespace ombrix::dsp
