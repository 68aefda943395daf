#include "ombrix/codecs/mp2.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "ombrix/codecs/loader.h"

namespace ombrix::codecs {
namespace {

// The mpg123 functions, bound by name once per process.
struct Mpg123 {
    Library lib;
    int (*init)();
    mpg123_handle* (*create)(const char*, int*);
    int (*format_none)(mpg123_handle*);
    int (*param)(mpg123_handle*, mpg123_parms, long, double);
    int (*format)(mpg123_handle*, long, int, int);
    int (*open_feed)(mpg123_handle*);
    int (*decode)(mpg123_handle*, const unsigned char*, size_t, void*, size_t, size_t*);
    int (*getformat)(mpg123_handle*, long*, int*, int*);
    void (*destroy)(mpg123_handle*);

    explicit Mpg123(Library l)
        : lib(std::move(l)),
          init(lib.function<int()>("mpg123_init")),
          create(lib.function<mpg123_handle*(const char*, int*)>("mpg123_new")),
          format_none(lib.function<int(mpg123_handle*)>("mpg123_format_none")),
          param(lib.function<int(mpg123_handle*, mpg123_parms, long, double)>("mpg123_param")),
          format(lib.function<int(mpg123_handle*, long, int, int)>("mpg123_format")),
          open_feed(lib.function<int(mpg123_handle*)>("mpg123_open_feed")),
          decode(lib.function<int(mpg123_handle*, const unsigned char*, size_t, void*, size_t, size_t*)>(
              "mpg123_decode")),
          getformat(lib.function<int(mpg123_handle*, long*, int*, int*)>("mpg123_getformat")),
          destroy(lib.function<void(mpg123_handle*)>("mpg123_delete")) {
        init();
    }
};

// Loaded by the first decoder and kept for the life of the process; a failure leaves it unloaded
// for the next user to try again.
const Mpg123& mpg123() {
    static std::mutex mutex;
    static const Mpg123* binding = nullptr;
    std::lock_guard lock(mutex);
    if (!binding) binding = new Mpg123(load_dll({"libmpg123-0.dll", "libmpg123.so.0", "libmpg123.0.dylib"}));
    return *binding;
}

constexpr std::size_t OUT_SAMPLES = 32768;
constexpr std::array<const char*, 4> MODES{"Stereo", "Joint stereo", "Dual channel", "Mono"};
constexpr std::array<int, 3> RATES{44100, 48000, 32000};

// Bytes of one Layer II frame: 144 bytes per kbit/s per kHz, plus one padding byte when signalled.
std::size_t frame_bytes(const MpegHeader& h, std::span<const uint8_t> frame) {
    return static_cast<std::size_t>(144000 * h.bitrate / h.sample_rate) + ((frame[2] >> 1) & 1);
}

// Bits of the allocation field per sub-band (nbal) and the number of sub-bands that carry
// any (sblimit) in the Layer II bit-allocation tables: ISO/IEC 11172-3 Tables B.2a to B.2d, and
// ISO/IEC 13818-3 Table B.1 for the low sampling frequencies.
struct AllocationTable {
    int sblimit;
    std::array<uint8_t, 30> nbal;
};
constexpr AllocationTable TABLE_B2A{
    27, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}};
constexpr AllocationTable TABLE_B2B{
    30, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}};
constexpr AllocationTable TABLE_B2C{8, {4, 4, 3, 3, 3, 3, 3, 3}};
constexpr AllocationTable TABLE_B2D{12, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
constexpr AllocationTable TABLE_LSF{
    30, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};

// The table follows the bit rate per channel and the sampling frequency (ISO/IEC 11172-3,
// 2.4.3.3.1); the low sampling frequencies have one table for all.
const AllocationTable& allocation_table(const MpegHeader& h) {
    if (h.lsf) return TABLE_LSF;
    const int per_channel = h.bitrate / h.channels;
    if (per_channel <= 48) return h.sample_rate == 32000 ? TABLE_B2D : TABLE_B2C;
    if (per_channel <= 80 || h.sample_rate == 48000) return TABLE_B2A;
    return TABLE_B2B;
}

// CRC-16 of ISO/IEC 11172-3 over the first `bits` bits of `bytes`, most significant bit first:
// generator x^16 + x^15 + x^2 + 1, continuing from `crc`.
uint16_t crc16_bits(uint16_t crc, std::span<const uint8_t> bytes, std::size_t bits) {
    for (std::size_t i = 0; i < bits; ++i) {
        const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
        const bool feedback = ((crc >> 15) & 1) != bit;
        crc = static_cast<uint16_t>(crc << 1);
        if (feedback) crc ^= 0x8005;
    }
    return crc;
}

// Reads fields of the audio data MSB first; a read past the end fails and stays failed.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    int read(int bits) {
        if (pos_ + static_cast<std::size_t>(bits) > 8 * bytes_.size()) {
            overrun_ = true;
            return 0;
        }
        int v = 0;
        for (int i = 0; i < bits; ++i, ++pos_) v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
        return v;
    }
    std::size_t bits_read() const { return pos_; }
    bool overrun() const { return overrun_; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

// Sub-bands from this one on carry one allocation for both channels of a joint-stereo frame.
constexpr std::array<int, 4> JOINT_STEREO_BOUND{4, 8, 12, 16};

}  // namespace

std::optional<MpegHeader> parse_header(std::span<const uint8_t> frame) {
    if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
    const bool lsf = ((frame[1] >> 3) & 1) == 0;
    const int layer = 4 - ((frame[1] >> 1) & 3);
    const int bitrate_index = frame[2] >> 4;
    const int rate_index = (frame[2] >> 2) & 3;
    const int mode = frame[3] >> 6;
    if (layer != 2 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
    MpegHeader h;
    h.sample_rate = RATES[rate_index] / (lsf ? 2 : 1);
    h.bitrate = (lsf ? MP2_BITRATES_LSF : MP2_BITRATES)[bitrate_index];
    h.mode = MODES[mode];
    h.lsf = lsf;
    h.channels = mode == 3 ? 1 : 2;
    return h;
}

Mp2Crc check_crc(std::span<const uint8_t> frame, const MpegHeader& h) {
    if (frame.size() < 4 || (frame[1] & 1) != 0) return Mp2Crc::absent;
    // Header (4 bytes), the CRC word (2), then the audio data with the allocation in front.
    constexpr std::size_t DATA_AT = 6;
    if (frame.size() < DATA_AT) return Mp2Crc::failed;
    const AllocationTable& table = allocation_table(h);
    const int mode = frame[3] >> 6;
    const int channels = h.channels;
    const int bound =
        mode == 1 ? std::min(JOINT_STEREO_BOUND[(frame[3] >> 4) & 3], table.sblimit) : table.sblimit;
    FieldReader data(frame.subspan(DATA_AT));
    int scfsi_fields = 0;
    for (int sb = 0; sb < table.sblimit; ++sb) {
        const int nbal = table.nbal[static_cast<std::size_t>(sb)];
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch) scfsi_fields += data.read(nbal) != 0 ? 1 : 0;
        } else {
            scfsi_fields += data.read(nbal) != 0 ? channels : 0;
        }
    }
    const std::size_t protected_bits = data.bits_read() + 2 * static_cast<std::size_t>(scfsi_fields);
    if (data.overrun() || DATA_AT * 8 + protected_bits > 8 * frame.size()) return Mp2Crc::failed;
    uint16_t crc = crc16_bits(0xFFFF, frame.subspan(2, 2), 16);
    crc = crc16_bits(crc, frame.subspan(DATA_AT), protected_bits);
    return crc == ((frame[4] << 8) | frame[5]) ? Mp2Crc::ok : Mp2Crc::failed;
}

Mp2FrameAssembler::Unit Mp2FrameAssembler::push(std::span<const uint8_t> logical_frame) {
    Unit unit;
    if (logical_frames_left_ > 0) {
        pending_.insert(pending_.end(), logical_frame.begin(), logical_frame.end());
        if (--logical_frames_left_ == 0) {
            unit.header = std::exchange(pending_header_, std::nullopt);
            // The two buffers trade places, so that neither is made anew for the next frame.
            frame_.swap(pending_);
            pending_.clear();
            unit.frame = frame_;
        }
        return unit;
    }
    const auto header = parse_header(logical_frame);
    if (!header) {
        unit.error = true;
        return unit;
    }
    const std::size_t needed = frame_bytes(*header, logical_frame);
    if (needed <= logical_frame.size()) {
        unit.header = header;
        frame_.assign(logical_frame.begin(), logical_frame.end());
        unit.frame = frame_;
        return unit;
    }
    const std::size_t per_frame = logical_frame.size();
    logical_frames_left_ = static_cast<int>((needed + per_frame - 1) / per_frame) - 1;
    pending_header_ = header;
    pending_.assign(logical_frame.begin(), logical_frame.end());
    return unit;
}

void Mp2FrameAssembler::reset() {
    pending_header_.reset();
    pending_.clear();
    logical_frames_left_ = 0;
}

Mp2Decoder::Mp2Decoder() {
    const Mpg123& m = mpg123();
    int error = 0;
    mpg123_handle* h = m.create(nullptr, &error);
    if (!h) throw std::runtime_error("mpg123_new failed");
    handle_.reset(h);
    // The library prints every error to stderr, hundreds of lines on a damaged stream; they are
    // counted in errors() instead.
    m.param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    m.format_none(h);
    for (const long rate : {48000L, 24000L, 32000L, 16000L})
        m.format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    m.open_feed(h);
    out_.resize(OUT_SAMPLES);
}

void Mp2Decoder::HandleDeleter::operator()(void* handle) const {
    mpg123().destroy(static_cast<mpg123_handle*>(handle));
}

void Mp2Decoder::close() { handle_.reset(); }

std::span<const float> Mp2Decoder::decode(std::span<const uint8_t> data) {
    pcm_.clear();
    if (!handle_) return pcm_;
    const Mpg123& m = mpg123();
    auto* h = static_cast<mpg123_handle*>(handle_.get());
    bool first = true;
    for (;;) {
        std::size_t done = 0;
        const bool feed = first && !data.empty();
        const int r = m.decode(h, feed ? data.data() : nullptr, feed ? data.size() : 0, out_.data(),
                               out_.size() * sizeof(int16_t), &done);
        first = false;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            m.getformat(h, &rate, &channels, &encoding);
            sample_rate_ = static_cast<int>(rate);
            channels_ = channels;
        }
        const std::size_t n = done / sizeof(int16_t);
        if (n > 0 && channels_ > 0) {
            const std::size_t c = static_cast<std::size_t>(channels_);
            const std::size_t rows = n / c;
            const std::size_t at = pcm_.size();
            pcm_.resize(at + rows * 2);
            for (std::size_t i = 0; i < rows; ++i) {
                pcm_[at + 2 * i] = out_[i * c] / 32768.0f;
                pcm_[at + 2 * i + 1] = out_[i * c + (c > 1 ? 1 : 0)] / 32768.0f;
            }
        }
        if (r == MPG123_ERR) ++errors_;
        if ((r != MPG123_OK && r != MPG123_NEW_FORMAT) || (r == MPG123_OK && n == 0)) break;
    }
    return pcm_;
}

}  // namespace ombrix::codecs
