// AacEncoder: input conversion, the half-rate core for SBR and PS services, and one access unit
// per call into the superframe being built.
#include "ombrix/codecs/aacenc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "ombrix/codecs/aacenc_parts.h"

namespace ombrix::codecs {
namespace {

// Parameter identifiers and result codes under which configuration and coding errors are
// reported, as the encoder interface has always named them.
constexpr unsigned PARAM_SAMPLERATE = 0x103;
constexpr unsigned PARAM_CHANNELMODE = 0x106;
constexpr unsigned PARAM_BITRATE = 0x101;
constexpr unsigned ERROR_INVALID_HANDLE = 0x20;
constexpr unsigned ERROR_UNSUPPORTED_PARAMETER = 0x22;
constexpr unsigned ERROR_ENCODE = 0x60;

constexpr int MAX_SUBCHANNEL_INDEX = 37;  // AU start addresses are 12 bits: 110 x s <= 4095
constexpr std::size_t MAX_PAD = 510;      // what a data stream element can carry
constexpr int END_AND_ALIGN_BITS = 3 + 7;

// Decimator pass band, relative to the input's Nyquist frequency: just below the core's.
constexpr double CORE_CUTOFF = 0.45;

[[noreturn]] void parameter_error(unsigned param, long value) {
    char text[96];
    std::snprintf(text, sizeof text, "aacEncoder_SetParam(0x%x, %ld) error 0x%x", param, value,
                  ERROR_UNSUPPORTED_PARAMETER);
    throw std::runtime_error(text);
}

[[noreturn]] void encode_error(unsigned code) {
    char text[48];
    std::snprintf(text, sizeof text, "aacEncEncode error 0x%x", code);
    throw std::runtime_error(text);
}

// Audio bandwidth of the core by bit rate per coded channel: what a frame can fill with few
// audible holes.
double bandwidth_hz(int bitrate_per_channel) {
    if (bitrate_per_channel >= 64000) return 19000;
    if (bitrate_per_channel >= 48000) return 16000;
    if (bitrate_per_channel >= 32000) return 13000;
    return 10000;
}

}  // namespace

struct AacEncoder::State {
    State(int subchannel_index, int sample_rate, int channels, bool sbr, bool ps);

    int in_channels;
    int core_channels;
    bool half_rate;
    std::vector<int> swb;
    std::array<std::vector<float>, 2> input;  // one access unit's samples per input channel
    std::array<std::vector<float>, 2> block;  // MDCT input per core channel: previous and new frame
    std::vector<aac::Decimator> decimators;
    aac::Mdct mdct;
    std::array<std::array<float, aac::FRAME>, 2> spectrum{};
    aac::RateLoop rate;
    aac::BitWriter au;
    aac::SuperframeBuilder superframe;
};

namespace {

int bands_below(std::span<const int> swb, int core_rate, double cutoff_hz) {
    const double line = cutoff_hz / (core_rate / 2.0) * aac::FRAME;
    int bands = 0;
    while (bands + 1 < static_cast<int>(swb.size()) && swb[bands] < line) ++bands;
    return bands;
}

uint8_t header_byte(bool dac_48, bool sbr, bool stereo, bool ps) {
    return static_cast<uint8_t>((dac_48 ? 0x40 : 0) | (sbr ? 0x20 : 0) | (stereo ? 0x10 : 0) |
                                (ps ? 0x08 : 0));
}

}  // namespace

AacEncoder::State::State(int subchannel_index, int sample_rate, int channels, bool sbr, bool ps)
    : in_channels(channels),
      core_channels(ps ? 1 : channels),
      half_rate(sbr),
      swb([&] {
          const auto t = aac::swb_offsets_960(sbr ? sample_rate / 2 : sample_rate);
          return std::vector<int>(t.begin(), t.end());
      }()),
      rate(swb,
           [&] {
               const int core_rate = sbr ? sample_rate / 2 : sample_rate;
               double cutoff = bandwidth_hz(subchannel_index * 8000 / (ps ? 1 : channels));
               if (sbr) cutoff = std::min(cutoff, CORE_CUTOFF * sample_rate / 2);
               return bands_below(swb, core_rate, cutoff);
           }()),
      // An AU never exceeds the superframe; the writer needs no more.
      au(static_cast<std::size_t>(110) * subchannel_index),
      superframe(subchannel_index, (sample_rate == 48000 ? 6 : 4) / (sbr ? 2 : 1),
                 header_byte(sample_rate == 48000, sbr, !ps && channels == 2, ps)) {
    const int frame = sbr ? 2 * aac::FRAME : aac::FRAME;
    for (int c = 0; c < channels; ++c) input[c].assign(static_cast<std::size_t>(frame), 0.0f);
    for (int c = 0; c < core_channels; ++c) {
        block[c].assign(2 * aac::FRAME, 0.0f);
        if (sbr) decimators.emplace_back(CORE_CUTOFF);
    }
}

AacEncoder::AacEncoder(int subchannel_index, int sample_rate, int channels, bool sbr, bool ps) {
    // Checked in the order in which the parameters have always been set: rate, channels, bit rate.
    if (sample_rate != 48000 && sample_rate != 32000) parameter_error(PARAM_SAMPLERATE, sample_rate);
    if (channels != 1 && channels != 2) parameter_error(PARAM_CHANNELMODE, channels);
    if (subchannel_index < 1 || subchannel_index > MAX_SUBCHANNEL_INDEX)
        parameter_error(PARAM_BITRATE, static_cast<long>(subchannel_index) * 8000);
    const bool half_rate = sbr || ps;  // PS only exists on top of SBR
    h_ = std::make_unique<State>(subchannel_index, sample_rate, channels, half_rate, ps);
    frame_ = half_rate ? 2 * aac::FRAME : aac::FRAME;
    channels_ = channels;
    sf_size_ = 110 * subchannel_index;
}

AacEncoder::~AacEncoder() = default;
AacEncoder::AacEncoder(AacEncoder&& other) noexcept = default;
AacEncoder& AacEncoder::operator=(AacEncoder&& other) noexcept = default;

void AacEncoder::close() { h_.reset(); }

std::vector<uint8_t> AacEncoder::encode(std::span<const int16_t> pcm, std::span<const uint8_t> pad) {
    if (!h_) encode_error(ERROR_INVALID_HANDLE);
    State& st = *h_;
    if (pcm.size() != static_cast<std::size_t>(frame_) * channels_ || pad.size() > MAX_PAD)
        encode_error(ERROR_ENCODE);

    for (int i = 0; i < frame_; ++i)
        for (int c = 0; c < channels_; ++c) st.input[c][i] = pcm[static_cast<std::size_t>(i) * channels_ + c];
    if (st.core_channels < st.in_channels) {  // parametric stereo: the core carries the mid signal
        for (int i = 0; i < frame_; ++i) st.input[0][i] = 0.5f * (st.input[0][i] + st.input[1][i]);
    }
    for (int c = 0; c < st.core_channels; ++c) {
        const std::span<float> fresh = std::span(st.block[c]).subspan(aac::FRAME);
        if (st.half_rate) {
            st.decimators[c].process(st.input[c], fresh);
        } else {
            std::copy(st.input[c].begin(), st.input[c].end(), fresh.begin());
        }
        st.mdct.forward(st.block[c], st.spectrum[c]);
        std::copy(fresh.begin(), fresh.end(), st.block[c].begin());
    }

    const std::size_t budget = st.superframe.next_budget();
    st.au.reset();
    if (!pad.empty()) aac::write_dse(st.au, pad);
    const int element_budget = static_cast<int>(budget * 8 - st.au.bits()) - END_AND_ALIGN_BITS;
    if (element_budget <= 0) encode_error(ERROR_ENCODE);
    const std::span<const float> right =
        st.core_channels == 2 ? std::span<const float>(st.spectrum[1]) : std::span<const float>();
    const aac::RateLoop::Coded coded = st.rate.code(st.spectrum[0], right, element_budget);
    if (coded.max_sfb < 0) encode_error(ERROR_ENCODE);
    if (st.core_channels == 1) {
        aac::write_sce(st.au, st.rate.channel(0), coded.max_sfb, st.swb);
    } else {
        aac::write_cpe(st.au, st.rate.channel(0), st.rate.channel(1), coded.max_sfb, st.rate.ms_used(),
                       st.swb);
    }
    if (st.superframe.next_is_last()) {
        aac::finish_block(st.au, budget);
    } else {
        aac::end_block(st.au);
    }
    const std::span<const uint8_t> done = st.superframe.add(st.au.bytes());
    return {done.begin(), done.end()};
}

}  // namespace ombrix::codecs
