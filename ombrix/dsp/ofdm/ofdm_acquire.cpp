// OfdmDemod: stream buffer, acquisition, oscillator and the integer-offset metric.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/ofdm/conj_products.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// Null-symbol search: coarse candidates every 32 samples over one frame, then every sample around
// the best; a dip must hold less than this share of the energy expected at mean power (~3.5 dB).
constexpr int COARSE_STEP = 32;
constexpr double MAX_NULL_DEPTH = 0.45;
// Symbols whose guard intervals feed the fractional frequency estimate at acquisition.
constexpr int ACQ_GUARD_SYMBOLS = 8;

// The ring kept for the stream: a searching window of two frames, or a locked frame with the
// frame kept before it, and a block of any usual size beside it.
constexpr std::size_t WINDOW_CAPACITY = static_cast<std::size_t>(OfdmDemod::SEARCH_LEN + FRAME);

// FFT bin of a carrier read `shift` bins higher; carriers below 0 wrap to the top of the spectrum.
std::size_t shifted_bin(int carrier, int shift) {
    return static_cast<std::size_t>(floor_mod(carrier + shift, T_U));
}

// `count` complex values of `in` times re + j im into `out` (may be `in`), as interleaved floats.
void turn_plain(const float* in, float* out, std::size_t count, float re, float im) {
    for (std::size_t i = 0; i < 2 * count; i += 2) {
        const float xr = in[i], xi = in[i + 1];
        out[i] = xr * re - xi * im;
        out[i + 1] = xr * im + xi * re;
    }
}

#ifdef AVX2_KERNELS
// The plain build has no add-subtract: its vectors spend three shuffles on every pair of samples.
// Each part is one product and one sum rounded as in the plain loop (no fused multiply-add).
AVX2_TARGET void turn_avx2(const float* in, float* out, std::size_t count, float re, float im) {
    const __m256 by_re = _mm256_set1_ps(re), by_im = _mm256_set1_ps(im);
    const std::size_t whole = count - count % 4;
    for (std::size_t i = 0; i < 2 * whole; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 swapped = _mm256_permute_ps(x, 0xB1);  // im, re of each sample
        _mm256_storeu_ps(out + i, _mm256_addsub_ps(_mm256_mul_ps(x, by_re), _mm256_mul_ps(swapped, by_im)));
    }
    turn_plain(in + 2 * whole, out + 2 * whole, count - whole, re, im);
}
#endif

#ifdef AVX2_KERNELS
// `count` complex values of `in` times phasors that start at first_re/im (eight lanes, one for
// each of eight consecutive samples) and turn by step_re/im every eight samples, into `out` (may
// be `in`). The lanes are held in the order 0 1 4 5 | 2 3 6 7, so that doubling the low and the
// high pairs of each half gives the phasors of samples 0-3 and 4-7 as the samples are loaded. The
// recurrence and the products round as the plain loops do.
AVX2_TARGET void sweep_avx2(const float* in, float* out, std::size_t count, const float* first_re,
                            const float* first_im, float step_re, float step_im) {
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    __m256 re = _mm256_permutevar8x32_ps(_mm256_loadu_ps(first_re), order);
    __m256 im = _mm256_permutevar8x32_ps(_mm256_loadu_ps(first_im), order);
    const __m256 by_re = _mm256_set1_ps(step_re), by_im = _mm256_set1_ps(step_im);
    const std::size_t whole = count - count % 8;
    for (std::size_t i = 0; i < 2 * whole; i += 16) {
        const __m256 a = _mm256_loadu_ps(in + i), b = _mm256_loadu_ps(in + i + 8);
        const __m256 a_re = _mm256_unpacklo_ps(re, re), a_im = _mm256_unpacklo_ps(im, im);
        const __m256 b_re = _mm256_unpackhi_ps(re, re), b_im = _mm256_unpackhi_ps(im, im);
        _mm256_storeu_ps(out + i, _mm256_addsub_ps(_mm256_mul_ps(a, a_re),
                                                   _mm256_mul_ps(_mm256_permute_ps(a, 0xB1), a_im)));
        _mm256_storeu_ps(out + i + 8, _mm256_addsub_ps(_mm256_mul_ps(b, b_re),
                                                       _mm256_mul_ps(_mm256_permute_ps(b, 0xB1), b_im)));
        const __m256 next_re = _mm256_sub_ps(_mm256_mul_ps(re, by_re), _mm256_mul_ps(im, by_im));
        im = _mm256_add_ps(_mm256_mul_ps(re, by_im), _mm256_mul_ps(im, by_re));
        re = next_re;
    }
    std::array<float, 8> held_re, held_im;
    _mm256_storeu_ps(held_re.data(), re);
    _mm256_storeu_ps(held_im.data(), im);
    constexpr std::array<std::size_t, 8> held_at = {0, 1, 4, 5, 2, 3, 6, 7};  // where lane k is held
    for (std::size_t k = 0; whole + k < count; ++k) {
        const float pr = held_re[held_at[k]], pi = held_im[held_at[k]];
        const float xr = in[2 * (whole + k)], xi = in[2 * (whole + k) + 1];
        out[2 * (whole + k)] = xr * pr - xi * pi;
        out[2 * (whole + k) + 1] = xr * pi + xi * pr;
    }
}
#endif

// The terms of the whole-carrier metric for `count` pairs of neighbouring carriers of `line`
// (interleaved floats): next * conj(previous) * conj(ref), each part rounded in float, into `terms`
// as interleaved floats.
void pair_terms_plain(const float* line, const cf32* ref, std::size_t count, float* terms) {
    // Written out by hand: std::complex's product guards against NaN with calls.
    for (std::size_t i = 0; i < count; ++i) {
        const float pr = line[2 * i], pi = line[2 * i + 1], nr = line[2 * i + 2], ni = line[2 * i + 3];
        const float dr = nr * pr + ni * pi;
        const float di = ni * pr - nr * pi;
        terms[2 * i] = dr * ref[i].real() + di * ref[i].imag();
        terms[2 * i + 1] = di * ref[i].real() - dr * ref[i].imag();
    }
}

#ifdef AVX2_KERNELS
// The same four pairs at a time, as two turns by conjugates; the whole vectors only, returning how
// many pairs that took.
AVX2_TARGET std::size_t pair_terms_avx2(const float* line, const cf32* ref, std::size_t count, float* terms) {
    const float* r = reinterpret_cast<const float*>(ref);
    const std::size_t whole = count - count % 4;
    for (std::size_t i = 0; i < 2 * whole; i += 8)
        _mm256_storeu_ps(terms + i,
                         conj_products(_mm256_loadu_ps(r + i), conj_products(line + i, line + i + 2)));
    return whole;
}
#endif

void turn_samples(const float* in, float* out, std::size_t count, float re, float im) {
#ifdef AVX2_KERNELS
    if (has_avx2()) return turn_avx2(in, out, count, re, im);
#endif
    turn_plain(in, out, count, re, im);
}

}  // namespace

OfdmDemod::OfdmDemod()
    : ring_(WINDOW_CAPACITY),
      fft_(T_U),
      mixed_(T_U),
      span_mixed_(T_U + 64),
      interp_(interpolator_table()),
      prs_spectrum_(T_U),
      symbol_spectrum_(T_U),
      spectrum_(T_U),
      shifted_(T_U),
      impulse_power_(T_U),
      energy_prefix_(static_cast<std::size_t>(SEARCH_LEN) + 1) {
    reset();
    for (std::size_t i = 0; i + 1 < K; ++i) {
        prs_diff_[i] = PRS_CARRIERS[i + 1] * std::conj(PRS_CARRIERS[i]);
        pairs_ok_[i] = CARRIERS[i + 1] - CARRIERS[i] == 1;
    }
    for (std::size_t b = 0; b < T_U; ++b) prs_conj_freq_[b] = std::conj(PRS_FREQ[b]);
}

void OfdmDemod::reset() {
    head_ = end_ = 0;
    ready_ = 0;
    locked_ = false;
    freq_ = 0.0;
    phase_ = 0.0;
    pos_ = 0;
    frames_ = bad_ = lost_ = sync_events_ = int_check_ = int_slips_ = realigns_ = missed_ = 0;
    missed_since_good_ = 0;
    dropped_ = 0;
    lost_at_.reset();
    last_frame_mark_valid_ = false;
    realigned_ = false;
    carrier_settled_ = false;
    restart_clock();
    drift_.restart();
    wander_.restart();
    last_residual_hz_ = 0.0;
}

void OfdmDemod::force_resync() {
    if (!locked_) return;
    leave_lock();
    ++lost_;
}

void OfdmDemod::leave_lock() {
    locked_ = false;
    lost_at_ = dropped_ + static_cast<std::int64_t>(pos_);
}

std::span<cf32> OfdmDemod::input_space(std::size_t n) {
    // Only a block larger than the ring's spare room grows it.
    if (buffered() + n > ring_.capacity()) {
        SampleRing larger(buffered() + n);
        const std::span<const cf32> live = ring_.run(head_, buffered());
        std::copy(live.begin(), live.end(), larger.run(0, live.size()).begin());
        ring_ = std::move(larger);
        end_ = live.size();
        head_ = 0;
    }
    return ring_.run(end_, n);
}

void OfdmDemod::drop_front(std::size_t n) {
    const std::size_t dropped = std::min(n, buffered());
    dropped_ += static_cast<std::int64_t>(dropped);
    head_ += dropped;
    if (head_ == end_) {
        head_ = end_ = 0;
    } else if (head_ >= ring_.capacity()) {
        head_ -= ring_.capacity();
        end_ -= ring_.capacity();
    }
}

FrameResult& OfdmDemod::next_slot() {
    if (ready_ == pool_.size()) pool_.emplace_back();
    return pool_[ready_];
}

std::span<const FrameResult> OfdmDemod::feed(std::span<const cf32> x) {
    std::copy(x.begin(), x.end(), input_space(x.size()).begin());
    return feed_input(x.size());
}

std::span<const FrameResult> OfdmDemod::feed_input(std::size_t n) {
    end_ += std::min(n, ring_.capacity() - buffered());
    ready_ = 0;
    constexpr std::size_t MAX_HELD = 8 * static_cast<std::size_t>(FRAME);
    for (;;) {
        if (!locked_) {
            // The next acquisition begins where the lock left off, not among the samples kept
            // behind it, which the lock has been through.
            if (lost_at_ && *lost_at_ > dropped_) drop_front(static_cast<std::size_t>(*lost_at_ - dropped_));
            if (buffered() < static_cast<std::size_t>(SEARCH_LEN)) break;
            if (!acquire()) {
                drop_front(FRAME);
                continue;
            }
        }
        if (buffered() < pos_ + FRAME + T_NULL + 64) break;
        if (demodulate_frame(next_slot())) ++ready_;
        if (pos_ > KEEP_BEFORE) {
            const std::size_t cut = pos_ - KEEP_BEFORE;
            drop_front(cut);
            pos_ -= cut;
        }
        // A consumer that fell far behind resynchronises instead of working through a backlog.
        if (locked_ && buffered() - pos_ > MAX_HELD) leave_lock();
    }
    return {pool_.data(), ready_};
}

std::optional<std::size_t> OfdmDemod::find_null(std::span<const cf32> x, std::size_t candidates,
                                                std::size_t skip_from, std::size_t skip_to) {
    energy_prefix_[0] = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) energy_prefix_[n + 1] = energy_prefix_[n] + std::norm(x[n]);
    const auto energy = [&](std::size_t n) { return energy_prefix_[n + T_NULL] - energy_prefix_[n]; };
    const auto allowed = [&](std::size_t n) { return n < skip_from || n >= skip_to; };

    std::optional<std::size_t> coarse;
    for (std::size_t n = 0; n < candidates; n += COARSE_STEP)
        if (allowed(n) && (!coarse || energy(n) < energy(*coarse))) coarse = n;
    const double reference = energy_prefix_[x.size()] / static_cast<double>(x.size()) * T_NULL;
    // Every comparison with NaN is false, so each test is written to fail on a non-finite value.
    if (!coarse || !std::isfinite(reference) || !(reference > 0.0) ||
        !(energy(*coarse) <= MAX_NULL_DEPTH * reference))
        return std::nullopt;

    std::size_t best = *coarse;
    const std::size_t fine_from = best >= COARSE_STEP ? best - COARSE_STEP : 0;
    const std::size_t fine_to = std::min(best + COARSE_STEP, candidates);
    for (std::size_t n = fine_from; n < fine_to; ++n)
        if (allowed(n) && (energy(n) < energy(best) || (energy(n) == energy(best) && n < best))) best = n;
    return best;
}

bool OfdmDemod::phase_reference_follows(std::span<const cf32> x, std::size_t null_at, double freq) {
    const std::size_t window = null_at + T_NULL + T_G - MARGIN;
    if (window + T_U > x.size()) return false;
    const Oscillator oscillator(freq);
    oscillator.mix(x.subspan(window, T_U), 0.0, spectrum_);
    fft_.forward(spectrum_, spectrum_);
    // Written to fail on a non-finite quality.
    return impulse_quality(spectrum_, 0) >= MIN_PEAK_TO_MEDIAN;
}

bool OfdmDemod::acquire() {
    const std::span<const cf32> x = ring_.run(head_, SEARCH_LEN);
    const std::optional<std::size_t> null_at = find_null(x, FRAME + T_NULL);
    if (!null_at) return false;
    const std::size_t best = *null_at;

    const std::size_t prs_start = best + T_NULL;
    if (prs_start + ACQ_GUARD_SYMBOLS * T_S > static_cast<std::size_t>(SEARCH_LEN)) return false;

    // The guard interval repeats the end of its symbol: an offset of f Hz turns each product by
    // e^(-j 2 pi f T_U / FS), measurable up to half a carrier spacing.
    std::complex<double> c;
    for (int i = 0; i < ACQ_GUARD_SYMBOLS; ++i) {
        const cf32* s = x.data() + prs_start + static_cast<std::size_t>(i) * T_S;
        for (int m = 0; m < T_G; ++m) c += std::complex<double>(std::conj(s[T_U + m]) * s[m]);
    }
    const double fractional = -std::arg(c) * FS / (2.0 * std::numbers::pi * T_U);
    if (!std::isfinite(fractional)) return false;
    freq_ = fractional;

    const Oscillator oscillator(freq_);
    oscillator.mix(x.subspan(prs_start + T_G - MARGIN, T_U), oscillator.step() * (T_G - MARGIN), spectrum_);
    fft_.forward(spectrum_, spectrum_);

    std::array<double, 2 * MAX_INT_SHIFT + 1> metric{};
    for (int s = -MAX_INT_SHIFT; s <= MAX_INT_SHIFT; ++s)
        metric[static_cast<std::size_t>(s + MAX_INT_SHIFT)] = int_metric(spectrum_, s);
    const std::size_t top = argmax_first(std::span<const double>(metric));
    double runner_up = 0.0;
    for (std::size_t i = 0; i < metric.size(); ++i)
        if (i != top) runner_up = std::max(runner_up, metric[i]);
    if (!std::all_of(metric.begin(), metric.end(), [](double m) { return std::isfinite(m); })) return false;
    int shift = static_cast<int>(top) - MAX_INT_SHIFT;
    if (metric[top] < INT_RATIO * runner_up) {
        const std::optional<int> resolved = resolve_shift(metric);
        if (!resolved) return false;
        shift = *resolved;
    } else if (impulse_quality(spectrum_, shift) < MIN_PEAK_TO_MEDIAN) {
        // Silence before a signal, or a constant level, is a dip whose phase reference holds no
        // carriers: every metric is zero and the ratio test passes on nothing. The first frame
        // must pass the frame test before it is a lock.
        return false;
    }

    freq_ = fractional + shift * CARRIER_SPACING;
    pos_ = best;
    // The frames that passed since the lock before were not demodulated: they count as missed,
    // as far as a lock lost and found again goes, with those refused before the lock ended.
    if (lost_at_) {
        const double gap =
            static_cast<double>(dropped_ + static_cast<std::int64_t>(best) - *lost_at_) / FRAME;
        const std::int64_t room = std::max<std::int64_t>(MAX_GAP_COUNTED - missed_since_good_, 0);
        missed_ += std::clamp<std::int64_t>(std::llround(gap), 0, room);
        lost_at_.reset();
    }
    missed_since_good_ = 0;
    realigned_ = false;
    carrier_settled_ = false;
    phase_ = 0.0;
    // A new lock may follow another signal or another receiver: the clock is learnt anew.
    restart_clock();
    drift_.restart();
    wander_.restart();
    last_residual_hz_ = 0.0;
    locked_ = true;
    frames_ = 0;
    bad_ = 0;
    ++sync_events_;
    return true;
}

// The phase reference repeats much of its differential pattern 64 carriers on (and half of it 16
// on), so from 24 carriers of offset on an alias inside the search range comes close to the true
// shift and the ratio test alone would never lock. Among the shifts it cannot tell apart, the true
// one is the one whose impulse response is a sharp peak.
std::optional<int> OfdmDemod::resolve_shift(std::span<const double> metric) {
    const double top = *std::max_element(metric.begin(), metric.end());
    std::optional<int> best;
    double best_quality = 0.0, runner_up = 0.0;
    for (std::size_t i = 0; i < metric.size(); ++i) {
        if (INT_RATIO * metric[i] < top) continue;
        const int shift = static_cast<int>(i) - MAX_INT_SHIFT;
        const double quality = impulse_quality(spectrum_, shift);
        if (quality > best_quality) {
            runner_up = best_quality;
            best_quality = quality;
            best = shift;
        } else {
            runner_up = std::max(runner_up, quality);
        }
    }
    if (!std::isfinite(best_quality) || best_quality < MIN_PEAK_TO_MEDIAN ||
        best_quality < INT_RATIO * runner_up)
        return std::nullopt;
    return best;
}

double OfdmDemod::impulse_quality(std::span<const cf32> spectrum, int shift) {
    for (std::size_t b = 0; b < T_U; ++b)
        shifted_[b] = spectrum[shifted_bin(static_cast<int>(b), shift)] * prs_conj_freq_[b];
    fft_.inverse(shifted_, shifted_);
    for (std::size_t i = 0; i < T_U; ++i) impulse_power_[i] = std::norm(shifted_[i]);
    return peak_to_median(impulse_power_);
}

OfdmDemod::Oscillator::Oscillator(double freq_hz) : w_(-2.0 * std::numbers::pi * freq_hz / FS) {}

void OfdmDemod::Oscillator::mix(std::span<const cf32> x, double start_phase, std::span<cf32> out) const {
    // A carrier found at 0 Hz (a recording, the simulator) leaves a phase that moves by less than
    // 2^-40 over the block: far below a float's resolution of any phasor part above 2^-16, so every
    // phasor of the recurrence would be the first. Then the first serves throughout, and no
    // product is needed where it is 1.
    constexpr double UNMOVED = 0x1p-40;
    const bool unmoved = std::abs(w_) * static_cast<double>(x.size()) < UNMOVED;
    const std::complex<double> first = std::polar(1.0, start_phase);
    if (unmoved && std::abs(first.imag()) < UNMOVED && first.real() > 1.0 - UNMOVED) {
        if (out.data() != x.data()) std::copy(x.begin(), x.end(), out.begin());
        return;
    }
    // Complex values as interleaved floats, written out by hand: std::complex's product guards
    // against NaN with a library call that keeps the loops from vectorising.
    const float* in = reinterpret_cast<const float*>(x.data());
    float* o = reinterpret_cast<float*>(out.data());
    if (unmoved) {
        turn_samples(in, o, x.size(), static_cast<float>(first.real()), static_cast<float>(first.imag()));
        return;
    }
    // The lanes' offsets and step, worked out only here: a still carrier needs no lanes.
    std::array<std::complex<double>, NCO_LANES> lane_offset;
    for (std::size_t k = 0; k < NCO_LANES; ++k) lane_offset[k] = std::polar(1.0, w_ * static_cast<double>(k));
    const std::complex<double> lane_step = std::polar(1.0, w_ * NCO_LANES);
    const auto lane_step_re = static_cast<float>(lane_step.real());
    const auto lane_step_im = static_cast<float>(lane_step.imag());
    std::array<float, NCO_BLOCK> phasor_re, phasor_im;
    for (std::size_t from = 0; from < x.size(); from += NCO_BLOCK) {
        const std::size_t n = std::min(x.size() - from, NCO_BLOCK);
        const std::complex<double> anchor = std::polar(1.0, start_phase + w_ * static_cast<double>(from));
        for (std::size_t k = 0; k < NCO_LANES; ++k) {
            const std::complex<double> p = anchor * lane_offset[k];
            phasor_re[k] = static_cast<float>(p.real());
            phasor_im[k] = static_cast<float>(p.imag());
        }
#ifdef AVX2_KERNELS
        static_assert(NCO_LANES == 8);
        if (has_avx2()) {
            sweep_avx2(in + 2 * from, o + 2 * from, n, phasor_re.data(), phasor_im.data(), lane_step_re,
                       lane_step_im);
            continue;
        }
#endif
        // Each phasor is the one NCO_LANES samples earlier turned by one lane step: the distance
        // lets the recurrence run NCO_LANES samples at a time.
        for (std::size_t i = NCO_LANES; i < n; ++i) {
            const float re = phasor_re[i - NCO_LANES], im = phasor_im[i - NCO_LANES];
            phasor_re[i] = re * lane_step_re - im * lane_step_im;
            phasor_im[i] = re * lane_step_im + im * lane_step_re;
        }
        const float* block_in = in + 2 * from;
        float* block_out = o + 2 * from;
        for (std::size_t i = 0; i < n; ++i) {
            const float xr = block_in[2 * i], xi = block_in[2 * i + 1];
            block_out[2 * i] = xr * phasor_re[i] - xi * phasor_im[i];
            block_out[2 * i + 1] = xr * phasor_im[i] + xi * phasor_re[i];
        }
    }
}

void OfdmDemod::nco(std::span<const cf32> x, double start_phase, std::span<cf32> out) {
    Oscillator(freq_).mix(x, start_phase, out);
}

double OfdmDemod::int_metric(std::span<const cf32> spectrum, int shift) const {
    // The carriers read `shift` bins higher, in carrier order: each half a run of bins, which may
    // wrap around the spectrum's end.
    // As floats: an array of complex values would be set to zero first.
    std::array<float, 2 * K> line;
    const float* bins = reinterpret_cast<const float*>(spectrum.data());
    const auto copy_run = [&](int first_carrier, std::size_t to) {
        const std::size_t from = shifted_bin(first_carrier, shift);
        const std::size_t before_end = std::min<std::size_t>(K / 2, T_U - from);
        std::copy_n(bins + 2 * from, 2 * before_end, line.begin() + 2 * to);
        std::copy_n(bins, 2 * (K / 2 - before_end), line.begin() + 2 * (to + before_end));
    };
    copy_run(CARRIERS[0], 0);
    copy_run(CARRIERS[K / 2], K / 2);
    // Every pair's term in float, then the terms summed in carrier order in double.
    std::array<float, 2 * (K - 1)> terms;
    std::size_t done = 0;
#ifdef AVX2_KERNELS
    if (has_avx2()) done = pair_terms_avx2(line.data(), prs_diff_.data(), K - 1, terms.data());
#endif
    pair_terms_plain(line.data() + 2 * done, prs_diff_.data() + done, K - 1 - done, terms.data() + 2 * done);
    double sum_re = 0.0, sum_im = 0.0;
    for (std::size_t i = 0; i + 1 < K; ++i) {
        if (!pairs_ok_[i]) continue;
        sum_re += terms[2 * i];
        sum_im += terms[2 * i + 1];
    }
    return std::sqrt(sum_re * sum_re + sum_im * sum_im);
}

}  // namespace ombrix::dsp
