#include "hxcommon/numfmt.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace hx {
namespace {

struct Pattern {
    std::string_view before, after;
    bool plus = false;
    bool no_negative_zero = false;
    int precision = 6;
};

// Precision above this gains nothing for a double and would only grow the buffer.
constexpr int MAX_PRECISION = 17;

Pattern parse(std::string_view pattern) {
    const auto bad = [&] { return std::invalid_argument("unknown number pattern: " + std::string(pattern)); };
    const auto open = pattern.find("{:");
    const auto close = pattern.find('}', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) throw bad();
    Pattern parsed{pattern.substr(0, open), pattern.substr(close + 1)};
    std::string_view body = pattern.substr(open + 2, close - open - 2);
    if (!body.empty() && body.front() == '+') {
        parsed.plus = true;
        body.remove_prefix(1);
    }
    if (!body.empty() && body.front() == 'z') {
        parsed.no_negative_zero = true;
        body.remove_prefix(1);
    }
    if (!body.empty() && body.front() == '.') {
        body.remove_prefix(1);
        const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed.precision);
        if (ec != std::errc() || end == body.data() || parsed.precision < 0 ||
            parsed.precision > MAX_PRECISION)
            throw bad();
        body.remove_prefix(static_cast<std::size_t>(end - body.data()));
    }
    if (body != "f") throw bad();
    return parsed;
}

}  // namespace

std::string fmt(std::optional<double> v, std::string_view pattern, std::string_view none) {
    const Pattern parsed = parse(pattern);
    if (!v) return std::string(none);
    const double x = *v;
    std::string number;
    if (std::isnan(x)) {
        number = parsed.plus ? "+nan" : "nan";
    } else if (std::isinf(x)) {
        number = x < 0 ? "-inf" : (parsed.plus ? "+inf" : "inf");
    } else {
        // Fixed notation of the largest double has 309 digits before the point.
        char buffer[320 + MAX_PRECISION];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, parsed.precision);
        number.assign(buffer, result.ptr);
        if (parsed.no_negative_zero && number.front() == '-' &&
            number.find_first_not_of("-0.") == std::string::npos)
            number.erase(0, 1);
        if (parsed.plus && number.front() != '-') number.insert(0, 1, '+');
    }
    std::string out;
    out.reserve(parsed.before.size() + number.size() + parsed.after.size());
    out.append(parsed.before).append(number).append(parsed.after);
    return out;
}

}  // namespace hx
