// NMEA sentences of a GPS receiver, one a line, each handled as the reader handles a trimmed
// line that begins with "$"; the fix they leave is read as the window reads it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "fuzz/support/checks.h"
#include "ombrix/gps/gps.h"

namespace {

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ombrix::gps::GpsReader reader("/dev/null");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = trimmed(input.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() != '$' || line.size() > ombrix::gps::GpsReader::MAX_LINE) continue;
        try {
            reader.parse(line);
        } catch (const std::invalid_argument&) {
            // a coordinate that is no number: the sentence is dropped
        }
    }
    // A coordinate that is kept is a number: the distance to each transmitter is computed from it.
    const ombrix::gps::GpsFix fix = reader.fix();
    for (const std::optional<double>& v : {fix.lat, fix.lon, fix.alt})
        ombrix::fuzz::require(!v || std::isfinite(*v), "a kept coordinate is finite");
    return 0;
}
