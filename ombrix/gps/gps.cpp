#include "ombrix/gps/gps.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "hxcommon/diaglog.h"
#include "hxcommon/numtext.h"

namespace ombrix::gps {
namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::optional<int> parse_int(std::string_view s) {
    int v = 0;
    if (s.empty()) return std::nullopt;
    const char* b = s.data() + (s.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII as it is; every byte above 0x7F becomes U+FFFD.
std::string decode_ascii(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

// Great-circle distance on the mean Earth sphere (haversine): metres at most off for the
// distances that tell a jump.
double distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double EARTH_RADIUS_KM = 6371.0, RAD = 3.14159265358979323846 / 180.0;
    const double dlat = (lat2 - lat1) * RAD, dlon = (lon2 - lon1) * RAD;
    const double a = std::pow(std::sin(dlat / 2), 2) +
                     std::cos(lat1 * RAD) * std::cos(lat2 * RAD) * std::pow(std::sin(dlon / 2), 2);
    return 2.0 * EARTH_RADIUS_KM * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<speed_t> speed_of(int baud) {
    static constexpr std::pair<int, speed_t> SPEEDS[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [rate, speed] : SPEEDS)
        if (rate == baud) return speed;
    return std::nullopt;
}

// A serial port read through termios and poll: raw 8N1 without flow control. Qt's serial port
// would need an event loop of its own on the reading thread.
class SerialPort {
public:
    SerialPort(const std::string& name, int baud) {
        const std::optional<speed_t> speed = speed_of(baud);
        if (!speed) throw std::runtime_error("Unsupported baud rate " + std::to_string(baud));
        fd_ = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) fail(name);
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) fail(name);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0 ||
            ::tcsetattr(fd_, TCSANOW, &tio) != 0)
            fail(name);
    }
    ~SerialPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Appends what arrives within `timeout` to `out`; false when nothing came. A port that was
    // hung up (the receiver unplugged) or whose read fails is an error. With VMIN = 0 a read that
    // finds nothing returns 0, which after a poll that reported data only means that the data is
    // not there yet: the wait goes on, and the line is not cut by a pause that was none.
    bool read_some(std::string& out, std::chrono::milliseconds timeout) {
        const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
            if (ready == 0) return false;
            if (ready > 0 && (p.revents & POLLIN)) {
                char buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) {
                    out.append(buf, std::size_t(n));
                    return true;
                }
                if (n < 0 && errno != EINTR && errno != EAGAIN)
                    throw std::system_error(errno, std::generic_category(), "read");
            }
            if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                throw std::runtime_error("The serial port was hung up");
            if (SteadyClock::now() >= deadline) return false;
        }
    }

private:
    [[noreturn]] void fail(const std::string& name) {
        const int err = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw std::system_error(err, std::generic_category(), name);
    }
    int fd_ = -1;
};

}  // namespace

std::optional<double> parse_decimal(std::string_view s) { return hx::parse_double(s, {.exponent = false}); }

std::optional<double> nmea_degrees(std::string_view v, std::string_view hemi, Axis axis) {
    if (v.empty()) return std::nullopt;
    const std::optional<double> x = parse_decimal(v);
    if (!x) throw std::invalid_argument("could not convert coordinate to a number: '" + std::string(v) + "'");
    const bool latitude = axis == Axis::latitude;
    const std::string_view positive = latitude ? "N" : "E", negative = latitude ? "S" : "W";
    if (hemi != positive && hemi != negative)
        throw std::invalid_argument("unknown hemisphere '" + std::string(hemi) + "'");
    const double d = std::trunc(*x / 100.0);
    const double minutes = *x - 100.0 * d;
    const double value = d + minutes / 60.0;
    // The sign is the hemisphere's: a signed field is as much a fault as 60 minutes or 91 degrees.
    if (*x < 0.0 || minutes >= 60.0 || value > (latitude ? 90.0 : 180.0))
        throw std::invalid_argument("coordinate out of range: '" + std::string(v) + "'");
    return hemi == negative ? -value : value;
}

bool nmea_checksum_ok(std::string_view line) {
    const std::size_t star = line.find('*');
    if (star == std::string_view::npos) return true;
    const std::string_view body = line.substr(1, star >= 1 ? star - 1 : 0);
    unsigned x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c) > 0x7F ? 0xFFFDu : static_cast<unsigned char>(c);
    std::string_view text = trim(line.substr(star + 1, 2));
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned sum = 0;
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), sum, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    return negative ? (sum == 0 && x == 0) : sum == x;
}

std::vector<std::pair<std::string, std::string>> list_ports() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.emplace_back(info.systemLocation().toStdString(), info.description().toStdString());
    return out;
}

GpsReader::GpsReader(std::string port_name, int baud_rate)
    : port_(std::move(port_name)), baud_(baud_rate), wall_now_([] {
          return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      }) {}

void GpsReader::set_clocks_for_test(std::function<SteadyClock::time_point()> mono,
                                    std::function<double()> wall) {
    mono_now_ = std::move(mono);
    wall_now_ = std::move(wall);
}

GpsReader::~GpsReader() {
    running_ = false;
    pause_.notify_all();
}

void GpsReader::start() {
    running_ = true;
    thread_ = hx::Thread("gps", [self = shared_from_this()] { self->run(); });
}

void GpsReader::stop() {
    {
        std::lock_guard lock(pause_mutex_);
        running_ = false;
    }
    pause_.notify_all();
    thread_.join_for(STOP_WAIT);
}

GpsFix GpsReader::fix() const {
    std::lock_guard lock(mutex_);
    return fix_;
}

std::optional<std::string> GpsReader::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::optional<std::pair<double, double>> GpsReader::position() const {
    const GpsFix f = fix();
    // The age is taken on the monotonic clock: a wall clock set back would make a stale fix fresh.
    if (!f.fix || !f.last_mono || mono_now_() - *f.last_mono >= MAX_AGE || !f.lat || !f.lon)
        return std::nullopt;
    return std::pair{*f.lat, *f.lon};
}

void GpsReader::parse(std::string_view line) {
    if (!nmea_checksum_ok(line)) throw std::invalid_argument("checksum does not match");
    const std::vector<std::string_view> f = split(line.substr(0, line.find('*')), ',');
    const std::string_view type = f[0].size() > 3 ? f[0].substr(3) : std::string_view{};
    if (f.size() <= 9 || (type != "RMC" && type != "GGA")) return;
    const GpsFix before = fix();
    GpsFix next = before;
    if (type == "RMC") {
        next.fix = f[2] == "A";
        if (next.fix) {
            next.lat = nmea_degrees(f[3], f[4], Axis::latitude);
            next.lon = nmea_degrees(f[5], f[6], Axis::longitude);
            if (const auto knots = parse_decimal(f[7])) {
                if (*knots < 0.0 || *knots > MAX_SPEED_KNOTS)
                    throw std::invalid_argument("speed out of range: '" + std::string(f[7]) + "'");
                next.speed_kmh = *knots * 1.852;
            }
            const std::string_view date = f[9], time = f[1];
            const auto part = [](std::string_view s, std::size_t at, std::size_t n) {
                return at < s.size() ? std::string(s.substr(at, n)) : std::string();
            };
            next.utc = part(date, 4, 2) + part(date, 2, 2) + part(date, 0, 2) + " " + part(time, 0, 6);
            next.last = wall_now_();
            next.last_mono = mono_now_();
        }
    } else {
        // Quality 0 is the receiver's own word that it has lost the fix: the last position is
        // no longer where it is.
        if (f[6].empty() || f[6] == "0") {
            std::lock_guard lock(mutex_);
            fix_.fix = false;
            return;
        }
        next.lat = nmea_degrees(f[2], f[3], Axis::latitude);
        next.lon = nmea_degrees(f[4], f[5], Axis::longitude);
        const std::optional<double> alt = parse_decimal(f[9]);
        if (alt && (*alt < MIN_ALTITUDE_M || *alt > MAX_ALTITUDE_M))
            throw std::invalid_argument("altitude out of range: '" + std::string(f[9]) + "'");
        if (const auto sats = parse_int(f[7])) {
            next.sats = *sats;
            if (alt) next.alt = *alt;
        }
        next.fix = true;
        next.last = wall_now_();
        next.last_mono = mono_now_();
    }
    if (next.fix && next.lat && next.lon &&
        !accept_place(before, Place{*next.lat, *next.lon, *next.last_mono, std::string(f[1])}))
        return;
    std::lock_guard lock(mutex_);
    fix_ = std::move(next);
}

bool GpsReader::LogThrottle::due(SteadyClock::time_point now) {
    ++count;
    if (at && now - *at < DROP_LOG_PAUSE) return false;
    at = now;
    return true;
}

// Whether `place` may be taken after the fix `before`: it lies within the reach of a vehicle
// from the last place taken, or it confirms a jump held back, lying within that reach of it at
// a later time of fix (a receiver sends the RMC and the GGA of one fix, which must not confirm
// each other). A time under a second counts as one: the sentences of one fix arrive spread
// over it, and at MAX_MOVE_KMH a second is 278 m.
bool GpsReader::accept_place(const GpsFix& before, const Place& place) {
    const auto reach_km = [&](SteadyClock::time_point since) {
        const double seconds = std::max(std::chrono::duration<double>(place.at - since).count(), 1.0);
        return MAX_MOVE_KMH * seconds / 3600.0;
    };
    if (!before.lat || !before.lon || !before.last_mono ||
        distance_km(*before.lat, *before.lon, place.lat, place.lon) <= reach_km(*before.last_mono)) {
        held_.reset();
        return true;
    }
    const bool later_fix =
        held_ && (held_->time.empty() || place.time.empty() ? place.at - held_->at >= std::chrono::seconds(1)
                                                            : place.time != held_->time);
    if (later_fix && distance_km(held_->lat, held_->lon, place.lat, place.lon) <= reach_km(held_->at)) {
        held_.reset();
        return true;
    }
    // The other sentence of a fix already held back is the same jump.
    const bool same_fix = held_ && !later_fix;
    held_ = place;
    if (same_fix) return false;
    ++jumps_;
    if (jump_log_.due(place.at)) {
        const double seconds = std::chrono::duration<double>(place.at - *before.last_mono).count();
        hx::log::get("ombx").warning(
            "GPS: %llu fix(es) held back as a jump faster than %.0f km/h, the last %.1f km from the position "
            "of %.1f s before, at %.5f, %.5f; a later fix there confirms it",
            static_cast<unsigned long long>(jump_log_.count - jump_log_.logged), MAX_MOVE_KMH,
            distance_km(*before.lat, *before.lon, place.lat, place.lon), seconds, place.lat, place.lon);
        jump_log_.logged = jump_log_.count;
    }
    return false;
}

void GpsReader::receive(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t used = 0;
    for (std::size_t nl; (nl = pending_.find('\n', used)) != std::string::npos; used = nl + 1)
        take_line(std::string_view(pending_).substr(used, nl + 1 - used));
    pending_.erase(0, used);
    // A receiver that sends without line ends (a wrong baud rate) must not fill memory.
    if (pending_.size() > MAX_LINE) {
        pending_.clear();
        overlong_ = true;
    }
}

void GpsReader::receive_pause() {
    if (pending_.empty()) return;
    take_line(pending_);
    pending_.clear();
}

// One line: its bytes up to the line feed, or whatever came before a read time-out.
void GpsReader::take_line(std::string_view raw) {
    if (std::exchange(overlong_, false) || raw.size() > MAX_LINE) return;
    const std::string text = decode_ascii(raw);
    const std::string_view sentence = trim(text);
    if (sentence.empty() || sentence.front() != '$') return;
    try {
        parse(sentence);
    } catch (const std::invalid_argument&) {
        // Receivers send such lines at start-up, and a noisy line makes them of sentences sent
        // without a checksum: the next sentence may well be good.
        drop(sentence);
    }
}

void GpsReader::drop(std::string_view sentence) {
    ++dropped_;
    if (!drop_log_.due(mono_now_())) return;
    std::string shown(sentence);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    hx::log::get("ombx").warning(
        "GPS: %llu sentence(s) dropped for a checksum that does not match or a value that is no number or "
        "out of range, the last: %s",
        static_cast<unsigned long long>(drop_log_.count - drop_log_.logged), shown.c_str());
    drop_log_.logged = drop_log_.count;
}

void GpsReader::fail(const std::string& message) {
    std::lock_guard lock(mutex_);
    error_ = message;
    fix_.fix = false;
}

void GpsReader::run() {
    while (running_) {
        std::string failure;
        try {
            SerialPort serial(port_, baud_);
            {
                std::lock_guard lock(mutex_);
                error_.reset();
            }
            pending_.clear();
            overlong_ = false;
            std::string bytes;
            while (running_) {
                bytes.clear();
                if (serial.read_some(bytes, read_timeout_))
                    receive(bytes);
                else
                    receive_pause();
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!running_) break;
        fail(failure);
        std::unique_lock lock(pause_mutex_);
        pause_.wait_for(lock, RETRY_PAUSE, [&] { return !running_; });
    }
}

}  // namespace ombrix::gps
