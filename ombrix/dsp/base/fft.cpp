/*
 * Runs complex single-precision transforms of one fixed size through FFTW, on one row or on a
 * block of adjacent rows. The constructor makes the plans for both directions up front, and each
 * transform call then picks one by batch and by whether input and output are the same buffer.
 * Making and destroying plans share one process-wide lock; executing them takes none.
 */
#include "ombrix/dsp/base/fft.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ombrix::dsp {
namespace {

// FFTW's planner works on global state and is not thread-safe, so creating and destroying plans
// must hold this lock, whichever Fft object they belong to.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

// FFTW_UNALIGNED lets the plans run on any std::vector storage through the new-array execute call.
constexpr unsigned PLAN_FLAGS = FFTW_ESTIMATE | FFTW_UNALIGNED;

// The arrays serve planning only and are freed on return; run() passes the real buffers at
// execution. Row r starts at element r * n.
fftwf_plan make_plan(int n, int rows, int sign, bool in_place) {
    std::vector<cf32> a(static_cast<std::size_t>(n) * rows);
    std::vector<cf32> b(in_place ? 0 : a.size());
    auto* in = reinterpret_cast<fftwf_complex*>(a.data());
    auto* out = in_place ? in : reinterpret_cast<fftwf_complex*>(b.data());
    int dims[1] = {n};
    fftwf_plan p =
        fftwf_plan_many_dft(1, dims, rows, in, nullptr, 1, n, out, nullptr, 1, n, sign, PLAN_FLAGS);
    if (!p) throw std::runtime_error("FFT plan failed for size " + std::to_string(n));
    return p;
}

}  // namespace

// Out-of-place and in-place plans, for one row and for all rows.
struct Fft::Plans {
    fftwf_plan one_out = nullptr, one_in = nullptr, all_out = nullptr, all_in = nullptr;
};

Fft::Fft(int n, int rows) : n_(n), rows_(rows) {
    if (n <= 0 || rows <= 0) throw std::invalid_argument("FFT size and row count must be positive");
    std::lock_guard lock(planner_mutex());
    // The order must match the fields of Plans: one_out, one_in, all_out, all_in.
    fwd_ = new Plans{make_plan(n, 1, FFTW_FORWARD, false), make_plan(n, 1, FFTW_FORWARD, true),
                     make_plan(n, rows, FFTW_FORWARD, false), make_plan(n, rows, FFTW_FORWARD, true)};
    inv_ = new Plans{make_plan(n, 1, FFTW_BACKWARD, false), make_plan(n, 1, FFTW_BACKWARD, true),
                     make_plan(n, rows, FFTW_BACKWARD, false), make_plan(n, rows, FFTW_BACKWARD, true)};
}

Fft::~Fft() {
    // A moved-from object has no plans; both pointers move together, so testing one is enough.
    if (!fwd_) return;
    std::lock_guard lock(planner_mutex());
    for (Plans* p : {fwd_, inv_}) {
        fftwf_destroy_plan(p->one_out);
        fftwf_destroy_plan(p->one_in);
        fftwf_destroy_plan(p->all_out);
        fftwf_destroy_plan(p->all_in);
        delete p;
    }
}

Fft::Fft(Fft&& other) noexcept
    : n_(other.n_),
      rows_(other.rows_),
      fwd_(std::exchange(other.fwd_, nullptr)),
      inv_(std::exchange(other.inv_, nullptr)) {}

// Swapping hands this object's old plans to other, whose destructor frees them later under the
// lock.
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
    // FFTW requires a plan made in place to run in place and the reverse, so the buffers must be
    // identical or not overlap at all.
    const bool in_place = in.data() == out.data();
    fftwf_plan p =
        batch ? (in_place ? plans.all_in : plans.all_out) : (in_place ? plans.one_in : plans.one_out);
    // Out-of-place complex transforms leave their input intact, so the const_cast is safe.
    fftwf_execute_dft(p, reinterpret_cast<fftwf_complex*>(const_cast<cf32*>(in.data())),
                      reinterpret_cast<fftwf_complex*>(out.data()));
    // FFTW's backward transform is unscaled: four ones go forward to 4, 0, 0, 0 and come back as
    // four 4s, which 1/4 restores. The factor stays 1/n for a batch, as each row is its own
    // transform.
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
