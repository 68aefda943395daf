// The ensemble simulator: a complete four-service DAB+ ensemble as the receiver would sample it.
// Each service plays a generated music-like programme through our DAB+ audio chain (AAC encoder,
// dynamic label with DL Plus in the PAD, RS(120,110) outer code); the transmitter model turns the
// logical frames into mode I frames, and a channel model adds a second SFN transmitter with its
// own TII code, optional flat fading, a frequency offset, white noise and the output level.
// Everything runs on the caller's thread, one 96 ms frame per next_frame call, without locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/base/fft.h"
#include "ombrix/codecs/aacenc.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/sim/transmitter.h"

namespace ombrix::sim {

// ---- Test programme -----------------------------------------------------------------------------

// An endless stereo test programme: a triad over `base` that alternates major and minor every
// 4 s, a rhythmic accent on the first 0.12 s of every half second, a slow swell (period 1/0.14 s)
// and a little Gaussian noise. Tones, swell and accent are functions of the absolute sample
// index, so blocks join without phase jumps; only the chord and the right channel's 24-sample
// rotation are chosen per block. The same base and seed give the same blocks.
class MusicGen {
public:
    explicit MusicGen(double base, int fs = 48000, std::uint64_t seed = 1);

    // The next n >= 1 samples, interleaved left/right (2n values, nominal full scale 1.0).
    std::vector<double> block(int n);
    // The same into `out`, whose size (even, at least 2) gives the number of samples.
    void block(std::span<double> out);

    double base;     // Hz, root of every chord
    int fs;          // samples per second
    std::int64_t n;  // samples produced so far

private:
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_;  // kept, so that its cached deviate carries over
    std::vector<double> tone_;                 // scratch: the block's tone before the rotation
};

// ---- Audio service ------------------------------------------------------------------------------

// The five logical frames (24 x s bytes each) of the superframe `sf` (exactly 110 x s bytes):
// the superframe in order, then the parity of the s RS(120,110) code words, code word j being
// superframe bytes j, j + s, ..., j + 109 s. Throws std::invalid_argument for another length.
std::array<Bytes, 5> rs_protect(std::span<const std::uint8_t> sf, int s);

// The sending side of one DAB+ service: programme -> AAC access units with a dynamic label in
// their PAD -> superframes -> RS-protected logical frames, one per 24 ms CIF.
class AudioService {
public:
    // A new label starts at the first access unit whose count is a multiple of this once the
    // previous label (sent twice) has gone out.
    static constexpr int LABEL_PERIOD_AUS = 150;

    // The service must outlive this object. Throws what the AAC encoder throws when it cannot be
    // opened for the service's settings.
    AudioService(const SimService& svc, std::uint64_t seed);

    // The service's next logical frame (24 x s bytes), encoding a superframe when fewer than four
    // are queued. An encoder error leaves the queue and the counters as they were.
    Bytes take();
    // Encodes access units until at least four logical frames are queued.
    void fill();
    // Starts the next label as the label period would.
    void next_dls_for_test() { next_dls(); }

    const SimService& svc;
    int s;         // sub-channel index: bit rate / 8
    int channels;  // 2 for stereo or parametric stereo, else 1
    codecs::AacEncoder enc;
    MusicGen gen;
    dsp::PadEncoder pad;
    std::deque<Bytes> queue;  // logical frames ready, oldest first
    int dls_i = 0;            // labels started so far
    int dls_toggle = 0;       // toggle bit of the label started last
    int au_count = 0;         // access units encoded so far

private:
    // Starts the next entry of the label list, with the toggle flipped, sent twice in a row.
    void next_dls();

    std::vector<double> programme_;  // one access unit of the programme, interleaved stereo
    std::vector<std::int16_t> pcm_;  // the same quantised, `channels` interleaved
};

// ---- Ensemble simulator -------------------------------------------------------------------------

// One service of the simulated ensemble, as SimService takes it.
struct ServiceRecord {
    int sid;
    std::string label;
    std::string short_label;
    int subch_id;
    int bitrate;  // kbit/s
    SimServiceOptions options;
};

// "HX Radio One", "HX Jazz", "HX News 24" and "HX Classic": 72, 48, 36 and 128 CUs.
extern const std::vector<ServiceRecord> DEFAULT_SERVICES;

class DabSimulator {
public:
    static constexpr int NOISE_POOL = 1 << 21;  // complex samples of unit-power noise, 16 MiB

    // `services` empty means DEFAULT_SERVICES. Throws "ensemble too large" when the services need
    // more than 864 CUs, and what the AAC encoder throws when a service cannot be encoded.
    explicit DabSimulator(const std::vector<ServiceRecord>& services = {}, double freq = 225'648'000.0);
    DabSimulator(const DabSimulator&) = delete;
    DabSimulator& operator=(const DabSimulator&) = delete;

    // The next transmission frame: 196 608 complex samples at 2.048 MS/s.
    std::vector<dsp::cf32> next_frame();
    // The same into a caller-owned buffer of 196 608 samples.
    void next_frame(std::span<dsp::cf32> out);

    // The channel model alone, from one main-transmitter frame `x` (196 608 samples) to `out`:
    // second transmitter, fading, frequency offset, noise, level. next_frame runs it on the
    // modulator's frame; it carries the echo, fading, offset and noise state like next_frame.
    // `x` and `out` must not overlap.
    void apply_channel(std::span<const dsp::cf32> x, std::span<dsp::cf32> out);

    // `frame` with its null symbol replaced by that of the transmitter `tii`: its TII symbol where
    // the frame's own null symbol carries one, silence where it is silent. No code: unchanged.
    std::vector<dsp::cf32> null_with_tii_for_test(std::span<const dsp::cf32> frame,
                                                  std::optional<TiiCode> tii);

    SimEnsemble ens;
    DabModulator mod_a;               // the main transmitter, TII (11, 1)
    std::vector<AudioService> audio;  // the DAB+ services, in service order
    double freq;  // Hz, the channel the ensemble is sent on; the signal does not depend on it

    // Channel settings, read by each frame where it uses them.
    double cn_db = 28.0;          // carrier-to-noise ratio against the main transmitter's power
    double level_dbfs = -12.0;    // output level
    double freq_offset = 0.0;     // Hz
    bool echo_on = true;          // the second SFN transmitter
    double echo_delay_us = 38.0;  // after the main transmitter; below one frame
    double echo_gain_db = -7.0;   // amplitude against the main transmitter
    std::optional<TiiCode> echo_tii = TiiCode{11, 5};  // no value: the main transmitter's code
    bool fading = false;

    std::mt19937_64 rng;
    std::vector<dsp::cf32> noise_pool;  // NOISE_POOL samples, mean power 1
    double phase = 0.0;                 // rad, offset rotation at the next frame's first sample
    double t = 0.0;                     // s, the fading clock

private:
    const std::vector<dsp::cf32>& tii_null(TiiCode tii);
    void null_with_tii_into(std::span<const dsp::cf32> frame, std::optional<TiiCode> tii,
                            std::span<dsp::cf32> out);
    void add_echo(std::span<const dsp::cf32> x, std::span<dsp::cf32> y);
    void rotate(std::span<dsp::cf32> y);

    std::map<std::pair<int, int>, std::vector<dsp::cf32>> tii_cache_;  // null symbols by code
    std::vector<dsp::cf32> prev_echo_;  // second transmitter's last frame; empty until the first
    std::vector<dsp::cf32> echo_;       // scratch: this frame of the second transmitter
    std::vector<dsp::cf32> main_;       // scratch: the main transmitter's frame
    std::array<CifFrames, 4> cifs_;     // scratch: one frame's logical frames
};

}  // namespace ombrix::sim
