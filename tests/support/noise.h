// Gaussian noise for tests that need soft bits or samples without any structure.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace ombrix::test {

// `n` values of zero-mean, unit-variance Gaussian noise; the same seed gives the same values.
inline std::vector<float> gaussian(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(n);
    for (float& x : v) x = normal(rng);
    return v;
}

}  // namespace ombrix::test
