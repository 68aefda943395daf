// OFDM demodulator for DAB transmission mode I: turns a continuous 2.048 MS/s complex baseband
// stream into one FrameResult per good 96 ms transmission frame.
//
// Searching: the null symbol is found as the dip of power over T_NULL samples, the fractional
// frequency error from the guard intervals, the whole-carrier error by differential correlation of
// the phase reference symbol. Locked: every frame is timed from the channel impulse response (first
// significant path), its frequency and the carrier's drift tracked, and its 76 symbols turned into
// D-QPSK soft bits.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ombrix/base/cf32.h"
#include "ombrix/base/fft.h"
#include "ombrix/dsp/ofdm/ofdm_drift.h"
#include "ombrix/dsp/ofdm/sample_ring.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {

// One demodulated transmission frame; matrices are row-major.
struct FrameResult {
    std::vector<cf32> carriers;   // L_SYMBOLS x K, carrier order; row 0 is the phase reference symbol
    std::vector<cf32> null_bins;  // T_U bins, FFT-bin order, unscaled
    std::vector<float> soft;      // SOFT_ROWS x BITS_PER_SYMBOL: real parts, then imaginary parts
    std::vector<float> cir;       // T_U: |impulse response|^2; entry i is lag i (i <= 1024) or i - 2048
    double freq_offset = 0.0;     // Hz: the carrier in the middle of the frame's symbols, as known after it
    int timing_adj = 0;           // samples added to the next frame's start, -40..40
    double clock_offset = 0.0;    // the receiver's sample clock against the signal's, after this frame
    // False when the windows were placed before the receiver's clock was known (the first frames
    // of a lock) and the frame showed them off, or when the frame showed them far off the clock
    // that moved: the carriers then carry the receiver's clock error, which the constellation
    // figures must not count as the signal's.
    bool clock_known = true;
    // False while the frame's carrier or timing was still being acquired: a carrier slip in the
    // frame, the carrier found further off what the windows were mixed with than SETTLED_OFFSET_HZ
    // (a step or a ramp the tracking is still taking up, a drift too fast to follow), or the first
    // path so far off that the timing correction was cut to MAX_TIMING_STEP. The frame's carriers
    // then show the receiver's lag, which no figure of the signal may count.
    bool settled = true;
    // The frame is not settled only because its carrier runs away steadily, faster than any drift
    // the tracking follows (CarrierDrift::runs_away), and was read in place: it shows what such a
    // signal delivers, the lag's damage with it, and counts in the constellation figures.
    bool runs_away = false;
    double frame_power = 0.0;  // mean |x|^2 of the 196608 samples after the null symbol
    double null_power = 0.0;   // mean |x|^2 of the first T_NULL - 200 samples of the null symbol
    std::int64_t index = 0;    // good frames delivered since the last lock, from 0
    // The demodulator's count of frames missed (`OfdmDemod::missed`) as this frame was delivered:
    // those before the first frame of a lock were missed while searching for it.
    std::int64_t missed_before = 0;

    // Whether the carriers show the signal as it was: the windows followed its clock and its
    // carrier and timing had settled, or its carrier runs away. The constellation figures count
    // only such frames.
    bool measurable() const { return clock_known && (settled || runs_away); }

    std::span<const cf32> carrier_row(int symbol) const;
    std::span<const float> soft_row(int row) const;
};

class OfdmDemod {
public:
    // The FFT window of a symbol starts this many samples before the end of its guard interval.
    static constexpr int MARGIN = 24;
    // Samples one acquisition attempt examines: two frames and a null symbol.
    static constexpr int SEARCH_LEN = 2 * FRAME + T_NULL;
    // Rows of the soft-bit matrix: every symbol after the phase reference.
    static constexpr int SOFT_ROWS = L_SYMBOLS - 1;
    // Frame test: the impulse-response peak must reach this multiple of its median (about 16 dB).
    static constexpr double MIN_PEAK_TO_MEDIAN = 40.0;
    // Consecutive bad frames that end the lock.
    static constexpr int MAX_BAD = 4;
    // Largest timing correction per frame and largest tracking step of the frequency per frame,
    // but for a carrier that moved: one found further off than MOVED_CARRIER_HZ in two frames
    // running, on the same side, yet no further than MOVED_CARRIER_UP_TO_HZ, short of the half
    // carrier spacing where the guard intervals cannot tell the side.
    static constexpr int MAX_TIMING_STEP = 40;
    static constexpr double MAX_FREQ_STEP_HZ = 20.0;
    static constexpr double MOVED_CARRIER_HZ = 2.0 * MAX_FREQ_STEP_HZ;
    static constexpr double MOVED_CARRIER_UP_TO_HZ = 0.4 * CARRIER_SPACING;
    // A frame whose carrier lies further than this, or than twice the carrier's own wander from
    // frame to frame (a moving receiver's Doppler, so at most 2 CarrierWander::MAX_SPREAD_HZ),
    // from what its windows were mixed with, in either half of its symbols, is still being
    // acquired: the leak between carriers then costs a signal of 37 dB MER about 1 dB, while at
    // C/N 5 dB a settled carrier's measurement on half a frame scatters by about 1 Hz.
    static constexpr double SETTLED_OFFSET_HZ = 4.0;
    // Integer frequency search range in carriers, and the ratio of best to runner-up it requires.
    static constexpr int MAX_INT_SHIFT = 40;
    static constexpr double INT_RATIO = 2.0;
    // Sample-clock tracking: estimates beyond this are not believed, and below the second bound
    // the windows are taken from the samples as they are (hysteresis up to the first).
    static constexpr double MAX_CLOCK_OFFSET = 400e-6;
    static constexpr double CLOCK_ON = 0.4e-6;
    static constexpr double CLOCK_OFF = 0.2e-6;
    // A frame whose windows missed the measured clock by more than this (a clock that jumped, or
    // the lag behind one that moves fast) counts as not following the clock.
    static constexpr double CLOCK_MISS_KNOWN = 1e-6;
    // Frames of a lock demodulated before the clock is first measured, which compares the lock's
    // first two frames: they count as not following the clock unless their measurement shows
    // that they did.
    static constexpr std::int64_t CLOCK_LEARN_FRAMES = 2;
    // Samples the interpolator that reads the FFT windows between samples reaches before the
    // first instant and after the last, at most.
    static constexpr int INTERP_REACH = 12;

    OfdmDemod();

    // Back to the just-constructed state: empty buffer, searching, all counters 0.
    void reset();
    // Appends the block and returns the good frames completed by it, in stream order. The frames
    // are the demodulator's own buffers, reused from frame to frame: the view is valid until the
    // next feed or reset; a caller that keeps a frame copies it.
    std::span<const FrameResult> feed(std::span<const cf32> x);
    // The same for a block written straight into the stream window, which spares the copy of a
    // caller's buffer: input_space(n) gives room for the next n samples (the same room until the
    // block is fed), feed_input(n) takes what was written there.
    std::span<cf32> input_space(std::size_t n);
    std::span<const FrameResult> feed_input(std::size_t n);
    // Drops the lock (counted in `lost`) so that the next feed acquires anew; no effect while searching.
    void force_resync();

    bool locked() const { return locked_; }
    // The frequency the oscillator removes at the start of the next frame (Hz), and how fast it
    // moves through a frame (Hz/s) to follow the carrier's drift.
    double freq() const { return freq_; }
    double carrier_drift() const { return drift_.rate(); }
    // The receiver's sample clock against the signal's (+1e-6: one sample in a million too many),
    // estimated while locked; 0 after a reset, a new lock or a carrier slip.
    double clock_offset() const { return clock_; }
    std::size_t pos() const { return pos_; }
    std::size_t buffered() const { return end_ - head_; }
    std::int64_t frames() const { return frames_; }
    std::int64_t bad() const { return bad_; }
    std::int64_t lost() const { return lost_; }
    std::int64_t sync_events() const { return sync_events_; }
    std::int64_t int_check() const { return int_check_; }
    std::int64_t int_slips() const { return int_slips_; }
    // Frames found away from where the lock expected them, by more than the timing takes up at
    // once (samples lost or repeated before them), and the lock moved to them.
    std::int64_t realigns() const { return realigns_; }
    // Frames of the stream that gave no result since the reset: refused while locked, and those
    // that passed between a lost lock and the next one, up to MAX_GAP_COUNTED a loss with the
    // frames refused before it ended the lock (a longer one is a signal gone, not a frame missed).
    std::int64_t missed() const { return missed_; }
    static constexpr std::int64_t MAX_GAP_COUNTED = 32;

    // Differential correlation of a T_U-bin symbol spectrum with the phase reference symbol when
    // every carrier is read `shift` bins higher; large only at the true carrier offset.
    double int_metric(std::span<const cf32> spectrum, int shift) const;
    // D-QPSK soft bits of a frame's carriers (L_SYMBOLS x K) into `soft` (SOFT_ROWS x
    // BITS_PER_SYMBOL), frequency de-interleaved, each row scaled to a mean product magnitude of 1.
    static void soft_bits(std::span<const cf32> carriers, std::span<float> soft);
    // Sum of conj(late[j]) early[j] over two runs of one length, whatever path the processor
    // takes: the product of sample j added in float to lane j % 8, the lanes then in double. The
    // guard intervals' agreement with the ends of their symbols.
    static std::complex<double> correlation(std::span<const cf32> early, std::span<const cf32> late);
    // `x` mixed down by `freq` starting at `start_phase`, into `out` (same length).
    void nco(std::span<const cf32> x, double start_phase, std::span<cf32> out);
    // `x` read between its samples: out[n] = x at the instant start + n step, by the windowed-sinc
    // interpolator of the clock correction; `x` must hold INTERP_REACH samples before the first
    // instant and after the last.
    void interpolate(std::span<const cf32> x, double start, double step, std::span<cf32> out) const;

    // The per-frame decision rules, on the impulse-response power `cir` (T_U entries, lag i for
    // i <= T_U / 2, else i - T_U) and the correlation measures of the frame:
    // the frame is good when the peak reaches MIN_PEAK_TO_MEDIAN times the median;
    static bool frame_good(std::span<const float> cir);
    // whether a path lies within MAX_TIMING_STEP of lag MARGIN, clear of the noise, however weak
    // against the strongest: a later path outgrew it in a fade, no samples were lost or repeated;
    static bool path_within_reach(std::span<const float> cir);
    // the shift of the next frame's start that puts the first significant path at lag MARGIN;
    static int timing_adjustment(std::span<const float> cir);
    // on the frame's carriers (L_SYMBOLS x K): the least share a pair of symbols two apart keeps of
    // the coherence across the carriers that its frame's median pair, or the pairs before or after
    // it where they hold together clearly, show; in it the D-QPSK quarter turns and the common
    // phase vanish. Samples lost or repeated between two symbols turn carrier k of the later one
    // by 2 pi k d / T_U, which the pairs straddling the place no longer hold together while the
    // others do; no value when the pairs hold no coherence to compare;
    static std::optional<double> weakest_symbol_pair(std::span<const cf32> carriers);
    // the same from the sums of the frame's pairs, pair p of symbols p PAIR_DISTANCE and
    // (p + 1) PAIR_DISTANCE, each as symbol_pair gives it;
    static constexpr std::size_t PAIR_DISTANCE = 2;
    static constexpr std::size_t SYMBOL_PAIRS = (L_SYMBOLS - PAIR_DISTANCE + 1) / PAIR_DISTANCE;
    struct SymbolPair {
        double re = 0.0, im = 0.0, size = 0.0;
    };
    static std::optional<double> weakest_symbol_pair(std::span<const SymbolPair, SYMBOL_PAIRS> pairs);
    // the sums over the carriers of a pair's products z, the `later` symbol's K carriers times the
    // conjugates of the `earlier` one's: z^4 / |z|^2 (its real and imaginary parts) and |z|^2;
    static SymbolPair symbol_pair(const cf32* earlier, const cf32* later);
    // the frequency correction for a residual offset measured on the guard intervals (Hz), when
    // the good frame before measured `previous_residual_hz`;
    static double tracking_step(double residual_hz, double previous_residual_hz);
    // an estimate with one more value averaged in, `count` values after the first: a running mean
    // of the first values, then an average that forgets with `least_gain` (the clock, the carrier
    // drift).
    static double averaged_in(double estimate, double value, std::int64_t count, double least_gain);
    // -1, 0 or +1 carrier spacings, from the integer metrics at shifts -1, 0 and +1.
    static int carrier_slip(double below, double centre, double above);
    // How far the signal moved in the FFT window from one frame's phase reference symbol to a
    // later one's (K carriers each), in samples (positive: later), from the slope of their
    // products' phase across the carriers; no value when the products hold no usable slope, or
    // when the channel changed between the frames (its paths bias the slope).
    static std::optional<double> frame_drift(std::span<const cf32> earlier, std::span<const cf32> later);
    // How far the signal slides within a frame against the FFT windows from one symbol to the
    // next, in samples (positive: later), from the slope of the differential products' phase
    // across the carriers of the frame (L_SYMBOLS x K); no value when the products hold no usable
    // slope. Far noisier than the drift from frame to frame, but it sees the channel 1.2 ms apart:
    // it tells whether a frame with no good frame before it had its windows right, checks the
    // drift from frame to frame for a wrong turn, and teaches the clock where the channel changes
    // too fast for that drift.
    static std::optional<double> slide_per_symbol(std::span<const cf32> carriers);

private:
    // Oscillator lanes: the phase of NCO_LANES consecutive samples advances by one complex
    // multiply each per step, which vectorises; every NCO_BLOCK samples the lanes are set anew
    // from the exact phase, so the rounding of the recurrence never builds up.
    static constexpr std::size_t NCO_LANES = 8;
    static constexpr std::size_t NCO_BLOCK = 1024;

    // A complex oscillator at a fixed frequency.
    class Oscillator {
    public:
        explicit Oscillator(double freq_hz);
        // Phase advance per sample, radians.
        double step() const { return w_; }
        // `x` times e^(j (start_phase + step() n)) into `out` (same length, may be `x` itself).
        void mix(std::span<const cf32> x, double start_phase, std::span<cf32> out) const;

    private:
        double w_;
    };

    // The oscillator's sweep through one frame with the carrier's drift: at sample n of the frame's
    // segment it removes start_freq + drift n / FS, and its phase is the running sum of that.
    struct FrameSweep {
        double start_freq = 0.0;
        double drift = 0.0;
        double start_phase = 0.0;
        double freq_at(double n) const { return start_freq + drift * n / FS; }
        double phase_at(double n) const;
        // A window is mixed at the frequency of its middle: the sweep moves it by a few hundredths
        // of a hertz within a window. The oscillator of the window that starts `start` samples into
        // the segment, with its phase at the segment's first sample in `window_phase`.
        Oscillator window_oscillator(double start, double& window_phase) const;
    };
    // Where a frame's FFT windows lie in its segment: a nominal position n of the signal is read
    // at frac + step n of ours.
    struct WindowPlacement {
        double step = 1.0;
        double frac = 0.0;
        double at(std::size_t nominal) const { return frac + step * static_cast<double>(nominal); }
    };
    // A frame's carrier as measured on its guard intervals (Hz): the carrier at the middle of its
    // symbols after the tracking step, and how far it was off what the windows were mixed with in
    // the half of the symbols where it was furthest (NaN when the measurement failed), and the
    // carrier the frame measured there and its offset from what the windows were mixed with, when
    // it did.
    struct CarrierTracked {
        double carrier = 0.0;
        double worst_offset = 0.0;
        std::optional<double> measured;
        std::optional<double> residual;
    };
    // Of a frame's symbols as read: the phase each symbol's oscillator turns by in T_U samples,
    // and the correlation of each one's guard interval with its end (GUARD_RUN samples from
    // guard_run, on the samples as received), the middle of their windows, where the carrier is
    // measured, and the frame's mean power (FrameResult::frame_power); the power of each carrier
    // summed over some of the symbols of either half of the frame, which weighs the carriers in the
    // guard correlation's clock turn; the sums of the frame's pairs of symbols, which tell a step
    // between two of them.
    struct SymbolsRead {
        std::array<double, L_SYMBOLS> turn{};
        std::array<std::complex<double>, L_SYMBOLS> guard{};
        std::array<std::array<float, K>, 2> carrier_power{};
        std::array<SymbolPair, SYMBOL_PAIRS> pairs{};
        double middle = 0.0;
        double power = 0.0;
    };
    // The part of a guard interval that measures its agreement with the end of its symbol: the
    // positions nearest the symbol's edges are left out as they catch timing errors and echoes.
    static constexpr std::size_t GUARD_RUN = T_G - 2 * MARGIN;
    // Where that part of symbol `symbol`'s guard interval begins in the frame's segment `seg`,
    // whose windows `place` sets.
    static const cf32* guard_run(std::span<const cf32> seg, const WindowPlacement& place, int symbol);

    // The stream kept before the current frame's null symbol, at most: after up to a frame of lost
    // samples the frame that came early is still whole in it, and the last frame's own null
    // symbol, a frame back, stays out of reach of the search.
    static constexpr std::size_t KEEP_BEFORE = FRAME - 2 * T_S;
    // A null symbol found away from the expected place counts only when the window there holds
    // this many times its energy.
    static constexpr double MIN_JUMP_CONTRAST = 1.5;

    bool acquire();
    // The start of the clearest null symbol among the first `candidates` positions of `x` but
    // those in [skip_from, skip_to), when it is a dip at all (energy_prefix_ then holds the
    // running energy of x).
    std::optional<std::size_t> find_null(std::span<const cf32> x, std::size_t candidates,
                                         std::size_t skip_from = 0, std::size_t skip_to = 0);
    // Whether a phase reference symbol follows the null symbol that starts at `null_at` in `x`,
    // read at the carrier `freq`: it passes the frame test.
    bool phase_reference_follows(std::span<const cf32> x, std::size_t null_at, double freq);
    // Moves the lock to the null symbol in the samples held around the current frame when it
    // lies further off than the timing takes up; true when it did (the frame is demodulated anew
    // where it lies).
    bool realign(const FrameSweep& sweep);
    // Whether the frame whose null symbol starts at `null_at` in `held` is the last frame
    // delivered, handed over again: its phase reference begins with the very samples that one's
    // did.
    bool repeats_last_frame(std::span<const cf32> held, std::size_t null_at) const;
    // A frame refused, or found away from where the lock expected it: MAX_BAD of them in a row
    // end the lock.
    void count_bad();
    // Leaves the lock, remembering where its next frame would have begun.
    void leave_lock();
    // The lag of the first path above a tenth of the strongest within a guard interval of the
    // window, if any.
    static std::optional<int> first_path(std::span<const float> cir);
    std::optional<int> resolve_shift(std::span<const double> metric);
    double impulse_quality(std::span<const cf32> spectrum, int shift);
    static double peak_to_median(std::span<const float> cir);
    // The soft bits (BITS_PER_SYMBOL) of the symbol whose K carriers follow the K at `earlier`.
    static void soft_row(const cf32* earlier, float* soft);
    // later[j] conj(earlier[j]) for the K carriers of two symbols, as real and imaginary parts.
    static void carrier_products(std::span<const cf32> earlier, std::span<const cf32> later,
                                 std::array<float, K>& re, std::array<float, K>& im);
    // The T_U samples of an FFT window that starts `start` samples into `seg` and takes a sample
    // every `step`, mixed down by `oscillator` from `start_phase` at seg[0], into `out`. A whole
    // start and a step of 1 copy the samples; anything else interpolates them.
    void read_window(std::span<const cf32> seg, double start, double step, const Oscillator& oscillator,
                     double start_phase, std::span<cf32> out);
    // The clock measured by the drift from the last good frame's phase reference symbol to this
    // one's, whose window has its middle `prs_middle` samples after pos_; keeps this one's for the
    // next frame.
    std::optional<double> compare_frames(std::span<const cf32> prs, double prs_middle);
    // Averages a frame's measurement of the clock into the estimate, or refuses it.
    void follow_clock(double measured);
    // Switches the correction on or off for the estimate, with hysteresis.
    void switch_correction();
    // Keeps the clock that a frame's slide within it measured, for the check of the estimates
    // from frame to frame.
    void learn_slide(double clock);
    // Whether a frame's estimate lies near what the latest slides measured.
    bool agrees_with_slides(double clock) const;
    // Whether the windows of a frame without a carrier slip followed the signal's clock, from its
    // carriers (`clock_followed`: placed after the clock was first measured), whose phase reference
    // window has its middle `prs_middle` samples after pos_; tracks the clock.
    bool windows_followed_clock(const FrameResult& frame, double prs_middle, bool clock_followed);
    void restart_clock();
    // Moves pos_ to the next frame's start, `timing_adj` samples past where the clock puts it.
    void advance(int timing_adj);
    static std::vector<float> interpolator_table();
    // Demodulates the frame at pos_ into `out`; false (and `out` left as scratch) for a bad frame.
    bool demodulate_frame(FrameResult& out);
    // The steps of a frame, in order. The sweep through the frame that starts at the oscillator's
    // frequency and phase, which move on to the next frame's start.
    FrameSweep start_sweep();
    WindowPlacement window_placement() const;
    // The L_SYMBOLS windows mixed down and transformed: their carriers into `carriers`, the phase
    // reference symbol's whole spectrum into prs_spectrum_; the frame's power, its guard
    // intervals' correlations and its soft bits (into `soft`, SOFT_ROWS x BITS_PER_SYMBOL) on the
    // way.
    SymbolsRead read_symbols(std::span<const cf32> seg, const FrameSweep& sweep, const WindowPlacement& place,
                             std::span<cf32> carriers, std::span<float> soft);
    // |impulse response|^2 from prs_spectrum_ into `cir` (T_U entries).
    void impulse_response(std::span<float> cir);
    // Whether the next frame's null symbol lies at the end of the frame's segment `seg`, whose
    // frame has the mean power `frame_power`: samples lost or repeated within the frame move it.
    static bool next_null_in_place(std::span<const cf32> seg, double frame_power);
    // Whether no samples were lost or repeated within the frame of `seg`: its next null symbol
    // and the guard intervals of its last symbols lie where the windows `place` expects them.
    static bool symbols_in_place(std::span<const cf32> seg, const WindowPlacement& place,
                                 const SymbolsRead& symbols);
    // A frame that failed the frame test: counted, perhaps the end of the lock.
    void refuse_frame(const FrameSweep& sweep);
    void read_null_symbol(std::span<const cf32> seg, const FrameSweep& sweep, const WindowPlacement& place,
                          std::span<cf32> null_bins);
    // The frame's carrier from the guard intervals, after its tracking step.
    CarrierTracked track_carrier(const FrameSweep& sweep, const SymbolsRead& symbols);
    // The phase a guard correlation on the samples as received shows, as a unit phasor, for
    // symbols whose carriers hold the power `power` when the receiver's clock is clock_ off.
    std::complex<double> guard_clock_turn(std::span<const float, K> power);
    // -1, 0 or +1: the carrier slip the phase reference in prs_spectrum_ shows.
    int prs_carrier_slip() const;
    // A good frame's last fields, with its carrier `carrier`; the lock moves on to the next frame.
    void deliver_frame(FrameResult& r, double carrier);
    // The carrier after a whole-carrier slip of `slip` spacings.
    double take_carrier_slip(int slip, double carrier);
    FrameResult& next_slot();
    void drop_front(std::size_t n);

    // Phase reference tables, built once.
    std::array<cf32, K - 1> prs_diff_{};
    std::array<bool, K - 1> pairs_ok_{};
    std::array<cf32, T_U> prs_conj_freq_{};

    // The stream is ring_ from head_ to end_ (head_ < capacity, end_ - head_ <= capacity); pos_
    // counts from head_. Samples are dropped by moving head_ and are never moved: only a block
    // that does not fit beside the live part moves it, into a larger ring.
    SampleRing ring_;
    std::size_t head_ = 0;
    std::size_t end_ = 0;
    // Frame buffers handed out by feed: the first ready_ hold this feed's frames.
    std::vector<FrameResult> pool_;
    std::size_t ready_ = 0;
    bool locked_ = false;
    double freq_ = 0.0;
    double phase_ = 0.0;
    CarrierDrift drift_;
    CarrierWander wander_;
    double last_residual_hz_ = 0.0;  // of the latest frame whose carrier was measured where it lay
    std::size_t pos_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t bad_ = 0;
    std::int64_t lost_ = 0;
    std::int64_t sync_events_ = 0;
    std::int64_t int_check_ = 0;
    std::int64_t int_slips_ = 0;
    std::int64_t realigns_ = 0;
    std::int64_t missed_ = 0;
    std::int64_t missed_since_good_ = 0;  // frames refused since the last good frame
    // Samples dropped from the front since the reset, so that a place in the stream outlives the
    // buffer's trims; where the lock last left off, there; whether the frame at pos_ was found
    // there by a realignment since the last good frame; whether the last good frame's carrier had
    // settled.
    std::int64_t dropped_ = 0;
    std::optional<std::int64_t> lost_at_;
    // The first samples of the last delivered frame's phase reference symbol, as received.
    static constexpr std::size_t FRAME_MARK = 64;
    std::array<cf32, FRAME_MARK> last_frame_mark_{};
    bool last_frame_mark_valid_ = false;
    bool realigned_ = false;
    bool carrier_settled_ = false;
    // Clock tracking: the estimate, how many frames went into it, whether the windows follow it,
    // and the fraction of a sample by which the current frame starts after pos_; the last good
    // frame's phase reference carriers and the middle of their window, counted from pos_; the
    // refused measurements that agree, and their mean.
    double clock_ = 0.0;
    // e^(j 2 pi k clock_) of each carrier k, in carrier order, for guard_clock_turn, and the
    // clock it was made for.
    std::vector<float> clock_turn_re_ = std::vector<float>(K);
    std::vector<float> clock_turn_im_ = std::vector<float>(K);
    double clock_turns_for_ = 0.0;
    std::int64_t clock_estimates_ = 0;
    bool clock_applied_ = false;
    double frame_frac_ = 0.0;
    std::vector<cf32> last_prs_ = std::vector<cf32>(K);
    double last_prs_middle_ = 0.0;
    bool last_prs_valid_ = false;
    std::int64_t refused_estimates_ = 0;
    double refused_clock_ = 0.0;
    // Whether frames compared have taught the estimate (else only the slides); the clocks
    // measured by the slides within the latest frames, one after the other, and how many.
    static constexpr std::size_t SLIDE_RECENT = 5;
    bool clock_from_frames_ = false;
    std::array<double, SLIDE_RECENT> recent_slides_{};
    std::int64_t recent_count_ = 0;

    // Transforms and scratch, allocated once.
    Fft fft_;
    std::vector<cf32> mixed_;            // one symbol's FFT window, mixed down
    std::vector<cf32> span_mixed_;       // the samples an interpolated window reads, mixed down
    std::vector<float> interp_;          // the interpolator's taps, a row per phase
    std::vector<cf32> prs_spectrum_;     // the phase reference symbol's T_U bins
    std::vector<cf32> symbol_spectrum_;  // a later symbol's T_U bins
    std::vector<cf32> spectrum_;
    std::vector<cf32> shifted_;
    std::vector<float> impulse_power_;
    std::vector<double> energy_prefix_;
};

}  // namespace ombrix::dsp
