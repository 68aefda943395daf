// DAB+ audio encoder: 16-bit PCM and the PAD field of each access unit in, complete DAB+ audio
// superframes (110 x s bytes, without the Reed-Solomon parity) out. The AAC-LC coding is our own
// (960-sample frames, long windows only); services with spectral band replication or parametric
// stereo carry a half-rate AAC-LC core and signal SBR (and PS) in the superframe header, so a
// decoder replicates nothing and plays the core band-limited at the full output rate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ombrix::codecs {

class AacEncoder {
public:
    // subchannel_index s: the sub-channel bit rate in kbit/s divided by 8 (1 ... 37);
    // sample_rate: 48000 or 32000 Hz; channels: 1 or 2 interleaved input channels; ps implies
    // sbr and codes a mono core. Throws std::runtime_error
    // "aacEncoder_SetParam(0x<parameter>, <value>) error 0x<code>" for a value it cannot code.
    explicit AacEncoder(int subchannel_index, int sample_rate = 48000, int channels = 2, bool sbr = true,
                        bool ps = false);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;
    AacEncoder(AacEncoder&& other) noexcept;
    AacEncoder& operator=(AacEncoder&& other) noexcept;

    // Codes one access unit from frame() rows of channels() interleaved samples, with `pad` (the
    // PAD field as transmitted: X-PAD reversed, then the 2 F-PAD bytes; at most 510 bytes) in a
    // data stream element at its start. Returns the whole superframe on the call that completes
    // one (every 3rd call with SBR at 48 kHz, every 6th without), otherwise nothing. Throws
    // std::runtime_error "aacEncEncode error 0x<code>" after close(), for a block of the wrong
    // size, or for a PAD field that leaves no room for the audio.
    std::vector<uint8_t> encode(std::span<const int16_t> pcm, std::span<const uint8_t> pad = {});

    // Releases the coding state; a second call does nothing.
    void close();
    bool is_open() const { return h_ != nullptr; }

    int frame() const { return frame_; }        // input rows per access unit: 1920 with SBR, else 960
    int channels() const { return channels_; }  // input channels
    int sf_size() const { return sf_size_; }    // bytes of one audio superframe: 110 x s

private:
    struct State;
    std::unique_ptr<State> h_;
    int frame_ = 0;
    int channels_ = 0;
    int sf_size_ = 0;
};

}  // namespace ombrix::codecs
