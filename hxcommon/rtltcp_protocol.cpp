// The rtl_tcp server's side of the link that needs no connection: where the program is, a free
// port, the tuners' gain tables, the command and greeting formats and the console's words.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "hxcommon/rtltcp.h"
#include "hxcommon/utf8.h"

namespace hx::rtltcp {
namespace {

namespace fs = std::filesystem;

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

}  // namespace hx::rtltcp
