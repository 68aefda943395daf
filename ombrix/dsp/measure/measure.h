// RF measurements of DAB transmission mode I: per frame CNR, MER, SNR, MER and phase error per
// carrier, constellation, the averaged channel impulse response with its echo peaks and the TII
// codes of the transmitters in the null symbol; the spectrum of the raw input; the transmitter
// list with distances and single-frequency-network timing errors.
//
// Every record handed out here is built anew (or shares arrays that are never changed again), so
// it may cross to the GUI thread inside a snapshot without a copy or a lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix/base/fft.h"
#include "ombrix/dsp/measure/measure_txlist.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {

inline constexpr double C_KM_PER_US = 0.299792458;  // speed of light
inline constexpr double US_PER_SAMPLE = 1e6 / FS;   // one sample at 2.048 MS/s: 0.48828125 us

// An array that is shared between records and never changed after it was made.
template <typename T>
using SharedArray = std::shared_ptr<const std::vector<T>>;

// ---- records ------------------------------------------------------------------------------------

// The highest CNR the estimate resolves. It divides the carrier power by what the null symbol's
// bins hold, and above about 60 dB that is no longer the channel's noise: 8-bit samples leave a
// quantisation floor some 40 dB under an OFDM signal at its usual 10 to 12 dB back-off, and where
// 12- to 14-bit samples go further, a transmitter's own noise, the receiver's filters and the
// symbol timing's leakage fill the null symbol first. The median over 1536 bins and the averaging
// over frames scatter a reading by a few tenths of a dB, so they set no limit of their own. A
// higher reading (a null symbol of digital silence from a recording or a signal generator gives
// some 300 dB) tells only that the CNR is at least this.
inline constexpr double CNR_CEILING_DB = 60.0;
// Whether a CNR reading is the ceiling, a lower bound rather than a measured value.
constexpr bool cnr_is_lower_bound(double cnr_db) { return cnr_db >= CNR_CEILING_DB; }
// A CNR to a tenth of a dB, "> 60" at the ceiling.
std::string cnr_text(double cnr_db);

// The lowest bit error ratio shown in dB: 1e-6. Zero errors have no logarithm, and below one error
// in a million bits the few seconds of bits a ratio is taken over tell little more; a lower ratio
// reads as this bound.
inline constexpr double BER_FLOOR_DB = -60.0;
// A bit error ratio in dB, at least BER_FLOOR_DB; NaN stays NaN.
double ber_db(double ber);
// A bit error ratio in dB to a tenth, "< -60" at the floor.
std::string ber_db_text(double ber);

// RF quality of the frames seen since the last reset. A null array is an absent value.
struct RfMeasurement {
    std::optional<double> cnr{};             // dB, at most CNR_CEILING_DB
    std::optional<double> mer{};             // dB, coherent, whole band
    std::optional<double> snr{};             // dB, of the differential constellation
    SharedArray<float> mer_carrier{};        // dB per carrier, carrier order
    SharedArray<float> phase_err_carrier{};  // RMS degrees per carrier, carrier order
    SharedArray<cf32> constellation{};       // key "const": 3388 points near +-1 +-j; empty after a reset
};

// Which figures of an RfMeasurement no frame fed within some recent time: each of them is its last
// reading, held, not a measurement.
struct RfHeld {
    bool cnr = false;
    bool mer = false;
    bool snr = false;
};

// The averaged impulse response for display, in ascending signed lag; both arrays are null before
// the first frame.
struct CirCurve {
    SharedArray<float> delay_us{};  // relative to the strongest path
    SharedArray<float> level_db{};  // relative to the largest sample
};

// One echo peak of the impulse response.
struct CirPeak {
    double lag = 0.0;       // signed lag in samples, refined to a fraction
    double level_db = 0.0;  // peak sample against the largest sample
    double power = 0.0;     // the peak sample, in units of the mean phase-reference carrier power
    double delay_us = 0.0;  // against the strongest peak of the same list
    double km = 0.0;        // path-length difference to the strongest peak
};

// One decoded TII code. The last three fields are filled in by sfn_timing.
struct TiiEntry {
    int main = 0;  // MainId 0..69
    int sub = 0;   // SubId 0..23
    double power = 0.0;
    bool ambiguous = false;            // more than four carrier groups of the SubId were over the threshold
    std::optional<double> delay_us{};  // against the strongest impulse-response path
    double level_db = 0.0;             // against the strongest code of the list
    std::string name{};
    std::optional<double> lat{};
    std::optional<double> lon{};
    std::optional<double> km{};
    int no = 0;                             // rank by descending power, from 1
    std::optional<int> peak{};              // index of the matched echo peak among eight
    std::optional<double> peak_delay_us{};  // written only with a matched peak
    std::optional<double> peak_level_db{};
    std::optional<double> dist_km{};
    std::optional<double> expected_us{};
    std::optional<double> timing_err_us{};
};

// A code found in the TII energies, before its delay and transmitter are known.
struct TiiCode {
    int main = 0;
    int sub = 0;
    std::array<int, 4> bits{};  // carrier groups, ascending
    double power = 0.0;
    bool ambiguous = false;
};

struct SpectrumResult {
    SharedArray<double> f{};  // Hz relative to the tuned centre, ascending
    SharedArray<float> db{};  // smoothed density per bin, dB
    double inband_db = 0.0;
    std::optional<double> shoulder_l{};  // in-band level over the lower shoulder, dB
    std::optional<double> shoulder_r{};
    double edge = 0.0;  // Hz, outer limit of the shoulders
    double lo = 0.0;    // Hz, inner limit of the shoulders
    double bw99 = 0.0;  // Hz, 99 % occupied bandwidth
};

// ---- RF quality, impulse response, TII ----------------------------------------------------------

// Powers of the frames of a recent window, N of them a frame, summed when read: the entries added
// for the last `FRAMES` frames up to the newest entry's frame. A frame adds one entry at most.
template <std::size_t N, int FRAMES>
class FrameWindow {
public:
    using Powers = std::array<double, N>;

    void clear() { size_ = next_ = 0; }
    bool empty() const { return size_ == 0; }
    void add(std::int64_t frame, const Powers& powers) {
        ring_[next_] = {frame, powers};
        next_ = (next_ + 1) % ring_.size();
        size_ = std::min(size_ + 1, ring_.size());
        newest_ = frame;
    }
    Powers sums() const {
        Powers sum{};
        for (std::size_t i = 0; i < size_; ++i)
            if (ring_[i].frame > newest_ - FRAMES)
                for (std::size_t k = 0; k < N; ++k) sum[k] += ring_[i].powers[k];
        return sum;
    }

private:
    struct Entry {
        std::int64_t frame = 0;
        Powers powers{};
    };
    std::array<Entry, FRAMES> ring_{};
    std::size_t next_ = 0;
    std::size_t size_ = 0;
    std::int64_t newest_ = 0;
};

class RfMeasure {
public:
    // Monotonic seconds; the TII delay cache ages by it.
    using Clock = std::function<double()>;
    static double steady_seconds();

    static constexpr int TII_GROUPS = 8;  // carrier groups b, one per pattern bit
    static constexpr int TII_SUBS = 24;   // SubIds c
    static constexpr int TII_QUARTERS = 4;
    static constexpr int TII_ENERGIES = TII_SUBS * TII_GROUPS;
    static constexpr int TII_HISTORY = 24;  // TII frames kept for the delay
    static constexpr int CIR_PEAKS = 5;
    static constexpr double CIR_FLOOR_DB = -30.0;
    // Two peaks of the impulse response closer than this many samples are shown as one path.
    static constexpr double CIR_PEAK_DISTANCE = 4.0;
    static constexpr double TII_REL_DB = -20.0;
    // A peak of the impulse response explains a TII delay up to this far away.
    static constexpr double PEAK_MATCH_US = 3.0;
    // Transmitters of which no TII frame has come for this long leave the list: out of reach or
    // under the noise, their last energies say nothing of the signal now.
    static constexpr double TII_HOLD_S = 10.0;

    // [SubId][group]: the squared magnitude of a group's carrier-pair products summed over the kept
    // TII frames, per frame and doubled: the square of its 8 carriers' power where a code sends,
    // exponentially distributed where only noise is. The noise in a pair's two carriers is
    // independent, so it adds nothing to the products' mean.
    using TiiEnergies = std::array<double, TII_ENERGIES>;

    // The CNR, MER and SNR are ratios of the powers summed over the frames of the last 2 s, not
    // averages of ratios: a ratio that was large (a null symbol of digital silence reads some
    // 10^30) would outweigh the frames after a fade for many seconds, while summed powers follow a
    // step down as fast as one up. 21 frames of 96 ms.
    static constexpr int WINDOW_FRAMES = 21;
    // A null symbol of digital silence (a recording, a signal generator) holds no noise to
    // measure: its frame adds nothing to the CNR's sums. A window of such frames alone reads the
    // ceiling once it holds this many, so that the first frame of a lock whose null symbols are
    // silent only between those that carry TII is no reading of it.
    static constexpr int CEILING_FRAMES = 4;
    // The constellation figures of a measurable frame are evaluated on one of this many groups of
    // carriers in turn, each spread over the whole band: every frame of the window then counts,
    // at the cost of evaluating one whole frame in this many. In slow fading one frame's MER
    // swings by several dB from the next, so a window of a few whole frames would depend on which
    // frames they were. The first measurable frame after a reset is evaluated whole. The window
    // weighs every group alike, by the mean of its evaluations in it: on a channel with an echo
    // the groups differ, and 21 frames hold some of them three times, others twice.
    static constexpr int EVAL_GROUPS = 8;

    explicit RfMeasure(Clock clock = steady_seconds);

    void reset();
    // Folds one demodulated frame in: the CNR of every frame, the SNR, MER, phase error and
    // constellation of a measurable one; the per-carrier figures and the constellation are handed
    // out anew once every group of carriers was evaluated again. A frame still acquiring its
    // carrier or timing, whose window the timing still had to move or whose carrier slipped by a
    // whole spacing, feeds neither the impulse response nor the TII history. Throws
    // std::invalid_argument for a frame record of the wrong shape.
    RfMeasurement update(const FrameResult& fr);
    RfMeasurement snapshot() const;
    // The figures that no frame fed within the last `seconds` of the clock (all of them before
    // the first frame).
    RfHeld held_after(double seconds) const;

    // Up to n echo peaks no more than -floor_db below the largest sample, in ascending lag.
    std::vector<CirPeak> cir_peaks(int n = CIR_PEAKS, double floor_db = CIR_FLOOR_DB) const;
    // The decoded TII codes, strongest first; txdb (may be null) names them for `channel`. Empty
    // once TII_HOLD_S have passed without a TII frame.
    std::vector<TiiEntry> tii_list(const TxList* txdb = nullptr, double rel_db = TII_REL_DB,
                                   std::optional<std::string_view> channel = std::nullopt);
    // Refined signed lag of the strongest path, in samples.
    std::optional<double> cir_ref_lag() const;
    CirCurve cir_db() const;

    // The same on a given response (T_U powers, index = circular lag) and energies, for any caller.
    // Peaks closer than `min_distance` samples count as one path.
    static std::vector<CirPeak> peaks_of(std::span<const double> cir, int n = CIR_PEAKS,
                                         double floor_db = CIR_FLOOR_DB,
                                         double min_distance = CIR_PEAK_DISTANCE);
    static CirCurve curve_of(std::span<const double> cir);
    // The codes whose four groups stand out from the noise, which the median of the energies
    // measures, and reach `rel_db` of the strongest group once the noise is taken out of both.
    static std::vector<TiiCode> decode_tii(const TiiEnergies& energy, double rel_db = TII_REL_DB);

    // One code's 32 carriers in every kept TII frame: their carrier numbers, and their values
    // [frame][carrier], oldest frame first.
    struct CodeHistory {
        std::array<int, 32> carriers{};
        std::vector<cf32> values;
    };
    // The complex impulse response of a kept TII frame (0 the oldest) at an integer lag.
    using FrameResponse = std::function<std::complex<double>(std::size_t frame, int lag)>;
    // The lag of each code's first significant path among `paths`, the peaks of the impulse
    // response in ascending lag, and the weaker paths beside them that the code's carriers show
    // fading as `response` does there; none for a code whose carriers those paths do not explain.
    static std::vector<std::optional<double>> first_paths(std::span<const CirPeak> paths,
                                                          const FrameResponse& response,
                                                          std::span<const CodeHistory> codes);

    std::int64_t frames() const { return frames_; }
    std::int64_t tii_frames() const { return tii_frames_; }
    std::size_t tii_history() const { return tii_hist_count_; }
    // The energies of the kept TII frames, none before the first.
    std::optional<TiiEnergies> tii_energy() const;
    // The averaged impulse response power, or empty before the first frame.
    std::span<const double> cir_avg() const;

private:
    struct DelayCacheEntry {
        std::int64_t tii_frames;
        double time_s;
        double delay_us;
    };
    using TiiFrame = std::array<cf32, TII_QUARTERS * TII_SUBS * TII_GROUPS * 2>;  // [g][c][b][m]

    // What the frame's rows sum to, read in one walk down them.
    struct RowSums {
        std::array<double, L_SYMBOLS> symbol_power{};  // a few runs of each symbol's carriers
        double prs_power = 0.0;                        // the phase reference's mean carrier power
        double signal = 0.0;                           // the CNR's mean carrier power
    };

    // Whether the frame's impulse response and null symbol line up with the history of those
    // before it.
    bool aligned_with_history(const FrameResult& fr);
    // One walk down the frame's rows, each read once while it is in the cache: the sums of every
    // frame and, for a frame to evaluate, the evaluated carriers and the common phases.
    RowSums read_rows(const FrameResult& fr, bool evaluated);
    // Whether some symbols of the frame are digital silence (zero samples inside the lock): such a
    // frame is no measurement of the signal.
    static bool partly_silent(const std::array<double, L_SYMBOLS>& symbol_power);
    void measure_cnr(const FrameResult& fr, double signal, double& noise);
    void measure_cir(const FrameResult& fr, double prs_power);
    void measure_tii(const FrameResult& fr, double noise);
    bool tii_gone() const;
    // The groups' carrier-pair products of the TII frame just kept, into its slot of the ring and
    // the levels.
    void keep_tii_pairs(const TiiFrame& x);
    // The group of carriers the next evaluation takes, or all of them for the first after a reset.
    bool whole_evaluation() const { return evaluations_ == 0; }
    int evaluation_group() const;
    void choose_carriers();
    // The constellation figures of a measurable frame, from its carriers and common phases that
    // read_rows took.
    void evaluate(const FrameResult& fr);
    // Differential products turned by their symbol's common phase, normalised per carrier over
    // the symbols around them, and decided. Returns the gain of the products to their decisions.
    double differential(std::size_t width);
    // Per carrier the squared phase error and the SNR's error power, that of the products from
    // their decisions times the gain; and the constellation points of the carriers.
    void differential_error(std::size_t width, double gain);
    // The coherent MER's signal and noise per carrier, zero for an undecided carrier.
    void coherent_mer(std::size_t width);
    void turn_back_common_phases(std::size_t width);
    // The evaluation's per-carrier figures into each carrier's window, its band powers per group
    // of carriers into the band window.
    void fold(std::size_t width, double gain);
    void publish();
    std::size_t carrier_of(std::size_t packed) const;
    CodeHistory code_history(int c, const std::array<int, 4>& bits) const;
    // The summed impulse response of the kept TII frames.
    std::vector<double> tii_frames_cir() const;
    // The codes' delays in microseconds against the FFT window, from the cache where it is recent.
    std::vector<std::optional<double>> tii_delays(const std::vector<TiiCode>& codes);
    // The lag of the code's strongest lobe of its own delay spectrum.
    double strongest_lobe(const CodeHistory& code);
    // The lag of the transmitter's lobe in the windowed delay spectrum `a`, whose value at any lag
    // `power_at` gives.
    double pick_tii_lobe(std::span<const double> a, const std::function<double(double)>& power_at) const;

    Clock clock_;

    // Tables, built once.
    std::array<int, TII_QUARTERS * TII_SUBS * TII_GROUPS> tii_k_{};  // [g][c][b]
    std::array<std::complex<double>, TII_QUARTERS * TII_SUBS * TII_GROUPS> tii_phase_{};
    std::array<float, K> cir_win_{};

    // Accumulators.
    // Carrier power and noise per carrier of the frames whose null symbol held noise, and a count
    // of the frames whose null symbol was digital silence.
    FrameWindow<3, WINDOW_FRAMES> cnr_window_;
    // Per group of carriers: MER signal and noise, SNR signal and noise, evaluations.
    static constexpr int BAND_POWERS = 5;
    FrameWindow<BAND_POWERS * EVAL_GROUPS, WINDOW_FRAMES> band_window_;
    // Per carrier, its evaluations that may still be in the window: one every EVAL_GROUPS frames,
    // and the whole first frame.
    struct CarrierEvaluation {
        std::int64_t frame = 0;
        double signal = 0.0;
        double noise = 0.0;
        double phase_sq = 0.0;  // mean squared phase error, rad^2
    };
    static constexpr int CARRIER_SLOTS = (WINDOW_FRAMES + EVAL_GROUPS - 1) / EVAL_GROUPS + 1;
    std::vector<std::array<CarrierEvaluation, CARRIER_SLOTS>> carrier_hist_;
    std::vector<std::uint8_t> carrier_next_;  // the slot each carrier writes next
    std::int64_t evaluations_ = 0;
    std::optional<double> cnr_at_;           // the clock at the last frame of the CNR
    std::optional<double> figures_at_;       // at the last evaluation
    std::vector<double> mer_carrier_;        // power ratio per carrier; empty: absent
    std::vector<double> phase_err_carrier_;  // degrees per carrier; empty: absent
    std::vector<cf32> constellation_next_;   // the points of the latest evaluation of each carrier
    std::vector<double> cir_avg_;            // empty: absent
    std::vector<TiiFrame> tii_hist_;         // ring of TII_HISTORY, the oldest at tii_hist_next_ when full
    // Each kept TII frame's sum of carrier-pair products per group, in the same ring: the energies
    // of every snapshot add these up, where each would form them again from the carriers.
    std::vector<std::array<std::complex<double>, TII_ENERGIES>> tii_pairs_;
    // The complex impulse response of each kept TII frame, [TII_HISTORY][T_U] in the same ring: its
    // power summed has the paths of the very frames whose TII carriers are fitted on them, its gains
    // how each path faded in them.
    std::vector<cf32> tii_cir_;
    std::size_t tii_hist_next_ = 0;
    std::size_t tii_hist_count_ = 0;
    std::int64_t tii_frames_ = 0;
    std::optional<double> tii_seen_s_;  // the clock at the last TII frame
    // Each group's carrier-pair products over the TII frames since the history began, the older
    // ones fading: a code's level reads these, steadier than the kept frames alone.
    std::array<std::complex<double>, TII_ENERGIES> tii_level_sums_{};
    double tii_level_weight_ = 0.0;
    std::map<std::pair<int, std::array<int, 4>>, DelayCacheEntry> tii_cache_;
    std::optional<double> last_carrier_;  // the frame before's carrier, Hz
    std::int64_t frames_ = 0;
    // What the last evaluation handed out; written over by the next one when no snapshot holds
    // it any more.
    std::shared_ptr<std::vector<float>> mer_carrier_db_;
    std::shared_ptr<std::vector<float>> phase_err_out_;
    std::shared_ptr<std::vector<cf32>> constellation_;

    // Transforms and scratch, allocated once.
    Fft cir_fft_;
    Fft tii_fft_;
    std::vector<cf32> cir_bins_;
    std::vector<double> cir_frame_;
    std::vector<cf32> tii_bins_;
    std::vector<double> tii_acc_;
    std::vector<double> bin_power_;
    std::vector<std::size_t> tiles_;  // the first carriers of the evaluated tiles
    std::vector<cf32> packed_;        // the evaluated carriers of every symbol, row after row
    std::vector<cf32> diff_;          // differential products, then normalised per carrier
    std::vector<float> diff_power_;   // their powers
    std::vector<cf32> decisions_;     // of the normalised products
    // Per differential symbol: takes its common phase out, from the fourth powers of all carriers'
    // products.
    std::vector<cf32> symbol_turn_;
    // Per carrier, for one evaluation: the sums are kept per carrier so that the passes over the
    // rows vectorise across carriers.
    std::vector<double> rho_;         // power of the products around the row being normalised
    std::vector<float> row_scale_;    // 1 / their RMS
    std::vector<double> gain_sum_;    // products against their decisions
    std::vector<double> err_sum_;     // squared distances from the scaled decisions
    std::vector<double> phase_sum_;   // squared phase errors, rad^2
    std::vector<double> mer_signal_;  // coherent MER: the reference's power
    std::vector<double> mer_noise_;   // and the error's
    std::vector<char> decided_;       // every product of the frame decided
};

// ---- spectrum -----------------------------------------------------------------------------------

// Welch power spectral density of the raw input with in-band level, shoulder attenuation and 99 %
// occupied bandwidth.
class SpectrumMeter {
public:
    static constexpr int NFFT = 4096;
    static constexpr int SEGMENTS_MAX = 8;  // x nfft samples of a block are used at most
    static constexpr int EVERY = 8;         // calls between spectra at a steady rate

    SpectrumMeter();

    // Complex baseband samples at fs Hz.
    void update(std::span<const cf32> x, double fs, int nfft = NFFT);
    std::optional<SpectrumResult> result() const;
    // result() of the average as it stands, worked out once for each new average: the snapshots
    // taken between two spectra (several at the rate blocks come) share it. Null without one.
    std::shared_ptr<const SpectrumResult> shared_result();
    // Forgets the average (a retune); the next long enough block starts a new one.
    void clear_average() {
        avg_.clear();
        shared_.reset();
    }

    std::int64_t calls() const { return calls_; }
    std::optional<double> fs() const { return fs_; }
    // The smoothed density in ascending frequency, or empty when there is none.
    std::span<const double> average() const { return avg_; }

private:
    void prepare(int nfft);

    std::vector<double> avg_;
    std::optional<double> fs_;
    std::int64_t calls_ = 0;
    SharedArray<double> f_;
    int nfft_ = 0;
    Fft fft_;
    std::vector<float> window_;
    double window_energy_ = 0.0;
    std::vector<cf32> segment_;
    std::vector<double> density_;
    std::shared_ptr<const SpectrumResult> shared_;  // shared_result() of avg_, once asked for
};

// ---- SFN timing ---------------------------------------------------------------------------------

struct Position {
    double lat = 0.0;
    double lon = 0.0;
};

// Sets dist_km, expected_us and timing_err_us of every entry against the entry numbered 1. A
// position or transmitter coordinates that name no place give no distance.
std::vector<TiiEntry>& sfn_timing(std::vector<TiiEntry>& tii, std::optional<Position> pos);

}  // namespace ombrix::dsp
