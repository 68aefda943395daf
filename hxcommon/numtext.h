// Numbers as exact text for files and command lines, without the process locale: a Qt
// application takes the locale from the desktop, and a German one turns "1.5" into "1,5" in every
// printf-style call, which breaks JSON and whatever parses it. Display texts are numfmt.h's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// The shortest text that reads back as the same double ("0.1", "1e+300").
std::string shortest(double v);
// A whole decimal number, with optional sign, fraction and exponent; the entire text must be the
// number. Nothing for anything else, including an empty text.
std::optional<double> parse_double(std::string_view text);

}  // namespace hx
