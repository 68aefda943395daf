// The raw data block of an AAC-LC access unit with long windows only: element headers, section
// and scale-factor data, data stream, fill and end elements, and exact bit counts for all of them
// so that the rate loop can size a frame without writing it.
#include <algorithm>
#include <stdexcept>

#include "ombrix/codecs/aacenc_parts.h"

namespace ombrix::codecs::aac {
namespace {

enum ElementId : uint32_t { ID_SCE = 0, ID_CPE = 1, ID_DSE = 4, ID_FIL = 6, ID_END = 7 };

constexpr int ICS_INFO_BITS = 11;
constexpr int SECT_BITS = 5;  // long windows: 5-bit section length fields
constexpr int SECT_ESC = 31;
constexpr int GLOBAL_GAIN_SILENT = 100;
constexpr int FIL_SHORT_MAX = 14;  // payload bytes a FIL carries without an escape count
constexpr int FIL_MAX = 269;
constexpr int FIL_MAX_BITS = 3 + 4 + 8 + 8 * FIL_MAX;

int first_sf(const ChannelFrame& ch, int max_sfb) {
    for (int b = 0; b < max_sfb; ++b)
        if (ch.book[b] != 0) return ch.sf[b];
    return GLOBAL_GAIN_SILENT;
}

void write_ics_info(BitWriter& bw, int max_sfb) {
    bw.put(0, 1);  // reserved
    bw.put(0, 2);  // ONLY_LONG_SEQUENCE
    bw.put(0, 1);  // sine window
    bw.put(static_cast<uint32_t>(max_sfb), 6);
    bw.put(0, 1);  // no prediction
}

void write_ics(BitWriter& bw, const ChannelFrame& ch, int max_sfb, bool common_window,
               std::span<const int> swb) {
    const int global_gain = first_sf(ch, max_sfb);
    bw.put(static_cast<uint32_t>(global_gain), 8);
    if (!common_window) write_ics_info(bw, max_sfb);
    for (int b = 0; b < max_sfb;) {
        int e = b + 1;
        while (e < max_sfb && ch.book[e] == ch.book[b]) ++e;
        bw.put(ch.book[b], 4);
        int len = e - b;
        while (len >= SECT_ESC) {
            bw.put(SECT_ESC, SECT_BITS);
            len -= SECT_ESC;
        }
        bw.put(static_cast<uint32_t>(len), SECT_BITS);
        b = e;
    }
    const auto sf_codes = scalefactor_codes();
    int previous = global_gain;
    for (int b = 0; b < max_sfb; ++b) {
        if (ch.book[b] == 0) continue;
        const int diff = ch.sf[b] - previous;
        if (diff < -SF_DIFF_MAX || diff > SF_DIFF_MAX)
            throw std::logic_error("scale factor step out of range");
        const HuffCode& c = sf_codes[diff + SF_DIFF_MAX];
        bw.put(c.code, c.len);
        previous = ch.sf[b];
    }
    bw.put(0, 3);  // no pulse data, no TNS, no gain control
    for (int b = 0; b < max_sfb; ++b)
        if (ch.book[b] != 0)
            write_spectral(bw, ch.book[b], std::span(ch.q).subspan(swb[b], swb[b + 1] - swb[b]));
}

bool any_ms(std::span<const uint8_t> ms_used, int max_sfb) {
    for (int b = 0; b < max_sfb; ++b)
        if (ms_used[b]) return true;
    return false;
}

// A payload of 14 bytes can go either way; the escaped form is 8 bits longer.
void write_fil(BitWriter& bw, int payload_bytes, bool escaped) {
    bw.put(ID_FIL, 3);
    if (!escaped) {
        bw.put(static_cast<uint32_t>(payload_bytes), 4);
    } else {
        bw.put(15, 4);
        bw.put(static_cast<uint32_t>(payload_bytes - FIL_SHORT_MAX), 8);
    }
    // EXT_FILL with its filler nibble, then filler bytes.
    for (int i = 0; i < payload_bytes; ++i) bw.put(0, 8);
}

}  // namespace

BitWriter::BitWriter(std::size_t capacity_bytes) : buf_(capacity_bytes, 0) {}

void BitWriter::reset() {
    std::fill(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(bytes().size()), uint8_t{0});
    bitpos_ = 0;
}

void BitWriter::put(uint32_t value, int nbits) {
    if (bitpos_ + static_cast<std::size_t>(nbits) > buf_.size() * 8)
        throw std::logic_error("bit writer overflow");
    for (int i = nbits - 1; i >= 0; --i) {
        if ((value >> i) & 1u) buf_[bitpos_ >> 3] |= static_cast<uint8_t>(0x80u >> (bitpos_ & 7));
        ++bitpos_;
    }
}

void BitWriter::put_bytes(std::span<const uint8_t> data) {
    for (uint8_t v : data) put(v, 8);
}

void BitWriter::align() { bitpos_ = (bitpos_ + 7) & ~std::size_t{7}; }

int section_bits(const ChannelFrame& ch, int max_sfb) {
    int bits = 0;
    for (int b = 0; b < max_sfb;) {
        int e = b + 1;
        while (e < max_sfb && ch.book[e] == ch.book[b]) ++e;
        bits += 4 + SECT_BITS * ((e - b) / SECT_ESC + 1);
        b = e;
    }
    return bits;
}

int scalefactor_bits(const ChannelFrame& ch, int max_sfb) {
    const auto sf_codes = scalefactor_codes();
    int previous = first_sf(ch, max_sfb);
    int bits = 0;
    for (int b = 0; b < max_sfb; ++b) {
        if (ch.book[b] == 0) continue;
        const int diff = ch.sf[b] - previous;
        if (diff < -SF_DIFF_MAX || diff > SF_DIFF_MAX) return -1;
        bits += sf_codes[diff + SF_DIFF_MAX].len;
        previous = ch.sf[b];
    }
    return bits;
}

int ics_bits(const ChannelFrame& ch, int max_sfb, bool common_window) {
    const int sf = scalefactor_bits(ch, max_sfb);
    if (sf < 0) return -1;
    int spectral = 0;
    for (int b = 0; b < max_sfb; ++b) spectral += ch.spectral_bits[b];
    return 8 + (common_window ? 0 : ICS_INFO_BITS) + section_bits(ch, max_sfb) + sf + 3 + spectral;
}

int sce_bits(const ChannelFrame& ch, int max_sfb) {
    const int ics = ics_bits(ch, max_sfb, false);
    return ics < 0 ? -1 : 3 + 4 + ics;
}

int cpe_bits(const ChannelFrame& l, const ChannelFrame& r, int max_sfb, std::span<const uint8_t> ms_used) {
    const int li = ics_bits(l, max_sfb, true);
    const int ri = ics_bits(r, max_sfb, true);
    if (li < 0 || ri < 0) return -1;
    return 3 + 4 + 1 + ICS_INFO_BITS + 2 + (any_ms(ms_used, max_sfb) ? max_sfb : 0) + li + ri;
}

int dse_bits(std::size_t data_len) { return 16 + (data_len >= 255 ? 8 : 0) + 8 * static_cast<int>(data_len); }

void write_sce(BitWriter& bw, const ChannelFrame& ch, int max_sfb, std::span<const int> swb) {
    bw.put(ID_SCE, 3);
    bw.put(0, 4);
    write_ics(bw, ch, max_sfb, false, swb);
}

void write_cpe(BitWriter& bw, const ChannelFrame& l, const ChannelFrame& r, int max_sfb,
               std::span<const uint8_t> ms_used, std::span<const int> swb) {
    bw.put(ID_CPE, 3);
    bw.put(0, 4);
    bw.put(1, 1);  // common window: one ics_info, and M/S becomes possible
    write_ics_info(bw, max_sfb);
    if (any_ms(ms_used, max_sfb)) {
        bw.put(1, 2);
        for (int b = 0; b < max_sfb; ++b) bw.put(ms_used[b] ? 1 : 0, 1);
    } else {
        bw.put(0, 2);
    }
    write_ics(bw, l, max_sfb, true, swb);
    write_ics(bw, r, max_sfb, true, swb);
}

void write_dse(BitWriter& bw, std::span<const uint8_t> data) {
    bw.put(ID_DSE, 3);
    bw.put(0, 4);
    bw.put(1, 1);  // byte aligned data: at the start of a block the count already ends aligned
    if (data.size() >= 255) {
        bw.put(255, 8);
        bw.put(static_cast<uint32_t>(data.size() - 255), 8);
    } else {
        bw.put(static_cast<uint32_t>(data.size()), 8);
    }
    bw.align();
    bw.put_bytes(data);
}

bool finish_block(BitWriter& bw, std::size_t target_bytes) {
    // Every FIL element adds 7 bits modulo 8, so one sized FIL can always land the END element
    // within the last byte; long paddings take several FIL elements.
    long room = static_cast<long>(target_bytes) * 8 - static_cast<long>(bw.bits()) - 3;
    if (room < 0) return false;
    while (room > FIL_MAX_BITS + 7) {
        write_fil(bw, FIL_MAX, true);
        room -= FIL_MAX_BITS;
    }
    if (room > 7) {
        const long fill = room - (room - 7) % 8;  // largest length of the form 8k + 7 within room
        const bool escaped = fill > 7 + 8 * FIL_SHORT_MAX;
        write_fil(bw, static_cast<int>((fill - (escaped ? 15 : 7)) / 8), escaped);
    }
    end_block(bw);
    if (bw.bits() != target_bytes * 8) throw std::logic_error("padding missed the target length");
    return true;
}

void end_block(BitWriter& bw) {
    bw.put(ID_END, 3);
    bw.align();
}

}  // namespace ombrix::codecs::aac
