// What an rtl_tcp server sends us, through the real client over loopback. The first byte chooses
// the client's block size, its sample rate, whether it sends the settings that the source sends
// (gain, frequency, correction) from what the greeting told, whether the server hangs up after its
// last unit and whether the reader is cancelled after its first block; then come units: the
// server's greeting (whatever its length), its console output, whose lines explain a failure to
// the user, and the stream, one unit each time the client looks at its clock. A look is a second
// of the server's time (five once the stream is over), so the stall rules are met without waiting
// for them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/support/checks.h"
#include "fuzz/support/units.h"
#include "hxcommon/rtltcp.h"

namespace rtltcp = hx::rtltcp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One listener for the whole run: every input's client connects to it once.
int listener_port(int& listener) {
    static int fd = -1, port = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ombrix::fuzz::require(false, "the loopback listener opens");
        port = ntohs(addr.sin_port);
    }
    listener = fd;
    return port;
}

// The server's side, acting whenever the client looks at its clock.
class ScriptedServer {
public:
    ScriptedServer(Bytes greeting, std::deque<Bytes> stream, bool hang_up)
        : greeting_(std::move(greeting)), stream_(std::move(stream)), hang_up_(hang_up) {
        port_ = listener_port(listener_);
    }
    ~ScriptedServer() {
        if (client_ >= 0) ::close(client_);
        // A client that connected and was never taken must not meet the next input.
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(fd);
    }
    rtltcp::ListeningServer server() const { return {port_}; }
    rtltcp::Timing timing() {
        return {.now = [this] { return look(); }, .io_timeout = std::chrono::milliseconds(1)};
    }
    // All that came after the greeting's 12 bytes, whichever unit carried it.
    std::size_t stream_sent() const {
        return sent_ > rtltcp::RtlTcpDevice::GREETING_BYTES ? sent_ - rtltcp::RtlTcpDevice::GREETING_BYTES
                                                            : 0;
    }
    int seconds() const { return seconds_; }

private:
    std::chrono::steady_clock::time_point look() {
        if (client_ < 0) client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client_ >= 0) {
            // Once the server has nothing more to say, time passes quicker: the client's waits are
            // real ones, and the stall rules need ten seconds of silence.
            seconds_ += greeted_ && stream_.empty() ? 5 : 1;
            if (!greeted_) {
                greeted_ = true;
                sent_ += send(greeting_);
            } else if (!stream_.empty()) {
                sent_ += send(stream_.front());
                stream_.pop_front();
            } else if (hang_up_) {
                ::shutdown(client_, SHUT_WR);
            }
        }
        return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds_);
    }
    std::size_t send(const Bytes& bytes) {
        const ssize_t n = bytes.empty() ? 0 : ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    Bytes greeting_;
    std::deque<Bytes> stream_;
    const bool hang_up_;
    int listener_ = -1;
    int port_ = 0;
    int client_ = -1;
    int seconds_ = 0;
    bool greeted_ = false;
    std::size_t sent_ = 0;
};

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The console as the pump cuts it, and the explanation the user would read.
void console(std::span<const std::uint8_t> output) {
    rtltcp::ConsoleLineSplitter splitter;
    std::deque<std::string> lines;
    const auto keep = [&](std::string line) {
        ombrix::fuzz::require(!line.empty() && line.size() <= 3 * rtltcp::ConsoleLineSplitter::MAX_LINE,
                              "a console line is short and not empty");
        ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(line), "a console line is UTF-8");
        if (lines.size() == rtltcp::RtlTcpDevice::LOG_LINES) lines.pop_front();
        lines.push_back(std::move(line));
    };
    // In two pieces, as a pipe may deliver them.
    const std::span<const char> text(reinterpret_cast<const char*>(output.data()), output.size());
    for (std::string& line : splitter.feed(text.first(text.size() / 2))) keep(std::move(line));
    for (std::string& line : splitter.feed(text.subspan(text.size() / 2))) keep(std::move(line));
    if (auto rest = splitter.finish()) keep(std::move(*rest));
    const std::string explained = rtltcp::explain("rtl_tcp stopped", {lines.begin(), lines.end()});
    ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(explained), "the explanation is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const bool hang_up = choice & 0x01;
    const std::size_t block = std::size_t{2} << (3 * ((choice >> 1) & 3));  // 2, 16, 128 or 1024 bytes
    static constexpr double RATES[] = {1000, 100000, 2048000, 0};
    const double rate = RATES[(choice >> 3) & 3];
    const bool cancel_after_first = choice & 0x20;
    const bool set_gain = choice & 0x40;

    std::vector<Bytes> units;
    ombrix::fuzz::for_each_unit(std::span(data + 1, size - 1), [&](std::span<const std::uint8_t> unit) {
        units.emplace_back(unit.begin(), unit.end());
    });
    if (units.size() > 1) console(units[1]);
    ScriptedServer server(
        units.empty() ? Bytes{} : units[0],
        units.size() > 2 ? std::deque<Bytes>(units.begin() + 2, units.end()) : std::deque<Bytes>{}, hang_up);
    try {
        rtltcp::RtlTcpDevice dev(server.server(), rate, 10.0, server.timing());
        if (set_gain) {
            // The settings the source sends before it reads, from what the greeting told.
            dev.set_gain(std::nullopt);
            dev.set_gain(static_cast<double>(dev.gain_count() % 600) / 10.0);
            ombrix::fuzz::require(dev.gain().has_value(), "a gain request chooses a gain");
            dev.set_center_freq(static_cast<double>(dev.gain_count() / 2) + 0.5);
            dev.set_freq_correction(static_cast<double>(static_cast<std::int32_t>(dev.get_tuner_type())));
            dev.set_bandwidth(static_cast<double>(dev.get_tuner_type()));
            dev.set_sample_rate(rate);
        }
        std::size_t delivered = 0;
        dev.read_bytes_async(
            [&](std::span<const std::uint8_t> b) {
                ombrix::fuzz::require(b.size() == block, "a block is whole");
                delivered += b.size();
                if (cancel_after_first) dev.cancel_read_async();
            },
            block);
        ombrix::fuzz::require(cancel_after_first && delivered == block, "only a cancel ends reading quietly");
        ombrix::fuzz::require(delivered <= server.stream_sent(), "no block holds bytes that were not sent");
    } catch (const rtltcp::RtlTcpError& e) {
        const std::string_view text = e.what();
        ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(std::string(text)), "an error is UTF-8");
        ombrix::fuzz::require(starts_with(text, "Connection to the dongle lost") ||
                                  starts_with(text, "rtl_tcp sends no samples") ||
                                  starts_with(text, "rtl_tcp closed the connection") ||
                                  starts_with(text, "The greeting of rtl_tcp was incomplete") ||
                                  starts_with(text, "rtl_tcp accepted the connection but sent no greeting") ||
                                  starts_with(text, "Unexpected answer from rtl_tcp."),
                              "the server's faults are told as such");
        // The greeting's second, and ten of the stream's, or two of a stream that never began.
        const bool never_began = starts_with(text, "rtl_tcp sends no samples after its greeting");
        ombrix::fuzz::require(
            !starts_with(text, "rtl_tcp sends no samples") || server.seconds() >= (never_began ? 3 : 11),
            "a server is given up only after ten seconds of its stream, or two of none");
    }
    return 0;
}
