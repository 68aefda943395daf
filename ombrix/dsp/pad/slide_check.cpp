// PNG chunk walk and JPEG marker walk of a slide, each linear in the slide's size; a PNG's image
// data is inflated once more, up to what its picture needs.
#include "ombrix/dsp/pad/slide_check.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ombrix::dsp {
namespace {

using Span = std::span<const std::uint8_t>;

std::uint32_t be16(Span d, std::size_t at) { return (std::uint32_t{d[at]} << 8) | d[at + 1]; }
std::uint32_t be32(Span d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }

bool side_ok(std::uint32_t side) { return side >= 1 && side <= SLIDE_MAX_SIDE; }

// ---------------------------------------------------------------------------------------------
// PNG: signature, IHDR first, then chunks of length, type, data and CRC up to IEND.

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool png_depth_ok(int colour_type, int depth) {
    switch (colour_type) {
        case 0:  // grey
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:  // palette
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:  // RGB
        case 4:  // grey and alpha
        case 6:  // RGB and alpha
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

int png_channels(int colour_type) {
    switch (colour_type) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:  // grey, palette
            return 1;
    }
}

// The filtered rows of the picture, each a filter byte and its packed samples: exactly what the
// image data inflates to. An interlaced picture has the rows of its seven reduced images.
std::size_t png_filtered_bytes(std::size_t width, std::size_t height, std::size_t pixel_bits,
                               bool interlaced) {
    const auto rows = [&](std::size_t w, std::size_t h) {
        return w == 0 ? 0 : h * (1 + (w * pixel_bits + 7) / 8);
    };
    if (!interlaced) return rows(width, height);
    struct Pass {
        std::size_t x0, y0, dx, dy;
    };
    constexpr std::array<Pass, 7> ADAM7 = {
        {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    const auto reduced = [](std::size_t side, std::size_t first, std::size_t step) {
        return side > first ? (side - first + step - 1) / step : 0;
    };
    std::size_t bytes = 0;
    for (const Pass& p : ADAM7) bytes += rows(reduced(width, p.x0, p.dx), reduced(height, p.y0, p.dy));
    return bytes;
}

bool read_ihdr(Span body, CheckedSlide& s, std::size_t& filtered_bytes) {
    if (body.size() != 13) return false;
    const std::uint32_t width = be32(body, 0), height = be32(body, 4);
    const int depth = body[8], colour_type = body[9];
    if (!side_ok(width) || !side_ok(height) || !png_depth_ok(colour_type, depth)) return false;
    if (body[10] != 0 || body[11] != 0 || body[12] > 1) return false;  // compression, filter, interlace
    s.width = static_cast<int>(width);
    s.height = static_cast<int>(height);
    // 16-bit samples decode into 64-bit pixels, all others into at most 32-bit ones.
    s.decode_bytes = std::size_t{width} * height * (depth == 16 ? 8 : 4);
    filtered_bytes = png_filtered_bytes(
        width, height, static_cast<std::size_t>(png_channels(colour_type) * depth), body[12] == 1);
    return true;
}

// Whether the image data, the IDAT chunks' bytes in order, inflate to no more than `bound` bytes.
// Inflating stops one scratch buffer past the bound, so a small stream that would inflate to
// gigabytes costs no more than a legitimate picture. A stream that is corrupt, or ends early, is
// the decoder's to refuse: it inflates the same bytes and stops at the same point.
bool png_inflates_within(const std::vector<Span>& image_data, std::size_t bound) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::array<std::uint8_t, 32 * 1024> scratch;
    std::size_t inflated = 0;
    int rc = Z_OK;
    for (const Span chunk : image_data) {
        z.next_in = const_cast<Bytef*>(chunk.data());  // zlib's input is const in all but its type
        z.avail_in = static_cast<uInt>(chunk.size());
        while (rc == Z_OK && inflated <= bound && (z.avail_in > 0 || z.avail_out == 0)) {
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
            rc = inflate(&z, Z_NO_FLUSH);
            inflated += scratch.size() - z.avail_out;
            if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress possible until the next chunk
        }
        if (rc != Z_OK || inflated > bound) break;
    }
    inflateEnd(&z);
    return inflated <= bound;
}

std::optional<CheckedSlide> check_png(Span d) {
    CheckedSlide s{SlideFormat::png, 0, 0, 0, {}};
    std::size_t pos = PNG_SIGNATURE.size(), kept_from = 0, filtered_bytes = 0;
    std::vector<Span> image_data;
    for (bool first = true;; first = false) {
        if (d.size() - pos < 12) return std::nullopt;  // length, type and CRC
        const std::uint32_t length = be32(d, pos);
        if (length > d.size() - pos - 12) return std::nullopt;
        const Span type = d.subspan(pos + 4, 4);
        if (!std::all_of(type.begin(), type.end(),
                         [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
            return std::nullopt;
        const auto is = [&](const char* name) { return std::memcmp(type.data(), name, 4) == 0; };
        const std::size_t next = pos + 12 + length;
        if (is("IHDR") != first) return std::nullopt;
        if (first && !read_ihdr(d.subspan(pos + 8, length), s, filtered_bytes)) return std::nullopt;
        if (is("IDAT")) image_data.push_back(d.subspan(pos + 8, length));
        if (is("zTXt") || is("iTXt") || is("iCCP")) {
            if (pos > kept_from) s.parts.push_back(d.subspan(kept_from, pos - kept_from));
            kept_from = next;
        }
        pos = next;
        if (is("IEND")) {
            if (image_data.empty() || length != 0) return std::nullopt;
            // Checked last, and only for a picture within the limits: it is the one costly step.
            if (s.decode_bytes > SLIDE_DECODE_LIMIT || !png_inflates_within(image_data, filtered_bytes))
                return std::nullopt;
            s.parts.push_back(d.subspan(kept_from, pos - kept_from));
            return s;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// JPEG: SOI, marker segments whose lengths fit the bytes, one frame header before the first scan,
// the scans' entropy-coded data, EOI.

struct JpegFrame {
    int width = 0, height = 0;
    bool progressive = false;
    struct Component {
        int id, h, v;
    };
    std::vector<Component> components;
};

bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Baseline, extended and progressive frames, Huffman or arithmetic coded: what the decoder
// reads. Lossless and hierarchical frames it refuses anyway.
bool frame_supported(std::uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA; }

bool read_frame(std::uint8_t marker, Span seg, JpegFrame& f) {
    if (!frame_supported(marker) || seg.size() < 6) return false;
    const std::uint32_t height = be16(seg, 1), width = be16(seg, 3);
    const std::size_t count = seg[5];
    // 8-bit samples only; a height of 0 (given later by a DNL marker) is not taken.
    if (seg[0] != 8 || !side_ok(width) || !side_ok(height)) return false;
    if (count < 1 || count > 4 || seg.size() != 6 + 3 * count) return false;
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    f.progressive = marker == 0xC2 || marker == 0xCA;
    for (std::size_t i = 0; i < count; ++i) {
        const int h = seg[7 + 3 * i] >> 4, v = seg[7 + 3 * i] & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        f.components.push_back({seg[6 + 3 * i], h, v});
    }
    return true;
}

bool scan_header_ok(Span seg, const JpegFrame& f) {
    if (seg.empty()) return false;
    const std::size_t count = seg[0];
    return count >= 1 && count <= f.components.size() && seg.size() == 4 + 2 * count;
}

// Whether the scan (its header checked) holds every component of the frame, each once.
bool scan_holds_all(Span seg, const JpegFrame& f) {
    if (seg[0] != f.components.size()) return false;
    std::vector<int> ids;
    for (std::size_t i = 0; i < f.components.size(); ++i) ids.push_back(seg[1 + 2 * i]);
    for (const auto& c : f.components) {
        const auto at = std::find(ids.begin(), ids.end(), c.id);
        if (at == ids.end()) return false;
        ids.erase(at);
    }
    return true;
}

// Where the entropy-coded data that starts at `pos` ends: at the next marker other than a restart
// marker (0xFF 0x00 is a stuffed data byte), or at the end of the bytes.
std::size_t entropy_end(Span d, std::size_t pos) {
    while (pos < d.size()) {
        const void* ff = std::memchr(d.data() + pos, 0xFF, d.size() - pos);
        if (!ff) return d.size();
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - d.data());
        if (pos + 1 >= d.size()) return pos;
        const std::uint8_t next = d[pos + 1];
        if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return pos;
        pos += 2;
    }
    return d.size();
}

// The decoded picture, and for a progressive image, one of several scans or one whose scan leaves
// out a component, the coefficients of every block of every component (64 of 16 bits): the
// decoder then holds them for the whole picture until the last scan, whether or not more come.
std::size_t jpeg_decode_bytes(const JpegFrame& f, int scans, bool partial_scan) {
    std::size_t bytes = std::size_t(f.width) * f.height * 4;
    if (!f.progressive && scans == 1 && !partial_scan) return bytes;
    int h_max = 1, v_max = 1;
    for (const auto& c : f.components) {
        h_max = std::max(h_max, c.h);
        v_max = std::max(v_max, c.v);
    }
    const std::size_t mcu_cols = (f.width + 8 * h_max - 1) / (8 * h_max);
    const std::size_t mcu_rows = (f.height + 8 * v_max - 1) / (8 * v_max);
    for (const auto& c : f.components) bytes += mcu_cols * c.h * mcu_rows * c.v * 128;
    return bytes;
}

std::optional<CheckedSlide> check_jpeg(Span d) {
    if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    std::optional<JpegFrame> frame;
    int scans = 0;
    bool partial_scan = false;
    std::size_t pos = 2;
    for (;;) {
        if (pos >= d.size() || d[pos] != 0xFF) return std::nullopt;
        while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes before a marker
        if (pos >= d.size()) return std::nullopt;
        const std::uint8_t marker = d[pos++];
        if (marker == 0xD9) {  // EOI
            if (scans == 0) return std::nullopt;
            CheckedSlide s{SlideFormat::jpeg,
                           frame->width,
                           frame->height,
                           jpeg_decode_bytes(*frame, scans, partial_scan),
                           {d.first(pos)}};
            return s;
        }
        if (marker == 0x00 || marker == 0xD8) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
        if (d.size() - pos < 2) return std::nullopt;
        const std::size_t length = be16(d, pos);
        if (length < 2 || length > d.size() - pos) return std::nullopt;
        const Span seg = d.subspan(pos + 2, length - 2);
        pos += length;
        if (is_frame_marker(marker)) {
            if (frame) return std::nullopt;
            frame.emplace();
            if (!read_frame(marker, seg, *frame)) return std::nullopt;
        } else if (marker == 0xDA) {  // SOS
            if (!frame || ++scans > SLIDE_MAX_SCANS || !scan_header_ok(seg, *frame)) return std::nullopt;
            partial_scan = partial_scan || !scan_holds_all(seg, *frame);
            pos = entropy_end(d, pos);
        }
    }
}

}  // namespace

std::optional<CheckedSlide> check_slide(std::span<const std::uint8_t> data) {
    std::optional<CheckedSlide> s;
    if (data.size() >= PNG_SIGNATURE.size() &&
        std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), data.begin()))
        s = check_png(data);
    else if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        s = check_jpeg(data);
    if (s && s->decode_bytes > SLIDE_DECODE_LIMIT) return std::nullopt;
    return s;
}

}  // namespace ombrix::dsp
