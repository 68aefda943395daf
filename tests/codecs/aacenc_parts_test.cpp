// The encoder's building blocks against independent references: the compiled tables against the
// shared table files, Huffman coding against a table-driven decoder, the fill padding against a
// parser, and the fast MDCT against the direct sum.
#include "ombrix/codecs/aacenc_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"

namespace ombrix::codecs::aac {
namespace {

// Splits a table file into rows of whitespace-separated columns, skipping blank lines and lines
// that start with #. The columns stay text because callers read some as decimal and some as
// hexadecimal. A file that cannot be opened is reported and gives no rows, so the size check of
// the caller fails too.
std::vector<std::vector<std::string>> table_rows(const std::string& name) {
    std::ifstream f(test::shared_dir() / "data" / "aac" / name);
    EXPECT_TRUE(f.good()) << name;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::vector<std::string> cols;
        for (std::string c; in >> c;) cols.push_back(c);
        rows.push_back(cols);
    }
    return rows;
}

// Expects the columns index, codeword in hexadecimal and length in bits. The index must count up
// from 0, so a missing or swapped row is noticed and not just shifted.
void expect_codes_match_file(std::span<const HuffCode> codes, const std::string& file) {
    const auto rows = table_rows(file);
    // Returns from this helper on a mismatch, which keeps the loop from indexing past the shorter
    // of the two tables.
    ASSERT_EQ(rows.size(), codes.size()) << file;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::stoul(rows[i][0]), i) << file;
        EXPECT_EQ(std::stoul(rows[i][1], nullptr, 16), codes[i].code) << file << " entry " << i;
        EXPECT_EQ(std::stoul(rows[i][2]), codes[i].len) << file << " entry " << i;
    }
}

// A complete prefix code: no codeword starts another, and the Kraft sum is exactly 1.
void expect_complete_prefix_code(std::span<const HuffCode> codes, const std::string& what) {
    double kraft = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // A codeword of len bits uses up 2^-len of the code space. These are exact in a double, so
        // the sum can be compared with 1.
        kraft += std::ldexp(1.0, -codes[i].len);
        for (std::size_t j = 0; j < codes.size(); ++j) {
            // Only a codeword at least as long as entry i can start with it. Equal lengths are
            // compared as well, which finds duplicates.
            if (i == j || codes[j].len < codes[i].len) continue;
            // Cuts codeword j down to the length of codeword i. With i = 10 and j = 1011 the shift
            // by 2 leaves 10, a clash.
            EXPECT_NE(codes[j].code >> (codes[j].len - codes[i].len), codes[i].code)
                << what << ": " << i << " is a prefix of " << j;
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << what;
}

TEST(AacTables, ScalefactorBookIsTheFileAndPrefixFree) {
    expect_codes_match_file(scalefactor_codes(), "scalefactor_huffman.txt");
    expect_complete_prefix_code(scalefactor_codes(), "scalefactor book");
    // The book is indexed by the scalefactor difference plus SF_DIFF_MAX, so this entry is the
    // difference 0.
    EXPECT_EQ(scalefactor_codes()[SF_DIFF_MAX].len, 1);  // no change costs one bit
}

TEST(AacTables, SpectrumBooksAreTheFilesAndPrefixFree) {
    // The sizes follow from the values per position and the dimension: 3^4 = 81, 9^2 = 81, 8^2 =
    // 64, 13^2 = 169 and 17^2 = 289.
    const int entries[] = {81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
    for (int book = 1; book <= 11; ++book) {
        const SpectrumBook& b = spectrum_book(book);
        const std::string file = "spectrum_hcb" + std::to_string(book) + ".txt";
        EXPECT_EQ(static_cast<int>(b.codes.size()), entries[book - 1]);
        // A signed book covers -lav to lav. An unsigned one covers the magnitudes 0 to lav, and
        // the signs are sent as separate bits.
        const int per_value = b.is_signed ? 2 * b.lav + 1 : b.lav + 1;
        EXPECT_EQ(std::pow(per_value, b.dim), static_cast<double>(b.codes.size())) << file;
        expect_codes_match_file(b.codes, file);
        expect_complete_prefix_code(b.codes, file);
    }
}

struct BandTableCase {
    int rate;
    int bands;
    int sampling_index;
};

class AacBandTables : public ::testing::TestWithParam<BandTableCase> {};

TEST_P(AacBandTables, RiseInStepsOfFourToTheFrameEnd) {
    const auto [rate, bands, index] = GetParam();
    const auto swb = swb_offsets_960(rate);
    // One entry more than there are bands: the last one is the end of the last band, so band b
    // always spans swb[b] to swb[b + 1].
    ASSERT_EQ(static_cast<int>(swb.size()), bands + 1);
    EXPECT_EQ(swb.front(), 0);
    EXPECT_EQ(swb.back(), FRAME);
    for (int b = 0; b < bands; ++b) {
        EXPECT_GT(swb[b + 1], swb[b]);
        EXPECT_EQ((swb[b + 1] - swb[b]) % 4, 0);  // quadruples never cross a band edge
    }
    const auto rows = table_rows("swb_offset_long_960_" + std::to_string(rate) + ".txt");
    ASSERT_EQ(rows.size(), swb.size());
    // Column 1 holds the offset.
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(std::stoi(rows[k][1]), swb[k]);
    EXPECT_EQ(sampling_frequency_index(rate), index);
}

INSTANTIATE_TEST_SUITE_P(Rates, AacBandTables,
                         ::testing::Values(BandTableCase{48000, 49, 3}, BandTableCase{32000, 49, 5},
                                           BandTableCase{24000, 46, 6}, BandTableCase{16000, 42, 8}));

// A rate without a table is answered with an empty span or -1 and not with an exception, so
// callers have to check.
TEST(AacTables, UnknownRateHasNoTable) {
    EXPECT_TRUE(swb_offsets_960(8000).empty());
    EXPECT_EQ(sampling_frequency_index(12345), -1);
}

// MSB-first reader over the writer's bytes.
class BitReader {
public:
    // Only views the bytes, so the writer must stay alive and unchanged while the reader is in
    // use.
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // Does not check the end of the data: the caller must not ask for more bits than were written.
    // get(0) returns 0 and does not move.
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }
    // Reads one codeword by trying the table's entries bit by bit.
    int codeword(std::span<const HuffCode> codes) {
        // Lengthens the candidate by one bit at a time and compares it with the entries of that
        // length. As the books are prefix-free, the first match is the right one. No codeword is
        // longer than 19 bits, so after that the result is -1.
        uint32_t v = 0;
        for (int len = 1; len <= 19; ++len) {
            v = (v << 1) | get(1);
            for (std::size_t i = 0; i < codes.size(); ++i)
                if (codes[i].len == len && codes[i].code == v) return static_cast<int>(i);
        }
        return -1;
    }
    std::size_t pos() const { return pos_; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Decodes the lines of one book as the README's rules describe them.
std::vector<int> decode_spectral(BitReader& r, int book, std::size_t count) {
    const SpectrumBook& b = spectrum_book(book);
    std::vector<int> out;
    // Whole tuples are appended, so count must be a multiple of the book's dimension; the 64
    // values used here suit both 2 and 4.
    while (out.size() < count) {
        int index = r.codeword(b.codes);
        std::vector<int> t(b.dim);
        const int mod = b.is_signed ? 2 * b.lav + 1 : b.lav + 1;
        // The index is a number in base mod whose first digit is the first value, so the digits
        // come off from the last value to the first. In book 1, index 40 is 1111 in base 3, and
        // taking off lav = 1 gives four zeros.
        for (int i = b.dim - 1; i >= 0; --i) {
            t[i] = index % mod - (b.is_signed ? b.lav : 0);
            index /= mod;
        }
        // The sign bits follow the codeword in the order of the values. A zero has none, so
        // reading one for it would put all later bits out of step.
        if (!b.is_signed)
            for (int& v : t)
                if (v != 0 && r.get(1)) v = -v;
        // Escapes come after all the signs of the pair, which is why this is a second pass. The
        // magnitude 16 is only a marker that the real value follows.
        if (book == ESC_BOOK) {
            for (int& v : t) {
                if (std::abs(v) != 16) continue;
                int n = 0;
                while (r.get(1)) ++n;
                // n ones and a zero are followed by n + 4 bits. For 32 the bits 1 0 00000 give n =
                // 1 and 2^5 + 0 = 32.
                const int m = (1 << (n + 4)) + static_cast<int>(r.get(n + 4));
                v = v < 0 ? -m : m;
            }
        }
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

TEST(AacHuffman, EveryBookDecodesBackWithTheCountedBits) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    for (int book = 1; book <= 11; ++book) {
        const SpectrumBook& b = spectrum_book(book);
        const int limit = book == ESC_BOOK ? MAX_QUANT : b.lav;
        std::uniform_int_distribution<int> value(-limit, limit);
        std::vector<int> q(64);
        // For the escape book about half the values are large draws scaled down by 64, and the
        // rest fall in -16 to 16, so values with and without an escape are mixed. In the other
        // books the draw is already within lav and the remainder changes nothing.
        for (int& v : q) v = book == ESC_BOOK && rng() % 2 ? value(rng) / 64 : value(rng) % (b.lav + 1);
        BitWriter bw(1024);
        write_spectral(bw, book, q);
        // Holds the counting function to the writer: a bit budget worked out from the counts is
        // only right if both agree exactly.
        EXPECT_EQ(static_cast<int>(bw.bits()), spectral_bits(book, q)) << "book " << book;
        BitReader r(bw.bytes());
        EXPECT_EQ(decode_spectral(r, book, q.size()), q) << "book " << book;
        // The decoder must stop at the last written bit, so there is no surplus that the value
        // comparison would miss.
        EXPECT_EQ(r.pos(), bw.bits());
    }
}

TEST(AacHuffman, ValuesBeyondABookAreRefused) {
    const std::vector<int> two = {2, 0, 0, 0};
    // The value 2 is beyond the largest value 1 of book 1, which gives -1 and not a cost. Book 3
    // reaches 2.
    EXPECT_EQ(spectral_bits(1, two), -1);
    EXPECT_GT(spectral_bits(3, two), 0);
    // All zeros select book 0, for which no codewords are needed.
    EXPECT_EQ(best_book(std::vector<int>(8, 0)).book, 0);
    EXPECT_EQ(best_book(std::vector<int>{20, -3}).book, ESC_BOOK);
}

struct EscapeCase {
    int magnitude;
    const char* bits;  // escape sequence after the codeword and the sign bit
};

class AacEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(AacEscapes, FollowTheSequenceLayout) {
    const auto [m, expected] = GetParam();
    BitWriter bw(64);
    write_spectral(bw, ESC_BOOK, std::vector<int>{m, 0});
    // The pair (m, 0) is coded with m capped at 16, so its index is 16 * 17 + 0 = 272.
    const HuffCode& cw = spectrum_book(ESC_BOOK).codes[16 * 17];
    std::string bits;
    BitReader r(bw.bytes());
    for (std::size_t i = 0; i < bw.bits(); ++i) bits += r.get(1) ? '1' : '0';
    // Skips the codeword and one sign bit; the zero in the pair has no sign. What remains is the
    // escape sequence alone.
    EXPECT_EQ(bits.substr(cw.len + 1), expected);
    // The length is 2n + 5 bits. For 8191 = 4096 + 4095, n is 8: eight ones, a zero and twelve
    // ones, 21 bits.
    EXPECT_EQ(escape_bits(m), static_cast<int>(std::string(expected).size()));
}

INSTANTIATE_TEST_SUITE_P(Readme, AacEscapes,
                         ::testing::Values(EscapeCase{16, "00000"}, EscapeCase{31, "01111"},
                                           EscapeCase{32, "1000000"},
                                           EscapeCase{8191, "111111110111111111111"}));

TEST(AacBitstream, FinishBlockHitsEveryTargetWithParsableFill) {
    for (int start_bits : {0, 1, 5, 7, 8, 13, 100}) {
        // Targets are in bytes. The values from 15 to 20 lie around the point where the fill count
        // needs its escape, and the largest ones need more than one fill element.
        for (std::size_t target : {2, 3, 15, 16, 17, 18, 19, 20, 30, 300, 700}) {
            BitWriter bw(1024);
            for (int i = 0; i < start_bits; ++i) bw.put(0, 1);
            const bool ok = finish_block(bw, target);
            // The end marker takes three bits, so a block that has no room for it must be refused.
            // 13 bits in 2 bytes just fit, as 13 + 3 = 16.
            if (static_cast<std::size_t>(start_bits + 3) > target * 8) {
                EXPECT_FALSE(ok);
                continue;
            }
            ASSERT_TRUE(ok) << start_bits << " " << target;
            ASSERT_EQ(bw.bytes().size(), target);
            BitReader r(bw.bytes());
            for (int i = 0; i < start_bits; ++i) r.get(1);
            uint32_t id;
            while ((id = r.get(3)) == 6) {  // FIL: count, escape count, payload
                int count = static_cast<int>(r.get(4));
                // The escape byte counts from 14, so one element carries at most 15 + 255 - 1 =
                // 269 bytes.
                if (count == 15) count += static_cast<int>(r.get(8)) - 1;
                // Only moves the position; the value is meaningless because the payload is wider
                // than the result.
                r.get(8 * count);
            }
            EXPECT_EQ(id, 7u);  // END
            // After the end marker fewer than eight alignment bits may be left, or a decoder would
            // find a stray byte.
            EXPECT_LT(target * 8 - r.pos(), 8u);
        }
    }
}

TEST(AacBitstream, CountsMatchWhatIsWritten) {
    const auto swb = swb_offsets_960(48000);
    ChannelFrame l, r;
    std::mt19937 rng(3);
    for (int b = 0; b < 30; ++b) {
        // The left channel gets values from -4 to 4. The right one is 1 in every third band and 0
        // in the others, so zero bands and coded bands alternate and the section data has real
        // changes to describe.
        for (int k = swb[b]; k < swb[b + 1]; ++k)
            l.q[k] = static_cast<int>(rng() % 9) - 4, r.q[k] = b % 3 ? 0 : 1;
        for (ChannelFrame* f : {&l, &r}) {
            // The counting functions work from the book and bit count stored per band, so these
            // must be filled from the same values that are written later.
            const auto c = best_book(std::span(f->q).subspan(swb[b], swb[b + 1] - swb[b]));
            f->book[b] = static_cast<uint8_t>(c.book);
            f->spectral_bits[b] = c.bits;
            // Steps of +1 and -6 between bands, well within what the scalefactor book can code.
            f->sf[b] = 90 + b % 7;
        }
    }
    std::array<uint8_t, MAX_BANDS> ms{};
    // One flagged band makes the stereo mask neither empty nor full, so it has to be sent band by
    // band.
    ms[4] = 1;
    BitWriter bw(4096);
    write_sce(bw, l, 30, swb);
    EXPECT_EQ(static_cast<int>(bw.bits()), sce_bits(l, 30));
    bw.reset();
    write_cpe(bw, l, r, 30, ms, swb);
    EXPECT_EQ(static_cast<int>(bw.bits()), cpe_bits(l, r, 30, ms));
    bw.reset();
    // 300 bytes are more than one count byte can hold, so the length needs its escape: 255 + 45.
    const std::vector<uint8_t> pad(300, 0x5A);
    write_dse(bw, pad);
    EXPECT_EQ(static_cast<int>(bw.bits()), dse_bits(pad.size()));
    // A step of 61 is one more than the scalefactor book can code, so the count reports -1 and not
    // a number of bits.
    l.sf[1] = l.sf[0] + 61;
    EXPECT_EQ(scalefactor_bits(l, 30), -1);
}

TEST(AacMdct, MatchesTheDirectSum) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    std::vector<float> block(2 * FRAME), coef(FRAME);
    for (float& v : block) v = noise(rng);
    Mdct mdct;
    mdct.forward(block, coef);
    const int n = 2 * FRAME;
    double worst = 0, scale = 0;
    // Each directly computed line takes 1920 terms, so only every seventh line is compared.
    for (int k = 0; k < FRAME; k += 7) {
        double x = 0;
        for (int i = 0; i < n; ++i) {
            // forward() is given the raw block and applies the sine window itself, so the
            // reference has to include it. The factor 2 in the sum is part of the scaling that the
            // fast version must match.
            const double w = std::sin(std::numbers::pi * (i + 0.5) / n);
            x += 2.0 * block[i] * w * std::cos(2 * std::numbers::pi / n * (i + n / 4.0 + 0.5) * (k + 0.5));
        }
        worst = std::max(worst, std::abs(x - coef[k]));
        scale = std::max(scale, std::abs(x));
    }
    // The limit is relative to the largest line, because rounding errors in single precision grow
    // with the level of the signal.
    EXPECT_LT(worst, 1e-4 * scale);
}

TEST(AacDecimator, PassesTheCoreBandAndStopsItsAlias) {
    Decimator d(0.45);
    std::vector<float> in(2 * FRAME), out(FRAME);
    // Measures the level of one tone after decimation by two. The filter keeps its history between
    // blocks and between calls, so three blocks are run first to flush the previous tone, and only
    // the fourth is measured.
    const auto level = [&](double hz) {
        double e = 0;
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < 2 * FRAME; ++i)
                in[i] =
                    static_cast<float>(std::sin(2 * std::numbers::pi * hz * (block * 2 * FRAME + i) / 48000));
            d.process(in, out);
            if (block == 3)
                for (float v : out) e += v * v;
        }
        // A sine of amplitude 1 has mean power 1/2, so FRAME output samples sum to FRAME / 2 and
        // an unchanged tone reads 0 dB.
        return 10 * std::log10(e / (FRAME / 2.0));
    };
    EXPECT_NEAR(level(1000), 0.0, 0.1);
    EXPECT_NEAR(level(9000), 0.0, 0.1);
    EXPECT_LT(level(14000), -60.0);  // would fold to 10 kHz
}

}  // namespace
}  // namespace ombrix::codecs::aac
