#include "hxcommon/numtext.h"

#include <charconv>
#include <cmath>

namespace hx {

std::string fixed(double v, int decimals) {
    // Room for the 309 integer digits of the largest double, the sign, the point and the decimals.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::isnan(v) ? "nan" : "inf";
    return std::string(buf, r.ptr);
}

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<double> parse_double(std::string_view text) {
    // from_chars takes no leading '+'; accept it as people and other programs write it.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace hx
