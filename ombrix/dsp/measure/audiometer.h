// Audio meter for the decoded audio of the selected service: per 100 ms block the sample peak,
// 4x oversampled true peak and RMS of each channel and the left/right correlation; loudness
// (momentary, short-term, integrated) with the loudness range after EBU Tech 3342; the highest
// true peak and momentary loudness since the reset; how long the audio has been silent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "ombrix/dsp/measure/loudness.h"

namespace ombrix::dsp {

// The rate of all decoded audio in the system, Hz; the pipeline resamples every PCM block to it.
inline constexpr int FS_OUT = 48000;

// A momentary or short-term loudness as it is shown: none for silence (minus infinity), for too
// little audio yet (0 or no value) and at or below the absolute gate of EBU R128, -70 LUFS, under
// which a fade's loudness falls to thousands of LUFS below anything audible.
inline std::optional<double> loudness_reading(std::optional<double> lufs) {
    if (lufs && *lufs != 0.0 && *lufs > -70.0) return lufs;
    return std::nullopt;
}

// One reading of the meter, built anew on every call. Levels in dBFS (true peaks in dBTP),
// loudness in LUFS (minus infinity for digital silence), the range in LU.
struct AudioMeterRecord {
    std::array<double, 2> peak;  // [left, right]
    // The values between samples near a block's end need the next block's samples, so they are
    // measured with the next block: the true peak lags the block by AudioMeter::TP_HALF samples.
    std::array<double, 2> tp;
    std::array<double, 2> rms;
    std::optional<double> corr;
    std::optional<double> lufs_m;
    std::optional<double> lufs_s;
    std::optional<double> lufs_i;
    std::optional<double> lra;
    double max_tp;
    std::optional<double> max_m;
    double silence_s;
    // What the loudness and its range were read from, for adding up stretches that a reset of
    // the meter (a new receiver) cut apart; none in a record not made by a meter.
    std::shared_ptr<const LoudnessTally> tally;

    // Readings are equal when they read the same, tallies by their content.
    bool operator==(const AudioMeterRecord& o) const {
        const bool same_tally = tally == o.tally || (tally && o.tally && *tally == *o.tally);
        return same_tally && std::tie(peak, tp, rms, corr, lufs_m, lufs_s, lufs_i, lra, max_tp, max_m,
                                      silence_s) == std::tie(o.peak, o.tp, o.rms, o.corr, o.lufs_m, o.lufs_s,
                                                             o.lufs_i, o.lra, o.max_tp, o.max_m, o.silence_s);
    }
};

class AudioMeter {
public:
    static constexpr std::size_t BLOCK = FS_OUT / 10;  // 100 ms
    // Half-length of the true-peak interpolator in input samples: the interpolated value at an
    // instant needs this many samples on either side, so the true peak lags the block by as much.
    static constexpr std::size_t TP_HALF = 10;

    AudioMeter();

    // Drops waiting samples and forgets everything measured; the signal before counts as silence.
    void reset();

    // Interleaved stereo PCM at FS_OUT (left, right, left, ...), 1.0 = 0 dBFS; any number of
    // frames, including none. Complete 100 ms blocks are measured in order; the rest waits.
    void add(std::span<const float> pcm);

    std::optional<double> lra() const;
    // The integrated loudness's gating blocks since the reset and the range's short-term values.
    LoudnessTally tally() const;
    AudioMeterRecord snapshot() const;

private:
    // Measures the block of BLOCK frames gathered in tp_history_.
    void block_();
    // Highest |x| of the 4x interpolated channel: at its samples the centre tap times the block's
    // sample peak, between them over the block's instants shifted back by TP_HALF. Then keeps the
    // block's last samples for the next one.
    double true_peak_(std::vector<double>& history, double sample_peak);
    std::vector<LoudnessTally::ShortTermBin> short_terms_() const;

    LoudnessMeter loud_;
    // Polyphase interpolator, the three phases between samples: phase p's taps in the order of
    // the input samples they multiply.
    std::array<std::array<double, 2 * TP_HALF>, 3> tp_phase_;
    double tp_centre_;  // the interpolator's gain at the samples' own instants

    // Per channel: the previous block's last 2 TP_HALF samples followed by the current block,
    // of which pending_frames_ (fewer than BLOCK between calls) have arrived. The samples land
    // here as they come, so the block is measured where it lies.
    std::array<std::vector<double>, 2> tp_history_;
    std::size_t pending_frames_ = 0;

    std::array<double, 2> peak_{}, tp_{}, rms_{};
    std::optional<double> corr_;
    // Short-term values above -70 LUFS of the last hour as loudness bins: a ring in arrival order,
    // so the oldest can leave, and the number held per bin, which the range is read from.
    std::vector<std::uint16_t> lra_st_;
    std::vector<std::uint32_t> lra_counts_;
    CountedBins lra_bins_;
    std::size_t lra_head_ = 0, lra_held_ = 0;
    double max_tp_ = 0.0;
    std::optional<double> max_m_;
    double silence_s_ = 0.0;
};

}  // namespace ombrix::dsp
