#include "hxcommon/rtltcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "hxcommon/diaglog.h"
#include "hxcommon/utf8.h"

namespace hx::rtltcp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const log::Logger& logger() { return log::get("hx"); }

constexpr int GAINS_E4000[] = {-10, 15, 40, 65, 90, 115, 140, 165, 190, 215, 240, 290, 340, 420};
constexpr int GAINS_FC0012[] = {-99, -40, 71, 179, 192};
constexpr int GAINS_FC0013[] = {-99, -73, -65, -63, -60, -58, -54, 58,  61,  63,  65, 67,
                                68,  70,  71,  179, 181, 182, 184, 186, 188, 191, 197};
constexpr int GAINS_FC2580[] = {0};
constexpr int GAINS_R82XX[] = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                               280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};

fs::path executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : exe.parent_path();
}

bool entry_exists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 || ::stat(p.c_str(), &st) == 0;
}

bool executable_file(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

Clock::duration seconds_of(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void set_timeout(int fd, double seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - double(tv.tv_sec)) * 1e6);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips trailing white space and replaces bytes that are not valid UTF-8 with U+FFFD.
std::string clean_line(const std::string& raw) {
    std::size_t end = raw.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(raw[end - 1]))) --end;
    const std::string_view text(raw.data(), end);
    std::string out;
    out.reserve(end);
    for (std::size_t i = 0; i < end;) {
        const std::size_t from = i;
        // A well-formed sequence is kept as it is; U+FFFD stands for a bad byte as for itself.
        if (next_code_point(text, i) == 0xFFFD)
            out += "\xEF\xBF\xBD";
        else
            out.append(text, from, i - from);
    }
    return out;
}

}  // namespace

std::optional<std::string> find_rtl_tcp_in(const std::vector<std::string>& dirs,
                                           const std::vector<std::string>& fixed, const std::string& path) {
    for (const std::string& dir : dirs)
        if (const fs::path c = fs::path(dir) / EXE; entry_exists(c)) return c.string();
    for (const std::string& c : fixed)
        if (entry_exists(c)) return c;
    // PATH as a command lookup would walk it, except that a relative or empty element (the working
    // folder) is never tried: a program planted there must not be started.
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t colon = std::min(path.find(':', start), path.size());
        const fs::path dir = path.substr(start, colon - start);
        if (dir.is_absolute() && executable_file(dir / EXE)) return (dir / EXE).string();
        start = colon + 1;
    }
    return std::nullopt;
}

std::optional<std::string> find_rtl_tcp() {
    std::vector<std::string> fixed;
    if (const fs::path exe_dir = executable_dir(); !exe_dir.empty()) {
        fixed.push_back((exe_dir / "rtltcp" / EXE).string());
        fixed.push_back((exe_dir / "build" / "rtltcp" / EXE).string());
    }
    fixed.push_back("/usr/local/bin/rtl_tcp");
    fixed.push_back("/usr/bin/rtl_tcp");
    const char* path = std::getenv("PATH");
    return find_rtl_tcp_in(SEARCH_DIRS, fixed, path ? path : "");
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::system_category(), "bind");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string tuner_name(std::uint32_t type) {
    static const char* const names[] = {"E4000", "FC0012", "FC0013", "FC2580", "R820T", "R828D"};
    return type >= 1 && type <= 6 ? names[type - 1] : "?";
}

std::span<const int> tuner_gains(std::uint32_t type) {
    switch (type) {
        case 1:
            return GAINS_E4000;
        case 2:
            return GAINS_FC0012;
        case 3:
            return GAINS_FC0013;
        case 4:
            return GAINS_FC2580;
        case 5:
        case 6:
            return GAINS_R82XX;
        default:
            return {};
    }
}

std::array<std::uint8_t, 5> pack_command(std::uint8_t cmd, double value, bool is_signed) {
    if (!std::isfinite(value)) throw std::out_of_range("rtl_tcp command value is not a number");
    const double v = std::trunc(value);
    const double lo = is_signed ? -2147483648.0 : 0.0;
    const double hi = is_signed ? 2147483647.0 : 4294967295.0;
    if (v < lo || v > hi) throw std::out_of_range("rtl_tcp command value out of range");
    const auto word = static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
    return {cmd, std::uint8_t(word >> 24), std::uint8_t(word >> 16), std::uint8_t(word >> 8),
            std::uint8_t(word)};
}

double choose_gain(const std::vector<double>& candidates, double db) {
    const std::vector<double> fallback{0.0};
    const std::vector<double>& list = candidates.empty() ? fallback : candidates;
    double best = list.front();
    for (double g : list)
        if (std::abs(g - db) < std::abs(best - db)) best = g;
    return best;
}

std::optional<Greeting> parse_greeting(std::span<const std::uint8_t, 12> bytes) {
    if (!std::equal(bytes.begin(), bytes.begin() + 4, "RTL0")) return std::nullopt;
    const auto be32 = [](const std::uint8_t* p) {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    return Greeting{be32(bytes.data() + 4), be32(bytes.data() + 8)};
}

std::vector<std::string> ConsoleLineSplitter::feed(std::span<const char> bytes) {
    std::vector<std::string> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            if (std::string text = clean_line(line_); !text.empty()) lines.push_back(std::move(text));
            line_.clear();
        } else if (line_.size() < MAX_LINE) {
            line_ += c;
        }
    }
    return lines;
}

std::optional<std::string> ConsoleLineSplitter::finish() {
    std::string text = clean_line(line_);
    line_.clear();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string explain(const std::string& what, const std::vector<std::string>& lines) {
    std::string tail;
    const std::size_t from = lines.size() > 6 ? lines.size() - 6 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) tail += (i > from ? " | " : "") + lines[i];
    const std::string low = lower(tail);
    const auto has = [&](const char* s) { return low.find(s) != std::string::npos; };
    std::string lead = what;
    if (has("no supported devices") || has("no matching devices")) {
        lead = "No RTL-SDR dongle found";
    } else if (has("fix the device permissions") || has("usb_open error -3")) {
        // On Linux an unopenable dongle is as a rule a missing permission, not a wrong driver.
        lead =
            "The dongle could not be opened (no permission for its USB device: udev rules of the package "
            "rtl-sdr, group plugdev)";
    } else if (has("usb_open error") || has("failed to open") || has("usb_claim_interface")) {
        lead = "The dongle could not be opened (LIBUSB: wrong driver, or in use by another program)";
    }
    return lead + ". [rtl_tcp: " + (tail.empty() ? "no output" : tail) + "]";
}

// The server's console: the pump thread appends, any thread copies; `ended` once the pipe closed.
struct RtlTcpDevice::Console {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> lines;
    bool ended = false;
    int fd = -1;
    ~Console() {
        if (fd >= 0) ::close(fd);
    }

    void pump() {
        ConsoleLineSplitter splitter;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (std::string& line : splitter.feed(std::span<const char>(buf, static_cast<std::size_t>(n))))
                add(std::move(line));
        }
        if (std::optional<std::string> rest = splitter.finish()) add(std::move(*rest));
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    }

    void add(std::string text) {
        logger().debug("rtl_tcp: %s", text.c_str());
        std::lock_guard lock(mutex);
        if (lines.size() == LOG_LINES) lines.pop_front();
        lines.push_back(std::move(text));
    }

    std::vector<std::string> copy() const {
        std::lock_guard lock(mutex);
        return {lines.begin(), lines.end()};
    }

    // The pipe closes once the server has ended (every descriptor of ours is close-on-exec, so no
    // other child holds it open).
    void wait_ended(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return ended; });
    }
};

RtlTcpDevice::RtlTcpDevice(int device_index, double sample_rate, double timeout_s, Timing timing)
    : timing_(std::move(timing)) {
    const std::optional<std::string> exe = find_rtl_tcp();
    if (!exe || exe->empty())
        throw RtlTcpError("rtl_tcp was not found (folder 'rtltcp' next to the program).");
    port_ = free_port();
    rate_ = static_cast<long>(std::trunc(sample_rate));
    // rtl-sdr 0.6's server has no "-r" option and refuses to start when it is given.
    const std::vector<std::string> argv = {*exe,
                                           "-a",
                                           "127.0.0.1",
                                           "-p",
                                           std::to_string(port_),
                                           "-d",
                                           std::to_string(device_index),
                                           "-s",
                                           std::to_string(rate_)};
    std::string cmdline;
    for (const std::string& a : argv) cmdline += (cmdline.empty() ? "" : " ") + a;
    logger().info("Starting %s", cmdline.c_str());
    proc_ = std::make_unique<ChildProcess>(argv);
    console_ = std::make_shared<Console>();
    console_->fd = proc_->take_output();
    pump_ = Thread("rtl_tcp-log", [console = console_] { console->pump(); });
    try {
        connect(timeout_s);
    } catch (...) {
        close();
        throw;
    }
}

RtlTcpDevice::RtlTcpDevice(ListeningServer server, double sample_rate, double timeout_s, Timing timing)
    : timing_(std::move(timing)), port_(server.port) {
    rate_ = static_cast<long>(std::trunc(sample_rate));
    try {
        connect(timeout_s);
    } catch (...) {
        close();
        throw;
    }
}

RtlTcpDevice::~RtlTcpDevice() { close(); }

bool RtlTcpDevice::server_running() const { return !proc_ || proc_->running(); }

std::vector<double> RtlTcpDevice::valid_gains_db() const {
    std::vector<double> out;
    for (int g : tuner_gains(tuner_type_)) out.push_back(g / 10.0);
    if (out.empty()) out.push_back(0.0);
    return out;
}

std::vector<std::string> RtlTcpDevice::console() const {
    return console_ ? console_->copy() : std::vector<std::string>{};
}

std::string RtlTcpDevice::failure_text(const std::string& what) const { return explain(what, console()); }

void RtlTcpDevice::fail_stopped() {
    console_->wait_ended(std::chrono::milliseconds(1000));
    throw RtlTcpError(failure_text("rtl_tcp stopped"));
}

void RtlTcpDevice::connect(double timeout_s) {
    const auto deadline = timing_.now() + seconds_of(timeout_s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        if (!server_running()) fail_stopped();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            connected = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                        err == 0;
        }
        if (connected) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            sock_ = fd;
            break;
        }
        ::close(fd);
        if (timing_.now() > deadline) throw RtlTcpError(failure_text("rtl_tcp did not respond"));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const int rcvbuf = 4 * 1024 * 1024, one = 1;
    // Linux caps the buffer at net.core.rmem_max; a smaller buffer only shortens the backlog.
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t hello[GREETING_BYTES];
    // A server that accepts and then holds back its greeting is as stuck as one that never
    // answers, and the user is to hear which of the two it is.
    if (const std::size_t got = recv_exact(hello, sizeof hello, timeout_s); got == 0) {
        throw RtlTcpError(failure_text("rtl_tcp accepted the connection but sent no greeting"));
    } else if (got < sizeof hello) {
        throw RtlTcpError(failure_text("The greeting of rtl_tcp was incomplete (" + std::to_string(got) +
                                       " of " + std::to_string(sizeof hello) + " bytes)"));
    }
    const std::optional<Greeting> greeting = parse_greeting(hello);
    if (!greeting) throw RtlTcpError("Unexpected answer from rtl_tcp.");
    tuner_type_ = greeting->tuner_type;
    gain_count_ = greeting->gain_count;
    logger().info("rtl_tcp connected: tuner %s, %u gains", tuner_name(tuner_type_).c_str(), gain_count_);
    set_timeout(sock_, std::chrono::duration<double>(timing_.io_timeout).count());
    send_command(SET_SAMPLE_RATE, double(rate_));
}

std::size_t RtlTcpDevice::recv_exact(std::uint8_t* out, std::size_t n, double timeout_s) {
    const auto deadline = timing_.now() + seconds_of(timeout_s);
    // Waits in steps, so that bytes trickling in do not stretch the wait past the deadline.
    set_timeout(sock_, std::min(timeout_s, std::chrono::duration<double>(timing_.io_timeout).count()));
    std::size_t have = 0;
    while (have < n) {
        const ssize_t r = ::recv(sock_, out + have, n - have, 0);
        if (r > 0) {
            have += static_cast<std::size_t>(r);
        } else if (r == 0) {
            throw RtlTcpError(failure_text("rtl_tcp closed the connection"));
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw std::system_error(errno, std::system_category(), "recv");
        }
        if (have < n && timing_.now() >= deadline) return have;
    }
    return n;
}

void RtlTcpDevice::send_command(std::uint8_t cmd, double value, bool is_signed) {
    const std::array<std::uint8_t, 5> bytes = pack_command(cmd, value, is_signed);
    const int fd = sock_;
    if (fd < 0) throw std::system_error(ENOTCONN, std::system_category(), "rtl_tcp command");
    for (;;) {
        // MSG_NOSIGNAL: a server that died must give an error here, not a SIGPIPE for the program.
        const ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (r == static_cast<ssize_t>(bytes.size())) return;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            throw std::system_error(ETIMEDOUT, std::system_category(), "rtl_tcp command");
        throw std::system_error(r < 0 ? errno : EIO, std::system_category(), "rtl_tcp command");
    }
}

void RtlTcpDevice::set_sample_rate(double rate) {
    rate_ = static_cast<long>(std::isfinite(rate) ? std::trunc(rate) : 0);
    send_command(SET_SAMPLE_RATE, rate);
}

void RtlTcpDevice::set_center_freq(double hz) {
    const double rounded = std::nearbyint(hz);
    if (std::isfinite(rounded) && std::abs(rounded) < 1e18) freq_ = static_cast<long long>(rounded);
    send_command(SET_FREQUENCY, rounded);
}

void RtlTcpDevice::set_freq_correction(double ppm) {
    const double t = std::trunc(ppm);
    if (std::isfinite(t) && std::abs(t) < 1e15) ppm_ = static_cast<long>(t);
    send_command(SET_FREQUENCY_CORRECTION, t, true);
}

void RtlTcpDevice::set_bandwidth(double hz) {
    const double t = std::trunc(hz);
    if (std::isfinite(t) && std::abs(t) < 1e15) bw_ = static_cast<long>(t);
    send_command(SET_TUNER_BANDWIDTH, t);
}

void RtlTcpDevice::set_gain(std::optional<double> db) {
    if (!db) {
        gain_.reset();
        gain_auto_ = true;
        send_command(SET_GAIN_MODE, 0);
        return;
    }
    if (!std::isfinite(*db)) throw std::invalid_argument("gain is not a number");
    const double chosen = choose_gain(valid_gains_db(), *db);
    gain_ = chosen;
    gain_auto_ = false;
    send_command(SET_GAIN_MODE, 1);
    send_command(SET_GAIN, std::nearbyint(chosen * 10.0), true);
}

void RtlTcpDevice::read_bytes_async(const Callback& cb, std::size_t num_bytes) {
    reading_ = true;
    std::vector<std::uint8_t> buf(num_bytes);
    // A live server that takes longer than `stall_window` to deliver the least share of a window's
    // stream holds the dongle uselessly, and is given up so that the owner can start afresh. Any
    // byte is not enough: a trickle would keep it for ever. The window starts anew each time the
    // share is reached, so a server that slows down is given up a window after it did.
    const double window_s = std::chrono::duration<double>(timing_.stall_window).count();
    const double least_bytes = std::max(1.0, MIN_STREAM_SHARE * 2.0 * double(rate_.load()) * window_s);
    Clock::time_point window_start = timing_.now();
    double window_bytes = 0.0;
    while (reading_) {
        std::size_t have = 0;
        while (have < num_bytes && reading_) {
            const int fd = sock_;
            const ssize_t r = fd < 0 ? -1 : ::recv(fd, buf.data() + have, num_bytes - have, 0);
            if (r == 0 || fd < 0) {
                if (!reading_) return;
                // A server that is ending still writes its reason; give the pump a moment for it.
                if (!server_running()) console_->wait_ended(std::chrono::milliseconds(1000));
                throw RtlTcpError(failure_text("Connection to the dongle lost (unplugged?)"));
            }
            if (r > 0) {
                have += static_cast<std::size_t>(r);
                window_bytes += double(r);
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!server_running()) fail_stopped();
            } else {
                if (!reading_) return;
                throw std::system_error(errno, std::system_category(), "rtl_tcp stream");
            }
            const Clock::time_point now = timing_.now();
            if (window_bytes >= least_bytes) {
                window_start = now;
                window_bytes = 0.0;
            } else if (now - window_start >= timing_.stall_window && reading_) {
                throw RtlTcpError(failure_text("rtl_tcp sends no samples"));
            }
        }
        if (have == num_bytes) cb(std::span<const std::uint8_t>(buf.data(), num_bytes));
    }
}

void RtlTcpDevice::shutdown() {
    reading_ = false;
    const int fd = sock_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void RtlTcpDevice::close() {
    reading_ = false;
    // The owner closes and the destructor closes again: only the first does anything.
    if (closed_.exchange(true)) return;
    const int fd = sock_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    if (proc_ && proc_->running()) {
        proc_->terminate();
        if (!proc_->wait_for(std::chrono::milliseconds(3000))) {
            proc_->kill();
            proc_->wait_for(std::chrono::milliseconds(3000));
        }
    }
    if (proc_) proc_->wait_for(std::chrono::milliseconds(0));
    // The console pipe ends with the server; a pump that still waits is let go with its state.
    pump_.join_for(std::chrono::milliseconds(1000));
    logger().info("rtl_tcp stopped");
}

}  // namespace hx::rtltcp
