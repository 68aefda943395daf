#include "ombrix/base/fft.h"

#include <fftw3.h>

#include <atomic>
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

// Plans of one direction, indexed [aligned][batch][in_place]. Each is made on its first use: an
// object mostly runs one or two of the eight kinds, and planning the others cost a receiver's
// start more than its first seconds of signal.
struct Fft::Plans {
    std::atomic<fftwf_plan> plan[2][2][2] = {};

    ~Plans() {
        for (auto& by_batch : plan)
            for (auto& by_place : by_batch)
                for (auto& p : by_place)
                    if (fftwf_plan made = p.load(std::memory_order_relaxed)) fftwf_destroy_plan(made);
    }

    fftwf_plan get(int n, int rows, int sign, bool aligned, bool batch, bool in_place) {
        std::atomic<fftwf_plan>& slot = plan[aligned][batch][in_place];
        if (fftwf_plan p = slot.load(std::memory_order_acquire)) return p;
        std::lock_guard lock(planner_mutex());
        fftwf_plan p = slot.load(std::memory_order_relaxed);
        if (!p) {
            p = make_plan(n, batch ? rows : 1, sign, in_place, aligned);
            slot.store(p, std::memory_order_release);
        }
        return p;
    }
};

Fft::Fft(int n, int rows) : n_(n), rows_(rows) {
    if (n <= 0 || rows <= 0) throw std::invalid_argument("FFT size and row count must be positive");
    fwd_ = new Plans;
    inv_ = new Plans;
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

void Fft::run(Plans& plans, int sign, bool batch, std::span<const cf32> in, std::span<cf32> out) const {
    const std::size_t count = static_cast<std::size_t>(n_) * (batch ? rows_ : 1);
    if (in.size() < count || out.size() < count) throw std::invalid_argument("FFT buffer too short");
    const bool in_place = in.data() == out.data();
    const bool aligned = simd_aligned(in.data()) && simd_aligned(out.data());
    fftwf_plan p = plans.get(n_, rows_, sign, aligned, batch, in_place);
    // Out-of-place complex transforms leave their input intact, so the const_cast is safe.
    fftwf_execute_dft(p, reinterpret_cast<fftwf_complex*>(const_cast<cf32*>(in.data())),
                      reinterpret_cast<fftwf_complex*>(out.data()));
    if (sign == FFTW_BACKWARD) {
        const float k = 1.0f / static_cast<float>(n_);
        for (std::size_t i = 0; i < count; ++i) out[i] *= k;
    }
}

void Fft::forward(std::span<const cf32> in, std::span<cf32> out) const {
    run(*fwd_, FFTW_FORWARD, false, in, out);
}
void Fft::inverse(std::span<const cf32> in, std::span<cf32> out) const {
    run(*inv_, FFTW_BACKWARD, false, in, out);
}
void Fft::forward_rows(std::span<const cf32> in, std::span<cf32> out) const {
    run(*fwd_, FFTW_FORWARD, true, in, out);
}
void Fft::inverse_rows(std::span<const cf32> in, std::span<cf32> out) const {
    run(*inv_, FFTW_BACKWARD, true, in, out);
}

}  // namespace ombrix::dsp
