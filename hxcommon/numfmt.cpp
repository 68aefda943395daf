#include "hxcommon/numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace hx {
namespace {

// Precision above this gains nothing for a double in fixed notation.
constexpr int MAX_FIXED_PRECISION = 17;

struct FieldFormat {
    char sign = 0;  // none given (as '-'), '-': only negatives signed, '+': always, ' ': blank for positives
    int width = 0;
    std::optional<int> precision;
    char type = 0;  // 0: default form
};

struct Template {
    std::string_view before, after;
    FieldFormat format;
};

[[noreturn]] void bad_template(std::string_view f) {
    throw std::invalid_argument("cannot read the number template \"" + std::string(f) + "\"");
}

FieldFormat read_field(std::string_view s, std::string_view whole) {
    FieldFormat format;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) format.sign = s[i++];
    const auto read_count = [&](int& out) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') bad_template(whole);
        const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
        if (ec != std::errc()) bad_template(whole);
        i = static_cast<std::size_t>(end - s.data());
    };
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') read_count(format.width);
    if (i < s.size() && s[i] == '.') {
        ++i;
        int precision = 0;
        read_count(precision);
        format.precision = precision;
    }
    if (i < s.size()) {
        format.type = s[i++];
        if (format.type != 'f' && format.type != 'e' && format.type != 'g' && format.type != 'd')
            bad_template(whole);
    }
    if (i != s.size()) bad_template(whole);
    return format;
}

Template read_template(std::string_view f) {
    const auto open = f.find('{');
    const auto close = open == std::string_view::npos ? open : f.find('}', open);
    if (close == std::string_view::npos) bad_template(f);
    const std::string_view field = f.substr(open + 1, close - open - 1);
    if (!field.empty() && field.front() != ':') bad_template(f);
    return {f.substr(0, open), f.substr(close + 1), read_field(field.empty() ? field : field.substr(1), f)};
}

// The shortest digits that read back to `a` (a finite, non-negative number), laid out as a
// programmer would write the number: fixed point with at least one decimal for moderate
// magnitudes, else d.ddde-XX.
std::string shortest_text(double a) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp = std::atoi(sci.c_str() + e_pos + 1);
    if (exp >= -4 && exp < 16) {
        std::string out;
        if (exp < 0) {
            out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
            out = digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(exp) + 1) + "." +
                  digits.substr(static_cast<std::size_t>(exp) + 1);
        }
        return out;
    }
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa.append(".").append(digits, 1);
    const std::string e_digits = std::to_string(std::abs(exp));
    return mantissa + (exp < 0 ? "e-" : "e+") + (e_digits.size() < 2 ? "0" : "") + e_digits;
}

std::string magnitude_text(const FmtArg& v, const FieldFormat& format, std::string_view whole) {
    if (format.type == 'd' || (v.integer && format.type == 0 && !format.precision)) {
        if (!v.integer) bad_template(whole);
        const unsigned long long m =
            v.i < 0 ? 0ULL - static_cast<unsigned long long>(v.i) : static_cast<unsigned long long>(v.i);
        return std::to_string(m);
    }
    const double a = std::fabs(v.integer ? static_cast<double>(v.i) : v.d);
    if (std::isnan(a)) return "nan";
    if (std::isinf(a)) return "inf";
    // Fixed notation of the largest double has 309 digits before the point.
    char buf[400];
    std::to_chars_result res{};
    switch (format.type) {
        case 'f':
            res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed,
                                format.precision.value_or(6));
            break;
        case 'e':
            res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                                format.precision.value_or(6));
            break;
        case 'g':
            res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::general,
                                format.precision.value_or(6));
            break;
        default:
            if (format.precision)
                res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::general, *format.precision);
            else
                return shortest_text(a);
    }
    if (res.ec != std::errc()) bad_template(whole);
    return std::string(buf, res.ptr);
}

bool negative(const FmtArg& v) { return v.integer ? v.i < 0 : (std::signbit(v.d) && !std::isnan(v.d)); }

// True when the rounded magnitude shows no non-zero digit: a minus in front would only say that the
// value was a tiny negative number (or a negative zero), and "-0.00" reads as a reading of its own.
bool shows_zero(const std::string& magnitude) {
    return magnitude.substr(0, magnitude.find('e')).find_first_of("123456789") == std::string::npos;
}

std::string fill(const Template& t, const FmtArg& v, std::string_view whole) {
    const FieldFormat& format = t.format;
    std::string number = magnitude_text(v, format, whole);
    const bool neg = negative(v) && (v.integer || std::isinf(v.d) || !shows_zero(number));
    if (neg)
        number.insert(0, 1, '-');
    else if (format.sign == '+' || format.sign == ' ')
        number.insert(0, 1, format.sign);
    if (static_cast<int>(number.size()) < format.width)
        number.insert(0, static_cast<std::size_t>(format.width) - number.size(), ' ');
    std::string out;
    out.reserve(t.before.size() + number.size() + t.after.size());
    out.append(t.before).append(number).append(t.after);
    return out;
}

}  // namespace

std::string fmt_value(FmtArg v, std::string_view f) { return fill(read_template(f), v, f); }

std::string fmt(std::optional<double> v, std::string_view pattern, std::string_view none) {
    const Template t = read_template(pattern);
    const FieldFormat& format = t.format;
    if (format.type != 'f' || !format.precision || *format.precision > MAX_FIXED_PRECISION ||
        format.width != 0 || (format.sign != 0 && format.sign != '+'))
        bad_template(pattern);
    if (!v) return std::string(none);
    return fill(t, {false, 0, *v}, pattern);
}

std::string fixed(double v, int decimals) { return fmt(v, "{:." + std::to_string(decimals) + "f}"); }

std::string resolved(double v, int decimals) {
    if (decimals < 0 || decimals > MAX_FIXED_PRECISION)
        throw std::invalid_argument("a resolution of " + std::to_string(decimals) + " decimals");
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
    std::string number(buf, res.ptr);
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    if (std::signbit(v) && !shows_zero(number)) number.insert(0, 1, '-');
    return number;
}

std::optional<std::string> bound_text(double v, const ResolvedRange& range) {
    constexpr int BOUND_DECIMALS = 6;
    if (range.ceiling && v >= *range.ceiling) return "> " + resolved(*range.ceiling, BOUND_DECIMALS);
    if (range.floor && v <= *range.floor) return "< " + resolved(*range.floor, BOUND_DECIMALS);
    return std::nullopt;
}

std::string bounded_text(double v, const ResolvedRange& range, int decimals) {
    if (std::optional<std::string> bound = bound_text(v, range)) return *std::move(bound);
    return fixed(v, decimals);
}

}  // namespace hx
