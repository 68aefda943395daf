// The modulator's frames through the impairment helper, read back the way a receiver would:
// symbol-aligned FFTs of the useful parts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ombrix/base/fft.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sim/transmitter.h"
#include "sim/test_ensemble.h"
#include "support/impairment.h"

namespace ombrix::sim {
namespace {

namespace d = ombrix::dsp;

std::vector<cf32> one_frame() {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator mod(ens, TiiCode{11, 1});
    return mod.frame(std::vector<CifFrames>(4), UtcTime{});
}

// Active-carrier bins of the useful part of symbol l (0 = phase reference).
std::vector<cf32> symbol_carriers(std::span<const cf32> frame, int l) {
    std::vector<cf32> bins(d::T_U);
    d::Fft(d::T_U).forward(frame.subspan(static_cast<std::size_t>(d::T_NULL + l * d::T_S + d::T_G), d::T_U),
                           bins);
    std::vector<cf32> c(d::K);
    for (int p = 0; p < d::K; ++p)
        c[static_cast<std::size_t>(p)] = bins[static_cast<std::size_t>(d::CARRIER_BINS[p])];
    return c;
}

// An echo inside the guard interval is a per-carrier gain that the differential demodulation
// cancels: consecutive symbols still divide to the same QPSK values.
TEST(TransmitterLoopback, EchoWithinGuardKeepsDifferentialValues) {
    const std::vector<cf32> clean = one_frame();
    test::Impairment channel({.echoes = {{.delay_us = 38.0, .gain_db = -6.0, .phase_rad = 0.7}}});
    const std::vector<cf32> echoed = channel.process(clean);
    ASSERT_EQ(echoed.size(), clean.size());
    for (int l = 1; l < d::L_SYMBOLS; l += 7) {
        const auto a0 = symbol_carriers(clean, l - 1), a1 = symbol_carriers(clean, l);
        const auto b0 = symbol_carriers(echoed, l - 1), b1 = symbol_carriers(echoed, l);
        for (int p = 0; p < d::K; ++p) {
            const auto i = static_cast<std::size_t>(p);
            ASSERT_LT(std::abs(b1[i] / b0[i] - a1[i] / a0[i]), 1e-3f) << "symbol " << l << " carrier " << p;
        }
    }
}

// The helper's C/N is the ratio of signal to noise power per active carrier.
TEST(TransmitterLoopback, CarrierToNoiseHoldsPerCarrier) {
    const std::vector<cf32> clean = one_frame();
    test::Impairment channel({.cn_db = 20.0, .seed = 3});
    const std::vector<cf32> noisy = channel.process(clean);
    double signal = 0.0, noise = 0.0;
    for (int l = 0; l < d::L_SYMBOLS; ++l) {
        const auto a = symbol_carriers(clean, l), b = symbol_carriers(noisy, l);
        for (int p = 0; p < d::K; ++p) {
            const auto i = static_cast<std::size_t>(p);
            signal += std::norm(a[i]);
            noise += std::norm(b[i] - a[i]);
        }
    }
    EXPECT_NEAR(10.0 * std::log10(signal / noise), 20.0, 0.1);
}

}  // namespace
}  // namespace ombrix::sim
