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

// Signed decimal degrees from an NMEA ddmm.mmmm / dddmm.mmmm field; none for an empty field.
// Throws std::invalid_argument for a field that is no finite decimal number.
std::optional<double> nmea_degrees(std::string_view v, std::string_view hemi);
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
    // Sentences dropped for a coordinate that is no number are logged at most this often.
    static constexpr std::chrono::seconds DROP_LOG_PAUSE{60};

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

    // Handles one sentence (trimmed, beginning with "$"). Throws for a coordinate that is no number;
    // nothing of that sentence is then kept.
    void parse(std::string_view line);

    // The bytes as the port gives them: every line they complete is handled, and a line longer
    // than MAX_LINE is dropped whole. A sentence whose coordinate is no number is dropped and
    // counted; the port and the fix stay. The reading thread calls these; a test or fuzz target
    // may call them on a reader that was not started.
    void receive(std::string_view bytes);
    // Nothing came within the read time-out: what has come of a line is handled as a line.
    void receive_pause();
    // Sentences dropped for a coordinate that is no number, since the reader was made.
    std::uint64_t dropped() const { return dropped_; }

    // Replaces the monotonic and the wall clock, so that a test sets the age of a fix.
    void set_clocks_for_test(std::function<SteadyClock::time_point()> mono, std::function<double()> wall);

private:
    void run();
    void fail(const std::string& message);
    void take_line(std::string_view raw);
    void drop(std::string_view sentence);

    const std::string port_;
    const int baud_;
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
    std::uint64_t dropped_logged_ = 0;
    std::optional<SteadyClock::time_point> drop_logged_at_;
    std::mutex pause_mutex_;
    std::condition_variable pause_;
    hx::Thread thread_;
};

}  // namespace ombrix::gps
