// Reads one diagnostics log line back into its fields, strictly: a line that does not have the
// exact shape gives no value.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace hx::test {

struct LogLine {
    std::string level;  // padded as written, e.g. "INFO   "
    std::string thread;
    std::string message;
};

inline std::optional<LogLine> parse_log_line(std::string_view line) {
    // "YYYY-MM-DD HH:MM:SS,mmm "
    constexpr std::string_view stamp = "dddd-dd-dd dd:dd:dd,ddd ";
    if (line.size() < stamp.size()) return std::nullopt;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i]));
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) return std::nullopt;
    }
    line.remove_prefix(stamp.size());
    const auto open = line.find(" [");
    const auto close = line.find("] ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    LogLine fields{std::string(line.substr(0, open)), std::string(line.substr(open + 2, close - open - 2)),
                   std::string(line.substr(close + 2))};
    for (std::string_view level : {"DEBUG  ", "INFO   ", "WARNING", "ERROR  ", "CRITICAL"})
        if (fields.level == level) return fields;
    return std::nullopt;
}

}  // namespace hx::test
