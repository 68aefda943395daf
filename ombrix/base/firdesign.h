// Kaiser-window FIR design, shared by the stream resampler and the true-peak interpolator.
#pragma once

#include <vector>

namespace ombrix::dsp {

// Zeroth-order modified Bessel function of the first kind (power series, double precision).
double bessel_i0(double x);

// Symmetric Kaiser window of n points: w(k) = I0(beta sqrt(1 - (2k/(n-1) - 1)^2)) / I0(beta).
std::vector<double> kaiser_window(int n, double beta);

// Windowed-sinc low-pass, unnormalised: tap k = fc sinc(fc (k - (n-1)/2)) w(k), with fc the cutoff
// relative to the Nyquist frequency, sinc(t) = sin(pi t)/(pi t) and w the Kaiser window above.
std::vector<double> kaiser_lowpass(int ntaps, double fc, double beta);

}  // namespace ombrix::dsp
