// MPEG-1/2 Audio Layer II of classic DAB services: the frame header parser, the assembly of
// Layer II frames from logical frames, and a decoder over mpg123 (feed mode), which is loaded at
// run time through the codec loader.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrix::codecs {

// Bit rates in kbit/s by the header's bitrate index 0..14 (index 0, free format, is rejected).
inline constexpr std::array<int, 15> MP2_BITRATES{0,   32,  48,  56,  64,  80,  96, 112,
                                                  128, 160, 192, 224, 256, 320, 384};
inline constexpr std::array<int, 15> MP2_BITRATES_LSF{0,  8,  16, 24,  32,  40,  48, 56,
                                                      64, 80, 96, 112, 128, 144, 160};

struct MpegHeader {
    int sample_rate = 0;  // Hz, already halved for the low sampling frequencies
    int bitrate = 0;      // kbit/s, all channels
    std::string mode;     // "Stereo", "Joint stereo", "Dual channel" or "Mono"
    bool lsf = false;     // MPEG-2 low sampling frequencies (ID bit 0)
    int channels = 2;     // 1 for "Mono"

    bool operator==(const MpegHeader&) const = default;
};

// The Layer II frame header at the start of `frame`; no value for anything else. Reads at most
// the first four bytes.
std::optional<MpegHeader> parse_header(std::span<const uint8_t> frame);

// What the frame's CRC-16 (ISO/IEC 11172-3) says. A frame carries one when the header's
// protection bit is 0, as DAB's do; it covers the header's last 16 bits, the bit allocation and
// the scale-factor selection, so a frame whose audio data it passes may still have damaged samples.
enum class Mp2Crc {
    absent,  // protection bit 1: nothing to check
    ok,
    failed,  // also a frame too short for the fields the CRC covers
};

// Checks the CRC of the Layer II frame `frame` whose header `h` parse_header read. Reads only the
// frame's bytes.
Mp2Crc check_crc(std::span<const uint8_t> frame, const MpegHeader& h);

// One Layer II frame lasts 24 ms at 48 and 32 kHz but 48 ms at 24 kHz (72 ms at 16 kHz), so at the
// low sampling frequencies a frame spans several 24 ms logical frames and only the first of them
// starts with a header. This joins the logical frames of one sub-channel into whole Layer II
// frames, so that the continuation of a frame is not taken for a broken one.
class Mp2FrameAssembler {
public:
    struct Unit {
        // A header was due at the start of this logical frame and none was there: an
        // audio-frame error. The logical frame is dropped.
        bool error = false;
        // The frame that this logical frame completes (its header and its bytes, the PAD at the
        // end); no value while a frame is still incomplete.
        std::optional<MpegHeader> header;
        std::span<const uint8_t> frame;
    };

    // The unit's frame is the assembler's own buffer, reused for every frame: the view is valid
    // until the next call.
    Unit push(std::span<const uint8_t> logical_frame);
    // Forgets an incomplete frame (on a retune or a service change).
    void reset();

private:
    std::optional<MpegHeader> pending_header_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> frame_;  // the frame handed out last
    int logical_frames_left_ = 0;
};

// Decodes a Layer II byte stream fed in pieces into stereo PCM: interleaved left/right 32-bit
// floats, full scale 1.0, at the stream's rate (`sample_rate`); mono comes out on both channels.
// Output rates 48, 32, 24 and 16 kHz are enabled. The first use in the process loads the library
// (LoadError when it is missing); a failed load is not remembered.
class Mp2Decoder {
public:
    // Throws std::runtime_error "mpg123_new failed".
    Mp2Decoder();

    // All PCM that `data` and the bytes fed before complete; possibly empty. Decoding errors end
    // the call quietly with what was decoded so far; the next call goes on with the same stream.
    // The PCM is the decoder's own buffer, reused for every call: the view is valid until the next.
    std::span<const float> decode(std::span<const uint8_t> data);
    void close();
    bool is_open() const { return handle_ != nullptr; }

    // The format last reported by the library: no rate and 2 channels until the first report.
    std::optional<int> sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    // Decoding errors the library reported since the decoder was made.
    int errors() const { return errors_; }

private:
    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, HandleDeleter> handle_;
    std::vector<int16_t> out_;
    std::vector<float> pcm_;
    std::optional<int> sample_rate_;
    int channels_ = 2;
    int errors_ = 0;
};

}  // namespace ombrix::codecs
