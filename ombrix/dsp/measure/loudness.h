// Loudness after ITU-R BS.1770-4 / EBU R128 on a stereo signal that arrives in 100 ms blocks:
// momentary (400 ms), short-term (3 s) and gated integrated loudness in LUFS, 0 dBFS being a
// sample value of 1.0. The meter keeps no clock: it counts blocks, so every figure assumes blocks
// of 100 ms and equal length.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace ombrix::dsp {

// Second-order section coefficients, both triples divided by a0 (so a[0] == 1).
struct Biquad {
    std::array<double, 3> b;
    std::array<double, 3> a;
};

// K-weighting stage 1: the head's high-frequency boost (RBJ high shelf). fs, fc in Hz, G in dB.
Biquad biquad_high_shelf(double fs, double G = 4.0, double Q = 1.0 / std::numbers::sqrt2, double fc = 1500.0);
// K-weighting stage 2: the revised low-frequency B-curve (RBJ high pass).
Biquad biquad_high_pass(double fs, double Q = 0.5, double fc = 38.0);

// Mean-square power to LUFS; zero, negative or NaN power is minus infinity (digital silence).
double lufs(double z);

// 10^((-70 + 0.691) / 10): the mean-square power of -70 LUFS, the absolute gate.
inline constexpr double ABSOLUTE_GATE = 1.1724653045822981e-07;

// Loudness values above the absolute gate are counted in bins of 0.01 LU from -70 LUFS up, so a
// meter that runs for days keeps a fixed amount of state and a reading costs the same after a
// minute as after a day. Values louder than the top bin share it.
inline constexpr double HISTOGRAM_FLOOR_LUFS = -70.0;
inline constexpr double HISTOGRAM_BIN_LU = 0.01;
inline constexpr std::size_t HISTOGRAM_BINS = 10000;  // up to +30 LUFS

// Bin of a loudness value above -70 LUFS.
std::size_t loudness_bin(double lufs_value);
// The loudness at the centre of a bin, LUFS.
double loudness_bin_centre(std::size_t bin);

// The bins that have been counted in since a reset lie in [lowest, end): a listing of the
// non-empty ones reads only those, where programme audio fills a few hundred of the bins. A bin
// counted out again stays inside, which leaves the listing the same.
struct CountedBins {
    std::size_t lowest = HISTOGRAM_BINS, end = 0;
    void count(std::size_t bin) {
        lowest = std::min(lowest, bin);
        end = std::max(end, bin + 1);
    }
};

// What a loudness measurement keeps of its audio, by loudness bin: the gating blocks above the
// absolute gate (their number and summed power) and the short-term values above -70 LUFS (their
// number). The tallies of separate stretches of audio add up to the tally of all of it, so the
// integrated loudness and the loudness range can be read over stretches that a restart of the
// meter cut apart.
struct LoudnessTally {
    struct GateBin {
        std::uint32_t bin;
        std::uint64_t count;
        double power;
        bool operator==(const GateBin&) const = default;
    };
    struct ShortTermBin {
        std::uint32_t bin;
        std::uint64_t count;
        bool operator==(const ShortTermBin&) const = default;
    };
    // Ascending bins below HISTOGRAM_BINS, none empty.
    std::vector<GateBin> gates;
    std::vector<ShortTermBin> short_terms;

    void add(const LoudnessTally& other);
    // Gated after BS.1770-4, LUFS; none without a block above the gates.
    std::optional<double> integrated() const;
    // Loudness range after EBU Tech 3342, LU; none for fewer than 3 s of short-term values or
    // fewer than 10 above its relative gate.
    std::optional<double> range() const;

    bool operator==(const LoudnessTally&) const = default;
};

class LoudnessMeter {
public:
    // Designs the K-weighting filter for `fs` (Hz) from its formulas.
    explicit LoudnessMeter(double fs);

    void reset();

    // One block of both channels, equal length and at least one sample (100 ms by convention).
    // The filter state carries across calls, so consecutive blocks are one continuous signal.
    void add(std::span<const double> left, std::span<const double> right);

    std::optional<double> momentary() const;   // last 4 blocks
    std::optional<double> short_term() const;  // last 30 blocks
    std::optional<double> integrated() const;  // gated, since the last reset
    // The gating blocks above the absolute gate since the reset, as a tally's `gates`.
    std::vector<LoudnessTally::GateBin> gates() const;

    double fs() const { return fs_; }
    // Rows: high shelf, then high pass; each b0, b1, b2, a0, a1, a2 with a0 = 1.
    const std::array<std::array<double, 6>, 2>& sos() const { return sos_; }
    // Block powers still held (at most 30, oldest first).
    std::vector<double> blocks() const;
    // Gating blocks since the reset, silent ones included.
    std::size_t gating_blocks() const { return gating_blocks_; }

private:
    static constexpr std::size_t MAX_BLOCKS = 30;
    // Mean of the last `n` block powers (n <= held blocks).
    double mean_of_last_(std::size_t n) const;
    // Mean squares of the channels after both K-weighting sections, advancing their states.
    std::array<double, 2> weighted_powers_(std::span<const double> left, std::span<const double> right);

    double fs_;
    std::array<std::array<double, 6>, 2> sos_;
    // Per channel (left, right), per section, the two delay elements of the transposed direct form II.
    std::array<std::array<std::array<double, 2>, 2>, 2> zi_{};
    std::array<double, MAX_BLOCKS> blocks_{};  // ring buffer
    std::size_t blocks_head_ = 0;              // next slot to write
    std::size_t blocks_held_ = 0;
    std::size_t gating_blocks_ = 0;
    // Gating blocks above the absolute gate: per loudness bin their number and summed power.
    // Summing the powers per bin keeps the relative gate's mean exact; only blocks in the one bin
    // the relative gate cuts can fall on the wrong side of it.
    std::vector<std::uint64_t> gate_counts_;
    std::vector<double> gate_powers_;
    CountedBins gate_bins_;
};

}  // namespace ombrix::dsp
