#include "ombrix/base/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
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

// Plans are made on first use: threads that start on one new object at once each get a plan of the
// kind they ask for (forward or inverse, in place or not) and the same bits as a lone caller.
TEST(Fft, FirstUsesFromSeveralThreadsAgreeWithALoneCaller) {
    const int n = 2048;
    const auto x = tone(n, 17);
    // Thread t transforms forward when t % 4 < 2 and in place when t is even.
    const auto transform = [&](const Fft& fft, int t) {
        std::vector<cf32> data = x, out(n);
        const bool in_place = t % 2 == 0;
        const std::span<cf32> result = in_place ? std::span(data) : std::span(out);
        if (t % 4 < 2)
            fft.forward(data, result);
        else
            fft.inverse(data, result);
        return in_place ? data : out;
    };
    constexpr int THREADS = 8;
    const Fft lone(n);
    std::vector<std::vector<cf32>> expected;
    for (int t = 0; t < 4; ++t) expected.push_back(transform(lone, t));

    const Fft shared(n);
    std::vector<std::vector<cf32>> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] { got[static_cast<std::size_t>(t)] = transform(shared, t); });
    for (auto& t : threads) t.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(got[static_cast<std::size_t>(t)], expected[static_cast<std::size_t>(t % 4)])
            << "thread " << t;
}

TEST(Fft, ShortBufferIsRefused) {
    const Fft fft(2048);
    std::vector<cf32> a(2047), b(2048);
    EXPECT_THROW(fft.forward(a, b), std::invalid_argument);
}

}  // namespace
}  // namespace ombrix::dsp
