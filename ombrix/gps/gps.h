// Position of the measuring place from a serial NMEA GPS receiver: a thread reads the port, tests
// and parses the RMC and GGA sentences of any talker and keeps the last fix as one record.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hxcommon/threads.h"

namespace ombrix::gps {

using SteadyClock = std::chrono::steady_clock;

// The last fix, read and written whole.
struct GpsFix {
    std::optional<double> lat;  // decimal degrees, north positive
    std::optional<double> lon;  // decimal degrees, east positive
    std::optional<double> alt;  // the GGA altitude field as sent (metres)
    std::optional<double> speed_kmh;
    bool fix = false;
    std::optional<int> sats;
    std::optional<std::string> utc;  // "yymmdd hhmmss" of the last RMC fix
    double last = 0.0;               // wall-clock seconds of the last accepted fix, for display
    std::optional<SteadyClock::time_point> last_mono;  // the same on the monotonic clock, for the age
};

enum class Axis { latitude, longitude };

// Signed decimal degrees from an NMEA latitude (ddmm.mmmm, hemisphere N or S) or longitude
// (dddmm.mmmm, E or W); none for an empty field. Throws std::invalid_argument for a field that is
// no finite decimal number, a negative one, minutes of 60 or more, more than 90 or 180 degrees, or
// any other hemisphere (an empty one included).
std::optional<double> nmea_degrees(std::string_view v, std::string_view hemi, Axis axis);
// True when the sentence has no checksum or a matching one. Bytes above 0x7F count as U+FFFD.
bool nmea_checksum_ok(std::string_view line);
// A plain decimal number ("-12.5", "7"); none for anything else, "nan", "inf" and hex included.
std::optional<double> parse_decimal(std::string_view s);

// (system location, description) of every serial port.
std::vector<std::pair<std::string, std::string>> list_ports();

class GpsReader : public std::enable_shared_from_this<GpsReader> {
public:
    static constexpr std::chrono::seconds MAX_AGE{5};
    static constexpr std::chrono::milliseconds RETRY_PAUSE{2000};
    static constexpr std::chrono::milliseconds STOP_WAIT{2000};
    static constexpr std::chrono::milliseconds READ_TIMEOUT{1000};
    static constexpr std::size_t MAX_LINE = 256;  // NMEA allows 82
    // Beyond these a value is a fault of the line, not a measuring place: civil receivers stop
    // reporting above 1000 knots (1852 km/h), and no place on the ground or in the air that a
    // receiver is carried to lies 1000 m below sea level or 100 km above it.
    static constexpr double MAX_SPEED_KNOTS = 1000.0;
    static constexpr double MIN_ALTITUDE_M = -1000.0;
    static constexpr double MAX_ALTITUDE_M = 100000.0;
    // Dropped sentences and held-back jumps are logged at most this often.
    static constexpr std::chrono::seconds DROP_LOG_PAUSE{60};
    // No vehicle that a measurement is made from moves faster: a fix that would is a fault of
    // the receiver (a multipath or a start-up fix) until the next fix confirms it.
    static constexpr double MAX_MOVE_KMH = 1000.0;

    explicit GpsReader(std::string port, int baud = 4800);
    ~GpsReader();

    void start();
    // Waits up to 2 s for the thread, which closes the port on its way out.
    void stop();

    GpsFix fix() const;
    // The last failure's text; none while the port is open.
    std::optional<std::string> error() const;
    // (lat, lon) of a fix younger than 5 s that has both coordinates.
    std::optional<std::pair<double, double>> position() const;

    // Handles one sentence (trimmed, beginning with "$"). Throws std::invalid_argument for a
    // checksum that does not match, a coordinate that is no number or out of range, an unknown
    // hemisphere, or a speed or altitude beyond the bounds above; nothing of that sentence is
    // then kept. A "no fix" (RMC status V, GGA quality 0) ends the fix at once. A fix that lies
    // farther from the last one taken than MAX_MOVE_KMH allows in the time between is logged
    // and held back; the next fix of a later time within that reach of it confirms it.
    void parse(std::string_view line);

    // The bytes as the port gives them: every line they complete is handled, and a line longer
    // than MAX_LINE is dropped whole. A sentence that `parse` refuses is dropped and counted; the
    // port and the fix stay. The reading thread calls these; a test or fuzz target may call them
    // on a reader that was not started.
    void receive(std::string_view bytes);
    // Nothing came within the read time-out: what has come of a line is handled as a line.
    void receive_pause();
    // Sentences dropped for a checksum that does not match or a value that is no number or out
    // of range, since the reader was made.
    std::uint64_t dropped() const { return dropped_; }
    // Fixes held back as a jump, since the reader was made.
    std::uint64_t jumps() const { return jumps_; }

    // Replaces the monotonic and the wall clock, so that a test sets the age of a fix.
    void set_clocks_for_test(std::function<SteadyClock::time_point()> mono, std::function<double()> wall);
    // Replaces the read time-out of the port (before `start`), so that a test or fuzz target ends
    // lines by pauses without waiting seconds.
    void set_read_timeout_for_test(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }

private:
    // A place that a fix gave, when it came and the time of fix it was sent with.
    struct Place {
        double lat = 0.0, lon = 0.0;
        SteadyClock::time_point at;
        std::string time;
    };
    // Counts events and says when the next of them is to be logged.
    struct LogThrottle {
        std::uint64_t count = 0, logged = 0;
        std::optional<SteadyClock::time_point> at;
        // Counts one; true when it is to be logged, as one of count - logged since the last.
        bool due(SteadyClock::time_point now);
    };

    void run();
    bool accept_place(const GpsFix& before, const Place& place);
    void fail(const std::string& message);
    void take_line(std::string_view raw);
    void drop(std::string_view sentence);

    const std::string port_;
    const int baud_;
    std::chrono::milliseconds read_timeout_ = READ_TIMEOUT;
    std::atomic<bool> running_{false};
    std::function<SteadyClock::time_point()> mono_now_ = [] { return SteadyClock::now(); };
    std::function<double()> wall_now_;
    mutable std::mutex mutex_;  // guards fix_ and error_
    GpsFix fix_;
    std::optional<std::string> error_;
    // The line being received; whether the rest of an overlong line is still to come.
    std::string pending_;
    bool overlong_ = false;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> jumps_{0};
    LogThrottle drop_log_, jump_log_;
    std::optional<Place> held_;  // a jump that no later fix has confirmed yet
    std::mutex pause_mutex_;
    std::condition_variable pause_;
    hx::Thread thread_;
};

}  // namespace ombrix::gps
