// The mean power of a run of complex samples.
#pragma once

#include <span>

#include "ombrix/base/cf32.h"

namespace ombrix::dsp {

// Mean |x|^2 of x, 0 for an empty run. Summed in double over independent lanes, so that the loop
// vectorises and a long run loses no precision to one running sum.
double mean_power(std::span<const cf32> x);

}  // namespace ombrix::dsp
