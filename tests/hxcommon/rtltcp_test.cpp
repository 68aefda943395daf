#include "hxcommon/rtltcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hxcommon/diaglog.h"
#include "support/processes.h"

namespace hx::rtltcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hex(const std::array<std::uint8_t, 5>& b) {
    char s[11];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4]);
    return s;
}

TEST(RtlTcp, CommandBytes) {
    struct Case {
        std::uint8_t cmd;
        double value;
        bool is_signed;
        const char* bytes;  // nullptr: refused
    };
    const Case cases[] = {
        {SET_FREQUENCY, 225648000, false, "010D731D80"},
        {SET_GAIN_MODE, 1, false, "0300000001"},
        {SET_GAIN, 197, true, "04000000C5"},
        {SET_FREQUENCY_CORRECTION, -1.7, true, "05FFFFFFFF"},
        {SET_SAMPLE_RATE, 2048000.9, false, "02001F4000"},
        {SET_FREQUENCY, 4294967295.0, false, "01FFFFFFFF"},
        {SET_GAIN, -2147483648.0, true, "0480000000"},
        {SET_FREQUENCY, 4294967296.0, false, nullptr},
        {SET_FREQUENCY, -1, false, nullptr},
        {SET_GAIN, 2147483648.0, true, nullptr},
        {SET_FREQUENCY, NAN, false, nullptr},
        {SET_FREQUENCY_CORRECTION, -INFINITY, true, nullptr},
    };
    for (const Case& c : cases) {
        if (c.bytes) {
            EXPECT_EQ(hex(pack_command(c.cmd, c.value, c.is_signed)), c.bytes) << c.value;
        } else {
            EXPECT_THROW(pack_command(c.cmd, c.value, c.is_signed), std::out_of_range) << c.value;
        }
    }
}

TEST(RtlTcp, GainChoiceTakesTheNearestAndTheLowerOnATie) {
    const auto db = [](std::uint32_t type) {
        std::vector<double> out;
        for (int g : tuner_gains(type)) out.push_back(g / 10.0);
        return out;
    };
    EXPECT_EQ(choose_gain(db(5), 20.0), 19.7);
    EXPECT_EQ(choose_gain(db(1), 0.25), -1.0);
    EXPECT_EQ(choose_gain(db(5), 100.0), 49.6);
    EXPECT_EQ(choose_gain(db(5), -5.0), 0.0);
    EXPECT_EQ(choose_gain({}, 33.0), 0.0);
    EXPECT_EQ(tuner_gains(5).size(), 29u);
    EXPECT_EQ(tuner_gains(3).size(), 23u);
    EXPECT_TRUE(std::equal(tuner_gains(5).begin(), tuner_gains(5).end(), tuner_gains(6).begin()));
    EXPECT_EQ(tuner_name(5), "R820T");
    EXPECT_EQ(tuner_name(7), "?");
    EXPECT_EQ(tuner_name(0), "?");
}

TEST(RtlTcp, ExplanationOfTheServerLines) {
    struct Case {
        std::vector<std::string> lines;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "rtl_tcp stopped. [rtl_tcp: no output]"},
        {{"No supported devices found."}, "No RTL-SDR dongle found. [rtl_tcp: No supported devices found.]"},
        {{"usb_claim_interface error -6", "NO MATCHING DEVICES"},
         "No RTL-SDR dongle found. [rtl_tcp: usb_claim_interface error -6 | NO MATCHING DEVICES]"},
        {{"usb_claim_interface error -6"},
         "The dongle could not be opened (LIBUSB: wrong driver, or in use by another program). "
         "[rtl_tcp: usb_claim_interface error -6]"},
        {{"usb_open error -3", "Please fix the device permissions, e.g. by installing the udev rules file"},
         "The dongle could not be opened (no permission for its USB device: udev rules of the package "
         "rtl-sdr, "
         "group plugdev). [rtl_tcp: usb_open error -3 | Please fix the device permissions, e.g. by "
         "installing "
         "the udev rules file]"},
        {{"1", "2", "3", "4", "5", "6", "7", "8"}, "rtl_tcp stopped. [rtl_tcp: 3 | 4 | 5 | 6 | 7 | 8]"},
    };
    for (const Case& c : cases) EXPECT_EQ(explain("rtl_tcp stopped", c.lines), c.expected);
}

TEST(RtlTcp, GreetingGivesTunerAndGainCount) {
    const std::array<std::uint8_t, 12> r820t{'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};
    const auto greeting = parse_greeting(r820t);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->tuner_type, 5u);
    EXPECT_EQ(greeting->gain_count, 29u);
    const std::array<std::uint8_t, 12> big{'R', 'T', 'L', '0', 0x80, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(parse_greeting(big)->tuner_type, 0x80000001u);
    EXPECT_EQ(parse_greeting(big)->gain_count, 0xFFFFFFFFu);
    for (const char* wrong : {"RTL1", "rtl0", "HTTP"}) {
        std::array<std::uint8_t, 12> bytes{};
        std::copy_n(wrong, 4, bytes.begin());
        EXPECT_FALSE(parse_greeting(bytes)) << wrong;
    }
}

// The console arrives in pieces as the pipe delivers them: a line split across reads is one line.
TEST(RtlTcp, ConsoleLinesFromPieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;  // those completed, then the rest at the end
    };
    const std::string overlong(ConsoleLineSplitter::MAX_LINE + 10, 'x');
    const Case cases[] = {
        {{"Found 1 dev", "ice(s):\nlisten", "ing...\n"}, {"Found 1 device(s):", "listening..."}},
        {{"a  \r\n\n \n", "b\t"}, {"a", "b"}},
        {{"bad \xC3", "\x28 end\n"}, {"bad \xEF\xBF\xBD( end"}},
        {{overlong, "\nnext"}, {std::string(ConsoleLineSplitter::MAX_LINE, 'x'), "next"}},
        {{"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        // Well-formed only: overlong forms, surrogates and code points beyond U+10FFFF are bytes
        // that are not text, one U+FFFD each.
        {{"<\xE0\x8C\x8A>\n"}, {"<\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD>"}},
        {{"<\xC0\xAF>\n"}, {"<\xEF\xBF\xBD\xEF\xBF\xBD>"}},
        {{"<\xED\xA0\x80>\n"}, {"<\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD>"}},
        {{"<\xF4\x90\x80\x80>\n"}, {"<\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD>"}},
        {{"<\xF0\x9F\x93\xBB\xE2\x82\xAC\xED\x9F\xBF>\n"}, {"<\xF0\x9F\x93\xBB\xE2\x82\xAC\xED\x9F\xBF>"}},
    };
    for (const Case& c : cases) {
        ConsoleLineSplitter splitter;
        std::vector<std::string> lines;
        for (const std::string& piece : c.pieces)
            for (std::string& line : splitter.feed(piece)) lines.push_back(std::move(line));
        if (auto rest = splitter.finish()) lines.push_back(std::move(*rest));
        EXPECT_EQ(lines, c.lines) << c.pieces.front().substr(0, 20);
    }
}

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/rtltcp-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path make_exe(const fs::path& rel) const {
        const fs::path p = path / rel / EXE;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/true\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
};

TEST(RtlTcp, ProgramSearchOrder) {
    TempDir t;
    const fs::path a = t.path / "a", b = t.path / "b", empty = t.path / "empty";
    fs::create_directories(a / EXE);  // a folder of the program's name counts as found
    fs::create_directories(empty);
    const fs::path in_b = t.make_exe("b");
    const fs::path on_path = t.make_exe("bin");
    const fs::path fixed = t.make_exe("fixed");
    struct Case {
        std::vector<std::string> dirs;
        std::vector<std::string> fixed;
        std::string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{a.string(), b.string()}, {fixed.string()}, "", (a / EXE).string()},
        {{empty.string(), b.string(), b.string()}, {}, "", in_b.string()},
        {{empty.string()}, {(empty / EXE).string(), fixed.string()}, "", fixed.string()},
        {{}, {}, "relative:" + empty.string() + "::" + (t.path / "bin").string(), on_path.string()},
        {{}, {}, ".:" + a.string(), std::nullopt},  // a folder on PATH is no program
        {{empty.string()}, {}, "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_rtl_tcp_in(c.dirs, c.fixed, c.path), c.expected) << c.path;
}

TEST(RtlTcp, FreePortIsNeverZero) {
    for (int i = 0; i < 3; ++i) EXPECT_GT(free_port(), 0);
}

using ombrix::test::no_children;
using ombrix::test::open_fds;

// Runs the fake server of the given scenario through the device; each test has its own process.
class FakeServer : public ::testing::Test {
protected:
    void SetUp() override {
        SEARCH_DIRS = {OMBRIX_FAKE_RTLTCP_DIR};
        ::setenv("FAKE_RTLTCP_LOG", (dir.path / "commands").c_str(), 1);
        ::setenv("FAKE_RTLTCP_PID", (dir.path / "pid").c_str(), 1);
        fds_before = open_fds();
    }
    void TearDown() override {
        SEARCH_DIRS.clear();
        ::unsetenv("FAKE_RTLTCP");
        ::unsetenv("FAKE_RTLTCP_TUNER");
        EXPECT_TRUE(no_children());
        EXPECT_EQ(open_fds(), fds_before);
    }
    void scenario(const char* name) { ::setenv("FAKE_RTLTCP", name, 1); }
    std::vector<std::string> commands() const {
        std::ifstream in(dir.path / "commands");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Waits for the fake to have logged `n` commands (it logs as they arrive).
    std::vector<std::string> commands(std::size_t n) const {
        for (int i = 0; i < 500 && commands().size() < n; ++i) std::this_thread::sleep_for(10ms);
        return commands();
    }
    std::string error_of(double timeout_s = 10.0) {
        try {
            RtlTcpDevice dev(0, 2048000, timeout_s);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    TempDir dir;
    int fds_before = 0;
};

TEST_F(FakeServer, ConnectsCommandsAndReadsWholeBlocks) {
    {
        RtlTcpDevice dev;
        EXPECT_EQ(dev.get_tuner_type(), 5u);
        EXPECT_EQ(dev.gain_count(), 29u);
        EXPECT_EQ(dev.valid_gains_db().back(), 49.6);
        dev.set_freq_correction(-1.7);
        dev.set_gain(20.0);
        dev.set_gain(std::nullopt);
        dev.set_center_freq(225648000.5);
        dev.set_center_freq(225648001.5);
        EXPECT_EQ(dev.freq_correction(), -1);
        EXPECT_EQ(dev.center_freq(), 225648002);
        EXPECT_TRUE(dev.gain_is_auto());
        EXPECT_THROW(dev.set_center_freq(-5.0), std::out_of_range);
        EXPECT_EQ(commands(7),
                  (std::vector<std::string>{"02001F4000", "05FFFFFFFF", "0300000001", "04000000C5",
                                            "0300000000", "010D731D80", "010D731D82"}));
        int blocks = 0;
        dev.read_bytes_async(
            [&](std::span<const std::uint8_t> b) {
                EXPECT_EQ(b.size(), 262144u);
                if (++blocks == 3) dev.cancel_read_async();
            },
            262144);
        EXPECT_EQ(blocks, 3);
    }
}

TEST_F(FakeServer, GainOfAnUnknownTuner) {
    ::setenv("FAKE_RTLTCP_TUNER", "7", 1);
    RtlTcpDevice dev;
    EXPECT_EQ(dev.valid_gains_db(), std::vector<double>{0.0});
    dev.set_gain(33.0);
    EXPECT_EQ(dev.gain(), 0.0);
    EXPECT_EQ(commands(3), (std::vector<std::string>{"02001F4000", "0300000001", "0400000000"}));
}

TEST_F(FakeServer, StartFailures) {
    struct Case {
        const char* scenario;
        double timeout_s;
        std::string starts;
    };
    const Case cases[] = {
        {"nodevice", 10, "No RTL-SDR dongle found. [rtl_tcp: No supported devices found.]"},
        {"claim", 10,
         "The dongle could not be opened (LIBUSB: wrong driver, or in use by another program). [rtl_tcp: "},
        {"nolisten", 0.5, "rtl_tcp did not respond. [rtl_tcp: no output]"},
        {"badmagic", 10, "Unexpected answer from rtl_tcp."},
        {"partial", 10, "rtl_tcp closed the connection. [rtl_tcp: "},
        {"heldgreeting", 0.5, "The greeting of rtl_tcp was incomplete (6 of 12 bytes). [rtl_tcp: "},
    };
    for (const Case& c : cases) {
        scenario(c.scenario);
        const std::string got = error_of(c.timeout_s);
        EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << c.scenario << ": " << got;
        EXPECT_TRUE(no_children()) << c.scenario;
    }
}

TEST_F(FakeServer, RtlTcpErrorKind) {
    scenario("nodevice");
    EXPECT_THROW(RtlTcpDevice dev, RtlTcpError);
}

TEST_F(FakeServer, StreamEndsWhileReading) {
    for (const char* name : {"closemid", "exitmid"}) {
        scenario(name);
        RtlTcpDevice dev;
        std::string error;
        try {
            dev.read_bytes_async([](std::span<const std::uint8_t>) {}, 262144);
        } catch (const RtlTcpError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Connection to the dongle lost (unplugged?). [rtl_tcp: ", 0), 0u)
            << name << error;
    }
}

TEST_F(FakeServer, CancelFromAnotherThreadWhileSilent) {
    scenario("silent");
    RtlTcpDevice dev;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        dev.cancel_read_async();
    });
    int blocks = 0;
    dev.read_bytes_async([&](std::span<const std::uint8_t>) { ++blocks; }, 262144);
    canceller.join();
    EXPECT_EQ(blocks, 0);
}

TEST_F(FakeServer, SilentServerIsGivenUp) {
    scenario("silent");
    RtlTcpDevice dev(0, 2048000, 10.0, Timing{.io_timeout = 100ms, .first_samples = 300ms});
    EXPECT_THROW(
        {
            try {
                dev.read_bytes_async([](std::span<const std::uint8_t>) {}, 262144);
            } catch (const RtlTcpError& e) {
                EXPECT_EQ(
                    std::string(e.what()).rfind("rtl_tcp sends no samples after its greeting. [rtl_tcp: ", 0),
                    0u);
                throw;
            }
        },
        RtlTcpError);
}

// A listening socket on a free loopback port, which goes into `port`; `flags` are added to the
// socket's type.
int listen_on_loopback(int flags, int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return listener;
}

// A server of the test's own on loopback, paced by the client's clock: each time the client looks
// at it a second passes, in which the server sends its greeting (in pieces of `greeting_step`
// bytes), then `bytes_per_second` of stream, and after `hang_up_after` seconds closes its side.
// So minutes of a server's pace pass in moments, and exactly as the client sees them.
class PacedServer {
public:
    std::string greeting{'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};
    std::size_t greeting_step = 12;
    std::size_t bytes_per_second = 0;
    int hang_up_after = -1;  // never

    PacedServer() { listener_ = listen_on_loopback(SOCK_NONBLOCK, port_); }
    ~PacedServer() {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }
    ListeningServer server() const { return {port_}; }
    Timing timing() {
        return {.now = [this] { return now(); }, .io_timeout = 1ms};
    }
    int seconds() const { return seconds_; }
    std::size_t stream_bytes_sent() const { return sent_; }

private:
    std::chrono::steady_clock::time_point now() {
        if (client_ < 0) client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client_ >= 0) {
            ++seconds_;
            if (greeted_ < greeting.size()) {
                const std::size_t n = std::min(greeting_step, greeting.size() - greeted_);
                ::send(client_, greeting.data() + greeted_, n, MSG_NOSIGNAL);
                greeted_ += n;
            } else if (seconds_ == hang_up_after) {
                ::shutdown(client_, SHUT_WR);
            } else if (hang_up_after < 0 || seconds_ < hang_up_after) {
                const std::string bytes(bytes_per_second, '\x80');
                if (const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); n > 0)
                    sent_ += static_cast<std::size_t>(n);
            }
        }
        return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds_);
    }
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    int seconds_ = 0;
    std::size_t greeted_ = 0;
    std::size_t sent_ = 0;
};

// At 10 000 samples/s the stream is 20 000 bytes a second, and the least share 200 bytes a second.
// A server below it from its greeting on, silent or trickling, is given up two seconds after the
// reading began, as one whose stream never began: waiting longer on it only costs time not
// measured. One that brings a window's share within a second of its stream is read until it hangs
// up after a minute. Blocks handed over in bursts change none of it.
TEST(RtlTcpPace, AServerBelowTheLeastShareFromItsGreetingOnIsGivenUpAfterTwoSeconds) {
    struct Case {
        std::size_t bytes_per_second;
        bool given_up;
    };
    for (const std::size_t burst : {1, 4})
        for (const Case c : {Case{0, true}, Case{1, true}, Case{150, true}, Case{199, true}, Case{400, false},
                             Case{2000, false}}) {
            SCOPED_TRACE("burst " + std::to_string(burst));
            PacedServer server;
            server.bytes_per_second = c.bytes_per_second;
            server.hang_up_after = 60;
            RtlTcpDevice dev(server.server(), 10000, 10.0, server.timing());
            dev.set_burst(burst);
            const int connected_at = server.seconds();
            std::size_t received = 0;
            std::string error;
            try {
                dev.read_bytes_async([&](std::span<const std::uint8_t> b) { received += b.size(); }, 1000);
            } catch (const RtlTcpError& e) {
                error = e.what();
            }
            const int lasted = server.seconds() - connected_at;
            if (c.given_up) {
                EXPECT_EQ(error, "rtl_tcp sends no samples after its greeting. [rtl_tcp: no output]")
                    << c.bytes_per_second;
                // The reading's start, and two seconds of its stream.
                EXPECT_GE(lasted, 2) << c.bytes_per_second;
                EXPECT_LE(lasted, 3) << c.bytes_per_second;
            } else {
                EXPECT_EQ(error, "Connection to the dongle lost (unplugged?). [rtl_tcp: no output]")
                    << c.bytes_per_second;
                // Every whole block of what came in the minute.
                EXPECT_EQ(received, server.stream_bytes_sent() / 1000 * 1000) << c.bytes_per_second;
                EXPECT_GE(server.stream_bytes_sent(), 55 * c.bytes_per_second) << c.bytes_per_second;
            }
        }
}

// A server that streams well and then slows to a trickle is given up ten seconds after it did,
// also while the blocks come in bursts.
TEST(RtlTcpPace, AServerThatSlowsDownIsGivenUpAWindowAfterIt) {
    for (const std::size_t burst : {1, 4}) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        PacedServer server;
        // 5 % of the stream at 10 000 samples/s; a block of four seconds leaves nothing behind in the
        // connection when it slows down.
        server.bytes_per_second = 1000;
        // The test's deadline: a client whose stall rule no longer holds would read the trickle for
        // ever; the hang-up ends it with another error, which fails the test.
        server.hang_up_after = 60;
        RtlTcpDevice dev(server.server(), 10000, 10.0, server.timing());
        dev.set_burst(burst);
        int slowed_at = -1;
        std::string error;
        try {
            dev.read_bytes_async(
                [&](std::span<const std::uint8_t>) {
                    if (server.seconds() >= 25 && slowed_at < 0) {
                        slowed_at = server.seconds();
                        server.bytes_per_second = 1;
                    }
                },
                4000);
        } catch (const RtlTcpError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "rtl_tcp sends no samples. [rtl_tcp: no output]");
        EXPECT_GE(server.seconds() - slowed_at, 8);
        EXPECT_LE(server.seconds() - slowed_at, 11);
    }
}

// A server of the test's own on loopback, on a thread: the greeting, then `total` bytes of a
// counting pattern in pieces of `piece` bytes as fast as they go, then it closes its side, or holds
// the connection open while `hold` is set.
class StreamServer {
public:
    StreamServer(std::size_t total, std::size_t piece, bool hold)
        : total_(total), piece_(piece), hold_(hold) {
        listener_ = listen_on_loopback(0, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamServer() {
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        cv_.notify_all();
        thread_.join();
        ::close(listener_);
    }
    ListeningServer server() const { return {port_}; }
    static std::uint8_t byte_at(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + i / 251); }

private:
    void serve() {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const std::uint8_t hello[12] = {'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};
        ::send(c, hello, sizeof hello, MSG_NOSIGNAL);
        // The client's sample rate: a close with it unread would reset the connection.
        std::uint8_t command[5];
        ::recv(c, command, sizeof command, MSG_WAITALL);
        std::vector<std::uint8_t> bytes(total_);
        for (std::size_t i = 0; i < total_; ++i) bytes[i] = byte_at(i);
        for (std::size_t at = 0; at < total_;) {
            const ssize_t n = ::send(c, bytes.data() + at, std::min(piece_, total_ - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !hold_; });
        ::close(c);
    }
    const std::size_t total_, piece_;
    bool hold_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Whatever pieces the server sends, the reader hands over the stream's bytes in whole blocks, in
// order, in bursts of four: each burst from one wait, and at the server's end the whole blocks
// that are left, without the part of a block.
TEST(RtlTcpBurst, TheSameBlocksWhateverThePieces) {
    constexpr std::size_t BLOCK = 1000, TOTAL = 10 * BLOCK + 500;
    for (const std::size_t piece : {1ul, 100ul, 999ul, 1000ul, 1001ul, 2500ul, 4000ul, 7777ul, 65536ul}) {
        StreamServer server(TOTAL, piece, false);
        RtlTcpDevice dev(server.server(), 10000, 10.0, Timing{.io_timeout = 5000ms});
        dev.set_burst(4);
        std::vector<std::uint8_t> got;
        std::vector<std::size_t> behind;
        std::string error;
        try {
            dev.read_bytes_async(
                [&](std::span<const std::uint8_t> b) {
                    EXPECT_EQ(b.size(), BLOCK);
                    got.insert(got.end(), b.begin(), b.end());
                    behind.push_back(dev.blocks_behind());
                },
                BLOCK);
        } catch (const RtlTcpError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "Connection to the dongle lost (unplugged?). [rtl_tcp: no output]") << piece;
        ASSERT_EQ(got.size(), 10 * BLOCK) << piece;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != StreamServer::byte_at(i)) ADD_FAILURE() << "piece " << piece << ", byte " << i;
        EXPECT_EQ(behind, (std::vector<std::size_t>{3, 2, 1, 0, 3, 2, 1, 0, 1, 0})) << piece;
    }
}

// A burst cut short by a stall is handed over once the wait times out, and the server is still
// given up as a window without its share has passed. With its time-out of ten seconds, only the
// stop can end a wait for a burst of which part came: it ends it at once, and nothing more is handed.
TEST(RtlTcpBurst, AStallOrAStopEndsTheWaitForABurst) {
    constexpr std::size_t BLOCK = 1000;
    {
        StreamServer server(2 * BLOCK + 500, 700, true);
        RtlTcpDevice dev(server.server(), 10000, 10.0,
                         Timing{.io_timeout = 50ms, .stall_window = 300ms, .first_samples = 300ms});
        dev.set_burst(4);
        int blocks = 0;
        std::string error;
        try {
            dev.read_bytes_async([&](std::span<const std::uint8_t>) { ++blocks; }, BLOCK);
        } catch (const RtlTcpError& e) {
            error = e.what();
        }
        EXPECT_EQ(blocks, 2);
        EXPECT_EQ(error, "rtl_tcp sends no samples. [rtl_tcp: no output]");
    }
    {
        StreamServer server(2 * BLOCK + 500, 700, true);
        RtlTcpDevice dev(server.server(), 10000, 10.0,
                         Timing{.io_timeout = 10000ms, .stall_window = 60000ms, .first_samples = 60000ms});
        dev.set_burst(4);
        std::atomic<int> blocks{0};
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            stopped = true;
            dev.shutdown();
        });
        const auto t0 = std::chrono::steady_clock::now();
        dev.read_bytes_async([&](std::span<const std::uint8_t>) { ++blocks; }, BLOCK);
        const auto waited = std::chrono::steady_clock::now() - t0;
        stopper.join();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(blocks, 0);
        EXPECT_LT(waited, 5s);
    }
}

// A greeting held back in part, with the connection open, is told as what it is.
TEST(RtlTcpPace, AGreetingHeldBackIsToldAsIncomplete) {
    struct Case {
        std::size_t greeting_bytes;
        std::size_t greeting_step;
        const char* error;
    };
    const Case cases[] = {
        {6, 12, "The greeting of rtl_tcp was incomplete (6 of 12 bytes). [rtl_tcp: no output]"},
        {0, 12, "rtl_tcp accepted the connection but sent no greeting. [rtl_tcp: no output]"},
        // A greeting trickling in a byte a second is not waited for past the time-out.
        {12, 1, "The greeting of rtl_tcp was incomplete (10 of 12 bytes). [rtl_tcp: no output]"},
    };
    for (const Case& c : cases) {
        PacedServer server;
        server.greeting.resize(c.greeting_bytes);
        server.greeting_step = c.greeting_step;
        std::string error;
        try {
            RtlTcpDevice dev(server.server(), 2048000, 10.0, server.timing());
        } catch (const RtlTcpError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.greeting_bytes << " " << c.greeting_step;
    }
}

// The owner closes the device and its destructor closes it again; the log tells of one stop.
TEST_F(FakeServer, StopIsLoggedOnce) {
    std::mutex mutex;
    std::vector<std::string> messages;
    log::set_sink([&](std::string_view, log::Level, std::string_view message) {
        std::lock_guard lock(mutex);
        messages.emplace_back(message);
    });
    {
        RtlTcpDevice dev;
        dev.close();
        dev.close();
    }
    log::set_sink({});
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "rtl_tcp stopped"), 1);
}

TEST_F(FakeServer, ServerIgnoringTerminationIsKilled) {
    scenario("ignoreterm");
    RtlTcpDevice dev;
    const pid_t pid = dev.server_pid();
    dev.close();
    EXPECT_NE(::kill(pid, 0), 0);
    dev.close();  // a second close finds nothing to do
}

TEST_F(FakeServer, ProgramThatCannotStart) {
    SEARCH_DIRS = {dir.path.string()};
    fs::create_directories(dir.path / EXE);
    const std::string got = error_of();
    EXPECT_EQ(got, "Cannot start " + (dir.path / EXE).string() + ": Permission denied");
}

// Debian's server with no dongle attached; it must start with the options we pass.
TEST_F(FakeServer, RealServerWithoutDongle) {
    if (!fs::exists("/usr/bin/rtl_tcp")) GTEST_SKIP() << "rtl-sdr is not installed";
    SEARCH_DIRS = {"/usr/bin"};
    const std::string got = error_of();
    EXPECT_EQ(got.rfind("No RTL-SDR dongle found. [rtl_tcp: ", 0), 0u) << got;
    EXPECT_NE(got.find("No supported devices found."), std::string::npos) << got;
}

// The server dies with the thread that started it, also when the program is killed outright.
TEST(ChildGuard, ServerDiesWithItsStarter) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::setenv("FAKE_RTLTCP", "nolisten", 1);
    const std::string server = std::string(OMBRIX_FAKE_RTLTCP_DIR) + "/" + EXE;
    struct Case {
        const char* what;
        bool kill_program;  // otherwise only the starting thread ends
    };
    for (const Case c : {Case{"program killed", true}, Case{"starting thread ended", false}}) {
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t helper = ::fork();
        if (helper == 0) {
            std::thread starter([&] {
                // Left unreaped on purpose: only the guard may end the server.
                const pid_t child = (new ChildProcess({server, "-p", "1"}))->pid();
                [[maybe_unused]] ssize_t n = ::write(pipefd[1], &child, sizeof child);
                if (c.kill_program) ::pause();
            });
            starter.join();
            // The thread has ended: its server must be gone although this process lives on.
            ::alarm(10);
            int status = 0;
            const pid_t child = ::wait(&status);
            ::_exit(child > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1);
        }
        ::close(pipefd[1]);
        pid_t child = -1;
        ASSERT_EQ(::read(pipefd[0], &child, sizeof child), ssize_t(sizeof child));
        ::close(pipefd[0]);
        int helper_status = 0;
        if (c.kill_program) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, &helper_status, 0);
            // The orphan comes to us; it must end without being signalled by anyone here.
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child) << c.what;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;
        } else {
            ::waitpid(helper, &helper_status, 0);
            EXPECT_TRUE(WIFEXITED(helper_status) && WEXITSTATUS(helper_status) == 0) << c.what;
        }
    }
    ::unsetenv("FAKE_RTLTCP");
}

}  // namespace
}  // namespace hx::rtltcp
