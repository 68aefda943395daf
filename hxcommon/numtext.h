// Numbers as exact text for files and command lines, and decimal numbers as people type them,
// without the process locale: a Qt application takes the locale from the desktop, and a German one
// turns "1.5" into "1,5" in every printf-style call, which breaks JSON and whatever parses it.
// Display texts are numfmt.h's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// The shortest text that reads back as the same double ("0.1", "1e+300").
std::string shortest(double v);

// What a decimal number may carry beyond sign, digits and point.
struct DecimalForm {
    bool exponent = true;  // "-3e3", "1.5E-2"
    bool blanks = false;   // blanks (space, tab, line end) around the number are ignored
};

// A finite decimal number: optional sign, digits with an optional point (".5" and "5." too), and
// what `form` allows; the entire text must be the number. Nothing for anything else: an empty
// text, a decimal comma, hex, "nan", "inf", or a number too large for a double.
std::optional<double> parse_double(std::string_view text, DecimalForm form = {});

}  // namespace hx
