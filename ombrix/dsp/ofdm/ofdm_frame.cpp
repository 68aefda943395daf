// OfdmDemod: demodulation of one locked frame: symbol spectra, the realignment after a slip of the
// stream, whether the frame was cut, timing and frequency tracking.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "ombrix/base/numeric.h"
#include "ombrix/base/power.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/ofdm/carrier_turn.h"
#include "ombrix/dsp/ofdm/conj_products.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// The guard intervals of this many symbols at each end of a frame tell whether samples were lost or
// repeated within it: the windows of the symbols after the place put their guard intervals where
// the signal holds none, and the correlations there no longer repeat the symbols' ends.
constexpr int EDGE_SYMBOLS = 4;
// Their agreement, the share of a guard correlation's power that repeats its symbol's end: about
// 0.7 at C/N 3 dB, where the frame test still passes, about 0.04 where a slip of more than the
// guard interval less its margins put the guard intervals out of the windows. The last symbols
// must keep this share of the best of the first ones, and of at least LEAST_REFERENCE: a slip
// within the phase reference symbol leaves its impulse response a path in place but no guard
// interval of the frame where the windows expect it.
constexpr double CUT_AGREEMENT = 0.25;
constexpr double LEAST_REFERENCE = 0.5;
// Shorter slips leave the guard intervals in their windows: a pair of symbols across the place
// then holds together at most this share of what the pairs around it do (a few hundredths at
// C/N 20 dB), while an unbroken frame's weakest pair keeps more than 0.35 of it down to C/N
// 5 dB, and more than 0.7 through a moving receiver's fading at 20 dB.
constexpr double STEPPED_PAIR = 0.25;
// A shorter slip within the frame leaves the guard intervals in their windows, and what they
// measured of the carrier holds, as the clock's check against the slides keeps a comparison
// across the slip out of the clock; but the symbols after it are not the signal's as sent.
bool symbols_stepped(std::span<const OfdmDemod::SymbolPair, OfdmDemod::SYMBOL_PAIRS> pairs) {
    const std::optional<double> weakest = OfdmDemod::weakest_symbol_pair(pairs);
    return weakest && *weakest < STEPPED_PAIR;
}
// Dips without a phase reference after them that a realignment passes over before it gives up:
// a transfer of zeros six times a null symbol's length.
constexpr int MAX_DIPS_PASSED = 6;
// The null power leaves out the end of the null symbol, where the next symbol's filter tail and
// timing errors spill in.
constexpr int NULL_POWER_TAIL = 200;

// Accumulator lanes of the sums below: independent partial sums let the loops vectorise and
// keep the adds from waiting on each other.
constexpr std::size_t LANES = 8;
static_assert(K % LANES == 0);

// Start of the FFT window of symbol l (0 = phase reference) in a frame segment.
constexpr std::size_t window_start(int symbol) {
    return static_cast<std::size_t>(T_NULL + symbol * T_S + T_G - OfdmDemod::MARGIN);
}

// The carriers lie in two runs of FFT bins: k < 0 at the top of the spectrum, k > 0 from bin 1.
constexpr std::size_t NEGATIVE_RUN = T_U - K / 2;
constexpr std::size_t POSITIVE_RUN = 1;
static_assert(CARRIER_BINS[0] == NEGATIVE_RUN && CARRIER_BINS[K / 2 - 1] == T_U - 1 &&
              CARRIER_BINS[K / 2] == POSITIVE_RUN && CARRIER_BINS[K - 1] == K / 2);

using Lanes = std::array<float, LANES>;

// Products of sample j added to lane j % LANES, the whole vectors of lanes first, then the rest;
// going on from the lanes' sums so far.
void correlate_plain(const float* a, const float* b, std::size_t n, Lanes& re, Lanes& im) {
    const auto add = [&](std::size_t j, std::size_t k) {
        const float ar = a[2 * j], ai = a[2 * j + 1];
        const float br = b[2 * j], bi = b[2 * j + 1];
        re[k] += br * ar + bi * ai;
        im[k] += br * ai - bi * ar;
    };
    const std::size_t whole = n - n % LANES;
    for (std::size_t j = 0; j < whole; j += LANES)
        for (std::size_t k = 0; k < LANES; ++k) add(j + k, k);
    for (std::size_t k = 0; k < n % LANES; ++k) add(whole + k, k);
}

#ifdef AVX2_KERNELS
// The plain build's vectors part every sample's real and imaginary parts with shuffles: here the
// products stay interleaved, and so do the lanes' sums, which round as the plain ones do. The
// whole vectors of lanes only; returns how many samples that took.
AVX2_TARGET std::size_t correlate_avx2(const float* a, const float* b, std::size_t n, Lanes& re, Lanes& im) {
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();  // lanes 0-3 and 4-7, interleaved
    const std::size_t whole = n - n % LANES;
    for (std::size_t j = 0; j < 2 * whole; j += 2 * LANES) {
        low = _mm256_add_ps(low, conj_products(b + j, a + j));
        high = _mm256_add_ps(high, conj_products(b + j + LANES, a + j + LANES));
    }
    std::array<float, 2 * LANES> held;
    _mm256_storeu_ps(held.data(), low);
    _mm256_storeu_ps(held.data() + LANES, high);
    for (std::size_t k = 0; k < LANES; ++k) {
        re[k] = held[2 * k];
        im[k] = held[2 * k + 1];
    }
    return whole;
}
#endif

// The clock turn of the guard correlation weighs the carriers by their power over every
// POWER_ROW_STRIDE-th symbol of each half of the frame: that tells the channel's power across the
// band well enough, as a channel that changes much within four symbols (5 ms) scatters its carrier
// far more than the bias the weights take out.
constexpr int POWER_ROW_STRIDE = 4;
constexpr int HALF_ROWS = L_SYMBOLS / 2;

// |v|^2 of each of a row's K carriers added to `power`.
void add_powers_plain(const float* v, float* power) {
    for (std::size_t p = 0; p < K; ++p) power[p] += v[2 * p] * v[2 * p] + v[2 * p + 1] * v[2 * p + 1];
}

#ifdef AVX2_KERNELS
// The same eight carriers a round: a horizontal add of the squares gives re^2 + im^2 rounded once,
// as the plain sum does, for carriers 0 1 4 5 | 2 3 6 7, put back in order before they are added.
AVX2_TARGET void add_powers_avx2(const float* v, float* power) {
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    for (std::size_t p = 0; p < K; p += 8) {
        const __m256 a = _mm256_loadu_ps(v + 2 * p), b = _mm256_loadu_ps(v + 2 * p + 8);
        const __m256 row = _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
        _mm256_storeu_ps(power + p,
                         _mm256_add_ps(_mm256_loadu_ps(power + p), _mm256_permutevar8x32_ps(row, order)));
    }
}
#endif

void add_powers(const cf32* row, std::span<float, K> power) {
    const float* v = reinterpret_cast<const float*>(row);
#ifdef AVX2_KERNELS
    if (has_avx2()) return add_powers_avx2(v, power.data());
#endif
    add_powers_plain(v, power.data());
}

}  // namespace

std::span<const cf32> FrameResult::carrier_row(int symbol) const {
    return std::span(carriers).subspan(static_cast<std::size_t>(symbol) * K, K);
}

std::complex<double> OfdmDemod::correlation(std::span<const cf32> early, std::span<const cf32> late) {
    if (early.size() != late.size()) throw std::invalid_argument("a correlation takes runs of one length");
    const float* a = reinterpret_cast<const float*>(early.data());
    const float* b = reinterpret_cast<const float*>(late.data());
    Lanes re{}, im{};
    std::size_t done = 0;
#ifdef AVX2_KERNELS
    if (has_avx2()) done = correlate_avx2(a, b, early.size(), re, im);
#endif
    correlate_plain(a + 2 * done, b + 2 * done, early.size() - done, re, im);
    std::complex<double> sum;
    for (std::size_t k = 0; k < LANES; ++k) sum += std::complex<double>(re[k], im[k]);
    return sum;
}

const cf32* OfdmDemod::guard_run(std::span<const cf32> seg, const WindowPlacement& place, int symbol) {
    return seg.data() + MARGIN +
           static_cast<std::size_t>(std::lround(place.at(T_NULL + static_cast<std::size_t>(symbol) * T_S)));
}

bool OfdmDemod::demodulate_frame(FrameResult& r) {
    const std::span<const cf32> seg = ring_.run(head_ + pos_, FRAME + T_NULL);
    const FrameSweep sweep = start_sweep();
    // With the clock followed, every window starts where the signal's own clock puts it, reading
    // the samples at the signal's pace; otherwise on the samples as they are.
    const WindowPlacement place = window_placement();
    const bool clock_followed = clock_estimates_ > 0;
    r.clock_known = clock_followed;
    r.carriers.resize(static_cast<std::size_t>(L_SYMBOLS) * K);
    r.soft.resize(static_cast<std::size_t>(SOFT_ROWS) * BITS_PER_SYMBOL);
    const SymbolsRead symbols = read_symbols(seg, sweep, place, r.carriers, r.soft);
    r.cir.resize(T_U);
    impulse_response(r.cir);
    const bool good = frame_good(r.cir);
    // No path within a guard interval of the window, no path at all, or, in a lock whose carrier
    // had settled, the first one further off than the timing takes up in a frame, with none left
    // within its reach: the frame may have come earlier or later than the lock expects, samples
    // lost or repeated on their way. A lock still taking up a carrier step reads its paths off.
    const std::optional<int> first = first_path(r.cir);
    const bool far =
        first && carrier_settled_ && std::abs(*first - MARGIN) > MAX_TIMING_STEP && !path_within_reach(r.cir);
    if ((!good || !first || far) && realign(sweep)) return false;
    if (!good) {
        refuse_frame(sweep);
        return false;
    }
    bad_ = 0;
    missed_since_good_ = 0;
    r.null_bins.resize(T_U);
    read_null_symbol(seg, sweep, place, r.null_bins);
    r.timing_adj = timing_adjustment(r.cir);
    r.frame_power = symbols.power;
    r.null_power = mean_power(seg.first(T_NULL - NULL_POWER_TAIL));
    // Samples lost or repeated within the frame put the symbols after them out of their windows,
    // as they do in a frame found by a realignment whose first path still lies further off than
    // the timing takes up: what the frame measured of its carrier and clock is not the signal's.
    const bool cut = !symbols_in_place(seg, place, symbols);
    const bool in_place = !cut && !(realigned_ && std::abs(r.timing_adj) >= MAX_TIMING_STEP);
    const CarrierTracked tracked = track_carrier(sweep, symbols);
    // A phase reference cut by a slip of the stream may correlate better a carrier away.
    const int slip = in_place ? prs_carrier_slip() : 0;
    // A frame with no carrier slip whose paths lie off by more than the timing takes up came where
    // no realignment could place it (a slip within the null symbol blurs its start): only a frame
    // measured teaches the next one whether its carrier moved.
    const bool moved = cut || (slip == 0 && (!first || far));
    const bool measured = in_place && !moved;
    if (measured && tracked.residual) last_residual_hz_ = *tracked.residual;
    double carrier = measured ? tracked.carrier : sweep.freq_at(symbols.middle);
    if (slip != 0) {
        carrier = take_carrier_slip(slip, carrier);
    } else if (!measured) {
        last_prs_valid_ = false;
    } else {
        // Windows placed before the clock was known may slide against the signal, which biases
        // the carrier measured on them: the drift is learnt from the frames after. A frame that
        // slipped measured its carrier a whole spacing off, and perhaps across the step itself.
        if (tracked.measured) wander_.measured(*tracked.measured);
        if (clock_followed && tracked.measured) drift_.learn(*tracked.measured, wander_.spread());
        // The carriers show the signal at the middle of their window: a window read at a step
        // other than the signal's also turns them by half its slide across the window.
        r.clock_known = windows_followed_clock(r, place.at(window_start(0) + T_U / 2), clock_followed);
    }
    ++int_check_;
    // A frame found by a realignment follows a slip in the stream, which the measurements must
    // not see as the channel's; whether the carrier of a frame cut or moved by one settled is what
    // the frames before showed, so that the frame after it is realigned within a guard interval.
    if (!moved)
        carrier_settled_ =
            slip == 0 && tracked.worst_offset <= std::max(SETTLED_OFFSET_HZ, 2.0 * wander_.spread());
    const bool timed = std::abs(r.timing_adj) < MAX_TIMING_STEP && measured && !realigned_ &&
                       !symbols_stepped(symbols.pairs);
    r.settled = carrier_settled_ && timed;
    r.runs_away = !r.settled && timed && slip == 0 && drift_.runs_away();
    realigned_ = false;
    freq_ = carrier + drift_.rate() * (FRAME - symbols.middle) / FS;
    deliver_frame(r, carrier);
    return true;
}

int OfdmDemod::prs_carrier_slip() const {
    return carrier_slip(int_metric(prs_spectrum_, -1), int_metric(prs_spectrum_, 0),
                        int_metric(prs_spectrum_, 1));
}

void OfdmDemod::deliver_frame(FrameResult& r, double carrier) {
    r.freq_offset = carrier;
    r.clock_offset = clock_;
    r.index = frames_;
    r.missed_before = missed_;
    const std::span<const cf32> mark = ring_.run(head_ + pos_ + T_NULL, FRAME_MARK);
    std::copy(mark.begin(), mark.end(), last_frame_mark_.begin());
    last_frame_mark_valid_ = true;
    ++frames_;
    advance(r.timing_adj);
}

double OfdmDemod::FrameSweep::phase_at(double n) const {
    return start_phase - 2.0 * std::numbers::pi * (start_freq + drift * n / (2.0 * FS)) * n / FS;
}

OfdmDemod::Oscillator OfdmDemod::FrameSweep::window_oscillator(double start, double& window_phase) const {
    const double middle = start + T_U / 2.0;
    const Oscillator oscillator(freq_at(middle));
    window_phase = phase_at(middle) - oscillator.step() * middle;
    return oscillator;
}

OfdmDemod::FrameSweep OfdmDemod::start_sweep() {
    const FrameSweep sweep{.start_freq = freq_, .drift = drift_.rate(), .start_phase = phase_};
    drift_.count_frame();
    phase_ = floor_mod(sweep.phase_at(FRAME), 2.0 * std::numbers::pi);
    return sweep;
}

OfdmDemod::WindowPlacement OfdmDemod::window_placement() const {
    return {.step = clock_applied_ ? 1.0 + clock_ : 1.0, .frac = frame_frac_};
}

// Each symbol l of the frame that is a multiple of PAIR_DISTANCE ends pair l / PAIR_DISTANCE - 1.
static_assert((L_SYMBOLS - 1) / OfdmDemod::PAIR_DISTANCE == OfdmDemod::SYMBOL_PAIRS);

OfdmDemod::SymbolsRead OfdmDemod::read_symbols(std::span<const cf32> seg, const FrameSweep& sweep,
                                               const WindowPlacement& place, std::span<cf32> carriers,
                                               std::span<float> soft) {
    // Only the FFT windows are mixed down, each into a scratch row that stays in the cache and is
    // transformed from there into another; the carriers go on into the frame from the cache, and
    // the whole spectrum is kept only for the phase reference. A symbol's soft bits are taken as
    // soon as its carriers are, while they and the symbol's before are in the cache, and so is their
    // power where the guard correlation's clock turn weighs them, and the sums of the pair that the
    // symbol ends. A bad frame's carriers and soft bits are scratch.
    // The frame's power is summed a symbol at a time just before its window is read, so that
    // the window finds its samples in the cache, and so is its guard interval's correlation.
    SymbolsRead symbols;
    PowerSum power;
    for (int l = 0; l < L_SYMBOLS; ++l) {
        power.add(seg.subspan(T_NULL + static_cast<std::size_t>(l) * T_S, T_S));
        const cf32* guard = guard_run(seg, place, l);
        symbols.guard[static_cast<std::size_t>(l)] =
            correlation({guard, GUARD_RUN}, {guard + T_U, GUARD_RUN});
        double window_phase = 0.0;
        const double start = place.at(window_start(l));
        const Oscillator oscillator = sweep.window_oscillator(start, window_phase);
        symbols.turn[static_cast<std::size_t>(l)] = oscillator.step() * T_U;
        symbols.middle += (start + T_U / 2.0) / L_SYMBOLS;
        read_window(seg, start, place.step, oscillator, window_phase, mixed_);
        std::vector<cf32>& spectrum = l == 0 ? prs_spectrum_ : symbol_spectrum_;
        fft_.forward(mixed_, spectrum);
        cf32* out = carriers.data() + static_cast<std::size_t>(l) * K;
        std::copy_n(spectrum.data() + NEGATIVE_RUN, K / 2, out);
        std::copy_n(spectrum.data() + POSITIVE_RUN, K / 2, out + K / 2);
        if (l > 0) soft_row(out - K, soft.data() + static_cast<std::size_t>(l - 1) * BITS_PER_SYMBOL);
        if (const auto symbol = static_cast<std::size_t>(l); symbol > 0 && symbol % PAIR_DISTANCE == 0)
            symbols.pairs[symbol / PAIR_DISTANCE - 1] = symbol_pair(out - PAIR_DISTANCE * K, out);
        if (l % HALF_ROWS % POWER_ROW_STRIDE == 0)
            add_powers(out, symbols.carrier_power[static_cast<std::size_t>(l / HALF_ROWS)]);
    }
    // The frame ends with the next null symbol.
    power.add(seg.subspan(FRAME, T_NULL));
    symbols.power = power.mean();
    return symbols;
}

void OfdmDemod::impulse_response(std::span<float> cir) {
    const float* v = reinterpret_cast<const float*>(prs_spectrum_.data());
    const float* ref = reinterpret_cast<const float*>(prs_conj_freq_.data());
    float* out = reinterpret_cast<float*>(spectrum_.data());
    for (std::size_t b = 0; b < 2 * T_U; b += 2) {
        out[b] = v[b] * ref[b] - v[b + 1] * ref[b + 1];
        out[b + 1] = v[b] * ref[b + 1] + v[b + 1] * ref[b];
    }
    fft_.inverse(spectrum_, spectrum_);
    for (std::size_t i = 0; i < T_U; ++i) cir[i] = std::norm(spectrum_[i]);
}

void OfdmDemod::refuse_frame(const FrameSweep& sweep) {
    ++missed_;
    ++missed_since_good_;
    // The oscillator goes on along the drift it has learnt.
    freq_ = sweep.freq_at(FRAME);
    last_prs_valid_ = false;
    advance(0);
    // A frame counts once towards the end of the lock: one found by a realignment was counted
    // there.
    if (!realigned_) count_bad();
    realigned_ = false;
}

void OfdmDemod::count_bad() {
    if (++bad_ < MAX_BAD) return;
    leave_lock();
    ++lost_;
}

bool OfdmDemod::realign(const FrameSweep& sweep) {
    // Only a lock that has had a good frame knows where its frames belong.
    if (frames_ == 0) return false;
    const std::size_t before = std::min(pos_, KEEP_BEFORE);
    const std::span<const cf32> held = ring_.run(head_ + pos_ - before, before + FRAME + T_NULL);
    // The null symbol of this frame, not the next one's, which the samples held also reach.
    const std::size_t candidates = before + FRAME / 2;
    std::optional<std::size_t> null_at = find_null(held, candidates);
    // Zeros handed over where no samples were lost (a transfer of silence) make a clearer dip than
    // any null symbol, but no phase reference follows them: the dips passed over, and the
    // positions within a null symbol of them, are left out of the search.
    std::size_t skip_from = held.size(), skip_to = 0;
    for (int passed = 0; null_at && !phase_reference_follows(held, *null_at, sweep.start_freq); ++passed) {
        if (passed == MAX_DIPS_PASSED) return false;
        skip_from = std::min(skip_from, *null_at >= T_NULL ? *null_at - T_NULL : 0);
        skip_to = std::max(skip_to, *null_at + T_NULL);
        null_at = find_null(held, candidates, skip_from, skip_to);
    }
    if (!null_at) return false;
    const auto energy = [&](std::size_t from) {
        return energy_prefix_[from + T_NULL] - energy_prefix_[from];
    };
    // A move the timing takes up itself, or a null symbol no clearer than what lies where the
    // lock expects it (a fade, not a jump), leaves the frame where it is.
    const auto clear = [&](std::size_t at) { return energy(before) > MIN_JUMP_CONTRAST * energy(at); };
    std::ptrdiff_t jump = static_cast<std::ptrdiff_t>(*null_at) - static_cast<std::ptrdiff_t>(before);
    if (std::abs(jump) <= MAX_TIMING_STEP || !clear(*null_at)) return false;
    // Samples lost make the frames come early: the one a frame before the null symbol found, when
    // it is still held, its null symbol as clear and a phase reference after it, is the next frame
    // of the stream. Zeros handed over early in the frame before lie there too.
    if (*null_at >= FRAME && clear(*null_at - FRAME) &&
        phase_reference_follows(held, *null_at - FRAME, sweep.start_freq))
        jump -= FRAME;
    // Samples handed over twice may hold the last frame's null symbol again: that frame was
    // delivered, the next one follows a frame on.
    const auto found = [&] { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(before) + jump); };
    if (jump < 0 && repeats_last_frame(held, found())) {
        jump += FRAME;
        if (std::abs(jump) <= MAX_TIMING_STEP || !clear(found())) return false;
    }
    ++realigns_;
    // The oscillator moves with the frame; the clock is not measured across the jump.
    phase_ = floor_mod(sweep.phase_at(static_cast<double>(jump)), 2.0 * std::numbers::pi);
    freq_ = sweep.freq_at(static_cast<double>(jump));
    pos_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos_) + jump);
    last_prs_valid_ = false;
    realigned_ = true;
    // A stream that never settles ends the lock as bad frames do.
    count_bad();
    return true;
}

bool OfdmDemod::repeats_last_frame(std::span<const cf32> held, std::size_t null_at) const {
    // The null symbol is found to within a few samples; the samples of a block handed over twice
    // are the same to the bit. Silence repeats itself without any block handed over twice.
    constexpr std::size_t REACH = 2 * MAX_TIMING_STEP;
    if (!last_frame_mark_valid_ || std::all_of(last_frame_mark_.begin(), last_frame_mark_.end(),
                                               [&](cf32 v) { return v == last_frame_mark_.front(); }))
        return false;
    const std::size_t from = null_at + T_NULL >= REACH ? null_at + T_NULL - REACH : 0;
    const std::size_t to = std::min(null_at + T_NULL + REACH, held.size() - FRAME_MARK);
    for (std::size_t at = from; at <= to; ++at)
        if (std::equal(last_frame_mark_.begin(), last_frame_mark_.end(),
                       held.begin() + static_cast<std::ptrdiff_t>(at)))
            return true;
    return false;
}

void OfdmDemod::read_null_symbol(std::span<const cf32> seg, const FrameSweep& sweep,
                                 const WindowPlacement& place, std::span<cf32> null_bins) {
    constexpr std::size_t null_window = T_NULL - T_U - MARGIN;
    double window_phase = 0.0;
    const Oscillator oscillator = sweep.window_oscillator(place.at(null_window), window_phase);
    read_window(seg, place.at(null_window), place.step, oscillator, window_phase, null_bins);
    fft_.forward(null_bins, null_bins);
}

std::complex<double> OfdmDemod::guard_clock_turn(std::span<const float, K> power) {
    // A guard interval repeats the end of its symbol T_U of the signal's samples later, which
    // are T_U (1 + clock) of ours: the correlation over T_U of ours turns carrier k by
    // 2 pi k clock, weighted by its power. A channel that favours one side of the band (a fading
    // one) would read that as a carrier offset of several hertz at 50 ppm. The power is summed
    // over the symbols first and turned once.
    if (clock_turns_for_ != clock_) {
        // Turned on from the lowest carrier: the clock moves whenever the channel does, in
        // fading every frame.
        CarrierTurn turn(2.0 * std::numbers::pi * clock_);
        for (std::size_t p = 0; p < K; ++p) {
            clock_turn_re_[p] = static_cast<float>(turn.re());
            clock_turn_im_[p] = static_cast<float>(turn.im());
            turn.advance(p);
        }
        clock_turns_for_ = clock_;
    }
    double re = 0.0, im = 0.0;
    for (std::size_t p = 0; p < K; ++p) {
        re += power[p] * clock_turn_re_[p];
        im += power[p] * clock_turn_im_[p];
    }
    const double size = std::hypot(re, im);
    return size > 0.0 ? std::complex<double>(re, im) / size : std::complex<double>(1.0);
}

OfdmDemod::CarrierTracked OfdmDemod::track_carrier(const FrameSweep& sweep, const SymbolsRead& symbols) {
    // Frequency tracking from the guard intervals, which repeat the ends of their symbols. The
    // correlation runs on the samples as received: mixing would turn every product of a symbol by
    // the same e^(j w T_U), applied once to the symbol's sum instead.
    std::complex<double> c;
    std::array<std::complex<double>, 2> halves;
    for (int l = 0; l < L_SYMBOLS; ++l) {
        const auto at = static_cast<std::size_t>(l);
        const std::complex<double> symbol = symbols.guard[at] * std::polar(1.0, -symbols.turn[at]);
        c += symbol;
        halves[l < L_SYMBOLS / 2 ? 0 : 1] += symbol;
    }
    if (clock_ != 0.0) {
        halves[0] *= std::conj(guard_clock_turn(symbols.carrier_power[0]));
        halves[1] *= std::conj(guard_clock_turn(symbols.carrier_power[1]));
        c = halves[0] + halves[1];
    }
    const auto offset_hz = [](std::complex<double> sum) {
        return -std::arg(sum) * FS / (2.0 * std::numbers::pi * T_U);
    };
    const double residual = offset_hz(c);
    // The residual is the carrier's mean offset from what the windows were mixed with, that is
    // the carrier at the middle of the symbols. An overflowing sample makes the sum non-finite; a
    // frequency of NaN would end the lock.
    const double carrier = sweep.freq_at(symbols.middle);
    if (!std::isfinite(residual))
        return {.carrier = carrier,
                .worst_offset = std::numeric_limits<double>::quiet_NaN(),
                .measured = std::nullopt,
                .residual = std::nullopt};
    // A drift not yet learnt leaves the carrier further off at the ends of the frame than in its
    // middle: each half of the symbols shows its own offset.
    return {.carrier = carrier + tracking_step(residual, last_residual_hz_),
            .worst_offset = std::max(std::abs(offset_hz(halves[0])), std::abs(offset_hz(halves[1]))),
            .measured = carrier + residual,
            .residual = residual};
}

double OfdmDemod::take_carrier_slip(int slip, double carrier) {
    // The guard intervals measured the carrier a whole carrier spacing off as well; the drift
    // takes the slip up as a step from the next carrier it learns.
    ++int_slips_;
    // The carriers the clock would be measured on were a carrier off.
    restart_clock();
    return carrier + slip * CARRIER_SPACING;
}

void OfdmDemod::advance(int timing_adj) {
    // The next frame starts FRAME of the signal's samples on, that is FRAME (1 + clock) of ours
    // while the clock is followed.
    const double applied = clock_applied_ ? clock_ : 0.0;
    const double to = frame_frac_ + FRAME * (1.0 + applied) + timing_adj;
    const double whole = clock_applied_ ? std::floor(to) : std::round(to);
    pos_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos_) + static_cast<std::ptrdiff_t>(whole));
    frame_frac_ = clock_applied_ ? to - whole : 0.0;
    last_prs_middle_ -= whole;
}

bool OfdmDemod::next_null_in_place(std::span<const cf32> seg, double frame_power) {
    // The null symbol holds the noise and the TII carriers: at C/N 5 dB about 0.3 of the frame's
    // mean power, a signal there as much as the frame.
    constexpr double MAX_NULL_SHARE = 0.6;
    return mean_power(seg.subspan(FRAME, T_NULL - NULL_POWER_TAIL)) <= MAX_NULL_SHARE * frame_power;
}

bool OfdmDemod::symbols_in_place(std::span<const cf32> seg, const WindowPlacement& place,
                                 const SymbolsRead& symbols) {
    if (!next_null_in_place(seg, symbols.power)) return false;
    // A slip shorter than the null symbol leaves the next one about in place, but the guard
    // intervals after it out of their windows: the best agreement of the first EDGE_SYMBOLS
    // symbols, of which a slip among them leaves at least one, against that of the last ones.
    constexpr std::size_t run = GUARD_RUN;
    double first = 0.0, last = 0.0, last_power = 0.0;
    for (int l = 0; l < L_SYMBOLS; l = l + 1 == EDGE_SYMBOLS ? L_SYMBOLS - EDGE_SYMBOLS : l + 1) {
        const cf32* guard = guard_run(seg, place, l);
        const double agreement = std::abs(symbols.guard[static_cast<std::size_t>(l)]);
        const double power =
            std::sqrt(mean_power(std::span(guard, run)) * mean_power(std::span(guard + T_U, run))) * run;
        if (l < EDGE_SYMBOLS) {
            first = std::max(first, agreement / power);
        } else {
            last += agreement;
            last_power += power;
        }
    }
    // Written to hold for a non-finite sum, whose frame the carrier tracking handles.
    return !(last < CUT_AGREEMENT * std::max(first, LEAST_REFERENCE) * last_power);
}

}  // namespace ombrix::dsp
