// Display text of a measured number, the same in every thread and under every locale: built on
// std::to_chars, which neither follows LC_NUMERIC nor allocates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// Shown in place of a value that is missing.
inline constexpr char NO_VALUE[] = "—";

// One value for fmt_value: an integer keeps its digits under "{}", a real number prints as the
// shortest text that reads back to it.
struct FmtArg {
    bool integer = false;
    long long i = 0;
    double d = 0.0;
};

// Puts one value into a brace template with one replacement field: "{}" or "{:format}" where
// format is [sign][width][.precision][type] with sign "+", "-" or " ", and type f, e, g or d
// (integers only) — enough for "{:.1f}", "{:+.2f}", "{} kbit/s". Ties round to even ("{:.1f}" of
// 2.25 is "2.2"). A value that rounds to zero is shown as zero, never with a minus ("{:.1f}" of
// -0.04 is "0.0", "{:+.2f}" of -0.0 is "+0.00"). NaN prints "nan" whatever its sign bit,
// infinities "inf". Throws std::invalid_argument for a template it cannot read: it is a
// programming error.
std::string fmt_value(FmtArg v, std::string_view f);

// A measured number in fixed notation: the templates of fmt_value whose field is
// "{:" [+] .N "f}" with N at most 17, and nothing else. No value gives `none`.
std::string fmt(std::optional<double> v, std::string_view pattern = "{:.1f}",
                std::string_view none = NO_VALUE);

// `v` in fixed notation with `decimals` digits after the point (0 to 17), as fmt gives it.
std::string fixed(double v, int decimals);

// A measured number for a data file, at the fixed resolution of its quantity: `decimals` digits
// after the point (0 to 17), correctly rounded, then trailing zeros and a bare point dropped
// (20.50 gives "20.5", 3.00 gives "3"). What rounds to zero is "0", never "-0" or a denormal's
// exponent. NaN gives "nan", infinities "inf" and "-inf".
std::string resolved(double v, int decimals);

// The range a measurement resolves. A reading at an end or beyond it tells only that the quantity
// lies there or further out: "> 60" at a ceiling of 60, "< -60" at a floor of -60.
struct ResolvedRange {
    std::optional<double> floor{};
    std::optional<double> ceiling{};
};

// The bound that `v` stands for, with the end as briefly as it reads exactly ("> 60", "> 14.5");
// nothing for a reading inside the range (NaN among them).
std::optional<std::string> bound_text(double v, const ResolvedRange& range);

// `v` with `decimals` (as `fixed` gives it), or the bound it stands for.
std::string bounded_text(double v, const ResolvedRange& range, int decimals = 1);

}  // namespace hx
