// Stream resampler to the demodulator's 2.048 MS/s: a rational polyphase resampler whose output grid
// runs on from one block to the next, so the output does not depend on how the input is split.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "ombrix/base/cf32.h"

namespace ombrix::dsp {

class StreamResampler {
public:
    // Rates in Hz, truncated to whole hertz; the ratio fs_out / fs_in is approximated with a
    // denominator of at most MAX_DOWN.
    explicit StreamResampler(double fs_in, double fs_out = 2048000.0);
    // The same streaming polyphase engine for up/down (reduced here) with the given low-pass at the
    // intermediate rate, normalised to unit gain at zero frequency.
    StreamResampler(int up, int down, const std::vector<double>& lowpass);

    // Resamples the next block (any length, also empty). The result stays valid until the next call;
    // in identity mode it is `x` itself. Samples that do not complete a group of `down` wait in
    // `pending` for the next call.
    std::span<const cf32> process(std::span<const cf32> x);
    // Back to the just-constructed state: a silent history, nothing pending.
    void reset();

    int up() const { return up_; }
    int down() const { return down_; }
    bool identity() const { return up_ == down_; }
    // Low-pass taps at the intermediate rate up x fs_in, multiplied by `up`.
    const std::vector<float>& taps() const { return h_; }
    int hist_len() const { return hist_len_; }
    std::size_t pending() const { return pending_.size(); }

    static constexpr int MAX_DOWN = 4096;
    static constexpr double KAISER_BETA = 7.0;

private:
    void setup(const std::vector<double>& lowpass);

    int up_ = 1;
    int down_ = 1;
    std::vector<float> h_;
    int hist_len_ = 0;
    // One sub-filter per phase of the upsampled grid, taps in time-reversed order so that each
    // output is a forward dot product over consecutive input samples.
    std::vector<std::vector<float>> phase_taps_;
    std::vector<cf32> work_;  // `hist` followed by the samples filtered in this call
    std::vector<cf32> pending_;
    std::vector<cf32> out_;
};

}  // namespace ombrix::dsp
