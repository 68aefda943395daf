// The transmitter list file and the choice of a transmitter for a decoded TII code.
#include "ombrix/dsp/measure/measure_txlist.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "hxcommon/files.h"
#include "hxcommon/utf8.h"
#include "ombrix/dsp/fic/labels.h"

namespace ombrix::dsp {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
constexpr int MAIN_IDS = 70;
// A national list of every transmitter is well under a megabyte; anything far larger is not one.
constexpr std::size_t MAX_LIST_BYTES = 8u << 20;
constexpr int SUB_IDS = 24;
constexpr std::size_t MAX_NAME_CHARS = 100;
// MainId, SubId, name, channel, lat, lon; any further field is ignored.
constexpr std::size_t USED_FIELDS = 6;
// Of a line that forms no transmitter, what is kept to be shown: more than a refusal shows.
constexpr std::size_t KEPT_LINE_BYTES = 256;

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(WHITE_SPACE) - first + 1);
}

// A decimal integer: an optional sign, then digits only.
std::optional<long long> parse_integer(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long long v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return s[0] == '-' ? -v : v;
}

std::optional<double> try_number(std::string_view s) {
    try {
        return parse_list_number(s);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A name of more than MAX_NAME_CHARS characters keeps its first ones and ends in "…": no
// transmitter's name is that long, every view of one elides it anyway, and a name of megabytes
// would cost each of them seconds. The text is well-formed UTF-8.
std::string bounded_name(std::string_view name) {
    std::size_t chars = 0, last_kept_end = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
        ++chars;
        if (chars == MAX_NAME_CHARS) last_kept_end = i;
        if (chars > MAX_NAME_CHARS) return std::string(name.substr(0, last_kept_end)) + "\u2026";
    }
    return std::string(name);
}

// Whether the line formed a transmitter.
bool parse_line(std::string_view line, TxList& list) {
    // Only the first fields are read: a line of millions of semicolons costs no more than six.
    std::array<std::string_view, USED_FIELDS> field_at;
    std::size_t count = 0;
    line = trim(line);
    for (std::size_t start = 0; count < USED_FIELDS;) {
        const std::size_t cut = line.find(';', start);
        field_at[count++] = trim(line.substr(start, cut == std::string_view::npos ? cut : cut - start));
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    const std::span<const std::string_view> fields(field_at.data(), count);
    // A header line, a comment or an empty line fails here and is skipped like any bad row.
    if (fields.size() < 3) return false;
    const std::optional<long long> main = parse_integer(fields[0]);
    const std::optional<long long> sub = parse_integer(fields[1]);
    if (!main || !sub || *main < 0 || *main >= MAIN_IDS || *sub < 0 || *sub >= SUB_IDS) return false;
    Transmitter tx{.name = bounded_name(fields[2]),
                   .channel = fields.size() > 3 ? upper_ascii(fields[3]) : ""};
    if (fields.size() >= 6 && !fields[4].empty() && !fields[5].empty()) {
        const std::optional<double> lat = try_number(fields[4]);
        const std::optional<double> lon = try_number(fields[5]);
        // Coordinates that name no place, be they no number ("0x30", "1.234,5") or a number of no
        // place ("nan", "inf", a latitude of 500), leave the transmitter without a position: its
        // code still names it, and no distance is made up.
        if (lat && lon && valid_position(*lat, *lon)) {
            tx.lat = lat;
            tx.lon = lon;
        }
    }
    list[{static_cast<int>(*main), static_cast<int>(*sub)}].push_back(std::move(tx));
    return true;
}

// The line a refusal names: the first that is not blank and forms no transmitter, its number
// from 1 and its text. A line that starts with a number, as a transmitter's does, tells more of
// why the file is none than a line naming the columns or a comment before it, and is named instead.
struct SkippedLine {
    std::size_t number;
    std::string text;
    bool numbered;
};

bool starts_with_number(std::string_view line) {
    if (!line.empty() && (line[0] == '+' || line[0] == '-')) line.remove_prefix(1);
    return !line.empty() && line[0] >= '0' && line[0] <= '9';
}

bool well_formed_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (hx::next_code_point(s, i) == 0xFFFD && s.compare(at, 3, "\xEF\xBF\xBD") != 0) return false;
    }
    return true;
}

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lists come as their authors' tools write them: UTF-8, UTF-16 behind its byte-order mark, or
// the Latin-1 of older office programs, which Windows-1252 extends by the printable characters
// of 0x80-0x9F; a list edited in both has lines of each. A UTF-8 byte-order mark (or UTF-16,
// read as UTF-8) says UTF-8 for every line; without one each line is UTF-8 where it is
// well-formed, else Windows-1252, where every byte is a character.
enum class LineCoding { utf8, utf8_or_windows1252 };

TxList parse_lines(std::string_view bytes, std::optional<SkippedLine>* first_skipped) {
    std::string utf16_text;
    LineCoding coding = LineCoding::utf8;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        utf16_text = decode_utf16le(as_bytes(bytes.substr(2)), BadText::replace);
        bytes = utf16_text;
    } else if (bytes.starts_with("\xFE\xFF")) {
        utf16_text = decode_utf16be(as_bytes(bytes.substr(2)), BadText::replace);
        bytes = utf16_text;
    } else {
        coding = LineCoding::utf8_or_windows1252;
    }
    TxList list;
    std::size_t number = 1;
    for (std::size_t start = 0; start < bytes.size(); ++number) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        const std::string_view raw = bytes.substr(start, end == std::string_view::npos ? end : end - start);
        std::string decoded;
        std::string_view line = raw;
        if (!well_formed_utf8(raw)) {
            decoded = coding == LineCoding::utf8 ? decode_utf8(as_bytes(raw), BadText::replace)
                                                 : decode_windows1252(as_bytes(raw));
            line = decoded;
        }
        if (!parse_line(line, list) && first_skipped && !trim(line).empty()) {
            const std::string_view shown = trim(line);
            if (!*first_skipped || (!(*first_skipped)->numbered && starts_with_number(shown)))
                *first_skipped = SkippedLine{number, std::string(shown.substr(0, KEPT_LINE_BYTES)),
                                             starts_with_number(shown)};
        }
        if (end == std::string_view::npos) break;
        start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return list;
}

// What a refused file is told with: the format wanted and, cut to a readable length, the first
// line that was not one.
std::string no_transmitter_message(const std::optional<SkippedLine>& skipped) {
    constexpr std::size_t SHOWN_CHARS = 80;
    std::string out =
        "No line of the file is a transmitter. Expected one transmitter a line, fields separated "
        "by semicolons: MainId;SubId;name;channel;lat;lon";
    if (!skipped) return out + " (the file holds no line).";
    std::string shown = skipped->text;
    if (shown.size() > SHOWN_CHARS) {
        std::size_t cut = SHOWN_CHARS;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut;  // a whole character
        shown = shown.substr(0, cut) + "\u2026";
    }
    return out + ".\nLine " + std::to_string(skipped->number) + " did not parse: " + shown;
}

}  // namespace

double parse_list_number(std::string_view x) {
    std::string s(trim(x));
    for (char& c : s)
        if (c == ',') c = '.';
    // from_chars reads the C locale's notation whatever the process locale, but takes no "+".
    std::string_view body = s;
    if (body.size() > 1 && body[0] == '+' && body[1] != '-' && body[1] != '+') body.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (body.empty() || ec != std::errc() || end != body.data() + body.size())
        throw std::invalid_argument("could not convert string to float: '" + std::string(x) + "'");
    return v;
}

TxList parse_tii_csv(std::string_view bytes) { return parse_lines(bytes, nullptr); }

TxListPtr load_tii_csv(const std::filesystem::path& path) {
    std::string bytes;
    if (const std::error_code error = hx::files::read_regular(path, MAX_LIST_BYTES, bytes)) {
        if (error == hx::files::ReadError::too_large)
            throw std::filesystem::filesystem_error(
                "the transmitter list is larger than " + std::to_string(MAX_LIST_BYTES >> 20) + " MiB", path,
                error);
        throw std::filesystem::filesystem_error("cannot read the transmitter list", path, error);
    }
    return std::make_shared<const TxList>(parse_tii_file(bytes));
}

TxList parse_tii_file(std::string_view bytes) {
    std::optional<SkippedLine> skipped;
    TxList list = parse_lines(bytes, &skipped);
    if (list.empty()) throw std::invalid_argument(no_transmitter_message(skipped));
    return list;
}

std::size_t transmitter_count(const TxList& list) {
    std::size_t n = 0;
    for (const auto& [code, transmitters] : list) n += transmitters.size();
    return n;
}

const Transmitter* tx_lookup(const TxList* txdb, int main, int sub, std::optional<std::string_view> channel) {
    if (!txdb) return nullptr;
    const auto found = txdb->find({main, sub});
    if (found == txdb->end() || found->second.empty()) return nullptr;
    const std::vector<Transmitter>& records = found->second;
    if (channel && !channel->empty()) {
        const std::string wanted = upper_ascii(*channel);
        for (const Transmitter& tx : records)
            if (tx.channel == wanted) return &tx;
    }
    for (const Transmitter& tx : records)
        if (tx.channel.empty()) return &tx;
    return &records.front();
}

}  // namespace ombrix::dsp
