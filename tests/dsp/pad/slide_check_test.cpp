/*
 * Builds PNG and JPEG byte streams in memory, some well formed and some broken in one chosen way,
 * and asserts what check_slide makes of them. The helpers stack up: be32 and be16 feed chunk and
 * segment, those feed ihdr, frame and scan, and png and jpeg join the pieces into a file. The
 * tests then look at the verdict, the parts kept for the decoder, the reported size and decoding
 * memory, and how far PNG image data may inflate. The last test reads recorded slides from disk
 * instead.
 */
#include "ombrix/dsp/pad/slide_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The left side is taken by value, so a chain of + keeps extending one temporary. Bytes is only an
// alias of std::vector, so argument-dependent lookup does not search this namespace: the operator
// has to be declared before the helpers that use it.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Most significant byte first, as PNG stores lengths and dimensions: 0x45003225 becomes 45 00 32
// 25.
Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
// Only the low 16 bits survive the casts, so a value above 65535 wraps silently; 4097 gives 10 01.
Bytes be16(std::uint32_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

Bytes from_hex(const std::string& hex) {
    Bytes out;
    // Writing the bound as i + 1 keeps an empty string from underflowing the unsigned size, and
    // leaves out an odd last digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// ----- PNG: the check reads lengths, types and IHDR; the CRCs are the decoder's business.

const Bytes PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The length is given apart from the body so that a case can declare more than it holds. The CRC
// is four zero bytes, and type must have at least four characters because exactly four are copied.
Bytes chunk(const char* type, const Bytes& body, std::uint32_t length) {
    return be32(length) + Bytes(type, type + 4) + body + be32(0);
}
Bytes chunk(const char* type, const Bytes& body) { return chunk(type, body, std::uint32_t(body.size())); }

// The body is 13 bytes: two 4-byte dimensions and five single bytes, of which the two fixed zeros
// are the compression and filter methods. The defaults give 8-bit RGB, not interlaced.
Bytes ihdr(std::uint32_t width, std::uint32_t height, int depth = 8, int colour_type = 2, int interlace = 0) {
    return chunk("IHDR",
                 be32(width) + be32(height) +
                     Bytes{std::uint8_t(depth), std::uint8_t(colour_type), 0, 0, std::uint8_t(interlace)});
}

// Bytes of 0x5a are no zlib stream, since the low four bits of the first one are 10 where deflate
// has 8. The cases that pass with this chunk therefore also pin that image data which does not
// inflate is no reason for the check to refuse.
const Bytes IDAT = chunk("IDAT", Bytes(20, 0x5a));
const Bytes IEND = chunk("IEND", {});

Bytes png(const Bytes& chunks) { return PNG_SIGNATURE + chunks; }

// ----- JPEG: markers and segments; the tables and the entropy-coded data are not read.

Bytes segment(std::uint8_t marker, const Bytes& body) {
    // The length field counts its own two bytes but not the marker, so a body of 65 bytes is
    // declared as 67.
    return Bytes{0xFF, marker} + be16(std::uint32_t(body.size() + 2)) + body;
}

// A frame header of 8-bit samples; each component is given by its sampling factors (H << 4 | V).
Bytes frame(std::uint8_t marker, std::uint32_t width, std::uint32_t height,
            const Bytes& sampling = {0x22, 0x11, 0x11}) {
    // Height comes before width here, the reverse of IHDR. Three components make a body of 6 + 3 *
    // 3 = 15 bytes.
    Bytes body = Bytes{8} + be16(height) + be16(width) + Bytes{std::uint8_t(sampling.size())};
    // Component ids run from 1 in the order of the sampling factors; the ids passed to scan()
    // refer to these.
    for (std::size_t i = 0; i < sampling.size(); ++i)
        body = body + Bytes{std::uint8_t(i + 1), sampling[i], 0};
    return segment(marker, body);
}

// A scan of the components given by their ids (all three by default), its entropy-coded data with
// a stuffed 0xFF and a restart marker.
Bytes scan(const Bytes& components = {1, 2, 3}) {
    Bytes body{std::uint8_t(components.size())};
    for (const std::uint8_t id : components) body = body + Bytes{id, 0x00};
    // The segment length covers the scan header only. The entropy-coded bytes follow outside it,
    // so the end of a scan is found by looking for the next marker, and neither FF 00 nor the
    // restart marker FF D3 may be taken for that end.
    return segment(0xDA, body + Bytes{0, 63, 0}) + Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56};
}

// SOI and EOI are bare markers without a length field, so they are not built with segment().
const Bytes SOI{0xFF, 0xD8};
const Bytes EOI{0xFF, 0xD9};
const Bytes TABLES = segment(0xDB, Bytes(65, 1)) + segment(0xC4, Bytes(30, 2));

// The sof marker selects the coding: 0xC0 is baseline, 0xC2 progressive and 0xC9 arithmetic. Each
// of the scans names all three components, so repeating them is what turns a single-scan picture
// into a multi-scan one.
Bytes jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t sof = 0xC0, int scans = 1) {
    Bytes out = SOI + segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}) + TABLES +
                frame(sof, width, height);
    for (int i = 0; i < scans; ++i) out = out + scan();
    return out + EOI;
}

// n must not exceed the size, or the erase would start before the beginning of the buffer.
Bytes without_last(Bytes b, std::size_t n) {
    b.erase(b.end() - static_cast<std::ptrdiff_t>(n), b.end());
    return b;
}

// One row of the table below; passes states only whether a result is expected, not why a slide is
// refused.
struct Case {
    const char* name;
    Bytes data;
    bool passes;
};

TEST(SlideCheck, StructureOfPngAndJpeg) {
    // The rows around 4096 x 4096 bracket the memory limit, using the sums spelled out in
    // DeclaredSizeAndWhatDecodingHolds. At 4 bytes a pixel the picture takes 64 MiB and passes; at
    // 16 bits a sample it takes 128 MiB and is refused. A 4:2:0 JPEG that needs its coefficients
    // held adds 256 * 256 MCUs * 6 blocks * 128 bytes = 48 MiB, and the resulting 112 MiB is
    // refused too.
    const Case cases[] = {
        {"a PNG", png(ihdr(160, 120) + IDAT + IEND), true},
        {"a palette PNG with text before and after the picture",
         png(ihdr(16, 16, 8, 3) + chunk("PLTE", Bytes(6)) + chunk("tEXt", Bytes(40, 'a')) + IDAT + IDAT +
             chunk("tEXt", Bytes(9, 'b')) + IEND),
         true},
        {"an interlaced 16-bit grey PNG", png(ihdr(100, 100, 16, 0, 1) + IDAT + IEND), true},
        {"the largest PNG picture", png(ihdr(4096, 4096) + IDAT + IEND), true},
        {"bytes after IEND", png(ihdr(16, 16) + IDAT + IEND) + Bytes(7, 0), true},
        // A text chunk that claims 0x45003225 bytes behind a valid IHDR, cut off where it starts.
        {"a text chunk claiming a gigabyte",
         from_hex("89504e470d0a1a0a0000000d4948445200000010000000100103000000253d6d224500322574455874"),
         false},
        {"the same chunk after a valid picture",
         png(ihdr(16, 16) + IDAT + be32(0x45003225) + Bytes{'t', 'E', 'X', 't'} + IEND), false},
        {"a chunk one byte longer than the bytes left", png(ihdr(16, 16) + IDAT + chunk("IEND", {}, 1)),
         false},
        {"a chunk cut inside its CRC", without_last(png(ihdr(16, 16) + IDAT + IEND), 1), false},
        {"IDAT before IHDR", png(IDAT + ihdr(16, 16) + IEND), false},
        {"a second IHDR", png(ihdr(16, 16) + ihdr(16, 16) + IDAT + IEND), false},
        {"IHDR of 14 bytes", png(chunk("IHDR", be32(16) + be32(16) + Bytes{8, 2, 0, 0, 0, 0}) + IDAT + IEND),
         false},
        {"width 4097", png(ihdr(4097, 16) + IDAT + IEND), false},
        {"height 0", png(ihdr(16, 0) + IDAT + IEND), false},
        {"width beyond 31 bits", png(ihdr(0x80000010, 16) + IDAT + IEND), false},
        {"4096 x 4096 at 16 bits", png(ihdr(4096, 4096, 16, 6) + IDAT + IEND), false},
        {"RGB of 4 bits", png(ihdr(16, 16, 4, 2) + IDAT + IEND), false},
        {"colour type 5", png(ihdr(16, 16, 8, 5) + IDAT + IEND), false},
        {"interlace method 2", png(ihdr(16, 16, 8, 2, 2) + IDAT + IEND), false},
        {"no IDAT", png(ihdr(16, 16) + IEND), false},
        {"no IEND", png(ihdr(16, 16) + IDAT), false},
        {"IEND with data", png(ihdr(16, 16) + IDAT + chunk("IEND", Bytes(4))), false},
        {"a chunk type that is not letters", png(ihdr(16, 16) + chunk("ab1d", {}) + IDAT + IEND), false},
        {"the signature alone", PNG_SIGNATURE, false},

        {"a baseline JPEG", jpeg(160, 120), true},
        {"a progressive JPEG of ten scans", jpeg(640, 480, 0xC2, 10), true},
        {"an arithmetic-coded JPEG", jpeg(64, 64, 0xC9), true},
        {"fill bytes before markers",
         SOI + Bytes{0xFF, 0xFF} + TABLES + frame(0xC0, 8, 8) + scan() + Bytes{0xFF} + EOI, true},
        {"the largest baseline JPEG", jpeg(4096, 4096), true},
        {"scans up to the limit", jpeg(64, 64, 0xC2, SLIDE_MAX_SCANS), true},
        {"one scan too many", jpeg(64, 64, 0xC2, SLIDE_MAX_SCANS + 1), false},
        // The coefficients of every block of a progressive 4096 x 4096 picture come on top of it.
        {"the largest progressive JPEG", jpeg(4096, 4096, 0xC2, 2), false},
        {"two baseline scans of the largest picture", jpeg(4096, 4096, 0xC0, 2), false},
        // A scan that leaves out a component makes the decoder buffer the coefficients of all of
        // them, though no other scan follows.
        {"the largest baseline JPEG whose only scan holds 1 of 4 components",
         SOI + TABLES + frame(0xC0, 4096, 4096, {0x11, 0x11, 0x11, 0x11}) + scan({1}) + EOI, false},
        {"the largest baseline JPEG whose only scan holds 1 of 3 components",
         SOI + TABLES + frame(0xC0, 4096, 4096) + scan({2}) + EOI, false},
        {"the largest baseline JPEG whose scan names one component twice",
         SOI + TABLES + frame(0xC0, 4096, 4096) + scan({1, 1, 3}) + EOI, false},
        {"the largest baseline JPEG whose scan names a component not in the frame",
         SOI + TABLES + frame(0xC0, 4096, 4096) + scan({1, 2, 4}) + EOI, false},
        {"the largest baseline JPEG, components listed out of order",
         SOI + TABLES + frame(0xC0, 4096, 4096) + scan({3, 1, 2}) + EOI, true},
        {"the largest grey JPEG", SOI + TABLES + frame(0xC0, 4096, 4096, {0x11}) + scan({1}) + EOI, true},
        {"width 4097", jpeg(4097, 16), false},
        {"height 0, to come later in a DNL segment", jpeg(16, 0), false},
        {"a lossless frame", jpeg(16, 16, 0xC3), false},
        {"a hierarchical frame", jpeg(16, 16, 0xC5), false},
        {"12-bit samples",
         SOI + segment(0xC0, Bytes{12} + be16(8) + be16(8) + Bytes{1, 1, 0x11, 0}) + scan() + EOI, false},
        {"a frame header of the wrong length",
         SOI + segment(0xC0, Bytes{8} + be16(8) + be16(8) + Bytes{3, 1, 0x11, 0}) + scan() + EOI, false},
        {"sampling factor 5", SOI + frame(0xC0, 8, 8, {0x51, 0x11, 0x11}) + scan() + EOI, false},
        {"five components", SOI + frame(0xC0, 8, 8, {0x11, 0x11, 0x11, 0x11, 0x11}) + scan() + EOI, false},
        {"a scan before the frame header", SOI + TABLES + scan() + frame(0xC0, 8, 8) + EOI, false},
        {"two frame headers", SOI + frame(0xC0, 8, 8) + frame(0xC0, 8, 8) + scan() + EOI, false},
        {"a scan of more components than the frame", SOI + frame(0xC0, 8, 8, {0x11}) + scan() + EOI, false},
        {"a segment one byte longer than the bytes", SOI + TABLES + Bytes{0xFF, 0xE1, 0x00, 0x07, 1, 2, 3, 4},
         false},
        {"a segment length below 2",
         SOI + Bytes{0xFF, 0xE1, 0x00, 0x01} + TABLES + frame(0xC0, 8, 8) + scan() + EOI, false},
        {"no EOI", without_last(jpeg(16, 16), 2), false},
        {"no scan", SOI + TABLES + frame(0xC0, 8, 8) + EOI, false},
        {"a byte between segments that is no marker",
         SOI + Bytes{0x00} + TABLES + frame(0xC0, 8, 8) + scan() + EOI, false},
        {"a second SOI", SOI + SOI + TABLES + frame(0xC0, 8, 8) + scan() + EOI, false},

        {"nothing", {}, false},
        {"a GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0, 0, 0, ';'}, false},
        {"a BMP", Bytes{'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // The rows share one assertion, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_slide(c.data).has_value(), c.passes);
    }
}

// Puts the parts back together in their order, giving the byte stream a decoder would see.
Bytes joined(const CheckedSlide& s) {
    Bytes out;
    for (const auto part : s.parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Compressed text and the colour profile inflate to sizes the file does not bound: the decoder is
// handed every other chunk, in order, up to IEND.
TEST(SlideCheck, PngDecoderGetsThePictureChunksOnly) {
    // gAMA stands for an ancillary chunk that is kept, so the filter cannot simply drop whatever
    // is not needed for decoding.
    const Bytes head = ihdr(16, 16) + chunk("gAMA", be32(45455));
    const Bytes ztxt = chunk("zTXt", Bytes(30, 'z')), itxt = chunk("iTXt", Bytes(30, 'i')),
                iccp = chunk("iCCP", Bytes(30, 'c'));
    const Bytes text = chunk("tEXt", Bytes(10, 't'));
    // iCCP and zTXt stand side by side so that two dropped chunks leave a single gap, while iTXt
    // makes a second gap after the image data. The five bytes at the end lie beyond IEND and must
    // vanish as well.
    const Bytes slide = png(head + iccp + ztxt + IDAT + itxt + text + IEND) + Bytes(5, 0);
    const auto s = check_slide(slide);
    // The lines below dereference s, so the test has to stop here if the slide was refused.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->format, SlideFormat::png);
    EXPECT_EQ(joined(*s), png(head + IDAT + text + IEND));
    // Neighbouring chunks that are kept share one part: signature to gAMA, then IDAT, then tEXt
    // with IEND.
    EXPECT_EQ(s->parts.size(), 3u);
}

// Pins the memory estimate to exact numbers. The picture itself counts 4 bytes a pixel, or 8 for a
// 16-bit PNG, even where the file has only three channels. A JPEG adds its coefficients when it is
// progressive or when a scan leaves out a component. For 160 x 120 in 4:2:0, 120 / 16 rounds up to
// 8 MCU rows, so 76800 + 61440 = 138240 bytes.
TEST(SlideCheck, DeclaredSizeAndWhatDecodingHolds) {
    struct Expect {
        const char* name;
        Bytes data;
        SlideFormat format;
        int width, height;
        std::size_t decode_bytes;
    } cases[] = {
        {"8-bit PNG", png(ihdr(160, 120) + IDAT + IEND), SlideFormat::png, 160, 120, 160 * 120 * 4},
        {"16-bit PNG", png(ihdr(160, 120, 16, 6) + IDAT + IEND), SlideFormat::png, 160, 120, 160 * 120 * 8},
        {"baseline JPEG", jpeg(160, 120), SlideFormat::jpeg, 160, 120, 160 * 120 * 4},
        // 4:2:0: 10 x 8 MCUs of 16 x 16 pixels, each of four luma and two chroma blocks of 128 bytes.
        {"progressive JPEG", jpeg(160, 120, 0xC2, 3), SlideFormat::jpeg, 160, 120,
         160 * 120 * 4 + 10 * 8 * 6 * 128},
        {"baseline JPEG whose only scan holds 1 of 3 components",
         SOI + TABLES + frame(0xC0, 160, 120) + scan({1}) + EOI, SlideFormat::jpeg, 160, 120,
         160 * 120 * 4 + 10 * 8 * 6 * 128},
        // 4:4:4:4, 20 x 15 MCUs of one block per component.
        {"baseline JPEG of 4 components, scanned 2 and 2",
         SOI + TABLES + frame(0xC0, 160, 120, {0x11, 0x11, 0x11, 0x11}) + scan({1, 2}) + scan({3, 4}) + EOI,
         SlideFormat::jpeg, 160, 120, 160 * 120 * 4 + 20 * 15 * 4 * 128},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = check_slide(c.data);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->format, c.format);
        EXPECT_EQ(s->width, c.width);
        EXPECT_EQ(s->height, c.height);
        EXPECT_EQ(s->decode_bytes, c.decode_bytes);
        EXPECT_LE(s->decode_bytes, SLIDE_DECODE_LIMIT);
    }
}

// ----- PNG image data: it may inflate to the picture's filtered rows and no further.

// The zlib stream of `size` zero bytes, deflated piece by piece so that a stream of gigabytes
// needs no buffer of its size.
Bytes deflated_zeros(std::size_t size) {
    // Zero-initialised because deflateInit reads the allocator fields; null ones select zlib's own
    // allocator.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::array<std::uint8_t, 1 << 20> zeros{};
    std::array<std::uint8_t, 1 << 16> out;
    Bytes stream;
    // The loop has no condition and ends on Z_STREAM_END, so a size of 0 still makes one pass and
    // yields a complete, empty stream.
    for (std::size_t left = size;;) {
        const std::size_t take = std::min(left, zeros.size());
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(take);
        left -= take;
        // Z_FINISH may come only with the last piece, because it closes the stream and writes the
        // checksum.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room; moving on sooner would overwrite input that is not yet consumed.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, flush);
            stream.insert(stream.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (rc == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return stream;
}

// The filtered rows of a picture, counted pixel by pixel: the pixels of each of the seven
// interlace passes, row by row, each row with its filter byte.
std::size_t counted_filtered_bytes(int width, int height, int pixel_bits, bool interlaced) {
    struct Pass {
        int x0, y0, dx, dy;
    };
    // Start and step of the seven Adam7 passes; a picture that is not interlaced is one pass over
    // all its pixels.
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
    std::size_t bytes = 0;
    for (const Pass& p : passes) {
        int row_pixels = 0, rows = 0;
        for (int x = p.x0; x < width; x += p.dx) ++row_pixels;
        for (int y = p.y0; y < height; y += p.dy) ++rows;
        // Each row is rounded up to whole bytes: 33 pixels of 1 bit take 5, plus the filter byte,
        // so 7 rows make 42. A pass without columns has no filter bytes either. For 1 x 1
        // interlaced, three passes have a row but no pixel, and counting them would give 5 bytes
        // instead of 2.
        if (row_pixels > 0) bytes += std::size_t(rows) * (1 + (std::size_t(row_pixels) * pixel_bits + 7) / 8);
    }
    return bytes;
}

// IDAT chunks of at most 8192 bytes, as encoders write them.
Bytes idat_chunks(const Bytes& stream) {
    // One zlib stream runs on across the chunks, so the check must carry its inflate state from
    // one IDAT to the next.
    Bytes out;
    for (std::size_t at = 0; at < stream.size(); at += 8192)
        out = out +
              chunk("IDAT", Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 8192)));
    return out;
}

// Tries each picture with a stream of exactly its size, one of half and one a single byte longer.
// For 16 x 16 RGB the rows take 16 * (1 + 48) = 784 bytes, so 785 is refused. pixel_bits is depth
// times channels and must be kept in step with colour_type by hand.
TEST(SlideCheck, PngImageDataInflatesNoFurtherThanItsPictureNeeds) {
    struct Picture {
        const char* name;
        int width, height, depth, colour_type, pixel_bits;
        bool interlaced;
    } pictures[] = {
        {"16 x 16 RGB", 16, 16, 8, 2, 24, false},
        {"160 x 120 RGB and alpha", 160, 120, 8, 6, 32, false},
        {"33 x 7 palette of 1 bit", 33, 7, 1, 3, 1, false},
        {"100 x 100 interlaced 16-bit grey", 100, 100, 16, 0, 16, true},
        {"5 x 3 interlaced grey and alpha, passes without pixels", 5, 3, 8, 4, 16, true},
        {"1 x 1 interlaced 2-bit grey", 1, 1, 2, 0, 2, true},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const std::size_t rows = counted_filtered_bytes(p.width, p.height, p.pixel_bits, p.interlaced);
        const Bytes head = ihdr(p.width, p.height, p.depth, p.colour_type, p.interlaced ? 1 : 0);
        EXPECT_TRUE(check_slide(png(head + idat_chunks(deflated_zeros(rows)) + IEND)));
        EXPECT_TRUE(check_slide(png(head + idat_chunks(deflated_zeros(rows / 2)) + IEND)))
            << "a short stream is the decoder's to refuse";
        EXPECT_FALSE(check_slide(png(head + idat_chunks(deflated_zeros(rows + 1)) + IEND)));
    }
}

// A 16 x 16 slide whose image data inflates to 256 MiB: the check inflates it only a little
// beyond the 784 bytes of its rows.
TEST(SlideCheck, PngInflateBombIsRefused) {
    const Bytes bomb = png(ihdr(16, 16) + idat_chunks(deflated_zeros(std::size_t{256} << 20)) + IEND);
    // Deflate shrinks zeros by about 1000 to 1, so the file stays far below 1 MiB: its own size
    // gives no hint of what it inflates to.
    EXPECT_LT(bomb.size(), 1u << 20);
    EXPECT_FALSE(check_slide(bomb));
}

// The slides of the recording pass whole: every byte goes to the decoder.
TEST(SlideCheck, TheRecordingsSlidesPassWhole) {
    struct Slide {
        const char* file;
        SlideFormat format;
    } slides[] = {{"slide1_shapes.png", SlideFormat::png}, {"slide2_gradient.jpg", SlideFormat::jpeg}};
    for (const Slide& slide : slides) {
        SCOPED_TRACE(slide.file);
        const std::string text = test::file_bytes(test::testsignal("verif_E_slides") / slide.file);
        const Bytes data(text.begin(), text.end());
        // An empty file would be refused like any empty input, so it is told apart here from a
        // refused slide.
        ASSERT_FALSE(data.empty());
        const auto s = check_slide(data);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->format, slide.format);
        EXPECT_EQ(s->width, 160);
        EXPECT_EQ(s->height, 120);
        // This holds only for files without a dropped chunk such as iCCP and without bytes after
        // IEND, which matters when a slide is replaced.
        EXPECT_EQ(joined(*s), data);
    }
}

}  // namespace
}  // namespace ombrix::dsp
