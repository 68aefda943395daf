// DAB+ AAC decoding: the AudioSpecificConfig of a DAB+ stream and a decoder of its access units
// over faad2 (libfaad), which is loaded at run time through the codec loader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ombrix::codecs {

// The AudioSpecificConfig (ISO/IEC 14496-3) that describes a DAB+ stream from its superframe
// header flags: AAC-LC with 960-sample frames, SBR and PS signalled explicitly through
// backward-compatible sync extensions. 2 bytes without SBR, 5 with SBR, 7 with SBR and PS.
std::vector<uint8_t> dabplus_asc(bool dac_rate_48, bool sbr, bool stereo, bool ps);

// Decodes the access units of one stream into stereo PCM: interleaved left/right 32-bit floats,
// full scale 1.0, at the stream's output rate (`sample_rate`); a mono stream comes out on both
// channels. The first use in the process loads the library (LoadError when it is missing); a
// failed load is not remembered, so the next decoder tries again.
class AacDecoder {
public:
    // Throws std::runtime_error "NeAACDecOpen failed" or "NeAACDecInit2 error 0x<code>".
    explicit AacDecoder(std::span<const uint8_t> asc);

    // One whole AU, or with `conceal` a stand-in for a lost one (the AU is then not read): the
    // last good frame faded out, then silence of the same length. No value when the decoder is
    // closed, or when the frame fails (counted in errors()): a decoding error, an empty AU, or a
    // concealment before any good frame. Output lags the input by one frame (the library's
    // start-up delay): the first AU of a stream yields one frame of silence. The PCM is the
    // decoder's own buffer, reused for every frame: the view is valid until the next call.
    std::optional<std::span<const float>> decode(std::span<const uint8_t> au, bool conceal = false);

    void close();
    bool is_open() const { return handle_ != nullptr; }
    // Output rate of the last good frame; no value before the first.
    std::optional<int> sample_rate() const { return sample_rate_; }
    int errors() const { return errors_; }

private:
    std::optional<std::span<const float>> conceal_frame();

    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, HandleDeleter> handle_;
    std::optional<int> sample_rate_;
    int errors_ = 0;
    std::vector<unsigned char> input_;  // the AU, for the library's non-const parameter
    std::vector<float> out_;            // interleaved stereo of a frame not decoded (silence, concealment)
    std::vector<float> last_good_;      // interleaved stereo of the last decoded frame
    int concealed_in_row_ = 0;
    std::size_t frame_length_ = 0;  // samples per channel of one output frame
};

}  // namespace ombrix::codecs
