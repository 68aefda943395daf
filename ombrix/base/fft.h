// Complex single-precision FFTs over FFTW3f. The forward transform is unscaled, the inverse is
// scaled by 1/N. Each plan is made once per object, on its first use (under a process-wide lock, as
// FFTW's planner is not thread-safe), and executed without locking, so one Fft object may serve
// several threads.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

#include "ombrix/base/cf32.h"

namespace ombrix::dsp {

class Fft {
public:
    // Transforms of n points; the *_rows calls transform `rows` contiguous rows of n points at once.
    explicit Fft(int n, int rows = 1);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
    Fft(Fft&& other) noexcept;
    Fft& operator=(Fft&& other) noexcept;

    int size() const { return n_; }
    int rows() const { return rows_; }

    // One row; `in` and `out` hold n points and may be the same memory.
    void forward(std::span<const cf32> in, std::span<cf32> out) const;
    void inverse(std::span<const cf32> in, std::span<cf32> out) const;

    // `rows` rows of n points each, row after row; `in` and `out` may be the same memory.
    void forward_rows(std::span<const cf32> in, std::span<cf32> out) const;
    void inverse_rows(std::span<const cf32> in, std::span<cf32> out) const;

private:
    struct Plans;
    void run(Plans& plans, int sign, bool batch, std::span<const cf32> in, std::span<cf32> out) const;

    int n_ = 0;
    int rows_ = 1;
    Plans* fwd_ = nullptr;
    Plans* inv_ = nullptr;
};

}  // namespace ombrix::dsp
