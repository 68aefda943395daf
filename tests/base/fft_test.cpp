#include "ombrix/base/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ombrix::dsp {
namespace {

std::vector<cf32> tone(int n, int bin) {
    std::vector<cf32> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) x[k] = std::polar(1.0f, float(2.0 * std::numbers::pi * bin * k / n));
    return x;
}

class FftSizes : public ::testing::TestWithParam<int> {};

TEST_P(FftSizes, ForwardIsUnscaledAndInverseRoundTrips) {
    const int n = GetParam();
    const Fft fft(n);
    const auto x = tone(n, 5);
    std::vector<cf32> spectrum(n), back(n);
    fft.forward(x, spectrum);
    EXPECT_NEAR(std::abs(spectrum[5]), float(n), n * 1e-5);
    EXPECT_NEAR(std::abs(spectrum[6]), 0.0f, n * 1e-5);
    fft.inverse(spectrum, back);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(std::abs(back[k] - x[k]), 0.0f, 1e-4f);
}

TEST_P(FftSizes, InPlaceAgreesWithOutOfPlace) {
    const int n = GetParam();
    const Fft fft(n);
    auto x = tone(n, n / 3);
    std::vector<cf32> out(n);
    fft.forward(x, out);
    fft.forward(x, x);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(std::abs(out[k] - x[k]), 0.0f, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftSizes, ::testing::Values(2048, 4096, 8192));

TEST(Fft, RowsTransformEachRowAlone) {
    const int n = 2048, rows = 76;
    const Fft fft(n, rows);
    std::vector<cf32> x(std::size_t(n) * rows), batch(x.size()), single(n);
    for (int r = 0; r < rows; ++r) {
        const auto t = tone(n, r * 7 - 100);
        std::copy(t.begin(), t.end(), x.begin() + std::ptrdiff_t(r) * n);
    }
    fft.forward_rows(x, batch);
    for (int r = 0; r < rows; r += 15) {
        fft.forward(std::span(x).subspan(std::size_t(r) * n, n), single);
        for (int k = 0; k < n; ++k) ASSERT_EQ(batch[std::size_t(r) * n + k], single[k]);
    }
}

TEST(Fft, ShortBufferIsRefused) {
    const Fft fft(2048);
    std::vector<cf32> a(2047), b(2048);
    EXPECT_THROW(fft.forward(a, b), std::invalid_argument);
}

}  // namespace
}  // namespace ombrix::dsp
