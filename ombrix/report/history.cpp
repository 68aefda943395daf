#include "ombrix/report/history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "hxcommon/numfmt.h"
#include "ombrix/report/route.h"

namespace ombrix::report {

namespace {

// The headings go into the file unquoted.
static_assert(std::ranges::none_of(HIST_KEYS, [](const HistKey& k) {
    return k.label.find_first_of(";\"\r\n") != std::string_view::npos;
}));

// A stored value as the export writes it: nothing for no value, else in fixed notation with
// the column's decimals, so that every cell of a column has the same resolution ("37.00" beside
// "37.09"); never the process locale.
std::string csv_number(const std::optional<double>& v, int decimals) {
    return v ? hx::fixed(*v, decimals) : std::string();
}

// The source text as it goes into its cell: a source is one of two words, and a text from
// elsewhere never breaks the row or its columns.
std::string csv_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == ';' || c == '"' || c == '\r' || c == '\n') c = ' ';
    return out;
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

std::string local_time_tenths(double posix_seconds) {
    const double tenths = std::floor(posix_seconds * 10.0);
    const double seconds = std::floor(tenths / 10.0);
    return local_time(seconds, "%Y-%m-%d %H:%M:%S") + "." +
           std::to_string(static_cast<int>(tenths - seconds * 10.0));
}

std::string utc_offset(double posix_seconds) {
    const auto seconds = static_cast<std::time_t>(std::floor(posix_seconds));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    const long east_min = tm.tm_gmtoff / 60;
    const long magnitude = east_min < 0 ? -east_min : east_min;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", east_min < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return buf;
}

std::string iso_local_time(double posix_seconds) {
    return local_time(posix_seconds, "%Y-%m-%dT%H:%M:%S") + utc_offset(posix_seconds);
}

HistSample History::sample_of(const dsp::Snapshot& s, std::optional<long> selected_sid,
                              AudioErrorSteps& steps) {
    HistSample v;
    auto set = [&v](std::string_view key, std::optional<double> value) { v[hist_index(key)] = value; };
    set("level", s.level_dbm);
    const dsp::GatedRf rf = s.measured_rf();
    set("cnr", rf.cnr);
    set("mer", rf.mer);
    set("snr", rf.snr);
    if (s.locked()) set("foff", s.rf.freq_offset_tx);
    set("fic", s.rf.fic_err);
    // 1 for an interval with audio errors, 0 for one the service was heard through without;
    // nothing when its audio was not judged: before the decoder's first verdict, at the first
    // look, and without a lock (when no audio arrives, no error can either).
    if (selected_sid) {
        const dsp::ServiceRow* row = s.service(*selected_sid);
        if (row && row->decoding) {
            const std::optional<bool> errored =
                steps.errored(row->sid, row->decoding->serial, row->decoding->audio_errors);
            if (errored == true)
                set("aerr", 1.0);
            else if (errored == false && s.locked() && row->decoding->audio_ok)
                set("aerr", 0.0);
        }
    }
    if (s.selected && s.selected->meter.lufs_m && *s.selected->meter.lufs_m > LOUDNESS_FLOOR)
        set("lufs", s.selected->meter.lufs_m);
    if (s.gps) {
        set("lat", s.gps->lat);
        set("lon", s.gps->lon);
    }
    return v;
}

void History::add(double posix_seconds, const HistSample& sample, std::string_view pos_src,
                  std::string_view sync) {
    // Along the GPS's fixes only: a typed-in position does not move.
    std::optional<double> speed;
    const std::size_t lat = hist_index("lat");
    const std::size_t lon = hist_index("lon");
    if (pos_src == "GPS" && sample[lat] && sample[lon])
        speed = speed_.add(posix_seconds, {*sample[lat], *sample[lon]});
    else
        speed_.reset();
    if (times_.size() >= MAX) {
        times_.pop_front();
        for (Values& values : series_) values.pop_front();
        pos_src_.pop_front();
        sync_.pop_front();
        speed_kmh_.pop_front();
    }
    times_.push_back(posix_seconds);
    for (std::size_t i = 0; i < series_.size(); ++i) series_[i].push_back(sample[i]);
    pos_src_.emplace_back(pos_src);
    sync_.emplace_back(sync);
    speed_kmh_.push_back(speed);
}

void History::clear(std::optional<double> at) {
    times_.clear();
    for (Values& values : series_) values.clear();
    pos_src_.clear();
    sync_.clear();
    speed_kmh_.clear();
    speed_.reset();
    began_ = at;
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
    std::string out;
    // Earlier samples were there and are not: the file says where its record begins.
    if (began_)
        out = "# History began at " + local_time_tenths(*began_) +
              ", when it was cleared (a tune, Reset or Clear)\r\n";
    out += "time";
    for (const HistKey& k : HIST_KEYS) out.append(";").append(k.label);
    out.append(";").append(POSITION_SOURCE_LABEL);
    out.append(";").append(CNR_LOWER_BOUND_LABEL);
    out.append(";").append(UTC_OFFSET_LABEL);
    out.append(";").append(SYNC_LABEL);
    out.append(";").append(SPEED_LABEL).append("\r\n");
    const Values& lat = series("lat");
    const Values& cnr = series("cnr");
    for (std::size_t i = 0; i < times_.size(); ++i) {
        // Without it, a reader of the rows could take the values on both sides for a straight run.
        if (i > 0 && times_[i] - times_[i - 1] > SAMPLE_GAP_S)
            out += "# no samples from " + local_time_tenths(times_[i - 1]) + " to " +
                   local_time_tenths(times_[i]) + " (receiver away)\r\n";
        out += local_time_tenths(times_[i]);
        for (std::size_t k = 0; k < series_.size(); ++k)
            out.append(";").append(csv_number(series_[k][i], HIST_KEYS[k].decimals));
        // A source without a position names nothing.
        out.append(";").append(lat[i] ? csv_text(pos_src_[i]) : std::string());
        out.append(";").append(!cnr[i] ? "" : dsp::cnr_is_lower_bound(*cnr[i]) ? "1" : "0");
        out.append(";").append(utc_offset(times_[i]));
        out.append(";").append(csv_text(sync_[i]));
        out.append(";").append(csv_number(speed_kmh_[i], 1)).append("\r\n");
    }
    return out;
}

}  // namespace ombrix::report
