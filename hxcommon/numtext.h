// Numbers as text without the process locale. A Qt application sets the locale from the desktop,
// and a German one turns "1.5" into "1,5" in every printf-style call, which breaks JSON, files
// and the texts that other code parses; everything here always uses the decimal point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// Fixed notation with `decimals` digits after the point: fixed(225.648, 3) is "225.648".
std::string fixed(double v, int decimals);
// The shortest text that reads back as the same double ("0.1", "1e+300").
std::string shortest(double v);
// A whole decimal number, with optional sign, fraction and exponent; the entire text must be the
// number. Nothing for anything else, including an empty text.
std::optional<double> parse_double(std::string_view text);

}  // namespace hx
