// A stand-in for the rtl_tcp server of the rtl-sdr package, for tests without a dongle. It takes
// the real server's options (and refuses "-r" as rtl-sdr 0.6 does), and the environment variable
// FAKE_RTLTCP selects how it behaves:
//   serve (default)  greeting, then an endless 8-bit I/Q tone
//   file             greeting, then the bytes of the file FAKE_RTLTCP_IQ, over and over
//   nodevice         "No supported devices found." and exit 1
//   claim            "usb_claim_interface error -6" and exit 1
//   nolisten         never opens the port
//   badmagic         a greeting that does not start with "RTL0"
//   partial          6 bytes of greeting, then the connection closes
//   heldgreeting     6 bytes of greeting, then nothing, the connection held open
//   closemid         the connection closes after 1 MB of samples, the server lives on
//   exitmid          the server exits after 1 MB of samples
//   ignoreterm       serves, and ignores SIGTERM
//   silent           greeting, then nothing
//   closeoncmd       exits when a command other than the sample rate arrives
//   closeatonce      accepts the connection and closes it at once, the server lives on
//   noise            greeting, then an endless stream of noise
// FAKE_RTLTCP_MODE names a file whose first word, when it has one, takes the place of FAKE_RTLTCP:
// a test switches the behaviour of the servers started after it has written the file.
// FAKE_RTLTCP_LOG names a file that receives every command as ten hex digits a line;
// FAKE_RTLTCP_PID a file that receives the process id; FAKE_RTLTCP_TUNER the tuner type (5).
// FAKE_RTLTCP_REALTIME=1 paces the samples at 2.048 MS/s, as a dongle delivers them, so that a
// program driven by hand sees no overruns. FAKE_RTLTCP_STALL="5:8" makes a serving server stall:
// 5 s of samples, then 8 s of none with the connection held, over and over.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

void log_command(const unsigned char* c) {
    const std::string path = env("FAKE_RTLTCP_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%02X%02X%02X%02X%02X\n", c[0], c[1], c[2], c[3], c[4]);
        std::fclose(f);
    }
}

bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

[[noreturn]] void idle_forever() {
    for (;;) ::pause();
}

std::string scenario_chosen() {
    std::string word;
    if (const std::string mode = env("FAKE_RTLTCP_MODE"); !mode.empty()) std::ifstream(mode) >> word;
    return word.empty() ? env("FAKE_RTLTCP", "serve") : word;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 1234;
    int opt;
    while ((opt = ::getopt(argc, argv, "a:p:f:g:s:b:n:d:P:T")) != -1) {
        if (opt == 'p') port = std::atoi(optarg);
        if (opt == '?') {
            std::fprintf(stderr,
                         "rtl_tcp, an I/Q spectrum server for RTL2832 based DVB-T receivers\n\n"
                         "Usage:\t[-a listen address]\n");
            return 1;
        }
    }
    const std::string scenario = scenario_chosen();
    if (const std::string pid = env("FAKE_RTLTCP_PID"); !pid.empty()) {
        if (FILE* f = std::fopen(pid.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
        }
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (scenario == "nodevice") {
        std::fprintf(stderr, "No supported devices found.\n");
        return 1;
    }
    if (scenario == "claim") {
        std::printf(
            "Found 1 device(s):\n  0:  Generic, RTL2832U, SN: 0001\n\nUsing device 0: Generic RTL2832U\n");
        std::fprintf(stderr, "usb_claim_interface error -6\nFailed to open rtlsdr device #0.\n");
        return 1;
    }
    if (scenario == "nolisten") idle_forever();
    if (scenario == "ignoreterm") ::signal(SIGTERM, SIG_IGN);

    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 1) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("Found 1 device(s):\nListening...\n");
    const int c = ::accept(ls, nullptr, nullptr);
    if (c < 0) return 1;
    std::printf("client accepted!\n");
    if (scenario == "closeatonce") {
        ::close(c);
        idle_forever();
    }

    const unsigned tuner = static_cast<unsigned>(std::atoi(env("FAKE_RTLTCP_TUNER", "5").c_str()));
    unsigned char hello[12] = {'R', 'T', 'L', '0', 0, 0, 0, static_cast<unsigned char>(tuner), 0, 0, 0, 29};
    if (scenario == "badmagic") std::memcpy(hello, "HTTP", 4);
    if (scenario == "partial" || scenario == "heldgreeting") {
        write_all(c, hello, 6);
        if (scenario == "partial") ::close(c);
        idle_forever();
    }
    write_all(c, hello, sizeof hello);

    // A tone a quarter of the way up the band, at about half scale.
    std::vector<unsigned char> block(65536);
    for (std::size_t k = 0; k < block.size() / 2; ++k) {
        const double ph = 2.0 * M_PI * double(k) / 8.0;
        block[2 * k] = static_cast<unsigned char>(std::lround(127.5 + 60.0 * std::cos(ph)));
        block[2 * k + 1] = static_cast<unsigned char>(std::lround(127.5 + 60.0 * std::sin(ph)));
    }
    if (scenario == "file") {
        FILE* f = std::fopen(env("FAKE_RTLTCP_IQ").c_str(), "rb");
        if (!f) return 1;
        block.clear();
        unsigned char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            block.insert(block.end(), buf, buf + n);
        std::fclose(f);
        if (block.empty()) return 1;
    }
    if (scenario == "noise") {
        // Long enough that no repetition gives a receiver anything to lock to.
        block.resize(1u << 22);
        std::minstd_rand gen(1);
        std::normal_distribution<double> n(127.5, 20.0);
        for (unsigned char& b : block)
            b = static_cast<unsigned char>(std::clamp(std::lround(n(gen)), 0L, 255L));
    }
    const bool serving = scenario != "silent";
    double serve_s = 0.0, stall_s = 0.0;
    if (const std::string stall = env("FAKE_RTLTCP_STALL"); !stall.empty())
        std::sscanf(stall.c_str(), "%lf:%lf", &serve_s, &stall_s);
    const bool realtime = env("FAKE_RTLTCP_REALTIME") == "1";
    constexpr double BYTES_PER_SECOND = 2 * 2.048e6;
    constexpr std::size_t PACED_PIECE = 16384;
    const auto started = std::chrono::steady_clock::now();
    // Where the pace is counted from: the start, or the end of the last stall, which a dongle does
    // not make up for afterwards.
    auto paced_from = started;
    std::size_t sent = 0, paced = 0;
    bool was_stalled = false;
    unsigned char cmd[5];
    std::size_t cmd_have = 0;
    for (;;) {
        const double up_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool stalled = stall_s > 0.0 && std::fmod(up_s, serve_s + stall_s) >= serve_s;
        const bool sending = serving && !stalled;
        if (was_stalled && !stalled) {
            paced_from = std::chrono::steady_clock::now();
            paced = 0;
        }
        was_stalled = stalled;
        pollfd p{c, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, stalled ? 50 : -1) < 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t r = ::recv(c, cmd + cmd_have, sizeof cmd - cmd_have, 0);
            if (r <= 0) {
                std::printf("comm recv bye\n");
                if (scenario == "ignoreterm") idle_forever();
                return 0;
            }
            cmd_have += static_cast<std::size_t>(r);
            if (cmd_have == sizeof cmd) {
                cmd_have = 0;
                log_command(cmd);
                if (scenario == "closeoncmd" && cmd[0] != 2) return 0;
            }
        }
        if (sending && realtime && (p.revents & POLLOUT)) {
            const std::size_t at = sent % block.size();
            const std::size_t n = std::min(PACED_PIECE, block.size() - at);
            if (!write_all(c, block.data() + at, n)) return 0;
            sent += n;
            paced += n;
            const auto due =
                paced_from +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(paced) / BYTES_PER_SECOND));
            const auto ahead = due - std::chrono::steady_clock::now();
            if (ahead.count() > 0)
                ::usleep(static_cast<useconds_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(ahead).count()));
        } else if (sending && (p.revents & POLLOUT)) {
            if (!write_all(c, block.data(), block.size())) return 0;
            sent += block.size();
            if (sent >= (1u << 20) && scenario == "closemid") {
                ::close(c);
                idle_forever();
            }
            if (sent >= (1u << 20) && scenario == "exitmid") {
                std::fprintf(stderr, "Signal caught, exiting!\n");
                return 0;
            }
            // Near real time is not needed; a short pause keeps the test machine free.
            ::usleep(2000);
        }
    }
}
