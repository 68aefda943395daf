#include "ombrix/gps.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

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
std::string decode_ascii(const QByteArray& raw) {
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

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool digits = false, dot = false;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] >= '0' && s[k] <= '9') {
            digits = true;
        } else if (s[k] == '.' && !dot) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    double v = 0.0;
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(b, s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> _deg(std::string_view v, std::string_view hemi) {
    if (v.empty()) return std::nullopt;
    const std::optional<double> x = parse_decimal(v);
    if (!x) throw std::invalid_argument("could not convert coordinate to a number: '" + std::string(v) + "'");
    const double d = std::trunc(*x / 100.0);
    const double value = d + (*x - 100.0 * d) / 60.0;
    return hemi == "S" || hemi == "W" ? -value : value;
}

bool _checksum_ok(std::string_view line) {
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
    : port(std::move(port_name)), baud(baud_rate), wall_now([] {
          return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      }) {}

GpsReader::~GpsReader() {
    running = false;
    pause_.notify_all();
}

void GpsReader::start() {
    running = true;
    thread_ = hx::Thread("gps", [self = shared_from_this()] { self->_run(); });
}

void GpsReader::stop() {
    {
        std::lock_guard lock(pause_mutex_);
        running = false;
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
    if (!f.fix || !f.last_mono || mono_now() - *f.last_mono >= MAX_AGE || !f.lat || !f.lon)
        return std::nullopt;
    return std::pair{*f.lat, *f.lon};
}

void GpsReader::parse(std::string_view line) {
    if (!_checksum_ok(line)) return;
    const std::vector<std::string_view> f = split(line.substr(0, line.find('*')), ',');
    const std::string_view type = f[0].size() > 3 ? f[0].substr(3) : std::string_view{};
    if (f.size() <= 9 || (type != "RMC" && type != "GGA")) return;
    GpsFix next = fix();
    if (type == "RMC") {
        next.fix = f[2] == "A";
        if (next.fix) {
            next.lat = _deg(f[3], f[4]);
            next.lon = _deg(f[5], f[6]);
            if (const auto knots = parse_decimal(f[7])) next.speed_kmh = *knots * 1.852;
            const std::string_view date = f[9], time = f[1];
            const auto part = [](std::string_view s, std::size_t at, std::size_t n) {
                return at < s.size() ? std::string(s.substr(at, n)) : std::string();
            };
            next.utc = part(date, 4, 2) + part(date, 2, 2) + part(date, 0, 2) + " " + part(time, 0, 6);
            next.last = wall_now();
            next.last_mono = mono_now();
        }
    } else {
        if (f[6].empty() || f[6] == "0") return;
        next.lat = _deg(f[2], f[3]);
        next.lon = _deg(f[4], f[5]);
        if (const auto sats = parse_int(f[7])) {
            next.sats = *sats;
            if (const auto alt = parse_decimal(f[9])) next.alt = *alt;
        }
        next.fix = true;
        next.last = wall_now();
        next.last_mono = mono_now();
    }
    std::lock_guard lock(mutex_);
    fix_ = std::move(next);
}

void GpsReader::fail(const std::string& message) {
    std::lock_guard lock(mutex_);
    error_ = message;
    fix_.fix = false;
}

void GpsReader::_run() {
    while (running) {
        QSerialPort serial;
        serial.setPortName(QString::fromStdString(port));
        serial.setBaudRate(baud);
        std::string failure;
        if (serial.open(QIODevice::ReadOnly)) {
            {
                std::lock_guard lock(mutex_);
                error_.reset();
            }
            QByteArray pending;
            bool overlong = false;
            try {
                // One line: its bytes up to the line feed, or whatever came before a read time-out.
                const auto handle = [&](const QByteArray& raw) {
                    if (std::exchange(overlong, false) || raw.size() > qsizetype(MAX_LINE)) return;
                    const std::string text = decode_ascii(raw);
                    const std::string_view t = trim(text);
                    if (!t.empty() && t.front() == '$') parse(t);
                };
                while (running) {
                    bool timed_out = false;
                    if (!serial.canReadLine() && !serial.waitForReadyRead(1000)) {
                        if (serial.error() != QSerialPort::TimeoutError &&
                            serial.error() != QSerialPort::NoError) {
                            failure = serial.errorString().toStdString();
                            break;
                        }
                        serial.clearError();
                        timed_out = true;
                    }
                    pending += serial.readAll();
                    for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
                        handle(pending.left(nl + 1));
                        pending.remove(0, nl + 1);
                    }
                    if (timed_out && !pending.isEmpty()) {
                        handle(pending);
                        pending.clear();
                    }
                    // A receiver that sends without line ends (a wrong baud rate) must not fill memory.
                    if (pending.size() > qsizetype(MAX_LINE)) {
                        pending.clear();
                        overlong = true;
                    }
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            serial.close();
        } else {
            failure = serial.errorString().toStdString();
        }
        if (!running) break;
        fail(failure);
        std::unique_lock lock(pause_mutex_);
        pause_.wait_for(lock, RETRY_PAUSE, [&] { return !running; });
    }
}

}  // namespace ombrix::gps
