#include "hxcommon/numtext.h"

#include <charconv>
#include <cmath>

namespace hx {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// True when `s` is sign, digits, point and (where allowed) exponent and nothing else: the grammar
// is checked here so that from_chars, which also reads "nan", "inf" and "infinity", only converts.
bool decimal_grammar(std::string_view s, bool exponent) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false;
    while (i < s.size() && is_digit(s[i])) ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, digits = true;
    }
    if (!digits) return false;
    if (exponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    return i == s.size();
}

}  // namespace

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<double> parse_double(std::string_view text, DecimalForm form) {
    const std::string_view s = form.blanks ? trim(text) : text;
    if (!decimal_grammar(s, form.exponent)) return std::nullopt;
    // from_chars takes no leading "+".
    const char* first = s.data() + (s.front() == '+' ? 1 : 0);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(
        first, s.data() + s.size(), v, form.exponent ? std::chars_format::general : std::chars_format::fixed);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace hx
