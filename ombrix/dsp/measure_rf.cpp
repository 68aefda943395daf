// RfMeasure: per-frame CNR, impulse response and TII collection, and the SNR, phase error,
// constellation and coherent MER evaluated on every 8th frame.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "ombrix/base/decibel.h"
#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/measure.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

constexpr std::size_t DIFF_ROWS = L_SYMBOLS - 1;
// CNR: the carrier power is sampled on every 5th symbol from the first after the phase reference.
constexpr int CNR_SYMBOL_STEP = 5;
// Averaging factor per frame for the impulse response.
constexpr double CIR_EMA = 0.2;
// A frame's CNR is bounded at the ceiling before it enters the window: the noise per carrier is
// at least this share of the carrier power.
const double CNR_CEILING_LIN = std::pow(10.0, CNR_CEILING_DB / 10.0);
// The coherent channel estimate averages this many symbols, and the SNR normalises each carrier
// over as many differential symbols around it: what changes from one symbol to the next, as the
// differential decoder sees it, is error, but not the slow change of a carrier's amplitude over a
// frame in a moving receiver.
constexpr int CHANNEL_SPAN = 9;
// Carriers evaluated together for the coherent MER: two cache lines of each symbol, and a loop
// long enough for the vectoriser, which would unroll a shorter one completely and leave it scalar.
// A group of carriers for the constellation figures is every EVAL_GROUPS-th tile.
constexpr int MER_TILE = 16;
constexpr int TILES = K / MER_TILE;
static_assert(K % MER_TILE == 0 && TILES % RfMeasure::EVAL_GROUPS == 0);
// The constellation sample: every 7th differential symbol, every 5th carrier.
constexpr int CONST_ROW_STEP = 7;
constexpr int CONST_CARRIER_STEP = 5;
// TII frame test: both carriers of a TII pair carry the same value, so the sum of every pair's
// product stands out of the noise of that sum, whose power is the pairs' count times the noise
// power squared. Past this multiple of it noise alone passes in 3e-5 of the frames (the sum is
// complex Gaussian), about once an hour of frames without TII; one transmitter at C/N 5 dB passes
// in one frame of ten.
constexpr double TII_FRAME_DETECTION = 10.4;
constexpr int TII_BASE[RfMeasure::TII_QUARTERS] = {-768, -384, 1, 385};
// A frame feeds the impulse-response and TII history only when its paths stand where the history
// has them: its window at most this many samples off the first path (a path further off would
// stand beside its place as an echo that is not there, closer ones merge into one peak) and its
// carrier no whole carrier spacing from the frame before (a slip: the frame was read a carrier
// off, its phase reference matched against a neighbour's pattern and its TII carriers against
// their neighbours).
constexpr int HISTORY_TIMING_TOLERANCE = 3;

constexpr std::size_t tii_index(int g, int c, int b) {
    return (static_cast<std::size_t>(g) * RfMeasure::TII_SUBS + c) * RfMeasure::TII_GROUPS + b;
}

float sgn(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// The sum of z^4 over a row, in eight running sums held as vectors: written as a loop over the
// lanes, the vectoriser left it scalar. Inlined, so that it runs in its caller's vector copy.
[[gnu::always_inline]] inline std::complex<double> sum_of_fourth_powers(std::span<const cf32> z) {
    constexpr std::size_t LANES = 8;
    static_assert(MER_TILE % LANES == 0);
    using Floats = float __attribute__((vector_size(LANES * sizeof(float))));
    using Doubles = double __attribute__((vector_size(LANES * sizeof(double))));
    Doubles re{}, im{};
    for (std::size_t j = 0; j < z.size(); j += LANES) {
        Floats first, second;
        std::memcpy(&first, &z[j], sizeof first);
        std::memcpy(&second, &z[j + LANES / 2], sizeof second);
        const Doubles x = __builtin_convertvector(
            __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14), Doubles);
        const Doubles y = __builtin_convertvector(
            __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15), Doubles);
        const Doubles a = x * x - y * y, b = 2.0 * x * y;
        re += a * a - b * b;
        im += 2.0 * a * b;
    }
    std::complex<double> sum;
    for (std::size_t k = 0; k < LANES; ++k) sum += std::complex<double>(re[k], im[k]);
    return sum;
}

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

}  // namespace

double RfMeasure::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RfMeasure::RfMeasure(Clock clock)
    : clock_(std::move(clock)),
      tii_hist_(TII_HISTORY),
      tii_cir_(static_cast<std::size_t>(TII_HISTORY) * T_U),
      cir_fft_(T_U),
      tii_fft_(4 * T_U),
      cir_bins_(T_U),
      cir_frame_(T_U),
      tii_bins_(4 * T_U),
      tii_acc_(4 * T_U),
      bin_power_(K),
      packed_(static_cast<std::size_t>(L_SYMBOLS) * K),
      diff_(static_cast<std::size_t>(DIFF_ROWS) * K),
      diff_power_(static_cast<std::size_t>(DIFF_ROWS) * K),
      decisions_(static_cast<std::size_t>(DIFF_ROWS) * K),
      rho_(K),
      row_scale_(K),
      gain_sum_(K),
      err_sum_(K),
      phase_sum_(K),
      mer_signal_(K),
      mer_noise_(K),
      decided_(K) {
    tiles_.reserve(TILES);
    reset();
    for (int g = 0; g < TII_QUARTERS; ++g)
        for (int c = 0; c < TII_SUBS; ++c)
            for (int b = 0; b < TII_GROUPS; ++b) {
                const int k = TII_BASE[g] + 2 * c + 48 * b;
                tii_k_[tii_index(g, c, b)] = k;
                tii_phase_[tii_index(g, c, b)] =
                    std::polar(1.0, -PRS_PHASE[static_cast<std::size_t>(carrier_position(k))]);
            }
    // Hann window of K + 2 points without its zero end points, so no carrier is lost.
    for (int j = 0; j < K; ++j)
        cir_win_[static_cast<std::size_t>(j)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (j + 1) / (K + 1)));
}

void RfMeasure::reset() {
    cnr_window_.clear();
    band_window_.clear();
    carrier_hist_.assign(K, {});
    carrier_next_.assign(K, 0);
    evaluations_ = 0;
    cnr_at_.reset();
    figures_at_.reset();
    mer_carrier_.clear();
    phase_err_carrier_.clear();
    constellation_next_.assign(static_cast<std::size_t>((DIFF_ROWS + CONST_ROW_STEP - 1) / CONST_ROW_STEP) *
                                   ((K + CONST_CARRIER_STEP - 1) / CONST_CARRIER_STEP),
                               cf32{});
    cir_avg_.clear();
    tii_hist_next_ = 0;
    tii_hist_count_ = 0;
    tii_frames_ = 0;
    tii_seen_s_.reset();
    tii_level_weight_ = 0.0;
    tii_cache_.clear();
    last_carrier_.reset();
    frames_ = 0;
    mer_carrier_db_.reset();
    phase_err_out_.reset();
    constellation_ = std::make_shared<std::vector<cf32>>();
}

std::span<const double> RfMeasure::cir_avg() const { return cir_avg_; }

RfMeasurement RfMeasure::update(const FrameResult& fr) {
    if (fr.carriers.size() != static_cast<std::size_t>(L_SYMBOLS) * K || fr.null_bins.size() != T_U)
        throw std::invalid_argument("frame record of the wrong shape");
    ++frames_;
    double noise = 0.0;
    measure_cnr(fr, noise);
    if (aligned_with_history(fr) && fr.settled) {
        measure_cir(fr);
        measure_tii(fr, noise);
    }
    if (fr.measurable()) evaluate(fr);
    return snapshot();
}

RfMeasurement RfMeasure::snapshot() const {
    RfMeasurement m;
    if (!cnr_window_.empty()) {
        const auto [signal, noise] = cnr_window_.sums();
        const double cnr_db = power_db(std::max(signal - noise, 1e-6 * signal) / std::max(noise, 1e-30));
        // Frames at the ceiling read it exactly, not a rounding below it.
        m.cnr = cnr_db > CNR_CEILING_DB - 1e-6 ? CNR_CEILING_DB : cnr_db;
    }
    if (!band_window_.empty()) {
        const auto [mer_signal, mer_noise, snr_signal, snr_noise] = band_window_.sums();
        m.mer = power_db(mer_signal / std::max(mer_noise, 1e-30));
        m.snr = power_db(snr_signal / std::max(snr_noise, 1e-12 * snr_signal));
    }
    m.mer_carrier = mer_carrier_db_;
    m.phase_err_carrier = phase_err_out_;
    m.constellation = constellation_;
    return m;
}

bool RfMeasure::aligned_with_history(const FrameResult& fr) {
    const bool slipped = last_carrier_ && std::abs(fr.freq_offset - *last_carrier_) > CARRIER_SPACING / 2.0;
    last_carrier_ = fr.freq_offset;
    return !slipped && std::abs(fr.timing_adj) <= HISTORY_TIMING_TOLERANCE;
}

void RfMeasure::measure_cnr(const FrameResult& fr, double& noise) {
    // The carrier power of the data symbols against the noise per carrier in the null symbol; the
    // median of the null bins ignores TII carriers, and the median of an exponentially distributed
    // noise power is ln 2 times its mean.
    double signal = 0.0;
    int rows = 0;
    for (int l = 1; l < L_SYMBOLS; l += CNR_SYMBOL_STEP, ++rows)
        for (const cf32 v : fr.carrier_row(l)) signal += abs2(v);
    signal /= static_cast<double>(rows) * K;
    for (std::size_t j = 0; j < K; ++j) bin_power_[j] = abs2(fr.null_bins[CARRIER_BINS[j]]);
    noise = median_in_place(bin_power_) / std::numbers::ln2;
    cnr_window_.add(frames_, {signal, std::max(noise, signal / (1.0 + CNR_CEILING_LIN))});
    cnr_at_ = clock_();
}

RfHeld RfMeasure::held_after(double seconds) const {
    const double now = clock_();
    const auto held = [&](const std::optional<double>& at) { return !at || now - *at > seconds; };
    const bool figures = held(figures_at_);
    return {held(cnr_at_), figures, figures};
}

void RfMeasure::measure_cir(const FrameResult& fr) {
    const std::span<const cf32> prs = fr.carrier_row(0);
    std::fill(cir_bins_.begin(), cir_bins_.end(), cf32{});
    double prs_power = 0.0;
    for (std::size_t j = 0; j < K; ++j) {
        cir_bins_[CARRIER_BINS[j]] = mul_conj(prs[j], PRS_CARRIERS[j]) * cir_win_[j];
        prs_power += abs2(prs[j]);
    }
    cir_fft_.inverse(cir_bins_, cir_bins_);
    const double unit = prs_power / K + 1e-30;
    for (std::size_t n = 0; n < T_U; ++n) cir_frame_[n] = abs2(cir_bins_[n]) / unit;
    if (cir_avg_.empty()) {
        cir_avg_ = cir_frame_;
        return;
    }
    for (std::size_t n = 0; n < T_U; ++n) cir_avg_[n] += CIR_EMA * (cir_frame_[n] - cir_avg_[n]);
}

void RfMeasure::measure_tii(const FrameResult& fr, double noise) {
    const auto bin = [](int k) { return static_cast<std::size_t>(floor_mod(k, T_U)); };
    std::complex<double> pairs{};
    for (const int k : tii_k_)
        pairs += mul_conj(std::complex<double>(fr.null_bins[bin(k)]),
                          std::complex<double>(fr.null_bins[bin(k + 1)]));
    if (!(std::norm(pairs) > TII_FRAME_DETECTION * static_cast<double>(tii_k_.size()) * noise * noise))
        return;

    ++tii_frames_;
    // After a stretch without TII the transmitters are found anew, not from where they were then.
    if (tii_gone()) {
        tii_hist_next_ = 0;
        tii_hist_count_ = 0;
        tii_level_weight_ = 0.0;
    }
    // Both carriers of a pair carry the phase-reference phase of the pair's first carrier.
    TiiFrame& x = tii_hist_[tii_hist_next_];
    for (std::size_t i = 0; i < tii_k_.size(); ++i) {
        const int k = tii_k_[i];
        x[2 * i] = cf32(mul(std::complex<double>(fr.null_bins[bin(k)]), tii_phase_[i]));
        x[2 * i + 1] = cf32(mul(std::complex<double>(fr.null_bins[bin(k + 1)]), tii_phase_[i]));
    }
    add_tii_levels(x);
    std::copy(cir_frame_.begin(), cir_frame_.end(),
              tii_cir_.begin() + static_cast<std::ptrdiff_t>(tii_hist_next_ * T_U));
    tii_hist_next_ = (tii_hist_next_ + 1) % TII_HISTORY;
    tii_hist_count_ = std::min<std::size_t>(tii_hist_count_ + 1, TII_HISTORY);
    tii_seen_s_ = clock_();
}

bool RfMeasure::tii_gone() const { return tii_seen_s_ && clock_() - *tii_seen_s_ > TII_HOLD_S; }

void RfMeasure::evaluate(const FrameResult& fr) {
    // The first evaluation after a reset takes every carrier, the later ones a group each in turn.
    const bool whole = evaluations_ == 0;
    const auto group = static_cast<int>((evaluations_ + EVAL_GROUPS - 1) % EVAL_GROUPS);
    ++evaluations_;
    tiles_.clear();
    for (int t = 0; t < TILES; ++t)
        if (whole || t % EVAL_GROUPS == group) tiles_.push_back(static_cast<std::size_t>(t) * MER_TILE);
    const std::size_t width = tiles_.size() * MER_TILE;
    gather(fr, width);
    const double gain = differential(width);
    // Each product is a ninth of the power it is normalised by, which takes a ninth of its own
    // noise out of its error: the same correction as the coherent MER's.
    const double error = differential_error(width, gain) * CHANNEL_SPAN / (CHANNEL_SPAN - 1);
    coherent_mer(width);
    fold(width, gain * gain * static_cast<double>(DIFF_ROWS * width), error);
    if (whole || group == EVAL_GROUPS - 1) publish();
    figures_at_ = clock_();
}

std::size_t RfMeasure::carrier_of(std::size_t packed) const {
    return tiles_[packed / MER_TILE] + packed % MER_TILE;
}

void RfMeasure::gather(const FrameResult& fr, std::size_t width) {
    for (int l = 0; l < L_SYMBOLS; ++l) {
        const std::span<const cf32> row = fr.carrier_row(l);
        cf32* out = packed_.data() + static_cast<std::size_t>(l) * width;
        for (std::size_t i = 0; i < tiles_.size(); ++i)
            std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(tiles_[i]), MER_TILE, out + i * MER_TILE);
    }
}

VECTOR_CLONES double RfMeasure::differential(std::size_t width) {
    const cf32* d = packed_.data();
    // Every pass runs along the rows, with the sums a carrier needs kept per carrier, so that the
    // loops stream through memory and vectorise across carriers.

    // Differential products, with the common phase of each symbol (residual frequency error and
    // phase noise) removed modulo the quarter turn of the D-QPSK.
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        const cf32* later = d + (r + 1) * width;
        const cf32* earlier = d + r * width;
        cf32* z = diff_.data() + r * width;
        float* power = diff_power_.data() + r * width;
        for (std::size_t j = 0; j < width; ++j) z[j] = mul_conj(later[j], earlier[j]);
        const double theta = std::arg(-sum_of_fourth_powers(std::span<const cf32>(z, width))) / 4.0;
        const cf32 turn = std::polar(1.0f, static_cast<float>(-theta));
        for (std::size_t j = 0; j < width; ++j) {
            z[j] = mul(z[j], turn);
            power[j] = abs2(z[j]);
        }
    }

    // Normalised per carrier by the RMS of the CHANNEL_SPAN products centred on each (held inside
    // the frame at both ends), then decided; sgn(0) = 0 leaves an all-zero product undecided. The
    // loops read and write the complex arrays as interleaved floats: copies of complex values
    // keep the compiler from vectorising them.
    constexpr std::size_t SPAN = CHANNEL_SPAN, HALF_SPAN = CHANNEL_SPAN / 2;
    std::fill_n(rho_.begin(), width, 0.0);
    for (std::size_t r = 0; r < SPAN; ++r) {
        const float* power = diff_power_.data() + r * width;
        for (std::size_t j = 0; j < width; ++j) rho_[j] += power[j];
    }
    const float half_sqrt2 = static_cast<float>(std::numbers::sqrt2 / 2.0);
    std::fill_n(gain_sum_.begin(), width, 0.0);
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        // The window moves on by one row for the rows that it can be centred on.
        if (r > HALF_SPAN && r + HALF_SPAN < DIFF_ROWS) {
            const float* entering = diff_power_.data() + (r + HALF_SPAN) * width;
            const float* leaving = diff_power_.data() + (r - HALF_SPAN - 1) * width;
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

VECTOR_CLONES double RfMeasure::differential_error(std::size_t width, double gain) {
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
    constexpr std::size_t COLUMNS = (K + CONST_CARRIER_STEP - 1) / CONST_CARRIER_STEP;
    const float scale = static_cast<float>(std::numbers::sqrt2 / std::max(gain, 1e-6));
    for (std::size_t p = 0; p < width; ++p) {
        const std::size_t j = carrier_of(p);
        if (j % CONST_CARRIER_STEP != 0) continue;
        for (std::size_t r = 0; r < DIFF_ROWS; r += CONST_ROW_STEP)
            constellation_next_[r / CONST_ROW_STEP * COLUMNS + j / CONST_CARRIER_STEP] =
                diff_[r * width + p] * scale;
    }
    return std::accumulate(err_sum_.begin(), err_sum_.begin() + static_cast<std::ptrdiff_t>(width), 0.0);
}

VECTOR_CLONES void RfMeasure::coherent_mer(std::size_t width) {
    // Coherent MER: the ideal symbols follow from the phase reference and the decisions; the
    // channel is their ratio to the received symbols, averaged over CHANNEL_SPAN symbols. The
    // error of that average shares 1/CHANNEL_SPAN of each symbol's own noise, hence the
    // correction of the noise by CHANNEL_SPAN / (CHANNEL_SPAN - 1). A carrier with an undecided
    // product has no ideal symbols from there on and is left out.
    // The carriers are taken MER_TILE at a time, so that the walk down the symbols reads whole
    // cache lines instead of one value from every line and page; within a tile real and imaginary
    // parts are kept apart, so that each step is one vector operation across its carriers.
    const cf32* d = packed_.data();
    const auto at = [width](int row, std::size_t j) { return static_cast<std::size_t>(row) * width + j; };
    using Tile = std::array<double, MER_TILE>;
    // Written in full for every tile before they are read: only the channel's running sums start
    // from zero.
    std::array<Tile, L_SYMBOLS> ideal_re, ideal_im, received_re, received_im;
    std::array<Tile, L_SYMBOLS + 1> channel_re, channel_im;
    channel_re[0].fill(0.0);
    channel_im[0].fill(0.0);
    for (std::size_t j0 = 0; j0 < width; j0 += MER_TILE) {
        for (int l = 0; l < L_SYMBOLS; ++l) {
            const float* row = reinterpret_cast<const float*>(d + at(l, j0));
            for (int k = 0; k < MER_TILE; ++k) {
                received_re[l][k] = row[2 * k];
                received_im[l][k] = row[2 * k + 1];
            }
        }
        std::array<int, MER_TILE> decided;
        decided.fill(1);
        const std::size_t first_carrier = tiles_[j0 / MER_TILE];
        for (int k = 0; k < MER_TILE; ++k) {
            ideal_re[0][k] = PRS_CARRIERS[first_carrier + static_cast<std::size_t>(k)].real();
            ideal_im[0][k] = PRS_CARRIERS[first_carrier + static_cast<std::size_t>(k)].imag();
        }
        for (int l = 1; l < L_SYMBOLS; ++l) {
            const float* dec = reinterpret_cast<const float*>(decisions_.data() + at(l - 1, j0));
            for (int k = 0; k < MER_TILE; ++k) {
                const double dec_re = dec[2 * k], dec_im = dec[2 * k + 1];
                decided[k] &= dec_re != 0.0 || dec_im != 0.0;
                const double re = ideal_re[l - 1][k], im = ideal_im[l - 1][k];
                ideal_re[l][k] = re * dec_re - im * dec_im;
                ideal_im[l][k] = re * dec_im + im * dec_re;
            }
        }
        // A ratio by the conjugate over the power; an undecided carrier's ideal symbols turn zero
        // and its figures are not used.
        for (int l = 0; l < L_SYMBOLS; ++l)
            for (int k = 0; k < MER_TILE; ++k) {
                const double ire = ideal_re[l][k], iim = ideal_im[l][k];
                const double rre = received_re[l][k], rim = received_im[l][k];
                const double p = ire * ire + iim * iim;
                const double divisor = p > 0.0 ? p : 1.0;
                channel_re[l + 1][k] = channel_re[l][k] + (rre * ire + rim * iim) / divisor;
                channel_im[l + 1][k] = channel_im[l][k] + (rim * ire - rre * iim) / divisor;
            }
        Tile ps{}, pn{};
        // The channel of symbol l is averaged over the symbols from `lo` on.
        const auto add_powers = [&](int l, int lo) {
            const Tile& first_re = channel_re[static_cast<std::size_t>(lo)];
            const Tile& first_im = channel_im[static_cast<std::size_t>(lo)];
            const Tile& last_re = channel_re[static_cast<std::size_t>(lo + CHANNEL_SPAN)];
            const Tile& last_im = channel_im[static_cast<std::size_t>(lo + CHANNEL_SPAN)];
            for (int k = 0; k < MER_TILE; ++k) {
                const double gain_re = (last_re[k] - first_re[k]) / double(CHANNEL_SPAN);
                const double gain_im = (last_im[k] - first_im[k]) / double(CHANNEL_SPAN);
                const double ire = ideal_re[l][k], iim = ideal_im[l][k];
                const double reference_re = gain_re * ire - gain_im * iim;
                const double reference_im = gain_re * iim + gain_im * ire;
                ps[k] += reference_re * reference_re + reference_im * reference_im;
                const double error_re = received_re[l][k] - reference_re;
                const double error_im = received_im[l][k] - reference_im;
                pn[k] += error_re * error_re + error_im * error_im;
            }
        };
        // Centred on the symbol, held inside the frame at both ends; three loops keep `lo` a
        // linear function of l, which the vectoriser needs.
        constexpr int HALF_SPAN = CHANNEL_SPAN / 2;
        for (int l = 0; l < HALF_SPAN; ++l) add_powers(l, 0);
        for (int l = HALF_SPAN; l < L_SYMBOLS - HALF_SPAN; ++l) add_powers(l, l - HALF_SPAN);
        for (int l = L_SYMBOLS - HALF_SPAN; l < L_SYMBOLS; ++l) add_powers(l, L_SYMBOLS - CHANNEL_SPAN);
        for (int k = 0; k < MER_TILE; ++k) {
            const std::size_t p = j0 + static_cast<std::size_t>(k);
            decided_[p] = static_cast<char>(decided[k]);
            mer_signal_[p] = decided[k] ? ps[k] : 0.0;
            mer_noise_[p] = decided[k] ? pn[k] * CHANNEL_SPAN / (CHANNEL_SPAN - 1) + 1e-30 : 0.0;
        }
    }
}

void RfMeasure::fold(std::size_t width, double snr_signal, double snr_noise) {
    if (mer_carrier_.empty()) {
        mer_carrier_.assign(K, 0.0);
        phase_err_carrier_.assign(K, 0.0);
    }
    constexpr double DEGREES = 180.0 / std::numbers::pi;
    double mer_signal = 0.0, mer_noise = 0.0;
    for (std::size_t p = 0; p < width; ++p) {
        mer_signal += mer_signal_[p];
        mer_noise += mer_noise_[p];
        const std::size_t j = carrier_of(p);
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
    band_window_.add(frames_, {mer_signal, mer_noise, snr_signal, snr_noise});
}

void RfMeasure::publish() {
    next_array(phase_err_out_).assign(phase_err_carrier_.begin(), phase_err_carrier_.end());
    std::vector<float>& mer_db = next_array(mer_carrier_db_);
    mer_db.resize(K);
    for (std::size_t j = 0; j < K; ++j)
        mer_db[j] = static_cast<float>(10.0 * std::log10(mer_carrier_[j] + 1e-30));
    next_array(constellation_).assign(constellation_next_.begin(), constellation_next_.end());
}

}  // namespace ombrix::dsp
