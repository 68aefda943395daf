// OfdmDemod: sample-clock tracking. A receiver whose sample clock runs off by ε takes 1 + ε
// samples for every sample sent: each symbol's FFT window slides against the signal by T_S ε
// from one symbol to the next, which turns the carriers by a phase that grows with the carrier
// index and mixes neighbouring carriers. From one frame to the next the signal moves FRAME ε
// samples further than the frames advance: the phase reference symbols of two frames show it as
// the slope of their products' phase across the carriers, with the whole power of a known symbol,
// 96 ms of drift and nothing to remove from the phases. Once the clock is known, the windows are
// read between the samples at a step of 1 + ε, so that the carriers come out as sent.
// A channel that changes within 96 ms (a moving receiver) leaves the frames' products without a
// common slope, or with one biased by its paths' delays, which differs from one carrier distance
// to another; a slope a whole turn off at the finest distance (20.35 ppm) would read as another
// clock. Each frame's estimate is therefore checked against the slide of the windows within the
// frames, whose symbol pairs see the channel 1.2 ms apart, and believed only where the channel
// stayed coherent and its carrier distances agree closely. A frame whose estimate is not believed
// teaches the clock its slide instead, with a small weight: a lock through a channel that never
// stays still for 96 ms follows the slides' mean.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "ombrix/base/firdesign.h"
#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/ofdm/carrier_turn.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// Interpolator: windowed sinc. The signal fills 0.375 cycles per sample; 16 taps under a Kaiser
// window of this beta keep the error below -54 dB at the band edge and near -66 dB across the
// band, and the 1024 phases keep the quantisation of the instant (1/2048 sample) near -74 dB.
constexpr double INTERP_BETA = 6.0;
constexpr int TAPS = 16;
constexpr int PHASES = 1024;
// Samples the taps reach before the one at or before the wanted instant.
constexpr int TAPS_BEFORE = TAPS / 2 - 1;
// Positions in fixed point: whole samples above FRACTION_BITS.
constexpr int FRACTION_BITS = 32;
constexpr int PHASE_BITS = 10;
static_assert(1 << PHASE_BITS == PHASES);
static_assert(TAPS / 2 + 2 <= OfdmDemod::INTERP_REACH);

// The drift estimate needs the products to agree this well across the carriers, as the share of
// their coherent sum in the sum of magnitudes: noise alone gives about 0.03, the signal at C/N 5 dB
// about 0.5 through a channel that stayed as it was from one frame to the next.
constexpr double MIN_DRIFT_COHERENCE = 0.15;
// The channel stayed as it was from one frame to the next when the products, the slope taken out,
// add up to this share of the neighbouring products' coherence: a channel that stayed gives 1.00
// or more at any C/N (more in noise); a Rayleigh channel whose paths' powers moved between the
// frames gives less, with estimates a few ppm off even at 0.95.
constexpr double CHANNEL_COHERENCE = 0.98;
// The same for the slide of the windows within a frame, whose fourth powers of the symbol pairs'
// products keep far less of the signal: noise alone gives about 0.005.
constexpr double MIN_SLIDE_COHERENCE = 0.02;
// Its carrier distances: the near one is unambiguous up to 4 samples a symbol (1500 ppm), the far
// one 12 times as precise, its whole turns 1.3 samples a symbol apart.
constexpr int SLIDE_NEAR = 32;
constexpr int SLIDE_FAR = 384;
// Every third symbol pair of a frame is plenty for the precision and costs a third of them all.
constexpr int SLIDE_ROW_STEP = 3;
// Carrier distances of the drift estimate, each a whole turn of the next one's angle apart
// (T_U / distance samples): the nearest is unambiguous up to 128 samples a frame (650 ppm), each
// further one 8 times as precise as the one before.
constexpr std::array<int, 3> DRIFT_DISTANCES = {8, 64, 512};
// Each finer slide must lie within this share of its turn of the coarser one: where the channel
// stayed as it was, the distances agree to a few hundredths of a turn even at C/N 5 dB; where it
// changed, its paths bias each distance differently.
constexpr double DRIFT_TURN_MARGIN = 0.1;
// The same for the slide within a frame, whose distances see the same channel.
constexpr double SLIDE_TURN_MARGIN = 0.25;
// A frame's estimate must lie this close to the median of the latest slides: well within half a
// turn of the finest drift distance (20.35 ppm), well outside the slides' scatter in a fading
// channel (a few ppm a frame).
constexpr double SLIDE_AGREEMENT = 6e-6;
// Estimates further than this from a clock that frames compared have taught are checked: where the
// channel stayed, they scatter by a few hundredths of a ppm.
constexpr double SLIDE_CHECK_FROM = 2e-6;
// The slides, which teach the clock in the frames whose estimate is not believed, are averaged in
// with at least this weight: at C/N 20 dB a frame's slide scatters by about 0.5 ppm, in a fading
// channel by a few.
constexpr double SLIDE_GAIN = 1.0 / 16.0;
// A slide teaches the clock only among this many of consecutive frames, with the median of which it
// agrees.
constexpr std::int64_t SLIDES_TO_TEACH = 3;
// Once the clock is known, a frame that puts it further off than this is not believed: a real
// crystal drifts by far less in a frame.
constexpr double MAX_CLOCK_STEP = 20e-6;
// Frames not believed that agree this well with one another, this many in a row, are a clock
// that moved or an estimate that was wrong: their mean replaces the estimate.
constexpr double CLOCK_AGREEMENT = 2e-6;
constexpr std::int64_t CLOCK_RELEARN = 3;
// Later frames are averaged in with at least this weight, so that the estimate follows a clock
// that moves: a time constant of 0.4 s, which lags a clock moving by 1 ppm a second by 0.4 ppm.
// At C/N 5 dB a frame's estimate scatters by about 0.05 ppm.
constexpr double CLOCK_LOOP_GAIN = 1.0 / 4.0;

std::vector<float> make_interpolator() {
    std::vector<float> table(static_cast<std::size_t>(PHASES + 1) * 2 * TAPS);
    const double half = TAPS / 2.0;
    const double norm = bessel_i0(INTERP_BETA);
    for (int p = 0; p <= PHASES; ++p) {
        const double mu = static_cast<double>(p) / PHASES;
        std::array<double, TAPS> row{};
        double sum = 0.0;
        for (int k = 0; k < TAPS; ++k) {
            const double d = (k - TAPS_BEFORE) - mu;  // distance of the tap from the instant
            const double sinc = d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            const double r = d / half;
            const double window = r * r < 1.0 ? bessel_i0(INTERP_BETA * std::sqrt(1.0 - r * r)) / norm : 0.0;
            row[static_cast<std::size_t>(k)] = sinc * window;
            sum += row[static_cast<std::size_t>(k)];
        }
        // Each tap twice, for the real and the imaginary part of interleaved samples.
        float* out = table.data() + static_cast<std::size_t>(p) * 2 * TAPS;
        for (int k = 0; k < TAPS; ++k)
            out[2 * k] = out[2 * k + 1] = static_cast<float>(row[static_cast<std::size_t>(k)] / sum);
    }
    return table;
}

// Eight floats: four interleaved complex samples, or eight lanes of running sums.
using Lanes = float __attribute__((vector_size(8 * sizeof(float))));

// Fixed-point instants: the first sample the taps read and the table's phase.
struct Instant {
    std::int64_t base;
    std::int64_t phase;
};

[[gnu::always_inline]] inline Instant instant(std::int64_t position) {
    constexpr std::int64_t ROUND = std::int64_t{1} << (FRACTION_BITS - PHASE_BITS - 1);
    return {(position >> FRACTION_BITS) - TAPS_BEFORE,
            ((position & ((std::int64_t{1} << FRACTION_BITS) - 1)) + ROUND) >> (FRACTION_BITS - PHASE_BITS)};
}

// Interleaved samples times doubled taps, in lanes: the pairs of lanes sum to the complex output.
// Written to a reference, as a vector passed by value would take a different ABI in each clone.
[[gnu::always_inline]] inline void products(const float* x, const float* table, std::int64_t position,
                                            Lanes& acc) {
    const Instant at = instant(position);
    const float* s = x + 2 * at.base;
    const float* h = table + at.phase * 2 * TAPS;
    Lanes sv, hv;
    std::memcpy(&sv, s, sizeof sv);
    std::memcpy(&hv, h, sizeof hv);
    acc = sv * hv;
    for (int k = 8; k < 2 * TAPS; k += 8) {
        std::memcpy(&sv, s + k, sizeof sv);
        std::memcpy(&hv, h + k, sizeof hv);
        acc += sv * hv;
    }
}

// 4 VECTORS outputs whose instants share one phase, a whole sample apart: a plain filter, each tap
// spread once for them all and each output's lanes a sample further. Each output's lanes of
// `products` are a running sum of four terms here: the same sums in the same order, added up as
// products' lanes are, so the outputs are the same to the bit.
template <int VECTORS>
[[gnu::always_inline]] inline void one_phase(const float* s, const float* h, float* out) {
    // Unrolled whole, so that the sums stay in registers.
    Lanes sums[VECTORS][4];
#pragma GCC unroll 16
    for (int t = 0; t < TAPS; ++t) {
        const float tap = h[2 * t];
#pragma GCC unroll 4
        for (int v = 0; v < VECTORS; ++v) {
            Lanes sv;
            std::memcpy(&sv, s + 2 * t + 8 * v, sizeof sv);
            if (t < 4)
                sums[v][t] = sv * tap;
            else
                sums[v][t % 4] += sv * tap;
        }
    }
#pragma GCC unroll 4
    for (int v = 0; v < VECTORS; ++v) {
        const Lanes sum = (sums[v][0] + sums[v][1]) + (sums[v][2] + sums[v][3]);
        std::memcpy(out + 8 * v, &sum, sizeof sum);
    }
}

// How many outputs from the one at `position` on, at most `most`, keep its phase a whole sample
// apart: until its fraction leaves the phase's rounding range, or the next whole sample.
[[gnu::always_inline]] inline std::size_t phase_run(std::int64_t position, std::int64_t step, double per_step,
                                                    std::size_t most) {
    constexpr std::int64_t ONE = std::int64_t{1} << FRACTION_BITS;
    constexpr std::int64_t PHASE_WIDTH = std::int64_t{1} << (FRACTION_BITS - PHASE_BITS);
    const Instant first = instant(position);
    const std::int64_t fraction = position & (ONE - 1);
    const std::int64_t slip = step - ONE;  // the fraction's move from one output to the next
    std::int64_t room;                     // how far it may move before the phase changes
    if (slip > 0)
        room = std::min(ONE, first.phase * PHASE_WIDTH + PHASE_WIDTH / 2) - 1 - fraction;
    else if (slip < 0)
        room = fraction - std::max(std::int64_t{0}, first.phase * PHASE_WIDTH - PHASE_WIDTH / 2);
    else
        return most;
    // The quotient in doubles, with the one step too far that its rounding may bring checked.
    auto run = std::min(most, static_cast<std::size_t>(static_cast<double>(room) * per_step) + 1);
    while (run > 1) {
        const Instant last = instant(position + static_cast<std::int64_t>(run - 1) * step);
        if (last.phase == first.phase && last.base == first.base + static_cast<std::int64_t>(run - 1)) break;
        --run;
    }
    return run;
}

// Runs of outputs that share a phase, in blocks of four that may reach past a run's end: the next
// run, read from where the phase moves, overwrites what they put there. Such a block reads a
// sample further than its outputs would where a slow clock repeats a whole sample; the last few
// outputs, one at a time, keep that within the samples the window reads.
VECTOR_CLONES void interpolate_run(const float* x, const float* table, std::int64_t position,
                                   std::int64_t step, float* out, std::size_t n) {
    const std::int64_t slip = step - (std::int64_t{1} << FRACTION_BITS);
    const double per_step = slip == 0 ? 0.0 : 1.0 / static_cast<double>(slip > 0 ? slip : -slip);
    const std::size_t blocks_end = n - std::min<std::size_t>(n, 4);
    std::size_t i = 0;
    while (i + 4 <= blocks_end) {
        const std::size_t run = phase_run(position, step, per_step, blocks_end - i);
        const Instant first = instant(position);
        const float* s = x + 2 * first.base;
        const float* h = table + first.phase * 2 * TAPS;
        std::size_t done = 0;
        for (; done + 4 < run && i + done + 8 <= blocks_end; done += 8)
            one_phase<2>(s + 2 * done, h, out + 2 * (i + done));
        for (; done < run && i + done + 4 <= blocks_end; done += 4)
            one_phase<1>(s + 2 * done, h, out + 2 * (i + done));
        const std::size_t moved = std::min(run, done);
        i += moved, position += static_cast<std::int64_t>(moved) * step;
    }
    for (; i < n; ++i, position += step) {
        Lanes acc;
        products(x, table, position, acc);
        out[2 * i] = (acc[0] + acc[2]) + (acc[4] + acc[6]);
        out[2 * i + 1] = (acc[1] + acc[3]) + (acc[5] + acc[7]);
    }
}

// Carrier values in carrier order (k = -K/2 .. -1, 1 .. K/2) as real parts, imaginary parts and
// magnitudes, correlated with those `distance` carriers higher: the sum of v[k + d] conj(v[k]), with
// the sum of the magnitudes' products in `size` where it is wanted. Written out in floats with
// lanes of running sums: std::complex's arithmetic guards against NaN with calls, and one running
// sum would not vectorise. The lanes are vectors of their own: left to the vectoriser, a loop over
// the lanes of each step of carriers became an interleaving one, several times the cost.
[[gnu::always_inline]] inline std::complex<double> carrier_correlation(const std::array<float, K>& re,
                                                                       const std::array<float, K>& im,
                                                                       const std::array<float, K>& mag,
                                                                       int distance, double* size) {
    constexpr std::size_t LANES = sizeof(Lanes) / sizeof(float);
    Lanes sum_re{}, sum_im{}, sum_mag{};
    const auto load = [](const float* from, Lanes& to) { std::memcpy(&to, from, sizeof to); };
    const auto run = [&](std::size_t from, std::size_t to, std::size_t offset) {
        std::size_t i = from;
        for (; i + LANES <= to; i += LANES) {
            const std::size_t j = i + offset;
            Lanes re_i, im_i, re_j, im_j;
            load(&re[i], re_i), load(&im[i], im_i), load(&re[j], re_j), load(&im[j], im_j);
            sum_re += re_j * re_i + im_j * im_i;
            sum_im += im_j * re_i - re_j * im_i;
            if (size) {
                Lanes mag_i, mag_j;
                load(&mag[i], mag_i), load(&mag[j], mag_j);
                sum_mag += mag_i * mag_j;
            }
        }
        for (std::size_t k = 0; i + k < to; ++k) {
            const std::size_t at = i + k, j = at + offset;
            sum_re[k] += re[j] * re[at] + im[j] * im[at];
            sum_im[k] += im[j] * re[at] - re[j] * im[at];
            if (size) sum_mag[k] += mag[at] * mag[j];
        }
    };
    const auto column = [](int k) { return static_cast<std::size_t>(k < 0 ? k + K / 2 : k + K / 2 - 1); };
    const auto d = static_cast<std::size_t>(distance);
    // Carriers k and k + distance, on both sides of the empty centre carrier and across it.
    run(column(-K / 2), column(-distance), d);
    run(column(-distance + 1), column(-1) + 1, d - 1);
    run(column(1), column(K / 2 - distance) + 1, d);
    std::complex<double> sum;
    for (std::size_t k = 0; k < LANES; ++k) sum += std::complex<double>(sum_re[k], sum_im[k]);
    if (size) {
        *size = 0.0;
        for (std::size_t k = 0; k < LANES; ++k) *size += sum_mag[k];
    }
    return sum;
}

// A slide measured at a far carrier distance is known up to whole turns of `turn` samples: the
// one nearest the coarser slide, when that choice is clear.
std::optional<double> nearest_turn(double coarse, double fine, double turn, double margin) {
    const double refined = fine + turn * std::round((coarse - fine) / turn);
    if (!(std::abs(refined - coarse) <= margin * turn)) return std::nullopt;
    return refined;
}

}  // namespace

void OfdmDemod::restart_clock() {
    clock_ = 0.0;
    clock_estimates_ = 0;
    clock_applied_ = false;
    frame_frac_ = 0.0;
    last_prs_valid_ = false;
    refused_estimates_ = 0;
    clock_from_frames_ = false;
    recent_count_ = 0;
}

std::optional<double> OfdmDemod::frame_drift(std::span<const cf32> earlier, std::span<const cf32> later) {
    if (earlier.size() != K || later.size() != K) return std::nullopt;
    // The phase reference symbol is the same in every frame: the product of a carrier in two
    // frames is its channel's change, whose phase falls across the carriers by 2π k δ / T_U when
    // the signal moved δ samples later in the window. Carriers d apart in the products differ by
    // 2π d δ / T_U: near pairs give δ unambiguously, far pairs, with the same noise in a larger
    // angle, precisely.
    std::array<float, K> z_re, z_im, z_mag;
    carrier_products(earlier, later, z_re, z_im);
    for (std::size_t j = 0; j < K; ++j) z_mag[j] = std::sqrt(z_re[j] * z_re[j] + z_im[j] * z_im[j]);
    const auto correlate = [&](int distance, double* size) {
        return carrier_correlation(z_re, z_im, z_mag, distance, size);
    };
    // Slide per radian of the correlation's angle at a carrier distance.
    const auto per_radian = [](int distance) { return -T_U / (2.0 * std::numbers::pi * distance); };
    double near_size = 0.0;
    const std::complex<double> near = correlate(DRIFT_DISTANCES[0], &near_size);
    if (!std::isfinite(near_size) || !(near_size > 0.0) ||
        !(std::abs(near) >= MIN_DRIFT_COHERENCE * near_size))
        return std::nullopt;
    double drift = std::arg(near) * per_radian(DRIFT_DISTANCES[0]);
    for (std::size_t i = 1; i < DRIFT_DISTANCES.size(); ++i) {
        const int distance = DRIFT_DISTANCES[i];
        // The far angle is known up to whole turns: the turn that lies nearest the coarser slide,
        // and only a clear choice counts.
        const double fine = std::arg(correlate(distance, nullptr)) * per_radian(distance);
        const std::optional<double> refined =
            nearest_turn(drift, fine, static_cast<double>(T_U) / distance, DRIFT_TURN_MARGIN);
        if (!refined) return std::nullopt;
        drift = *refined;
    }
    // The products with the slope taken out are the channel's change from one frame to the next:
    // where it stayed, they add up about as well as neighbouring products do; where its paths
    // turned against one another, they cancel, though neighbouring carriers still agree.
    CarrierTurn rotation(2.0 * std::numbers::pi * drift / T_U);
    double change_re = 0.0, change_im = 0.0, magnitude = 0.0;
    for (std::size_t j = 0; j < K; ++j) {
        change_re += z_re[j] * rotation.re() - z_im[j] * rotation.im();
        change_im += z_re[j] * rotation.im() + z_im[j] * rotation.re();
        magnitude += z_mag[j];
        rotation.advance(j);
    }
    if (!(std::hypot(change_re, change_im) >= CHANNEL_COHERENCE * std::abs(near) / near_size * magnitude))
        return std::nullopt;
    return drift;
}

VECTOR_CLONES std::optional<double> OfdmDemod::slide_per_symbol(std::span<const cf32> carriers) {
    if (carriers.size() != static_cast<std::size_t>(L_SYMBOLS) * K) return std::nullopt;
    // A window that slides by δ samples turns carrier k by 2π k δ / T_U: carriers d apart in one
    // product differ by 2π d δ / T_U, four times that once the quarter turns are removed. Per
    // carrier of a product z: z^4 / |z|^2, in which the D-QPSK quarter turns vanish and the
    // slide's turn remains four times over, weighted by the carrier's power.
    std::complex<double> near, far;
    double magnitude = 0.0;
    std::array<float, K> z_re, z_im, q_re, q_im, q_mag;
    for (int l = 0; l + 1 < L_SYMBOLS; l += SLIDE_ROW_STEP) {
        carrier_products(carriers.subspan(static_cast<std::size_t>(l) * K, K),
                         carriers.subspan(static_cast<std::size_t>(l + 1) * K, K), z_re, z_im);
        for (std::size_t j = 0; j < K; ++j) {
            const float zr = z_re[j], zi = z_im[j];
            const float p = zr * zr + zi * zi;
            const float sr = zr * zr - zi * zi, si = 2.0f * zr * zi;  // z^2
            // A zero product stays zero: the smallest normal float keeps the division finite.
            const float scale = 1.0f / (p + std::numeric_limits<float>::min());
            q_re[j] = (sr * sr - si * si) * scale;
            q_im[j] = 2.0f * sr * si * scale;
            q_mag[j] = p;  // |z^4| / |z|^2
        }
        double size = 0.0;
        near += carrier_correlation(q_re, q_im, q_mag, SLIDE_NEAR, &size);
        magnitude += size;
        far += carrier_correlation(q_re, q_im, q_mag, SLIDE_FAR, nullptr);
    }
    if (!std::isfinite(magnitude) || !(magnitude > 0.0) ||
        !(std::abs(near) >= MIN_SLIDE_COHERENCE * magnitude))
        return std::nullopt;
    // Slide per radian of the correlation's angle at a carrier distance.
    const auto per_radian = [](int distance) { return T_U / (8.0 * std::numbers::pi * distance); };
    const double coarse = std::arg(near) * per_radian(SLIDE_NEAR);
    // The far angle is known up to whole turns: the turn that lies nearest the coarse slide.
    const double fine = std::arg(far) * per_radian(SLIDE_FAR);
    // In deep noise the coarse slide may point at the wrong turn: only a clear choice counts.
    return nearest_turn(coarse, fine, 2.0 * std::numbers::pi * per_radian(SLIDE_FAR), SLIDE_TURN_MARGIN);
}

std::optional<double> OfdmDemod::compare_frames(std::span<const cf32> prs, double prs_middle) {
    std::optional<double> measured;
    if (last_prs_valid_) {
        // The signal moved FRAME (1 + clock) of our samples from the last phase reference symbol
        // to this one, the windows prs_middle - last_prs_middle_: the drift is the difference.
        if (const std::optional<double> drift = frame_drift(last_prs_, prs)) {
            const double clock = (*drift + (prs_middle - last_prs_middle_ - FRAME)) / FRAME;
            if (std::abs(clock) <= MAX_CLOCK_OFFSET) measured = clock;
        }
    }
    std::copy(prs.begin(), prs.end(), last_prs_.begin());
    last_prs_middle_ = prs_middle;
    last_prs_valid_ = true;
    return measured;
}

void OfdmDemod::learn_slide(double clock) {
    recent_slides_[static_cast<std::size_t>(recent_count_) % recent_slides_.size()] = clock;
    ++recent_count_;
}

bool OfdmDemod::agrees_with_slides(double clock) const {
    // Without a slide (deep noise, where the slides' fourth powers drown) the agreement of the
    // drift's distances is the only check: in a channel that stayed, it holds there too.
    if (recent_count_ == 0) return true;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(recent_count_, SLIDE_RECENT));
    std::array<double, SLIDE_RECENT> slides = recent_slides_;
    return std::abs(median_in_place(std::span(slides).first(n)) - clock) <= SLIDE_AGREEMENT;
}

bool OfdmDemod::windows_followed_clock(const FrameResult& frame, double prs_middle, bool clock_followed) {
    const double applied = clock_applied_ ? clock_ : 0.0;
    // The frame's own symbols show how far its windows slid against the signal: measured when
    // wanted, once.
    std::optional<double> slide_miss;
    bool slide_measured = false;
    const auto measure_slide = [&] {
        if (slide_measured) return;
        slide_measured = true;
        const std::optional<double> slide = slide_per_symbol(frame.carriers);
        if (slide && std::abs(applied - *slide / T_S) <= MAX_CLOCK_OFFSET) {
            slide_miss = -*slide / T_S;
            learn_slide(applied + *slide_miss);
        } else {
            // In deep noise a slide now and then points anywhere: only slides of consecutive
            // frames count together.
            recent_count_ = 0;
        }
    };
    // Until frames compared give the clock, every frame's slide counts.
    if (!clock_from_frames_) measure_slide();
    const bool compared = last_prs_valid_;
    std::optional<double> measured = compare_frames(frame.carrier_row(0), prs_middle);
    // An estimate that would teach the clock something new is checked against the slides; one
    // that confirms what frames compared have taught does not need it.
    if (measured && (!clock_from_frames_ || std::abs(*measured - clock_) > SLIDE_CHECK_FROM)) {
        measure_slide();
        if (!agrees_with_slides(*measured)) measured.reset();
    }
    std::optional<double> miss;
    if (measured) {
        miss = *measured - applied;
        // The first estimate from frames compared replaces what the slides taught whole.
        if (!clock_from_frames_) clock_estimates_ = 0;
        clock_from_frames_ = true;
        follow_clock(*measured);
    } else if (compared) {
        // A frame whose comparison with the one before gives no estimate to believe (a channel
        // that changed) teaches the clock its slide, far noisier but free of the channel's change;
        // a lock that never has an estimate from frames follows the slides' mean.
        measure_slide();
        if (slide_miss && recent_count_ >= SLIDES_TO_TEACH && agrees_with_slides(applied + *slide_miss)) {
            clock_ = averaged_in(clock_, applied + *slide_miss, clock_estimates_, SLIDE_GAIN);
            ++clock_estimates_;
            switch_correction();
        }
    }
    // Without a frame before it to compare with, the frame's own symbols show the slide.
    if (!miss && !clock_followed) {
        measure_slide();
        miss = slide_miss;
    }
    // The latest slides kept are those of the latest frames only.
    if (!slide_measured) recent_count_ = 0;
    // Windows placed before the clock was known that the frame shows right were right; windows
    // that followed the clock but missed it by far were not.
    if (!miss) return clock_followed;
    return std::abs(*miss) < (clock_followed ? CLOCK_MISS_KNOWN : CLOCK_ON);
}

void OfdmDemod::follow_clock(double measured) {
    if (clock_estimates_ > 0 && std::abs(measured - clock_) > MAX_CLOCK_STEP) {
        if (refused_estimates_ > 0 && std::abs(measured - refused_clock_) <= CLOCK_AGREEMENT) {
            ++refused_estimates_;
            refused_clock_ += (measured - refused_clock_) / static_cast<double>(refused_estimates_);
        } else {
            refused_clock_ = measured;
            refused_estimates_ = 1;
        }
        if (refused_estimates_ < CLOCK_RELEARN) return;
        clock_ = refused_clock_;
        clock_estimates_ = refused_estimates_;
    } else {
        clock_ = averaged_in(clock_, measured, clock_estimates_, CLOCK_LOOP_GAIN);
        ++clock_estimates_;
    }
    refused_estimates_ = 0;
    switch_correction();
}

void OfdmDemod::switch_correction() {
    const double size = std::abs(clock_);
    if (!clock_applied_ && size >= CLOCK_ON) clock_applied_ = true;
    if (clock_applied_ && size < CLOCK_OFF) clock_applied_ = false;
}

void OfdmDemod::read_window(std::span<const cf32> seg, double start, double step,
                            const Oscillator& oscillator, double start_phase, std::span<cf32> out) {
    const double w = oscillator.step();
    if (step == 1.0 && start == std::floor(start)) {
        const auto from = static_cast<std::size_t>(start);
        oscillator.mix(seg.subspan(from, T_U), start_phase + w * static_cast<double>(from), out);
        return;
    }
    const auto first = static_cast<std::size_t>(std::floor(start)) - TAPS_BEFORE;
    // One sample more than the taps reach: the fixed-point instants may round up past the last.
    const auto last = static_cast<std::size_t>(std::floor(start + step * static_cast<double>(T_U - 1))) +
                      TAPS - TAPS_BEFORE + 1;
    const std::span<cf32> mixed = std::span(span_mixed_).first(last - first);
    oscillator.mix(seg.subspan(first, mixed.size()), start_phase + w * static_cast<double>(first), mixed);
    interpolate(mixed, start - static_cast<double>(first), step, out);
}

void OfdmDemod::interpolate(std::span<const cf32> x, double start, double step, std::span<cf32> out) const {
    constexpr double ONE = static_cast<double>(std::int64_t{1} << FRACTION_BITS);
    interpolate_run(reinterpret_cast<const float*>(x.data()), interp_.data(), std::llround(start * ONE),
                    std::llround(step * ONE), reinterpret_cast<float*>(out.data()), out.size());
}

std::vector<float> OfdmDemod::interpolator_table() { return make_interpolator(); }

}  // namespace ombrix::dsp
