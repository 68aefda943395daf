#include "ombrix/ui/receiver_tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "ombrix/sources/registry.h"

namespace ombrix::ui {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_strict_decimal(std::string_view text) {
    const std::string_view s = trim(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false;
    while (i < s.size() && is_digit(s[i])) ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, digits = true;
    }
    if (!digits) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes no leading "+"; the grammar is checked above, so it only converts.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<dsp::Position> parse_manual_pos(std::string_view text) {
    std::string a, b;
    const char sep = text.find(';') != std::string_view::npos ? ';' : ',';
    const std::size_t first = text.find(sep);
    if (first == std::string_view::npos) return std::nullopt;
    a = std::string(text.substr(0, first));
    const std::string_view rest = text.substr(first + 1);
    b = std::string(rest.substr(0, rest.find(sep)));
    if (sep == ';') {
        std::replace(a.begin(), a.end(), ',', '.');
        std::replace(b.begin(), b.end(), ',', '.');
    }
    const auto lat = parse_strict_decimal(a);
    const auto lon = parse_strict_decimal(b);
    // Written so that a NaN could never pass.
    if (!lat || !lon || !(*lat >= -90.0 && *lat <= 90.0) || !(*lon >= -180.0 && *lon <= 180.0))
        return std::nullopt;
    return dsp::Position{*lat, *lon};
}

config::Calibration calibration_record(double generator_dbm, double dbfs, std::optional<double> gain_db) {
    return {gain_db.value_or(0.0), generator_dbm - dbfs};
}

QString cal_label(const config::Settings& cfg) {
    const sources::SourceType& type = config::source_type(cfg);
    const QString name = QString::fromUtf8(type.name.data(), static_cast<int>(type.name.size()));
    if (const auto cal = config::calibration(cfg, type.kind))
        return "✔ " + name + QString::asprintf(" calibrated at gain %.1f dB", cal->gain);
    return "✘ " + name + " not calibrated (level is an estimate)";
}

std::optional<double> corrected_ppm(double ppm, double freq_hz, double offset_hz) {
    if (!std::isfinite(freq_hz) || freq_hz <= 0.0 || !std::isfinite(ppm) || !std::isfinite(offset_hz))
        return std::nullopt;
    const double exact = ppm + offset_hz / freq_hz * 1e6;
    // The decimal value is rounded, not the binary product: 0.15 goes to 0.1, 0.45 to 0.5.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", exact);
    return parse_strict_decimal(text);
}

QSize dialog_size(int content_min_w, int content_pref_h, const QRect& available) {
    const int w = std::max(900, std::min(content_min_w + 40, available.width() - 40));
    const int h = std::min(content_pref_h + 80, available.height() - 60);
    return {w, h};
}

QSize window_size(const QRect& available) {
    const QSize frame(16, 40);
    return QSize(1500, 920).boundedTo(available.size() - frame);
}

}  // namespace ombrix::ui
