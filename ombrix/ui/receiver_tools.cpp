/*
 * Computes the values the settings dialog needs from arguments alone, touching no widget and
 * storing nothing. Input that cannot be used gives an empty optional from the position parser and
 * the ppm correction, while the size functions clamp against the available area instead. The
 * calibration label looks up its record by the kind of the configured source type.
 */
#include "ombrix/ui/receiver_tools.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hxcommon/numfmt.h"
#include "hxcommon/numtext.h"
#include "hxcommon/qt/qtext.h"
#include "ombrix/sources/registry.h"

namespace ombrix::ui {

std::optional<dsp::Position> parse_manual_pos(std::string_view text) {
    std::string a, b;
    const char sep = text.find(';') != std::string_view::npos ? ';' : ',';
    const std::size_t first = text.find(sep);
    if (first == std::string_view::npos) return std::nullopt;
    a = std::string(text.substr(0, first));
    const std::string_view rest = text.substr(first + 1);
    // Without a second separator find gives npos, and substr then takes the whole remainder.
    b = std::string(rest.substr(0, rest.find(sep)));
    if (sep == ';') {
        std::replace(a.begin(), a.end(), ',', '.');
        std::replace(b.begin(), b.end(), ',', '.');
    }
    const auto lat = hx::parse_double(a, {.blanks = true});
    const auto lon = hx::parse_double(b, {.blanks = true});
    // Written so that a NaN could never pass.
    if (!lat || !lon || !(*lat >= -90.0 && *lat <= 90.0) || !(*lon >= -180.0 && *lon <= 180.0))
        return std::nullopt;
    return dsp::Position{*lat, *lon};
}

config::Calibration calibration_record(double generator_dbm, double dbfs, std::optional<double> gain_db) {
    // A generator at -50 dBm measured as -30 dBFS is recorded with -20, the amount that turns dBFS
    // into dBm.
    return {gain_db.value_or(0.0), generator_dbm - dbfs};
}

QString cal_label(const config::Settings& cfg) {
    const sources::SourceType& type = config::source_type(cfg);
    const QString name = hx::qtext::qs(type.name);
    if (const auto cal = config::calibration(cfg, type.kind))
        return "✔ " + name + QString::asprintf(" calibrated at gain %.1f dB", cal->gain);
    return "✘ " + name + " not calibrated (level is an estimate)";
}

std::optional<double> corrected_ppm(double ppm, double freq_hz, double offset_hz) {
    if (!std::isfinite(freq_hz) || freq_hz <= 0.0 || !std::isfinite(ppm) || !std::isfinite(offset_hz))
        return std::nullopt;
    // 300 Hz at 200 MHz is 1.5 ppm, so a receiver that ran with 2.0 gets 3.5.
    const double exact = ppm + offset_hz / freq_hz * 1e6;
    // The decimal value is rounded, not the binary product: 0.15 goes to 0.1, 0.45 to 0.5.
    return hx::parse_double(hx::fmt(exact, "{:.1f}"));
}

QSize dialog_size(int content_min_w, int content_pref_h, const QRect& available) {
    // The 900 wins over the screen: 800 pixels available would allow 760, yet the width stays 900.
    const int w = std::max(900, std::min(content_min_w + 40, available.width() - 40));
    const int h = std::min(content_pref_h + 80, available.height() - 60);
    return {w, h};
}

QSize window_size(const QRect& available) {
    const QSize frame(16, 40);
    return QSize(1500, 920).boundedTo(available.size() - frame);
}

}  // namespace ombrix::ui
