// The program's complex sample type: baseband I/Q samples and FFT bins in single precision.
#pragma once

#include <complex>

namespace ombrix::dsp {

using cf32 = std::complex<float>;

}  // namespace ombrix::dsp
