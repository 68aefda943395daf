/*
 * Turns label bytes of several character sets into UTF-8 and codes into display names. The
 * decoders build their output through append_utf8, except that decode_utf8 copies sequences it has
 * checked straight from the input. Ill-formed UTF-8 and UTF-16 goes through ill_formed, which
 * either throws or writes a replacement character, so both decoders share one error policy.
 * decode_label chooses the decoder, and short_label expects UTF-8 text such as it returns. The
 * name lookups read the constant tables of the header.
 */
#include "ombrix/dsp/fic/labels.h"

#include <cstdio>
#include <stdexcept>

namespace ombrix::dsp {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// When it returns, one U+FFFD has been appended and the caller must itself step past the bad
// input. The offset counts input bytes, not output.
void ill_formed(std::string& out, BadText bad, const char* what, std::size_t offset) {
    if (bad == BadText::raise)
        throw std::invalid_argument(std::string(what) + " at byte " + std::to_string(offset));
    append_utf8(out, REPLACEMENT);
}

// Allowed range of the second byte of a UTF-8 sequence by its lead byte (Unicode table 3-7); the
// later continuation bytes are always 0x80..0xBF. Returns the sequence length, 0 for a byte that
// cannot start a sequence.
int utf8_sequence(uint8_t lead, uint8_t& lo, uint8_t& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of code points below
    // 0x80; they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    // A second byte below 0xA0 would encode a value under 0x800, which is overlong; the 0x90 limit
    // after 0xF0 does the same for values under 0x10000.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

void append_utf8(std::string& utf8, char32_t cp) {
    if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
        utf8 += static_cast<char>(0xC0 | (cp >> 6));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, splits into 2, 0x02 and 0x2C and becomes E2 82 AC.
        utf8 += static_cast<char>(0xE0 | (cp >> 12));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (cp >> 18));
        utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string decode_utf8(std::span<const uint8_t> bytes, BadText bad) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lo, hi;
        const int len = utf8_sequence(bytes[i], lo, hi);
        if (len == 0) {
            ill_formed(out, bad, "invalid UTF-8 byte", i);
            ++i;
            continue;
        }
        // Take continuation bytes while they are in range; a break ends the maximal subpart, which
        // is replaced once, and decoding resumes at the offending byte.
        std::size_t j = i + 1;
        // The narrowed range holds for the second byte only, so it is widened again after the
        // first pass. j starts past the lead byte, so every round of the outer loop advances.
        for (int k = 1; k < len && j < bytes.size(); ++k, ++j) {
            if (bytes[j] < lo || bytes[j] > hi) break;
            lo = 0x80;
            hi = 0xBF;
        }
        // Reached short either by a break or by the end of input. E2 82 41 stops with j - i = 2 of
        // 3, gives one U+FFFD, and 41 is then read as "A".
        if (static_cast<int>(j - i) < len) {
            ill_formed(out, bad, "truncated UTF-8 sequence", i);
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
        }
        i = j;
    }
    return out;
}

std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte alone and continuation bytes are not checked, which
        // relies on the input being well-formed.
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + len > utf8.size()) {
            out.push_back(U'\uFFFD');
            break;
        }
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

namespace {

std::string decode_utf16(std::span<const uint8_t> bytes, bool big_endian, BadText bad) {
    std::string out;
    out.reserve(bytes.size());
    // Rounds down, so a final odd byte is never read as half a unit; it is handled after the loop.
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t u) {
        const uint8_t first = bytes[2 * u], second = bytes[2 * u + 1];
        return big_endian ? char32_t(first << 8 | second) : char32_t(second << 8 | first);
    };
    for (std::size_t u = 0; u < units; ++u) {
        const char32_t c = unit(u);
        // The test of u + 1 must come before unit(u + 1), which would otherwise read past the end.
        if (c >= 0xD800 && c <= 0xDBFF && u + 1 < units && unit(u + 1) >= 0xDC00 && unit(u + 1) <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (unit(u + 1) - 0xDC00));
            ++u;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only this unit is consumed, so an ordinary character after a lone high surrogate is
            // kept.
            ill_formed(out, bad, "unpaired UTF-16 surrogate", 2 * u);
        } else {
            append_utf8(out, c);
        }
    }
    if (bytes.size() % 2 != 0) ill_formed(out, bad, "odd UTF-16 byte count", bytes.size() - 1);
    return out;
}

// 0x80-0x9F of Windows-1252; 0 where it defines no character.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

}  // namespace

std::string decode_utf16be(std::span<const uint8_t> bytes, BadText bad) {
    return decode_utf16(bytes, true, bad);
}

std::string decode_utf16le(std::span<const uint8_t> bytes, BadText bad) {
    return decode_utf16(bytes, false, bad);
}

std::string decode_windows1252(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const uint8_t b : bytes) {
        // Outside this range the byte value is already the code point. 0x80 maps to U+20AC, while
        // 0x81 has a 0 entry and becomes U+FFFD.
        if (b >= 0x80 && b < 0xA0)
            append_utf8(out, WINDOWS_1252_HIGH[b - 0x80] != 0 ? WINDOWS_1252_HIGH[b - 0x80] : REPLACEMENT);
        else
            append_utf8(out, b);
    }
    return out;
}

std::string decode_label(std::span<const uint8_t> raw, int charset) {
    if (charset == 15) return decode_utf8(raw);
    if (charset == 6) return decode_utf16be(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    // The table has 256 entries, so any byte is a valid index.
    for (const uint8_t b : raw) append_utf8(out, EBU_LATIN[b]);
    return out;
}

std::string decode_label(std::string_view raw, int charset) {
    return decode_label(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()), charset);
}

std::string short_label(std::string_view label, std::optional<int> mask) {
    std::string out;
    if (!mask || *mask == 0) return out;
    std::size_t pos = 0;
    for (int i = 0; i < 16 && pos < label.size(); ++i) {
        // Steps over one whole character, lead byte plus continuation bytes, so that mask bits
        // count characters and a multi-byte one is never split.
        const std::size_t start = pos++;
        while (pos < label.size() && (static_cast<uint8_t>(label[pos]) & 0xC0) == 0x80) ++pos;
        // Mask 0xA000 on "Radio" selects the first and third characters, giving "Rd".
        if (*mask & (0x8000 >> i)) out.append(label.substr(start, pos - start));
    }
    return out;
}

std::optional<std::string> country_name(std::optional<int> ecc, int country_id) {
    if (!ecc) return std::nullopt;
    for (const Country& c : COUNTRIES)
        if (c.ecc == *ecc && c.country_id == country_id) return std::string(c.name);
    // Two values of at most eight hex digits each fit with room to spare.
    char text[48];
    std::snprintf(text, sizeof text, "ECC %02X / %X", static_cast<unsigned>(*ecc),
                  static_cast<unsigned>(country_id));
    return std::string(text);
}

std::string_view pty_name(int code, int inter_table) {
    // The mask keeps the index within the 32 entries: code 42 becomes 10, "Pop Music" in the
    // European table and "Country" in the North American one. The view points into a constant
    // table, so it stays valid.
    return (inter_table == 2 ? PTY_NA : PTY_EU)[static_cast<std::size_t>(code & 31)];
}

}  // namespace ombrix::dsp
