// Display text of a measured number, the same in every thread and under every locale: built on
// std::to_chars, which neither follows LC_NUMERIC nor allocates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// Formats `v` with a brace pattern: optional text, then "{:" [+] [z] [.N] "f}", then optional
// text. "+" always shows the sign; "z" turns a negative zero after rounding into zero ("-0.0"
// becomes "0.0", or "+0.0" with "+"). Ties round to even ("{:.1f}" of 2.25 is "2.2"). No value
// gives `none`; NaN gives "nan" and infinities "inf"/"-inf". An unknown pattern throws
// std::invalid_argument: it is a programming error.
std::string fmt(std::optional<double> v, std::string_view pattern = "{:.1f}", std::string_view none = "—");

}  // namespace hx
