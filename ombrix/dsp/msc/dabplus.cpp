/*
 * Five logical frames at a time are joined, repaired and parsed into access units, and the data
 * stream element heading an access unit yields its PAD. SuperframeSync::push buffers frames until
 * it has five, runs correct over the joined bytes, then passes the part without parity to
 * parse_into, whose Fire code check decides whether the superframe is accepted. The outcome steers
 * the buffer: an accepted superframe empties it, while a failure during the search drops only the
 * oldest frame. parse_superframe runs the same parser on bytes that are already corrected and
 * returns a record of its own.
 */
#include "ombrix/dsp/msc/dabplus.h"

#include <algorithm>
#include <stdexcept>

#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

constexpr std::size_t HEADER_BYTES = 11;  // Fire code, header byte, first 64 bits of the start table
constexpr std::size_t RS_ROWS = 120;
constexpr std::size_t RS_DATA_ROWS = 110;
constexpr std::size_t RS_PARITY = 10;

// The 0 for a count missing from the table would fail the 0 < a test in parse_into; the four
// counts chosen there all have an entry.
int au_start0(int num_aus) {
    for (const auto& [count, start] : AU_START0)
        if (count == num_aus) return start;
    return 0;
}

// The n-th 12-bit start field (n >= 1), packed from bit 7 of byte 3 on. Field 5, the last one a
// superframe can have, ends within byte 10, so an input of 11 bytes always holds it.
std::size_t start_field(std::span<const uint8_t> sf, int n) {
    // Field 1 starts at bit 24, the top 12 bits of bytes 3 and 4; field 2 at bit 36, the low 12
    // bits of bytes 4 and 5.
    const std::size_t bit = 24 + 12 * static_cast<std::size_t>(n - 1);
    const std::size_t byte = bit / 8;
    const unsigned two = (unsigned(sf[byte]) << 8) | sf[byte + 1];
    return bit % 8 == 0 ? two >> 4 : two & 0xFFF;
}

// Fills every field of `info` from the superframe; false when it is no superframe. The AU records
// already in `info` are written over in place, so that a record reused from superframe to
// superframe keeps their storage.
bool parse_into(std::span<const uint8_t> sf, SuperframeInfo& info) {
    if (sf.size() < HEADER_BYTES) return false;
    // The check word in bytes 0 and 1, high byte first, covers bytes 2 to 10. It is tested before
    // any write to info, so a rejected superframe leaves the record as it was.
    if (native::firecode(sf.subspan(2, 9)) != ((unsigned(sf[0]) << 8) | sf[1])) return false;

    const uint8_t h = sf[2];
    info.dac_48 = (h >> 6) & 1;
    info.sbr = (h >> 5) & 1;
    info.stereo = (h >> 4) & 1;
    info.ps = (h >> 3) & 1;
    info.mps = h & 7;
    info.num_aus = info.sbr ? (info.dac_48 ? 3 : 2) : (info.dac_48 ? 6 : 4);
    info.sample_rate = info.dac_48 ? 48000 : 32000;
    info.rs_corrected = 0;
    info.rs_failed = 0;

    const std::size_t count = static_cast<std::size_t>(info.num_aus);
    // Up to six starts plus the end of the data, which closes the last AU.
    std::array<std::size_t, 7> start{};
    start[0] = static_cast<std::size_t>(au_start0(info.num_aus));
    for (std::size_t n = 1; n < count; ++n) start[n] = start_field(sf, static_cast<int>(n));
    start[count] = sf.size();

    info.aus.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
        AuPair& au = info.aus[n];
        const std::size_t a = start[n], e = start[n + 1];
        // The order matters: a < e comes before e - a, which would wrap in unsigned arithmetic.
        // Three bytes are the least that hold a CRC and one payload byte. A bad start field spoils
        // the AUs on either side of it, and the loop still reads the others.
        if (!(0 < a && a < e && e <= sf.size() && e - a >= 3)) {
            au.payload.clear();
            au.crc_ok = false;
            continue;
        }
        const auto payload = sf.subspan(a, e - a - 2);
        const unsigned stored = (unsigned(sf[e - 2]) << 8) | sf[e - 1];
        au.payload.assign(payload.begin(), payload.end());
        au.crc_ok = native::crc16(payload) == stored;
    }
    return true;
}

}  // namespace

std::optional<SuperframeInfo> parse_superframe(std::span<const uint8_t> sf) {
    SuperframeInfo info;
    if (!parse_into(sf, info)) return std::nullopt;
    return info;
}

std::string_view codec_name(const SuperframeInfo& info) {
    if (info.ps) return "HE-AAC v2";
    return info.sbr ? "HE-AAC" : "AAC-LC";
}

std::optional<Pad> extract_pad(std::span<const uint8_t> au) {
    if (au.size() < 3 || (au[0] >> 5) != 4) return std::nullopt;  // not a data stream element
    std::size_t count = au[1];
    std::size_t begin = 2;
    // A count byte of 255 is extended by the next byte: 255 then 10 gives 265 data bytes, starting
    // at index 3.
    if (count == 255) {
        count += au[2];
        begin = 3;
    }
    // A count running past the AU is cut to the bytes present. With at most 255 + 255 = 510 bytes,
    // the X-PAD fits its array.
    const auto data = au.subspan(begin, std::min(count, au.size() - begin));
    if (data.size() < 2) return std::nullopt;
    Pad pad;
    pad.xpad_size = data.size() - 2;
    std::reverse_copy(data.begin(), data.end() - 2, pad.xpad_bytes.begin());
    pad.fpad = {data[data.size() - 2], data[data.size() - 1]};
    return pad;
}

SuperframeSync::SuperframeSync(int bitrate) : s_(bitrate / 8) {
    // Tested before the casts to an unsigned size, where a negative value would turn huge.
    if (s_ < 1) throw std::invalid_argument("DAB+ sub-channel bitrate below 8 kbit/s");
    const std::size_t frame_bytes = 24 * static_cast<std::size_t>(s_);
    for (auto& f : frames_) f.reserve(frame_bytes);
    superframe_.reserve(FRAMES * frame_bytes);
    codeword_.reserve(RS_ROWS);
    reset_stats();
}

void SuperframeSync::reset_stats() { counters_ = {}; }

void SuperframeSync::reset() {
    buffered_ = 0;
    synced_ = false;
    reset_stats();
}

std::pair<int, int> SuperframeSync::correct(std::span<uint8_t> sf) {
    const std::size_t s = static_cast<std::size_t>(s_);
    int corrections = 0, failures = 0;
    for (std::size_t i = 0; i < s; ++i) {
        codeword_.clear();
        // Code word i takes every s-th byte from i on: with s = 8, word 0 is bytes 0, 8, ... 952
        // of 960.
        for (std::size_t k = i; k < sf.size() && codeword_.size() < RS_ROWS; k += s)
            codeword_.push_back(sf[k]);
        if (codeword_.size() <= RS_PARITY) {  // frames too short to hold a code word at all
            ++failures;
            continue;
        }
        const int r = native::rs_decode(codeword_);
        if (r < 0) {
            ++failures;
        } else if (r > 0) {
            corrections += r;
            for (std::size_t row = 0; row < codeword_.size(); ++row) sf[i + row * s] = codeword_[row];
        }
    }
    return {corrections, failures};
}

const SuperframeInfo* SuperframeSync::push(std::span<const uint8_t> frame) {
    // The index stays in range because a full buffer is left at 0 or FRAMES - 1 on every path
    // below.
    frames_[buffered_++].assign(frame.begin(), frame.end());
    if (buffered_ < FRAMES) return nullptr;

    superframe_.clear();
    for (const auto& f : frames_) superframe_.insert(superframe_.end(), f.begin(), f.end());
    // Correction comes before the Fire code test so that a damaged header can be repaired first.
    const auto [corrections, failures] = correct(superframe_);
    // The last 10 rows are parity: with s = 8, 880 of 960 bytes go to the parser.
    const std::size_t audio = std::min(superframe_.size(), RS_DATA_ROWS * static_cast<std::size_t>(s_));
    if (!parse_into(std::span<const uint8_t>(superframe_).first(audio), info_)) {
        if (synced_) {
            ++counters_.fire_errors;
            ++counters_.sf_total;
            counters_.rs_packets += s_;
            counters_.rs_uncorrectable += failures;
            buffered_ = 0;
            synced_ = false;
        } else {
            // Slide the search window by one frame; the vectors keep their storage.
            std::rotate(frames_.begin(), frames_.begin() + 1, frames_.end());
            buffered_ = FRAMES - 1;
        }
        return nullptr;
    }

    synced_ = true;
    buffered_ = 0;
    ++counters_.sf_total;
    ++counters_.sf_ok;
    counters_.rs_packets += s_;
    counters_.rs_corrected += corrections;
    counters_.rs_uncorrectable += failures;
    counters_.au_total += static_cast<long>(info_.aus.size());
    counters_.au_errors +=
        std::count_if(info_.aus.begin(), info_.aus.end(), [](const AuPair& au) { return !au.crc_ok; });
    // Set only now because parse_into zeroes both fields.
    info_.rs_corrected = corrections;
    info_.rs_failed = failures;
    return &info_;
}

}  // namespace ombrix::dsp
