// The path to an RTL2832U dongle: the rtl_tcp server of the rtl-sdr package runs as a child
// process on a free local port and serves the dongle's 8-bit I/Q stream over TCP; this client
// starts it, commands it and reads the stream. Errors that the server causes carry its last
// console lines, with the common situations put into plain words.
//
// The child is bound to the thread that creates the device (the kernel kills it when that thread
// ends), so a device is created and closed on one thread that outlives it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "hxcommon/childproc.h"
#include "hxcommon/threads.h"

namespace hx::rtltcp {

// Every failure of the rtl_tcp link that the server or the connection causes.
class RtlTcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* EXE = "rtl_tcp";
// Folders searched first; filled once at start-up before any source exists.
inline std::vector<std::string> SEARCH_DIRS;

// The first candidate that exists (any kind of entry): SEARCH_DIRS, the "rtltcp" folders beside
// the program, /usr/local/bin, /usr/bin; then the absolute folders of PATH, where only an
// executable regular file counts. None when nothing is found.
std::optional<std::string> find_rtl_tcp();
// The same search over explicit lists: `dirs` joined with EXE, then `fixed` paths, then `path`
// (a PATH value).
std::optional<std::string> find_rtl_tcp_in(const std::vector<std::string>& dirs,
                                           const std::vector<std::string>& fixed, const std::string& path);
// A TCP port that was free on 127.0.0.1 a moment ago.
int free_port();

inline constexpr std::uint8_t SET_FREQUENCY = 1;
inline constexpr std::uint8_t SET_SAMPLE_RATE = 2;
inline constexpr std::uint8_t SET_GAIN_MODE = 3;
inline constexpr std::uint8_t SET_GAIN = 4;
inline constexpr std::uint8_t SET_FREQUENCY_CORRECTION = 5;
// Not a command of rtl-sdr 0.6's server, which ignores it.
inline constexpr std::uint8_t SET_TUNER_BANDWIDTH = 0x40;

// Tuner name by the type number of the greeting; "?" for a type without one.
std::string tuner_name(std::uint32_t type);
// The tuner's gains in tenths of a dB, ascending; empty for an unknown type.
std::span<const int> tuner_gains(std::uint32_t type);

// The 5-byte command; throws std::out_of_range for a value outside the field (or not finite).
std::array<std::uint8_t, 5> pack_command(std::uint8_t cmd, double value, bool is_signed);
// The candidate nearest to `db`, the earlier one on a tie.
double choose_gain(const std::vector<double>& candidates, double db);
// The message of an error the server may have caused: lead text, ". [rtl_tcp: ", the last six of
// `lines` joined by " | " (or "no output"), "]".
std::string explain(const std::string& what, const std::vector<std::string>& lines);

// What the server's 12-byte greeting tells: "RTL0", then these two as big-endian words.
struct Greeting {
    std::uint32_t tuner_type = 0;
    std::uint32_t gain_count = 0;
};
// None when the bytes do not begin with "RTL0".
std::optional<Greeting> parse_greeting(std::span<const std::uint8_t, 12> bytes);

// Cuts the server's console output, in pieces as they are read, into lines: trailing white space
// stripped, bytes that are not valid UTF-8 as U+FFFD, empty lines dropped, a line cut after
// MAX_LINE bytes (the rest of it dropped).
class ConsoleLineSplitter {
public:
    static constexpr std::size_t MAX_LINE = 4096;
    // The lines that `bytes` completes, in order.
    std::vector<std::string> feed(std::span<const char> bytes);
    // The unterminated rest once the output has ended, if it holds a line.
    std::optional<std::string> finish();

private:
    std::string line_;
};

// The client's clock and waits. A test or fuzz target replaces them to play a server's pace of
// many seconds in moments.
struct Timing {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Each send and each receive waits at most this long; the greeting is waited for in such steps.
    std::chrono::milliseconds io_timeout{2000};
    // A live server that sends less than MIN_STREAM_SHARE of its stream over this long is given up.
    std::chrono::milliseconds stall_window{10000};
    // The same before its stream has begun: a server that greets and then sends nothing (its
    // dongle not streaming) is not going to begin on that connection, and every second waited on it
    // is one not measured, where a new server costs a reconnection.
    std::chrono::milliseconds first_samples{2000};
};

// A server that someone else started, listening on 127.0.0.1 `port`: the device neither starts
// nor ends it, and has no console of it to explain a failure with.
struct ListeningServer {
    int port = 0;
};

class RtlTcpDevice {
public:
    static constexpr std::size_t LOG_LINES = 60;
    static constexpr std::size_t MAX_LINE = ConsoleLineSplitter::MAX_LINE;
    static constexpr std::size_t GREETING_BYTES = 12;
    // The share of the stream (two bytes a sample) below which a server counts as sending
    // nothing: a trickle holds the dongle as uselessly as silence does.
    static constexpr double MIN_STREAM_SHARE = 0.01;

    explicit RtlTcpDevice(int device_index = 0, double sample_rate = 2048000, double timeout_s = 10.0,
                          Timing timing = {});
    RtlTcpDevice(ListeningServer server, double sample_rate, double timeout_s, Timing timing = {});
    ~RtlTcpDevice();
    RtlTcpDevice(const RtlTcpDevice&) = delete;
    RtlTcpDevice& operator=(const RtlTcpDevice&) = delete;

    std::uint32_t get_tuner_type() const { return tuner_type_; }
    std::uint32_t gain_count() const { return gain_count_; }
    std::vector<double> valid_gains_db() const;
    int port() const { return port_; }
    pid_t server_pid() const { return proc_ ? proc_->pid() : -1; }

    long sample_rate() const { return rate_; }
    long long center_freq() const { return freq_; }
    long freq_correction() const { return ppm_; }
    long bandwidth() const { return bw_; }
    // The gain last set: none for automatic (or before the first setting).
    std::optional<double> gain() const { return gain_; }
    bool gain_is_auto() const { return gain_auto_; }

    void set_sample_rate(double rate);
    // Rounded to whole hertz, halves to even.
    void set_center_freq(double hz);
    // Truncated toward zero.
    void set_freq_correction(double ppm);
    void set_bandwidth(double hz);
    // None: the tuner's automatic gain; otherwise the valid gain nearest to `db`.
    void set_gain(std::optional<double> db);

    using Callback = std::function<void(std::span<const std::uint8_t>)>;
    // Calls `cb` with every complete block of `num_bytes` (one buffer, reused) until cancelled. The
    // blocks come in bursts of `burst` (see set_burst), each burst from one wake of the reader; a
    // wait that ends short of a burst (time-out, the server's end, a stop) hands over the whole
    // blocks held first, and drops only the part of a block.
    void read_bytes_async(const Callback& cb, std::size_t num_bytes);
    void cancel_read_async() { reading_ = false; }
    // Blocks gathered before they are handed over, at least 1; any thread. A reader waiting for a
    // burst finishes it first: the new size holds from the next burst on.
    void set_burst(std::size_t blocks) { burst_ = std::max<std::size_t>(1, blocks); }
    // During the callback: the blocks already received that follow the one handed over.
    std::size_t blocks_behind() const { return behind_; }
    // Wakes a blocked receive or send at once; the connection is unusable afterwards.
    void shutdown();
    // Stops reading, closes the connection and ends the server (terminate, 3 s, kill); a second
    // call finds nothing left to do.
    void close();

    // The server's console lines kept so far, oldest first.
    std::vector<std::string> console() const;

private:
    // `what` with the server's console lines that explain it.
    std::string failure_text(const std::string& what) const;
    struct Console;
    // True while the server process runs; a server started by someone else counts as running.
    bool server_running() const;
    void connect(double timeout_s);
    // Receives `n` bytes unless `timeout_s` passes first; returns how many came.
    std::size_t recv_exact(std::uint8_t* out, std::size_t n, double timeout_s);
    void send_command(std::uint8_t cmd, double value, bool is_signed = false);
    [[noreturn]] void fail_stopped();

    Timing timing_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> proc_;
    std::shared_ptr<Console> console_;
    Thread pump_;
    std::atomic<int> sock_{-1};
    std::atomic<bool> reading_{false};
    std::atomic<std::size_t> burst_{1};
    std::size_t behind_ = 0;  // the reader's own
    std::atomic<bool> closed_{false};
    std::optional<double> gain_;
    bool gain_auto_ = false;
    std::atomic<long long> freq_{0};
    std::atomic<long> ppm_{0};
    std::atomic<long> bw_{0};
    std::atomic<long> rate_{0};
    std::uint32_t tuner_type_ = 0;
    std::uint32_t gain_count_ = 0;
};

}  // namespace hx::rtltcp
