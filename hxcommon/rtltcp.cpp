#include "hxcommon/rtltcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "hxcommon/diaglog.h"

namespace hx::rtltcp {
namespace {

using Clock = std::chrono::steady_clock;

const log::Logger& logger() { return log::get("hx"); }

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
}  // namespace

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
    std::vector<std::uint8_t> buf;
    // A live server that takes longer than `stall_window` to deliver the least share of a window's
    // stream holds the dongle uselessly, and is given up so that the owner can start afresh. Any
    // byte is not enough: a trickle would keep it for ever. The window starts anew each time the
    // share is reached, so a server that slows down is given up a window after it did. Until the
    // share is first reached, the window is `first_samples`.
    bool begun = false;
    const auto window = [&] { return begun ? timing_.stall_window : timing_.first_samples; };
    const auto least_bytes = [&] {
        const double window_s = std::chrono::duration<double>(window()).count();
        return std::max(1.0, MIN_STREAM_SHARE * 2.0 * double(rate_.load()) * window_s);
    };
    Clock::time_point window_start = timing_.now();
    double window_bytes = 0.0;
    std::size_t have = 0;        // bytes held: whole blocks, then the start of the next one
    int mark_set = 0, mark = 1;  // the low-water mark asked for last, and what the kernel made of it
    // Once cancelled, no further block is handed over; a block not yet whole is dropped.
    const auto hand_over = [&] {
        const std::size_t blocks = have / num_bytes;
        for (std::size_t k = 0; k < blocks && reading_; ++k) {
            behind_ = blocks - 1 - k;
            cb(std::span<const std::uint8_t>(buf.data() + k * num_bytes, num_bytes));
        }
        behind_ = 0;
        have -= blocks * num_bytes;
        std::memmove(buf.data(), buf.data() + blocks * num_bytes, have);
    };
    while (reading_) {
        const std::size_t want = burst_.load() * num_bytes;
        if (buf.size() < want) buf.resize(want);
        if (have >= want) {
            hand_over();
            continue;
        }
        const int fd = sock_;
        // One wake for the rest of the burst: the receive returns once that much is there, or at its
        // time-out with what came. Linux caps the mark at half the receive buffer; the reader then
        // wakes a few times for a burst.
        const int asked = static_cast<int>(std::min<std::size_t>(want - have, INT_MAX));
        if (fd >= 0 && asked != mark_set) {
            mark_set = asked;
            socklen_t len = sizeof mark;
            if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &asked, sizeof asked) != 0 ||
                ::getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, &len) != 0)
                mark = 1;
        }
        const ssize_t r = fd < 0 ? -1 : ::recv(fd, buf.data() + have, want - have, 0);
        const int err = errno;
        if (r < 0 && err == EINTR) continue;
        if (r > 0) {
            have += static_cast<std::size_t>(r);
            window_bytes += double(r);
        }
        // A wait that ended short of its mark (a time-out, the server's end, a stop, an error)
        // hands over the whole blocks held before it is told.
        if (have >= want || r < mark) hand_over();
        if (r == 0 || fd < 0) {
            if (!reading_) return;
            // A server that is ending still writes its reason; give the pump a moment for it.
            if (!server_running()) console_->wait_ended(std::chrono::milliseconds(1000));
            throw RtlTcpError(failure_text("Connection to the dongle lost (unplugged?)"));
        }
        if (r < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            if (!server_running()) fail_stopped();
        } else if (r < 0) {
            if (!reading_) return;
            throw std::system_error(err, std::system_category(), "rtl_tcp stream");
        }
        const Clock::time_point now = timing_.now();
        if (window_bytes >= least_bytes()) {
            begun = true;
            window_start = now;
            window_bytes = 0.0;
        } else if (now - window_start >= window() && reading_) {
            throw RtlTcpError(failure_text(begun ? "rtl_tcp sends no samples"
                                                 : "rtl_tcp sends no samples after its greeting"));
        }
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
