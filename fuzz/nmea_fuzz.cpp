// The bytes of a GPS receiver, through the real reader on a pseudo-terminal: its thread opens the
// port, reads and handles lines as it does in the program. The first byte sets how many bytes
// each write to the port brings and whether a read time-out follows each (for the first few
// writes; a time-out ends a line as a line feed does). Once the reader has taken every byte, the
// receiver is unplugged (the terminal hung up). What the reader lets out of its line handling is
// a finding: a bad sentence must cost that sentence only, never the port, and the hang-up must be
// noticed.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "fuzz/support/checks.h"
#include "ombrix/gps/gps.h"

namespace {

using namespace std::chrono_literals;
using ombrix::gps::GpsReader;

constexpr auto READ_TIMEOUT = 1ms;
constexpr int MAX_PAUSES = 4;

// Waits (a few seconds at most: anything longer is a finding) until `done` holds.
template <class Pred>
bool within_moments(Pred done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(100us);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t write_size = (data[0] & 0x7F) + 1u;
    const bool pause_after_each = (data[0] & 0x80) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    int master = -1, slave = -1;
    char name[256];
    ombrix::fuzz::require(::openpty(&master, &slave, name, nullptr, nullptr) == 0, "a pseudo-terminal opens");
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const auto unread = [&] {
        int n = 0;
        return ::ioctl(slave, FIONREAD, &n) == 0 ? n : 0;
    };

    auto reader = std::make_shared<GpsReader>(name, 4800);
    reader->set_read_timeout_for_test(READ_TIMEOUT);
    reader->start();
    int pauses = 0;
    for (std::size_t at = 0; at < input.size(); at += write_size) {
        const std::string_view bytes = input.substr(at, write_size);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            // The fuzzer's time-out alarm may interrupt a write that waits for the reader.
            if (n < 0 && errno == EINTR) continue;
            ombrix::fuzz::require(n > 0, "the terminal takes the bytes");
            done += static_cast<std::size_t>(n);
        }
        if (pause_after_each && pauses < MAX_PAUSES) {
            ++pauses;
            ombrix::fuzz::require(within_moments([&] { return unread() == 0; }), "the reader reads");
            std::this_thread::sleep_for(2 * READ_TIMEOUT);
        }
        ombrix::fuzz::require(!reader->error(), "no sentence costs the port");
    }
    // The terminal drops what is unread when it hangs up: the reader is given all of it first.
    ombrix::fuzz::require(within_moments([&] { return unread() == 0; }), "the reader reads");
    ombrix::fuzz::require(!reader->error(), "no sentence costs the port");
    ::close(master);
    ombrix::fuzz::require(within_moments([&] { return reader->error().has_value(); }),
                          "a hang-up is noticed");
    // The reading thread handled every byte before it met the hang-up: what it kept is final. A
    // value that is kept is a number within the globe's and a receiver's bounds: the distance to
    // each transmitter is computed from the coordinates, and the speed is shown.
    const ombrix::gps::GpsFix fix = reader->fix();
    for (const std::optional<double>& v : {fix.lat, fix.lon, fix.alt, fix.speed_kmh})
        ombrix::fuzz::require(!v || std::isfinite(*v), "a kept value is finite");
    ombrix::fuzz::require(!fix.lat || std::abs(*fix.lat) <= 90.0, "a latitude is on the globe");
    ombrix::fuzz::require(!fix.lon || std::abs(*fix.lon) <= 180.0, "a longitude is on the globe");
    ombrix::fuzz::require(
        !fix.speed_kmh || (*fix.speed_kmh >= 0.0 && *fix.speed_kmh <= GpsReader::MAX_SPEED_KNOTS * 1.852),
        "a speed is a receiver's");
    ombrix::fuzz::require(
        !fix.alt || (*fix.alt >= GpsReader::MIN_ALTITUDE_M && *fix.alt <= GpsReader::MAX_ALTITUDE_M),
        "an altitude is a receiver's");
    ombrix::fuzz::require(reader->dropped() <= input.size(), "a dropped sentence is a line");
    ombrix::fuzz::require(!fix.fix && !reader->position(), "a hang-up ends the fix");
    reader->stop();
    ::close(slave);
    return 0;
}
