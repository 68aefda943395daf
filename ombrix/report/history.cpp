#include "ombrix/report/history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace ombrix::report {

namespace {

// The headings go into the file unquoted.
static_assert(std::ranges::none_of(HIST_KEYS, [](const HistKey& k) {
    return k.label.find_first_of(";\"\r\n") != std::string_view::npos;
}));

// A stored value as the export writes it: nothing for no value, else `precision` digits in the
// given notation, "nan" and "inf" for what the meters may give; never the process locale.
std::string csv_number(const std::optional<double>& v, std::chars_format notation, int precision) {
    if (!v) return {};
    const double x = *v;
    if (std::isnan(x)) return "nan";
    std::string text = std::signbit(x) ? "-" : "";
    if (std::isinf(x)) return text + "inf";
    // Fixed notation of the largest double has 309 digits before the point.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), notation, precision);
    return text.append(buffer, result.ptr);
}

}  // namespace

std::size_t hist_index(std::string_view key) {
    for (std::size_t i = 0; i < HIST_KEYS.size(); ++i)
        if (HIST_KEYS[i].key == key) return i;
    throw std::out_of_range("no history series " + std::string(key));
}

std::string local_time(double posix_seconds, const char* pattern) {
    const auto seconds = static_cast<std::time_t>(std::floor(posix_seconds));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

HistSample History::sample_of(const dsp::Snapshot& s, std::optional<long> selected_sid,
                              AudioErrorSteps& steps) {
    HistSample v;
    auto set = [&v](std::string_view key, std::optional<double> value) { v[hist_index(key)] = value; };
    set("level", s.level_dbm);
    const dsp::GatedRf rf = s.gated_rf();
    set("cnr", rf.cnr);
    set("mer", rf.mer);
    set("snr", rf.snr);
    if (s.locked()) set("foff", s.rf.freq_offset_tx);
    set("fic", s.rf.fic_err);
    if (selected_sid) {
        const dsp::ServiceRow* row = s.service(*selected_sid);
        if (row && row->decoding && steps.errored(row->sid, row->decoding->audio_errors) == true)
            set("aerr", 1.0);
    }
    if (s.selected && s.selected->meter.lufs_m && *s.selected->meter.lufs_m > LOUDNESS_FLOOR)
        set("lufs", s.selected->meter.lufs_m);
    if (s.gps) {
        set("lat", s.gps->lat);
        set("lon", s.gps->lon);
    }
    return v;
}

void History::add(double posix_seconds, const HistSample& sample) {
    if (times_.size() >= MAX) {
        times_.pop_front();
        for (Values& values : series_) values.pop_front();
    }
    times_.push_back(posix_seconds);
    for (std::size_t i = 0; i < series_.size(); ++i) series_[i].push_back(sample[i]);
}

void History::clear() {
    times_.clear();
    for (Values& values : series_) values.clear();
}

std::vector<History::Recent> History::recent(double now, double span_minutes) const {
    std::vector<Recent> out;
    for (std::size_t i = 0; i < times_.size(); ++i) {
        const double minutes = (times_[i] - now) / 60.0;
        if (minutes >= -span_minutes) out.push_back({i, minutes});
    }
    return out;
}

std::string History::csv() const {
    std::string out = "time";
    for (const HistKey& k : HIST_KEYS) out.append(";").append(k.label);
    out += "\r\n";
    const std::size_t lat = hist_index("lat"), lon = hist_index("lon");
    for (std::size_t i = 0; i < times_.size(); ++i) {
        out += local_time(times_[i], "%Y-%m-%d %H:%M:%S");
        for (std::size_t k = 0; k < series_.size(); ++k) {
            // Six significant digits would move a position by up to 50 m; degrees keep six decimals.
            const bool degrees = k == lat || k == lon;
            out += ';';
            out +=
                csv_number(series_[k][i], degrees ? std::chars_format::fixed : std::chars_format::general, 6);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace ombrix::report
