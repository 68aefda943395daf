// RfMeasure's constellation figures of a measurable frame: the differential products with their
// common phase taken out, the SNR and phase error against their decisions, the constellation
// sample, and the coherent MER against the chain of ideal symbols that the decisions build from
// the phase reference. A frame is evaluated on one group of carriers, the first of a lock on all.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>

#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/measure/measure_rf_internal.h"
#include "ombrix/dsp/ofdm/conj_products.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

using rf::CONST_CARRIER_STEP;
using rf::CONST_ROW_STEP;
using rf::DIFF_ROWS;
using rf::MER_TILE;
using rf::TILES;

// The coherent channel estimate averages this many symbols, and the SNR normalises each carrier
// over as many differential symbols around it: what changes from one symbol to the next, as the
// differential decoder sees it, is error, but not the slow change of a carrier's amplitude over a
// frame in a moving receiver.
constexpr int CHANNEL_SPAN = 9;
constexpr int HALF_SPAN = CHANNEL_SPAN / 2;
// Both error powers are measured against an estimate that holds a ninth of the noise it is
// compared with, and take it out again by this factor. The coherent MER's channel estimate is the
// mean of nine symbols' channels, its own among them: its error keeps 8/9 of the symbol's noise
// power. The SNR divides each product by the RMS of nine products, its own among them: a product's
// noise along its own direction moves that RMS by a ninth as much and so keeps 8/9 of its
// amplitude, 64/81 of its power, while the noise across it leaves the RMS alone; half of each,
// (1 + 64/81) / 2, is 8/9 to within 0.03 dB.
constexpr double OWN_NOISE_CORRECTION = double(CHANNEL_SPAN) / (CHANNEL_SPAN - 1);

float sgn(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// The squared angle in rad^2 of w = re + j im, a product times the conjugate of its decision.
// The decision lies on the product's own quadrant diagonal, so re >= |im| and the angle is
// within 45 degrees: its tangent a = |im| / re, taken below tan(pi/8) by atan a = pi/4 +
// atan((a - 1) / (a + 1)), gives it by nine terms of the arctangent series to float precision.
// Unlike atan2f this vectorises. The reduction is chosen by a 0/1 factor in the arithmetic, not
// by a branch: the compiler would not speculate a division into a select. A zero product (no
// decision) has angle 0, as atan2 gives it.
float squared_angle_in_quadrant(float re, float im) {
    constexpr float TAN_PI_8 = 0.41421356f;
    constexpr std::array<float, 9> SERIES = {1.0f,         -1.0f / 3.0f,  1.0f / 5.0f,
                                             -1.0f / 7.0f, 1.0f / 9.0f,   -1.0f / 11.0f,
                                             1.0f / 13.0f, -1.0f / 15.0f, 1.0f / 17.0f};
    const float opposite = std::abs(im);
    const std::uint32_t reduce_mask = 0u - static_cast<std::uint32_t>(opposite > TAN_PI_8 * re);
    const float reduce = std::bit_cast<float>(reduce_mask & std::bit_cast<std::uint32_t>(1.0f));
    // (a - reduce) / (1 + reduce a) with a = opposite / re, in one division
    const float u = (opposite - reduce * re) / (re + reduce * opposite + std::numeric_limits<float>::min());
    const float s = u * u;
    float series = SERIES.back();
#pragma GCC unroll 8
    for (std::size_t n = SERIES.size() - 1; n-- > 0;) series = series * s + SERIES[n];
    const float angle = reduce * (std::numbers::pi_v<float> / 4.0f) + u * series;
    return angle * angle;
}

#ifdef AVX2_KERNELS
// Four interleaved products p turned by the one whose parts are `turn_re` and `turn_im`.
AVX2_TARGET inline __m256 turned_by(__m256 p, __m256 turn_re, __m256 turn_im) {
    return _mm256_addsub_ps(_mm256_mul_ps(p, turn_re), _mm256_mul_ps(_mm256_permute_ps(p, 0xB1), turn_im));
}

// rf::turned_products eight products a round: the compiler's vectors part their real and imaginary
// parts with shuffles and put them back; here they stay interleaved, each turn one add-subtract,
// and every operation rounds as in the plain loops. The powers come in the order 0 1 4 5 | 2 3 6 7,
// one permutation puts them back. The whole rounds only; returns how many products that took.
AVX2_TARGET std::size_t turned_products_avx2(const cf32* later, const cf32* earlier, cf32 turn,
                                             std::size_t width, cf32* z, float* power) {
    const float* l = reinterpret_cast<const float*>(later);
    const float* e = reinterpret_cast<const float*>(earlier);
    float* out = reinterpret_cast<float*>(z);
    const __m256 turn_re = _mm256_set1_ps(turn.real()), turn_im = _mm256_set1_ps(turn.imag());
    const std::size_t whole = width - width % 8;
    for (std::size_t at = 0; at < 2 * whole; at += 16) {
        const __m256 a = turned_by(conj_products(e + at, l + at), turn_re, turn_im);
        const __m256 b = turned_by(conj_products(e + at + 8, l + at + 8), turn_re, turn_im);
        _mm256_storeu_ps(out + at, a);
        _mm256_storeu_ps(out + at + 8, b);
        const __m256 powers = _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
        _mm256_storeu_ps(power + at / 2,
                         _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(powers), 0xD8)));
    }
    return whole;
}
#endif

// The array to fill for the next hand-out: the last one while only the measurement holds it (no
// snapshot kept it), else a new one, so that a snapshot never sees its figures change.
template <typename T>
std::vector<T>& next_array(std::shared_ptr<std::vector<T>>& published) {
    if (published && published.use_count() == 1) {
        // The last other holder let go on another thread: its reads come before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        return *published;
    }
    published = std::make_shared<std::vector<T>>();
    return *published;
}

// The values of a strip of STRIP carriers, real and imaginary parts apart, each step one vector
// operation across its carriers: written as loops over the carriers, the chain's choices of a
// quarter turn left it scalar, and vectors of a whole tile were taken apart again. A strip's row is
// one cache line of the packed carriers. In single precision, as the carriers come: a sum of 76
// symbols loses no more than the carriers' own rounding, some 60 dB below the cleanest signal.
constexpr int STRIP = 8;
static_assert(MER_TILE % STRIP == 0);
using Tile = float __attribute__((vector_size(STRIP * sizeof(float))));
using TileMask = std::int32_t __attribute__((vector_size(STRIP * sizeof(std::int32_t))));
struct MerTile {
    std::array<Tile, L_SYMBOLS> received_re, received_im;
    std::array<Tile, L_SYMBOLS> ideal_re, ideal_im;
    // Running sums of the channel per symbol, from a row of zeros.
    std::array<Tile, L_SYMBOLS + 1> channel_re, channel_im;
};

// STRIP interleaved complex values, split into their real and imaginary parts.
[[gnu::always_inline]] inline void split_strip(const cf32* v, Tile& re, Tile& im) {
    static_assert(STRIP == 8);
    Tile first, second;
    std::memcpy(&first, v, sizeof first);
    std::memcpy(&second, v + STRIP / 2, sizeof second);
    re = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14);
    im = __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15);
}

// The ideal symbols of a strip and the running sums of their channels. Each symbol's ideal one is
// the one before times its differential decision, turned by the quarter turn that brings its
// channel (the received value over it) nearest the mean channel of the CHAIN_MEMORY symbols
// before: a coherent decision. The differential decisions alone build a chain that a wrong one
// turns by a quarter from there on although both of its symbols were right, some 4 % of them at
// C/N 9 dB; the channel averages across such a turn mixed two turns and read the MER 0.6 dB low.
// An ideal symbol is a unit phasor (the phase reference, decisions on the diagonals, quarter turns),
// so the received value over it is the value times its conjugate. Sets `decided`, per carrier,
// whether every product was decided (all bits set) or not (0); an undecided carrier's ideal
// symbols turn zero from there on.
constexpr int CHAIN_MEMORY = 8;

[[gnu::always_inline]] inline void chain_ideal_symbols(MerTile& t, std::size_t first_carrier,
                                                       const cf32* decisions, std::size_t width,
                                                       TileMask& decided) {
    const Tile zero{}, one = zero + 1.0f;
    decided = TileMask{} - 1;
    t.channel_re[0] = zero;
    t.channel_im[0] = zero;
    // The phase reference is known: its channel is the received value over it.
    split_strip(PRS_CARRIERS.data() + first_carrier, t.ideal_re[0], t.ideal_im[0]);
    t.channel_re[1] = t.received_re[0] * t.ideal_re[0] + t.received_im[0] * t.ideal_im[0];
    t.channel_im[1] = t.received_im[0] * t.ideal_re[0] - t.received_re[0] * t.ideal_im[0];
    for (int l = 1; l < L_SYMBOLS; ++l) {
        Tile dec_re, dec_im;
        split_strip(decisions + static_cast<std::size_t>(l - 1) * width, dec_re, dec_im);
        // A decision is a point on a diagonal; a product with a zero part decided nothing.
        const TileMask point = (dec_re != 0.0f) & (dec_im != 0.0f);
        decided &= point;
        dec_re = point ? dec_re : zero;
        dec_im = point ? dec_im : zero;
        const Tile re = t.ideal_re[l - 1], im = t.ideal_im[l - 1];
        const Tile ire = re * dec_re - im * dec_im, iim = re * dec_im + im * dec_re;
        // The symbol's channel.
        const Tile rre = t.received_re[l], rim = t.received_im[l];
        const Tile own_re = rre * ire + rim * iim, own_im = rim * ire - rre * iim;
        // Against the recent channels.
        const auto recent = static_cast<std::size_t>(std::max(l - CHAIN_MEMORY, 0));
        const Tile mean_re = t.channel_re[l] - t.channel_re[recent];
        const Tile mean_im = t.channel_im[l] - t.channel_im[recent];
        const Tile along = own_re * mean_re + own_im * mean_im;
        const Tile across = own_im * mean_re - own_re * mean_im;
        const TileMask real = (along < 0.0f ? -along : along) >= (across < 0.0f ? -across : across);
        const Tile turn_re = real ? (along >= 0.0f ? one : -one) : zero;
        const Tile turn_im = real ? zero : (across >= 0.0f ? one : -one);
        t.ideal_re[l] = ire * turn_re - iim * turn_im;
        t.ideal_im[l] = ire * turn_im + iim * turn_re;
        // The channel over the turned ideal symbol is turned back.
        t.channel_re[l + 1] = t.channel_re[l] + own_re * turn_re + own_im * turn_im;
        t.channel_im[l + 1] = t.channel_im[l] + own_im * turn_re - own_re * turn_im;
    }
}

// Symbol l's reference, its ideal symbol times the channel averaged over the symbols from `lo` on,
// and its error from the received value, into the powers per carrier.
[[gnu::always_inline]] inline void add_reference_powers(const MerTile& t, int l, int lo, Tile& ps, Tile& pn) {
    const auto first = static_cast<std::size_t>(lo), last = first + CHANNEL_SPAN;
    constexpr float MEAN = 1.0f / CHANNEL_SPAN;
    const Tile gain_re = (t.channel_re[last] - t.channel_re[first]) * MEAN;
    const Tile gain_im = (t.channel_im[last] - t.channel_im[first]) * MEAN;
    const Tile ire = t.ideal_re[static_cast<std::size_t>(l)], iim = t.ideal_im[static_cast<std::size_t>(l)];
    const Tile reference_re = gain_re * ire - gain_im * iim;
    const Tile reference_im = gain_re * iim + gain_im * ire;
    ps += reference_re * reference_re + reference_im * reference_im;
    const Tile error_re = t.received_re[static_cast<std::size_t>(l)] - reference_re;
    const Tile error_im = t.received_im[static_cast<std::size_t>(l)] - reference_im;
    pn += error_re * error_re + error_im * error_im;
}

}  // namespace

namespace rf {

void turned_products(const cf32* later, const cf32* earlier, cf32 turn, std::size_t width, cf32* z,
                     float* power) {
    std::size_t from = 0;
#ifdef AVX2_KERNELS
    if (has_avx2()) from = turned_products_avx2(later, earlier, turn, width, z, power);
#endif
    for (std::size_t j = from; j < width; ++j) z[j] = mul_conj(later[j], earlier[j]);
    for (std::size_t j = from; j < width; ++j) {
        z[j] = mul(z[j], turn);
        power[j] = abs2(z[j]);
    }
}

double without_decision_bias(double mer_db) {
    // What this evaluation reads on a flat channel of Gaussian noise at C/N -2 to 14 dB (three
    // seeds, 2 s each), from which the C/N is read back between the points.
    struct Point {
        double measured_db, cn_db;
    };
    static constexpr std::array<Point, 17> READS = {{{3.389, -2.0},
                                                     {3.516, -1.0},
                                                     {3.690, 0.0},
                                                     {3.915, 1.0},
                                                     {4.218, 2.0},
                                                     {4.609, 3.0},
                                                     {5.108, 4.0},
                                                     {5.724, 5.0},
                                                     {6.446, 6.0},
                                                     {7.264, 7.0},
                                                     {8.148, 8.0},
                                                     {9.083, 9.0},
                                                     {10.050, 10.0},
                                                     {11.035, 11.0},
                                                     {12.027, 12.0},
                                                     {13.022, 13.0},
                                                     {14.017, 14.0}}};
    if (mer_db <= READS.front().measured_db) return mer_db - READS.front().measured_db + READS.front().cn_db;
    if (mer_db >= READS.back().measured_db) return mer_db - READS.back().measured_db + READS.back().cn_db;
    const auto above = std::upper_bound(READS.begin(), READS.end(), mer_db,
                                        [](double v, const Point& p) { return v < p.measured_db; });
    const Point& lo = above[-1];
    const Point& hi = above[0];
    return lo.cn_db + (mer_db - lo.measured_db) / (hi.measured_db - lo.measured_db) * (hi.cn_db - lo.cn_db);
}

}  // namespace rf

int RfMeasure::evaluation_group() const {
    return static_cast<int>((evaluations_ + EVAL_GROUPS - 1) % EVAL_GROUPS);
}

void RfMeasure::choose_carriers() {
    // The first evaluation after a reset takes every carrier, the later ones a group each in turn.
    const bool whole = whole_evaluation();
    const int group = evaluation_group();
    tiles_.clear();
    for (int t = 0; t < TILES; ++t)
        if (whole || t % EVAL_GROUPS == group) tiles_.push_back(static_cast<std::size_t>(t) * MER_TILE);
}

void RfMeasure::evaluate(const FrameResult& fr) {
    const bool whole = whole_evaluation();
    const int group = evaluation_group();
    ++evaluations_;
    const std::size_t width = tiles_.size() * MER_TILE;
    const double gain = differential(width);
    differential_error(width, gain);
    if (fr.runs_away) turn_back_common_phases(width);
    coherent_mer(width);
    fold(width, gain);
    if (whole || group == EVAL_GROUPS - 1) publish();
    figures_at_ = clock_();
}

std::size_t RfMeasure::carrier_of(std::size_t packed) const {
    return tiles_[packed / MER_TILE] + packed % MER_TILE;
}

VECTOR_CLONES double RfMeasure::differential(std::size_t width) {
    const cf32* d = packed_.data();
    // Every pass runs along the rows, with the sums a carrier needs kept per carrier, so that the
    // loops stream through memory and vectorise across carriers.

    // Differential products, with the common phase of each symbol removed.
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        const cf32* later = d + (r + 1) * width;
        const cf32* earlier = d + r * width;
        cf32* z = diff_.data() + r * width;
        float* power = diff_power_.data() + r * width;
        rf::turned_products(later, earlier, symbol_turn_[r], width, z, power);
    }

    // Normalised per carrier by the RMS of the CHANNEL_SPAN products centred on each (held inside
    // the frame at both ends), then decided; sgn(0) = 0 leaves an all-zero product undecided. The
    // loops read and write the complex arrays as interleaved floats: copies of complex values
    // keep the compiler from vectorising them.
    constexpr std::size_t SPAN = CHANNEL_SPAN, HALF = HALF_SPAN;
    std::fill_n(rho_.begin(), width, 0.0);
    for (std::size_t r = 0; r < SPAN; ++r) {
        const float* power = diff_power_.data() + r * width;
        for (std::size_t j = 0; j < width; ++j) rho_[j] += power[j];
    }
    const float half_sqrt2 = static_cast<float>(std::numbers::sqrt2 / 2.0);
    std::fill_n(gain_sum_.begin(), width, 0.0);
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        // The window moves on by one row for the rows that it can be centred on.
        if (r > HALF && r + HALF < DIFF_ROWS) {
            const float* entering = diff_power_.data() + (r + HALF) * width;
            const float* leaving = diff_power_.data() + (r - HALF - 1) * width;
            for (std::size_t j = 0; j < width; ++j) rho_[j] += entering[j] - leaving[j];
        }
        // Loops of their own, in single precision: one that also decides does not vectorise, nor
        // does one that bounds the power and takes its root.
        for (std::size_t j = 0; j < width; ++j) row_scale_[j] = std::max(static_cast<float>(rho_[j]), 0.0f);
        for (std::size_t j = 0; j < width; ++j)
            row_scale_[j] = 1.0f / (std::sqrt(row_scale_[j] / static_cast<float>(SPAN)) + 1e-30f);
        float* z = reinterpret_cast<float*>(diff_.data() + r * width);
        float* decision = reinterpret_cast<float*>(decisions_.data() + r * width);
        for (std::size_t j = 0; j < width; ++j) {
            const float re = z[2 * j] * row_scale_[j];
            const float im = z[2 * j + 1] * row_scale_[j];
            const float decided_re = sgn(re) * half_sqrt2, decided_im = sgn(im) * half_sqrt2;
            z[2 * j] = re;
            z[2 * j + 1] = im;
            decision[2 * j] = decided_re;
            decision[2 * j + 1] = decided_im;
            gain_sum_[j] += re * decided_re + im * decided_im;
        }
    }
    return std::accumulate(gain_sum_.begin(), gain_sum_.begin() + static_cast<std::ptrdiff_t>(width), 0.0) /
           static_cast<double>(DIFF_ROWS * width);
}

VECTOR_CLONES void RfMeasure::differential_error(std::size_t width, double gain) {
    std::fill_n(err_sum_.begin(), width, 0.0);
    std::fill_n(phase_sum_.begin(), width, 0.0);
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        const float* z = reinterpret_cast<const float*>(diff_.data() + r * width);
        const float* decision = reinterpret_cast<const float*>(decisions_.data() + r * width);
        for (std::size_t j = 0; j < width; ++j) {
            const float re = z[2 * j], im = z[2 * j + 1];
            const float decided_re = decision[2 * j], decided_im = decision[2 * j + 1];
            const double dx = re - gain * decided_re, dy = im - gain * decided_im;
            err_sum_[j] += dx * dx + dy * dy;
            // z times the conjugate of its decision
            phase_sum_[j] += squared_angle_in_quadrant(re * decided_re + im * decided_im,
                                                       im * decided_re - re * decided_im);
        }
    }
    // The constellation sample keeps the latest points of each carrier.
    constexpr std::size_t COLUMNS = rf::CONST_COLUMNS;
    const float scale = static_cast<float>(std::numbers::sqrt2 / std::max(gain, 1e-6));
    for (std::size_t p = 0; p < width; ++p) {
        const std::size_t j = carrier_of(p);
        if (j % CONST_CARRIER_STEP != 0) continue;
        for (std::size_t r = 0; r < DIFF_ROWS; r += CONST_ROW_STEP)
            constellation_next_[r / CONST_ROW_STEP * COLUMNS + j / CONST_CARRIER_STEP] =
                diff_[r * width + p] * scale;
    }
}

// A carrier that runs away turns each symbol on by more than the coherent MER's channel, averaged
// over nine symbols, can follow: that average would count the turn as noise. The received symbols
// are turned back by the common phases summed from the phase reference on, so the MER measures
// what is left beside the turn, as the SNR does.
void RfMeasure::turn_back_common_phases(std::size_t width) {
    cf32 turn{1.0f, 0.0f};
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        turn *= symbol_turn_[r];
        turn /= std::abs(turn);
        cf32* row = packed_.data() + (r + 1) * width;
        for (std::size_t j = 0; j < width; ++j) row[j] = mul(row[j], turn);
    }
}

VECTOR_CLONES void RfMeasure::coherent_mer(std::size_t width) {
    // Coherent MER: the ideal symbols follow from the phase reference and the decisions; the
    // channel is their ratio to the received symbols, averaged over CHANNEL_SPAN symbols. A
    // carrier with an undecided product has no ideal symbols from there on and is left out.
    // The carriers are taken a strip at a time, so that the walk down the symbols reads whole
    // cache lines instead of one value from every line and page.
    MerTile t;  // written in full for every strip before it is read
    for (std::size_t j0 = 0; j0 < width; j0 += STRIP) {
        for (int l = 0; l < L_SYMBOLS; ++l)
            split_strip(packed_.data() + static_cast<std::size_t>(l) * width + j0, t.received_re[l],
                        t.received_im[l]);
        TileMask decided;
        chain_ideal_symbols(t, carrier_of(j0), decisions_.data() + j0, width, decided);
        // Centred on the symbol, held inside the frame at both ends.
        Tile ps{}, pn{};
        for (int l = 0; l < HALF_SPAN; ++l) add_reference_powers(t, l, 0, ps, pn);
        for (int l = HALF_SPAN; l < L_SYMBOLS - HALF_SPAN; ++l)
            add_reference_powers(t, l, l - HALF_SPAN, ps, pn);
        for (int l = L_SYMBOLS - HALF_SPAN; l < L_SYMBOLS; ++l)
            add_reference_powers(t, l, L_SYMBOLS - CHANNEL_SPAN, ps, pn);
        for (int k = 0; k < STRIP; ++k) {
            const std::size_t p = j0 + static_cast<std::size_t>(k);
            const bool all_decided = decided[k] != 0;
            decided_[p] = static_cast<char>(all_decided);
            mer_signal_[p] = all_decided ? ps[k] : 0.0;
            mer_noise_[p] = all_decided ? pn[k] * OWN_NOISE_CORRECTION + 1e-30 : 0.0;
        }
    }
}

void RfMeasure::fold(std::size_t width, double gain) {
    if (mer_carrier_.empty()) {
        mer_carrier_.assign(K, 0.0);
        phase_err_carrier_.assign(K, 0.0);
    }
    constexpr double DEGREES = 180.0 / std::numbers::pi;
    // A carrier's SNR signal: its products' gain squared, one for each.
    const double snr_signal = gain * gain * static_cast<double>(DIFF_ROWS);
    std::array<double, BAND_POWERS * EVAL_GROUPS> band{};
    for (std::size_t p = 0; p < width; ++p) {
        const std::size_t j = carrier_of(p);
        double* group = &band[j / MER_TILE % EVAL_GROUPS * BAND_POWERS];
        group[0] += mer_signal_[p];
        group[1] += mer_noise_[p];
        group[2] += snr_signal;
        group[3] += err_sum_[p] * OWN_NOISE_CORRECTION;
        group[4] = 1.0;
        auto& slots = carrier_hist_[j];
        slots[carrier_next_[j]] = {frames_, mer_signal_[p], mer_noise_[p], phase_sum_[p] / DIFF_ROWS};
        carrier_next_[j] = static_cast<std::uint8_t>((carrier_next_[j] + 1) % CARRIER_SLOTS);
        double signal = 0.0, noise = 0.0, phase_sq = 0.0;
        int count = 0;
        for (const CarrierEvaluation& e : slots)
            if (e.frame > frames_ - WINDOW_FRAMES) {
                signal += e.signal;
                noise += e.noise;
                phase_sq += e.phase_sq;
                ++count;
            }
        mer_carrier_[j] = signal / (noise + 1e-30);
        phase_err_carrier_[j] = DEGREES * std::sqrt(phase_sq / count);
    }
    band_window_.add(frames_, band);
}

void RfMeasure::publish() {
    next_array(phase_err_out_).assign(phase_err_carrier_.begin(), phase_err_carrier_.end());
    std::vector<float>& mer_db = next_array(mer_carrier_db_);
    mer_db.resize(K);
    for (std::size_t j = 0; j < K; ++j)
        mer_db[j] = static_cast<float>(rf::without_decision_bias(10.0 * std::log10(mer_carrier_[j] + 1e-30)));
    next_array(constellation_).assign(constellation_next_.begin(), constellation_next_.end());
}

}  // namespace ombrix::dsp
