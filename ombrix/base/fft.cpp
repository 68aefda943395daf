#include "ombrix/base/fft.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace ombrix::dsp {
namespace {

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

// Plans run through the new-array execute call on the caller's buffers. FFTW's SIMD codelets need
// buffers aligned as the ones planned on (16 bytes); FFTW_UNALIGNED plans take any address at
// about half the speed. malloc aligns to 16 bytes on every platform we build for, so a
// std::vector's storage always takes the SIMD plans and results never depend on where a buffer
// happens to lie; only a view starting at an odd element falls back to the unaligned plans.
fftwf_plan make_plan(int n, int rows, int sign, bool in_place, bool aligned) {
    const std::size_t count = static_cast<std::size_t>(n) * rows;
    auto* in = fftwf_alloc_complex(count);
    auto* out = in_place ? in : fftwf_alloc_complex(count);
    int dims[1] = {n};
    const unsigned flags = FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED);
    fftwf_plan p =
        in && out ? fftwf_plan_many_dft(1, dims, rows, in, nullptr, 1, n, out, nullptr, 1, n, sign, flags)
                  : nullptr;
    if (out != in) fftwf_free(out);
    fftwf_free(in);
    if (!p) throw std::runtime_error("FFT plan failed for size " + std::to_string(n));
    return p;
}

bool simd_aligned(const void* p) {
    return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}

}  // namespace

// Plans of one direction, indexed [aligned][batch][in_place].
struct Fft::Plans {
    fftwf_plan plan[2][2][2] = {};

    Plans(int n, int rows, int sign) {
        for (const bool aligned : {false, true})
            for (const bool batch : {false, true})
                for (const bool in_place : {false, true})
                    plan[aligned][batch][in_place] = make_plan(n, batch ? rows : 1, sign, in_place, aligned);
    }
    ~Plans() {
        for (auto& by_batch : plan)
            for (auto& by_place : by_batch)
                for (fftwf_plan p : by_place) fftwf_destroy_plan(p);
    }
};

Fft::Fft(int n, int rows) : n_(n), rows_(rows) {
    if (n <= 0 || rows <= 0) throw std::invalid_argument("FFT size and row count must be positive");
    std::lock_guard lock(planner_mutex());
    fwd_ = new Plans(n, rows, FFTW_FORWARD);
    inv_ = new Plans(n, rows, FFTW_BACKWARD);
}

Fft::~Fft() {
    if (!fwd_) return;
    std::lock_guard lock(planner_mutex());
    delete fwd_;
    delete inv_;
}

Fft::Fft(Fft&& other) noexcept
    : n_(other.n_),
      rows_(other.rows_),
      fwd_(std::exchange(other.fwd_, nullptr)),
      inv_(std::exchange(other.inv_, nullptr)) {}

Fft& Fft::operator=(Fft&& other) noexcept {
    if (this != &other) {
        std::swap(n_, other.n_);
        std::swap(rows_, other.rows_);
        std::swap(fwd_, other.fwd_);
        std::swap(inv_, other.inv_);
    }
    return *this;
}

void Fft::run(const Plans& plans, bool batch, std::span<const cf32> in, std::span<cf32> out,
              bool scale) const {
    const std::size_t count = static_cast<std::size_t>(n_) * (batch ? rows_ : 1);
    if (in.size() < count || out.size() < count) throw std::invalid_argument("FFT buffer too short");
    const bool in_place = in.data() == out.data();
    const bool aligned = simd_aligned(in.data()) && simd_aligned(out.data());
    fftwf_plan p = plans.plan[aligned][batch][in_place];
    // Out-of-place complex transforms leave their input intact, so the const_cast is safe.
    fftwf_execute_dft(p, reinterpret_cast<fftwf_complex*>(const_cast<cf32*>(in.data())),
                      reinterpret_cast<fftwf_complex*>(out.data()));
    if (scale) {
        const float k = 1.0f / static_cast<float>(n_);
        for (std::size_t i = 0; i < count; ++i) out[i] *= k;
    }
}

void Fft::forward(std::span<const cf32> in, std::span<cf32> out) const { run(*fwd_, false, in, out, false); }
void Fft::inverse(std::span<const cf32> in, std::span<cf32> out) const { run(*inv_, false, in, out, true); }
void Fft::forward_rows(std::span<const cf32> in, std::span<cf32> out) const {
    run(*fwd_, true, in, out, false);
}
void Fft::inverse_rows(std::span<const cf32> in, std::span<cf32> out) const {
    run(*inv_, true, in, out, true);
}

}  // namespace ombrix::dsp
