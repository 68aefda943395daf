// What a stored value is held to when it is read: the range of the control that sets a number
// (the report limits' table among them) and the length a text box takes. A value held is logged
// once, naming its key. Shared by the settings readers of config.cpp; not for other callers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ombrix/app/config.h"

namespace ombrix::config::rules {

// Once per key and complaint: a wrong type and a value out of range are told apart.
void warn_once(std::string_view key, std::string_view expected, const std::string& instead = "the default");

// `x` held to `range`, logged once when it had to be; `what` names the quantity and `unit` follows
// the range's ends.
double held_to(double x, std::string_view key, Range range, std::string_view what, std::string_view unit);

// A report limit's range and unit, or nullptr for a key that is no limit of ours.
struct LimitRange {
    std::string_view key;
    Range range;
    std::string_view unit;
};
const LimitRange* find_limit_range(std::string_view key);

// The characters a line edit takes (Qt's own maximum): no box shows a longer text, and the report
// and the log would only carry what nobody typed.
inline constexpr std::size_t MAX_TEXT_CHARS = 32767;
// `text` cut after MAX_TEXT_CHARS characters, logged once for `key` when it had to be.
std::string held_text(std::string_view text, std::string_view key);

}  // namespace ombrix::config::rules
