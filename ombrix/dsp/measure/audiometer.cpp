#include "ombrix/dsp/measure/audiometer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "ombrix/base/decibel.h"
#include "ombrix/base/firdesign.h"
#include "ombrix/base/simd.h"

namespace ombrix::dsp {

namespace {

constexpr double FLOOR_DB = -120.0;        // levels shown after a reset, before any block
constexpr std::size_t LRA_VALUES = 36000;  // one hour of short-term values at 100 ms steps
constexpr double LRA_ABSOLUTE_GATE_LUFS = -70.0;
constexpr double SILENCE_DBFS = -60.0;
constexpr int TP_UPSAMPLE = 4;
constexpr double TP_BETA = 5.0;

}  // namespace

AudioMeter::AudioMeter()
    : loud_(FS_OUT),
      tp_history_{std::vector<double>(2 * TP_HALF + BLOCK), std::vector<double>(2 * TP_HALF + BLOCK)},
      lra_st_(LRA_VALUES),
      lra_counts_(HISTOGRAM_BINS) {
    // 4x interpolation low-pass cut at the input's Nyquist frequency, scaled to unity gain at DC
    // times the 4 that makes up for the three zeros stuffed after every input sample.
    constexpr int ntaps = 2 * TP_UPSAMPLE * static_cast<int>(TP_HALF) + 1;
    std::vector<double> h = kaiser_lowpass(ntaps, 1.0 / TP_UPSAMPLE, TP_BETA);
    const double gain = TP_UPSAMPLE / std::accumulate(h.begin(), h.end(), 0.0);
    for (double& t : h) t *= gain;
    // The taps at multiples of 4 from the centre fall on zeros of the sinc: at the samples' own
    // instants the output is the centre tap times the sample, and only the other phases need sums.
    tp_centre_ = h[ntaps / 2];
    // Phase p (1..3) after input sample m sees input m - TP_HALF + 1 + j through tap p + ntaps - 5 - 4j.
    for (int p = 1; p < TP_UPSAMPLE; ++p)
        for (std::size_t j = 0; j < 2 * TP_HALF; ++j)
            tp_phase_[p - 1][j] =
                h[static_cast<std::size_t>(p + ntaps - 5 - TP_UPSAMPLE * static_cast<int>(j))];
    reset();
}

void AudioMeter::reset() {
    loud_.reset();
    pending_frames_ = 0;
    for (auto& h : tp_history_) std::fill(h.begin(), h.end(), 0.0);
    peak_ = tp_ = rms_ = {FLOOR_DB, FLOOR_DB};
    corr_.reset();
    std::fill(lra_counts_.begin(), lra_counts_.end(), 0);
    lra_bins_ = {};
    lra_head_ = lra_held_ = 0;
    max_tp_ = FLOOR_DB;
    max_m_.reset();
    silence_s_ = 0.0;
}

void AudioMeter::add(std::span<const float> pcm) {
    if (pcm.size() % 2 != 0) throw std::invalid_argument("PCM block must hold whole stereo frames");
    while (!pcm.empty()) {
        const std::size_t take = std::min(pcm.size() / 2, BLOCK - pending_frames_);
        double* left = tp_history_[0].data() + 2 * TP_HALF + pending_frames_;
        double* right = tp_history_[1].data() + 2 * TP_HALF + pending_frames_;
        for (std::size_t n = 0; n < take; ++n) {
            left[n] = pcm[2 * n];
            right[n] = pcm[2 * n + 1];
        }
        pending_frames_ += take;
        pcm = pcm.subspan(2 * take);
        if (pending_frames_ == BLOCK) {
            block_();
            pending_frames_ = 0;
        }
    }
}

namespace {

using PhaseTaps = std::array<std::array<double, 2 * AudioMeter::TP_HALF>, TP_UPSAMPLE - 1>;
// Four outputs of the interpolator side by side, one in each lane.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
using LaneBits = std::uint64_t __attribute__((vector_size(4 * sizeof(std::uint64_t))));
// Outputs worked on at once: four vectors of lanes per phase, twelve sums that stay in registers.
constexpr std::size_t TP_RUN = 16;
static_assert(AudioMeter::BLOCK % TP_RUN == 0);

// The largest |x| in each lane over the TP_RUN inputs from in[0] (out through a reference, which
// keeps vectors out of the plain build's calling convention). A NaN is passed over: the sums it
// enters never win the peak either.
inline void chunk_size(const double* in, const LaneBits& magnitude_bits, Lanes& size) {
    size = Lanes{};
    for (std::size_t at = 0; at < TP_RUN; at += 4) {
        Lanes x;
        std::memcpy(&x, in + at, sizeof x);
        x = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(x) & magnitude_bits);
        size = x > size ? x : size;
    }
}

// Each tap of each phase over a whole vector.
using SpreadTaps = std::array<std::array<Lanes, TP_UPSAMPLE - 1>, 2 * AudioMeter::TP_HALF>;

// Highest |y| of the in-between phases over the TP_RUN instants whose taps start at in[0]. Each
// sum adds its taps in order, one output in each lane, so the result depends neither on the run
// length nor on the vector width (AVX2 where the processor has it, without fused multiply-add).
// The taps come spread over whole vectors, so each product reads its tap from memory; the
// extremes are kept lane by lane, since a maximum does not depend on the order it is taken in.
// Kept apart from its caller, so that its twelve sums have the registers to themselves.
[[gnu::noinline]] VECTOR_CLONES double run_size(const double* in, const SpreadTaps& spread) {
    constexpr std::size_t vectors = TP_RUN / 4;
    std::array<std::array<Lanes, vectors>, TP_UPSAMPLE - 1> acc{};
    for (std::size_t j = 0; j < spread.size(); ++j)
        for (std::size_t v = 0; v < vectors; ++v) {
            Lanes x;
            std::memcpy(&x, in + j + 4 * v, sizeof x);
            for (std::size_t p = 0; p < acc.size(); ++p) acc[p][v] += spread[j][p] * x;
        }
    // The largest and the smallest sum instead of each one's |y|: half the operations.
    Lanes high{}, low{};
    for (const auto& outputs : acc)
        for (const Lanes& y : outputs) {
            high = y > high ? y : high;
            low = y < low ? y : low;
        }
    const Lanes size = -low > high ? -low : high;
    return std::max({size[0], size[1], size[2], size[3]});
}

// Highest |y| of the in-between phases over `count` instants (a multiple of TP_RUN), the first
// one's taps starting at in[0], or `floor` where that is higher. A sum is at most its phase's sum
// of |taps| times the largest |x| under the taps, so a run whose inputs are too small to beat the
// highest value so far is not summed: it could not change the result. Between the louder moments
// of speech and music most runs are; steady tones have none, and pay the look at the inputs.
VECTOR_CLONES double interpolated_peak(const double* in, std::size_t count, const PhaseTaps& taps,
                                       double floor) {
    constexpr std::size_t span = 2 * AudioMeter::TP_HALF;
    constexpr std::size_t phases = TP_UPSAMPLE - 1;
    // A run's sums read its own TP_RUN inputs, the next run's and at most four more.
    static_assert(span - 1 <= TP_RUN + 4);
    SpreadTaps spread;
    for (std::size_t j = 0; j < span; ++j)
        for (std::size_t p = 0; p < phases; ++p) {
            const double c = taps[p][j];
            spread[j][p] = Lanes{c, c, c, c};
        }
    double gain = 0.0;
    for (const auto& phase : taps) {
        double sum = 0.0;
        for (const double c : phase) sum += std::abs(c);
        gain = std::max(gain, sum);
    }
    // A margin far above the rounding of twenty products and their sum, and of the limit below.
    gain *= 1.0 + 1e-9;
    constexpr std::uint64_t magnitude = ~(std::uint64_t{1} << 63);
    const LaneBits magnitude_bits = {magnitude, magnitude, magnitude, magnitude};
    double highest = floor;
    double limit = highest / gain;
    Lanes own, next;
    chunk_size(in, magnitude_bits, own);
    for (std::size_t n0 = 0; n0 < count; n0 += TP_RUN) {
        chunk_size(in + n0 + TP_RUN, magnitude_bits, next);
        Lanes rest;  // the last four inputs the run's sums read
        std::memcpy(&rest, in + n0 + TP_RUN + span - 1 - 4, sizeof rest);
        rest = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(rest) & magnitude_bits);
        Lanes under = next > own ? next : own;
        under = rest > under ? rest : under;
        own = next;
        if (!(std::max({under[0], under[1], under[2], under[3]}) > limit)) continue;

        const double run_peak = run_size(in + n0, spread);
        if (run_peak > highest) {
            highest = run_peak;
            limit = highest / gain;
        }
    }
    return highest;
}

}  // namespace

double AudioMeter::true_peak_(std::vector<double>& history, double sample_peak) {
    constexpr std::size_t span = 2 * TP_HALF;
    const double peak = interpolated_peak(history.data() + 1, BLOCK, tp_phase_, tp_centre_ * sample_peak);
    std::copy(history.end() - span, history.end(), history.begin());
    return peak;
}

void AudioMeter::block_() {
    const std::span<const double> left(tp_history_[0].data() + 2 * TP_HALF, BLOCK);
    const std::span<const double> right(tp_history_[1].data() + 2 * TP_HALF, BLOCK);
    // One pass for both channels' peaks and energies, left and right in the lanes of one vector,
    // and the cross term of the correlation. Each sum keeps its order, and with it its bits.
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    using PairBits = std::uint64_t __attribute__((vector_size(2 * sizeof(std::uint64_t))));
    constexpr std::uint64_t magnitude = ~(std::uint64_t{1} << 63);
    Pair peaks{}, energies{};
    double lr = 0.0;
    for (std::size_t n = 0; n < BLOCK; ++n) {
        const Pair x = {left[n], right[n]};
        const Pair size = reinterpret_cast<Pair>(reinterpret_cast<PairBits>(x) & magnitude);
        peaks = size > peaks ? size : peaks;
        energies += x * x;
        lr += left[n] * right[n];
    }
    const std::array<double, 2> sample_peak = {peaks[0], peaks[1]}, energy = {energies[0], energies[1]};
    const double d = std::sqrt(energy[0] * energy[1]);
    corr_ = d > 1e-12 ? std::optional<double>(lr / d) : std::nullopt;
    loud_.add(left, right);
    for (std::size_t i = 0; i < 2; ++i) {
        // The sample instants are measured up to the block's end; the in-between values of its
        // last TP_HALF samples wait for the next block, which brings the samples they need.
        const double true_peak = true_peak_(tp_history_[i], sample_peak[i]);
        peak_[i] = amplitude_db(sample_peak[i]);
        rms_[i] = amplitude_db(std::sqrt(energy[i] / static_cast<double>(BLOCK)));
        tp_[i] = amplitude_db(true_peak);
    }
    max_tp_ = std::max({max_tp_, tp_[0], tp_[1]});

    if (const auto m = loud_.momentary(); m && std::isfinite(*m))
        max_m_ = max_m_ ? std::max(*max_m_, *m) : *m;
    if (const auto s = loud_.short_term(); s && *s > LRA_ABSOLUTE_GATE_LUFS) {
        if (lra_held_ == LRA_VALUES) --lra_counts_[lra_st_[lra_head_]];  // the oldest leaves
        const auto bin = static_cast<std::uint16_t>(loudness_bin(*s));
        lra_st_[lra_head_] = bin;
        ++lra_counts_[bin];
        lra_bins_.count(bin);
        lra_head_ = (lra_head_ + 1) % LRA_VALUES;
        lra_held_ = std::min(lra_held_ + 1, LRA_VALUES);
    }
    silence_s_ = std::max(rms_[0], rms_[1]) < SILENCE_DBFS ? silence_s_ + 0.1 : 0.0;
}

std::vector<LoudnessTally::ShortTermBin> AudioMeter::short_terms_() const {
    std::vector<LoudnessTally::ShortTermBin> out;
    for (std::size_t bin = lra_bins_.lowest; bin < lra_bins_.end; ++bin)
        if (lra_counts_[bin] > 0) out.push_back({static_cast<std::uint32_t>(bin), lra_counts_[bin]});
    return out;
}

std::optional<double> AudioMeter::lra() const { return LoudnessTally{{}, short_terms_()}.range(); }

LoudnessTally AudioMeter::tally() const { return {loud_.gates(), short_terms_()}; }

AudioMeterRecord AudioMeter::snapshot() const {
    auto measured = std::make_shared<const LoudnessTally>(tally());
    return {peak_,
            tp_,
            rms_,
            corr_,
            loud_.momentary(),
            loud_.short_term(),
            measured->integrated(),
            measured->range(),
            max_tp_,
            max_m_,
            silence_s_,
            std::move(measured)};
}

}  // namespace ombrix::dsp
