// The mean power of a run of complex samples.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "ombrix/base/cf32.h"

namespace ombrix::dsp {

// Mean |x|^2 of x, 0 for an empty run. Summed in double over independent lanes, so that the loop
// vectorises and a long run loses no precision to one running sum.
double mean_power(std::span<const cf32> x);

// The same mean over runs handed over one after the other, to the last bit as mean_power of them
// joined: a pass that reads the samples anyway takes the power while they are in the cache.
class PowerSum {
public:
    static constexpr std::size_t LANES = 8;
    void add(std::span<const cf32> x);
    double mean() const;

private:
    std::array<double, LANES> lane_{};  // sample n of the runs joined adds to lane n % LANES
    std::size_t count_ = 0;
};

}  // namespace ombrix::dsp
