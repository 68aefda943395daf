// Level conversions shared by the measurements. A zero stays finite: power ratios are floored
// before the logarithm, audio amplitudes get a small constant added, so silence reads as a very
// low but plottable level rather than minus infinity.
#pragma once

#include <algorithm>
#include <cmath>

namespace ombrix::dsp {

// 10 log10 of a power ratio, floored at `floor` (a zero ratio reads -300 dB with the default).
inline double power_db(double x, double floor = 1e-30) { return 10.0 * std::log10(std::max(x, floor)); }

// 20 log10 of an audio amplitude (1.0 = 0 dBFS) plus 1e-12, so digital silence reads -240 dB.
inline double amplitude_db(double a) { return 20.0 * std::log10(a + 1e-12); }

}  // namespace ombrix::dsp
