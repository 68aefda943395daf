/*
 * Checks the text side of the FIG decoder against fixed vectors: character decoding, short labels,
 * and the lookup tables for countries, programme types, languages and other registry codes. Text
 * cases are tables of raw bytes and the UTF-8 string they must become, run through parameterized
 * suites that take their test names from the case. The Unicode decoders are tried in two modes,
 * one that substitutes U+FFFD for bad input and one that throws. Table tests compare chosen
 * entries and also the shape of a table, such as its entry count and the uniqueness of its keys.
 * One test reads its expected values from a data file in the shared directory; the others carry
 * theirs in the code.
 */
#include "ombrix/dsp/fic/labels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/paths.h"

namespace ombrix::dsp {
namespace {

using Bytes = std::vector<uint8_t>;

std::string utf8(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

// U+FFFD, the replacement character, in UTF-8. It is a std::string, not a literal, so that cases
// can join several with +.
const std::string FFFD = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------------------------
// EBU Latin

TEST(EbuLatin, CharactersThatTellTheRepertoireApart) {
    struct Case {
        uint8_t byte;
        char32_t cp;
    };
    // 0x00, 0x0B and 0x1F read as a space while 0x0A stays a line feed. 0x24 is not the dollar
    // sign here but U+0142; the dollar sign sits at 0xAB.
    for (const Case c :
         {Case{0x00, 0x20}, {0x0B, 0x20},   {0x1F, 0x20},   {0x0A, 0x0A},   {0x01, 0x0118}, {0x1E, 0x017C},
          {0x24, 0x0142},   {0x5C, 0x016E}, {0x5E, 0x0141}, {0x60, 0x0104}, {0x7B, 0x00AB}, {0x7C, 0x016F},
          {0x7D, 0x00BB},   {0x7E, 0x013D}, {0x7F, 0x0126}, {0x80, 0x00E1}, {0x8D, 0x00DF}, {0xA9, 0x20AC},
          {0xAB, 0x0024},   {0xCE, 0x00D0}, {0xDA, 0x0159}})
        EXPECT_EQ(EBU_LATIN[c.byte], c.cp) << std::hex << int(c.byte);
}

TEST(EbuLatin, RepertoireAsTheRegistryPrintsIt) {
    std::ifstream in(test::shared_dir() / "data" / "ebu_latin.txt");
    ASSERT_TRUE(in);
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        unsigned byte = 0, cp = 0;
        // Both numbers must parse, or the comparison below would run on the zeros they start from.
        ASSERT_EQ(std::sscanf(line.c_str(), "0x%x U+%x", &byte, &cp), 2) << line;
        // An assertion that ends the test, because the next line uses the value as an index into
        // the 256 entries.
        ASSERT_LT(byte, 256u);
        EXPECT_EQ(unsigned(EBU_LATIN[byte]), cp) << line;
        ++rows;
    }
    // A file that is cut short or holds only remarks would otherwise pass with few or no
    // comparisons made.
    EXPECT_EQ(rows, 256);
}

TEST(EbuLatin, AsciiRangeAndDistinctCharacters) {
    // The printable ASCII positions where this repertoire has another character, for example 0x5C,
    // which is U+016E and not a backslash.
    const std::set<int> not_ascii{0x24, 0x5C, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
    for (int b = 0x20; b <= 0x7E; ++b)
        if (!not_ascii.count(b)) {
            EXPECT_EQ(EBU_LATIN[b], char32_t(b)) << std::hex << b;
        }
    // Apart from the bytes that read as a space, no two bytes share a character.
    std::set<char32_t> seen;
    // 0x20 stays in the loop as the one byte allowed to claim the space; the three skipped bytes
    // would be reported as its duplicates.
    for (int b = 0; b < 256; ++b)
        if (b != 0x00 && b != 0x0B && b != 0x1F) {
            EXPECT_TRUE(seen.insert(EBU_LATIN[b]).second) << std::hex << b;
        }
    // Surrogate values are not characters and have no well-formed UTF-8 encoding, so a table entry
    // among them could not be written out as text.
    for (const char32_t cp : EBU_LATIN) EXPECT_FALSE(cp >= 0xD800 && cp <= 0xDFFF);
}

// ---------------------------------------------------------------------------------------------
// decode_label

struct LabelCase {
    // Becomes the suffix of the test name, so it must be unique within the suite and use only
    // letters, digits and underscores.
    const char* name;
    Bytes raw;
    int charset;
    std::string text;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of a dump of the fields.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class DecodeLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(DecodeLabel, Text) {
    const LabelCase& c = GetParam();
    EXPECT_EQ(decode_label(c.raw, c.charset), c.text);
}

// Charsets 0, 1 and 14 give EBU Latin, 15 UTF-8 and 6 big-endian UTF-16. Byte order marks and NULs
// are kept as characters, so the NUL case needs a string with an explicit length. In utf16_pair,
// 0xD83D and 0xDE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The literal in
// utf8_bom_kept is split because "A" is a hex digit and would be read as part of the escape before
// it.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DecodeLabel,
    ::testing::Values(LabelCase{"ebu_special", {0x41, 0x24, 0x7F}, 0, "A\xC5\x82\xC4\xA6"},
                      LabelCase{"ebu_spaces_kept", Bytes(16, 0x20), 0, std::string(16, ' ')},
                      LabelCase{"ebu_nul_is_space", {0x00}, 0, " "},
                      LabelCase{"ebu_line_feed", {0x0A}, 0, "\n"},
                      LabelCase{"ebu_high_byte_is_a_character", {0xDB, 0xFF}, 0, "\xC4\x8D\xC4\xA7"},
                      LabelCase{"charset1_is_ebu", {0x41, 0x24}, 1, "A\xC5\x82"},
                      LabelCase{"charset14_is_ebu", {0xA9}, 14, "\xE2\x82\xAC"},
                      LabelCase{"utf8", {0xC3, 0xA9}, 15, "\xC3\xA9"},
                      LabelCase{"utf8_lone_ff", {0xFF}, 15, FFFD},
                      LabelCase{"utf8_bom_kept",
                                {0xEF, 0xBB, 0xBF, 0x41},
                                15,
                                "\xEF\xBB\xBF"
                                "A"},
                      LabelCase{"utf8_nul_kept", {0x41, 0x00}, 15, std::string("A\0", 2)},
                      LabelCase{"utf16_odd_byte", {0x00, 0x41, 0x00}, 6, "A" + FFFD},
                      LabelCase{"utf16_unpaired_high", {0xD8, 0x00, 0x00, 0x41}, 6, FFFD + "A"},
                      LabelCase{"utf16_pair", {0xD8, 0x3D, 0xDE, 0x00}, 6, "\xF0\x9F\x98\x80"},
                      LabelCase{"utf16_bom_kept", {0xFE, 0xFF, 0x00, 0xE9}, 6, "\xEF\xBB\xBF\xC3\xA9"},
                      LabelCase{"empty", {}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeLabel, TextOverloadTakesTheSameBytes) {
    EXPECT_EQ(decode_label(std::string_view("\x41\x24", 2), 0), "A\xC5\x82");
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16BE

struct TextCase {
    const char* name;
    Bytes raw;
    std::string text;  // with replacement characters
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Utf8 : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8, ReplacesEachMaximalIllFormedSubpartOnce) {
    const TextCase& c = GetParam();
    EXPECT_EQ(decode_utf8(c.raw), c.text);
    // The expected text decides the mode check: a replacement character in it means the input is
    // ill-formed and must throw. A case whose raw bytes validly encode U+FFFD would therefore not
    // fit this table.
    if (c.text.find(FFFD) != std::string::npos) {
        EXPECT_THROW(decode_utf8(c.raw, BadText::raise), std::invalid_argument);
    } else {
        EXPECT_EQ(decode_utf8(c.raw, BadText::raise), c.text);
    }
}

// A sequence that breaks off counts as one error for as long as its bytes could still begin a
// valid character: F0 9F 98 gives one replacement. E0 80 80 gives three, because E0 must be
// followed by A0 to BF, so E0 stands alone and each 80 is then a stray continuation. ED A0 80 and
// F4 90 80 80 split the same way at their second byte.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Utf8,
    ::testing::Values(TextCase{"ascii", {0x44, 0x41, 0x42}, "DAB"},
                      TextCase{"four_bytes", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
                      TextCase{"largest", {0xF4, 0x8F, 0xBF, 0xBF}, "\xF4\x8F\xBF\xBF"},
                      TextCase{"overlong_three", {0xE0, 0x80, 0x80}, FFFD + FFFD + FFFD},
                      TextCase{"overlong_two", {0xC0, 0xAF}, FFFD + FFFD},
                      TextCase{"surrogate", {0xED, 0xA0, 0x80}, FFFD + FFFD + FFFD},
                      TextCase{"above_10ffff", {0xF4, 0x90, 0x80, 0x80}, FFFD + FFFD + FFFD + FFFD},
                      TextCase{"truncated_at_end", {0xF0, 0x9F, 0x98}, FFFD},
                      TextCase{"truncated_before_ascii", {0xF0, 0x9F, 0x98, 0x41}, FFFD + "A"},
                      TextCase{"truncated_three", {0xE1, 0x80}, FFFD},
                      TextCase{"lone_continuations", {0x80, 0x80}, FFFD + FFFD},
                      TextCase{"f5_and_up", {0xF5, 0x41, 0xFE}, FFFD + "A" + FFFD}),
    [](const auto& info) { return std::string(info.param.name); });

class Utf16 : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf16, ReplacesUnpairedSurrogatesAndAnOddByte) {
    const TextCase& c = GetParam();
    EXPECT_EQ(decode_utf16be(c.raw), c.text);
    if (c.text.find(FFFD) != std::string::npos) {
        EXPECT_THROW(decode_utf16be(c.raw, BadText::raise), std::invalid_argument);
    } else {
        EXPECT_EQ(decode_utf16be(c.raw, BadText::raise), c.text);
    }
    // The same units with their bytes the other way round, an odd last byte left as it is.
    std::vector<uint8_t> swapped = c.raw;
    // The bound i + 1 < size leaves an odd last byte in place and also copes with empty input. D8
    // 00 DC becomes 00 D8 DC, which must again read as an unpaired surrogate and a stray byte.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(decode_utf16le(swapped), c.text);
}

TEST(Windows1252, PrintableHighBytesAndFiveUndefined) {
    const std::vector<uint8_t> raw = {'a', 0x80, 0x84, 0x9F, 0xA0, 0xE9, 0xFF, 0x81, 0x8D, 0x8F, 0x90, 0x9D};
    EXPECT_EQ(decode_windows1252(raw),
              "a\u20AC\u201E\u0178\u00A0\u00E9\u00FF" + FFFD + FFFD + FFFD + FFFD + FFFD);
}

// In high_then_pair the first D800 is replaced alone and the second must still pair with DC00 to
// give U+10000, so the decoder may not swallow the unit that exposes the error. In
// high_then_odd_byte the surrogate and the leftover byte are two separate errors.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Utf16,
    ::testing::Values(TextCase{"bmp", {0x00, 0x44, 0x01, 0x42, 0x20, 0xAC}, "D\xC5\x82\xE2\x82\xAC"},
                      TextCase{"lone_low", {0xDC, 0x00, 0x00, 0x41}, FFFD + "A"},
                      TextCase{
                          "high_then_pair", {0xD8, 0x00, 0xD8, 0x00, 0xDC, 0x00}, FFFD + "\xF0\x90\x80\x80"},
                      TextCase{"high_at_end", {0x00, 0x41, 0xDB, 0xFF}, "A" + FFFD},
                      TextCase{"high_then_odd_byte", {0xD8, 0x00, 0xDC}, FFFD + FFFD},
                      TextCase{"last_pair", {0xDB, 0xFF, 0xDF, 0xFF}, "\xF4\x8F\xBF\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnicodeText, EveryScalarValueRoundTripsThroughBothEncodings) {
    // Each value below 0x3000 is tried, which covers the one- and two-byte UTF-8 forms in full;
    // above that a step of 97 samples the range to keep the run short.
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 97)) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string expected = utf8(cp);
        const Bytes as_utf8(expected.begin(), expected.end());
        // In raise mode a wrongly rejected character throws, so it cannot pass as a replacement.
        // The expected bytes come from append_utf8, which makes this a check of encoder and
        // decoder together.
        ASSERT_EQ(decode_utf8(as_utf8, BadText::raise), expected) << std::hex << unsigned(cp);
        // An encoder written here, independent of the decoder under test.
        Bytes as_utf16;
        const auto unit = [&](unsigned u) {
            as_utf16.push_back(uint8_t(u >> 8));
            as_utf16.push_back(uint8_t(u));
        };
        if (cp < 0x10000) {
            unit(cp);
        } else {
            // Subtracting 0x10000 leaves 20 bits, the upper ten for the high surrogate and the
            // lower ten for the low one. U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        ASSERT_EQ(decode_utf16be(as_utf16, BadText::raise), expected) << std::hex << unsigned(cp);
    }
    // Values at the edges where the encoding grows by a byte. The round trip alone would not
    // notice an overlong form that both sides accepted.
    EXPECT_EQ(utf8(0x7F).size(), 1u);
    EXPECT_EQ(utf8(0x80).size(), 2u);
    EXPECT_EQ(utf8(0x800).size(), 3u);
    EXPECT_EQ(utf8(0x10000).size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Short labels, countries, programme types

TEST(ShortLabel, SelectsCharactersByFlagBits) {
    struct Case {
        std::string label;
        std::optional<int> mask;
        std::string expected;
    };
    // Bit 15 stands for the first character and bit 0 for the sixteenth, so 0x8000 | 0x2000 picks
    // A and C from "ABC", and 0x0001 picks F. Bits past the end of the label select nothing, nor
    // does 0x10000, which lies outside the 16 flags. The last case counts characters, not bytes:
    // 0x0200 and 0x0100 are the seventh and eighth, although two-byte characters come before them.
    for (const Case& c : {Case{"Radio One       ", 0, ""}, Case{"Radio One       ", std::nullopt, ""},
                          Case{"ABC", 0x8000 | 0x2000, "AC"}, Case{"ABC", 0xFFFF, "ABC"},
                          Case{"Radio One       ", 0xF800, "Radio"}, Case{"0123456789ABCDEFGH", 0x0001, "F"},
                          Case{"0123456789ABCDEFGH", 0x10000, ""},
                          Case{"\xC3\x84rger \xC5\x81\xC3\xB3"
                               "d\xC5\xBA",
                               0x8000 | 0x0200 | 0x0100, "\xC3\x84\xC5\x81\xC3\xB3"}})
        EXPECT_EQ(short_label(c.label, c.mask), c.expected) << c.label;
}

TEST(CountryName, TableAndFallback) {
    struct Case {
        std::optional<int> ecc;
        int id;
        std::optional<std::string> name;
    };
    // A pair that is not in the table falls back to its numbers in upper-case hex, the ECC with
    // two digits. Without an ECC there is no name at all, not even the fallback.
    for (const Case& c :
         {Case{0xE0, 0xD, "Germany"}, Case{0xE0, 0x1, "Germany"}, Case{0xE1, 0xC, "United Kingdom"},
          Case{0xE5, 0x3, "Kyrgyzstan"}, Case{0xE4, 0xF, "Bosnia Herzegovina"}, Case{0xA0, 0x3, "ECC A0 / 3"},
          Case{0x05, 0xC, "ECC 05 / C"}, Case{0xE0, 0xE, "ECC E0 / E"},
          Case{std::nullopt, 0xD, std::nullopt}})
        EXPECT_EQ(country_name(c.ecc, c.id), c.name);
}

TEST(CountryName, TableShape) {
    std::set<std::pair<int, int>> keys;
    int germany = 0;
    for (const Country& c : COUNTRIES) {
        EXPECT_FALSE(c.name.empty());
        EXPECT_GE(c.ecc, 0xE0);
        EXPECT_LE(c.ecc, 0xE5);
        // One country may own several ids, as Germany does, but an ECC and id pair must lead to a
        // single name.
        EXPECT_TRUE(keys.insert({c.ecc, c.country_id}).second) << c.name;
        germany += c.name == "Germany";
    }
    EXPECT_EQ(keys.size(), 68u);
    EXPECT_EQ(germany, 2);
}

TEST(PtyName, TablesByInternationalTableId) {
    struct Case {
        int code, table;
        std::string_view name;
    };
    // Code 33 gives the same name as code 1, 32 below it. Codes without a programme type give "-".
    for (const Case c : {Case{1, 1, "News"},
                         {1, 2, "News"},
                         {2, 2, "Information"},
                         {29, 2, "Weather"},
                         {33, 1, "News"},
                         {30, 1, "-"},
                         {5, 0, "Education"},
                         {18, 1, "Children's"},
                         {17, 2, "Soft R&B"},
                         {24, 2, "-"},
                         {31, 3, "-"},
                         {14, 1, "Classical Music"}})
        EXPECT_EQ(pty_name(c.code, c.table), c.name) << c.code << " " << c.table;
    // Without a table argument code 2 is not "Information", its name in table 2.
    EXPECT_EQ(pty_name(2), "Current Affairs");
    for (const auto& table : {PTY_EU, PTY_NA})
        for (const std::string_view n : table) EXPECT_FALSE(n.empty());
}

// ---------------------------------------------------------------------------------------------
// Registry tables

TEST(Registry, Languages) {
    std::set<int> codes;
    for (const NamedCode& l : LANGUAGES) {
        EXPECT_FALSE(l.name.empty()) << l.code;
        EXPECT_TRUE(codes.insert(l.code).second) << l.code;
        EXPECT_GE(l.code, 0);
        EXPECT_LE(l.code, 127);
    }
    EXPECT_EQ(codes.size(), 104u);
    // A stretch of codes that must stay without a language; 64 is the one exception inside it.
    for (int code = 44; code <= 68; ++code)
        if (code != 64) {
            EXPECT_FALSE(codes.count(code)) << code;
        }
    EXPECT_EQ(name_of(LANGUAGES, 9), "English");
    EXPECT_EQ(name_of(LANGUAGES, 64), "Background/clean feed");
    EXPECT_EQ(name_of(LANGUAGES, 127), "Amharic");
    EXPECT_EQ(name_of(LANGUAGES, 50), std::nullopt);
}

TEST(Registry, SmallTables) {
    struct Case {
        // A span lets tables of different lengths share one case list.
        std::span<const NamedCode> table;
        int code;
        std::optional<std::string_view> name;
    };
    for (const Case& c :
         {Case{USER_APPS, 2, "SlideShow"}, Case{USER_APPS, 1098, "Journaline"},
          Case{USER_APPS, 3, std::nullopt}, Case{DSCTY, 60, "MOT"}, Case{DSCTY, 24, "MPEG-2 TS"},
          Case{DSCTY, 0, std::nullopt}, Case{CHARSETS, 0, "EBU Latin"}, Case{CHARSETS, 6, "UTF-16"},
          Case{CHARSETS, 15, "UTF-8"}, Case{CHARSETS, 1, std::nullopt}})
        EXPECT_EQ(name_of(c.table, c.code), c.name) << c.code;
    EXPECT_EQ(ANNOUNCEMENTS[0], "Alarm");
    EXPECT_EQ(ANNOUNCEMENTS[3], "Warning/Service");
    EXPECT_EQ(ANNOUNCEMENTS[10], "Finance");
    for (int bit = 11; bit < 16; ++bit) EXPECT_EQ(ANNOUNCEMENTS[bit], "rfu");
}

TEST(CodePoints, OfOurOwnText) {
    EXPECT_EQ(code_points("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
              (std::u32string{U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    // The two bytes left of a three-byte character become a single U+FFFD, not one each.
    EXPECT_EQ(code_points("ab\xE2\x82"), (std::u32string{U'a', U'b', U'\uFFFD'}));
    EXPECT_TRUE(code_points("").empty());
    std::string round;
    for (const char32_t cp : code_points("\xC3\xA9t\xC3\xA9")) append_utf8(round, cp);
    EXPECT_EQ(round, "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace ombrix::dsp
