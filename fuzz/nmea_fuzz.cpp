// The bytes of a GPS receiver's port, handed to the reader as its reading thread hands them: the
// first byte sets how many bytes each read brings and whether a read time-out follows each. The
// fix they leave is read as the window reads it. What the reader lets out of its line handling is
// a finding: a bad sentence must cost that sentence only, never the port.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/support/checks.h"
#include "ombrix/gps/gps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ombrix::gps::GpsReader reader("/dev/null");
    const std::size_t read_size = (data[0] & 0x7F) + 1u;
    const bool pause_after_each = (data[0] & 0x80) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t lines = 0;
    for (std::size_t at = 0; at < input.size(); at += read_size) {
        const std::string_view bytes = input.substr(at, read_size);
        lines += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        reader.receive(bytes);
        if (pause_after_each) {
            reader.receive_pause();
            ++lines;
        }
    }
    reader.receive_pause();
    ++lines;
    ombrix::fuzz::require(reader.dropped() <= lines, "a dropped sentence is a line");
    // A value that is kept is a number: the distance to each transmitter is computed from the
    // coordinates, and the speed is shown.
    const ombrix::gps::GpsFix fix = reader.fix();
    for (const std::optional<double>& v : {fix.lat, fix.lon, fix.alt, fix.speed_kmh})
        ombrix::fuzz::require(!v || std::isfinite(*v), "a kept value is finite");
    return 0;
}
