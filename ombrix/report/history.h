// The measurement history: about an hour of one-second samples of the main RF and audio values,
// kept beside the timed measurement because it is the same kind of record (values read from
// snapshots, gaps where the receiver had nothing to say) and leaves the program as a file, the
// CSV export. Qt-free; the window draws it.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/report/audio_errors.h"
#include "ombrix/report/route.h"

namespace ombrix::report {

// The history's series in column order of its CSV export, with their column headings and the
// decimals the export keeps: the resolution of the quantity, so that a value below it is 0.
struct HistKey {
    std::string_view key;
    std::string_view label;
    int decimals;
};
inline constexpr std::array<HistKey, 10> HIST_KEYS = {{
    {"level", "RF level (dBm)", 2},
    {"cnr", "CNR (dB)", 2},
    {"mer", "MER (dB)", 2},
    {"snr", "SNR (dB)", 2},
    {"foff", "Freq. offset (Hz)", 1},
    {"fic", "FIC errors (%)", 2},
    {"aerr", "Audio errors", 0},
    {"lufs", "Loudness M (LUFS)", 2},
    {"lat", "Latitude", 6},  // six decimals: about 0.1 m
    {"lon", "Longitude", 6},
}};

// The heading of the column after the series: where a sample's position came from, "GPS" or
// "manual", the snapshot's own word; empty without a position.
inline constexpr std::string_view POSITION_SOURCE_LABEL = "Position source";
// The heading of the column after the position source: 1 where the CNR is the ceiling of what
// the receiver resolves (the true CNR is at least that), 0 where it was measured, empty without a
// CNR.
inline constexpr std::string_view CNR_LOWER_BOUND_LABEL = "CNR lower bound (1 = at least the value)";
// The heading of the column after the CNR bound, after the others so that they keep their places: the
// offset from UTC of the row's local time ("+01:00"), without which the time is ambiguous across
// time zones and in the hour the clocks go back. A column of its own keeps the time a text that
// spreadsheets read as a time.
inline constexpr std::string_view UTC_OFFSET_LABEL = "UTC offset";
// Two columns after it, where they move no column before them: the receiver's state ("locked",
// "searching", "no samples": a tunnel or a cable gap is named, not only empty cells), and the
// speed along the GPS's recent fixes (FixSpeed).
inline constexpr std::string_view SYNC_LABEL = "Sync";
inline constexpr std::string_view SPEED_LABEL = "Speed (km/h)";

// The position of `key` in HIST_KEYS; std::out_of_range for a key that names no series.
std::size_t hist_index(std::string_view key);

// One series value per key of HIST_KEYS, in that order.
using HistSample = std::array<std::optional<double>, HIST_KEYS.size()>;

// A sample's time as local time text, "%H:%M:%S" and the like. Only digit patterns are used, so
// the locale cannot change them.
std::string local_time(double posix_seconds, const char* pattern);
// "2024-05-01 10:20:30.7": to the tenth of a second below, as samples about 1.03 s apart need.
std::string local_time_tenths(double posix_seconds);
// The local time's offset from UTC at that moment, as ISO 8601 writes it: "+01:00", "-03:30".
std::string utc_offset(double posix_seconds);
// "2026-12-24T17:06:54+01:00": the whole second in local time with its offset (ISO 8601).
std::string iso_local_time(double posix_seconds);

class History {
public:
    static constexpr std::size_t MAX = 3600;       // samples kept: a little over an hour at 1/s
    static constexpr double LOUDNESS_FLOOR = -70;  // momentary loudness at or below: silence
    // Two samples further apart than this have a stretch without samples between them (the
    // receiver away or without samples); one a second is the rule.
    static constexpr double SAMPLE_GAP_S = 2.5;

    using Values = std::deque<std::optional<double>>;

    // One stored sample inside a time span: its position and its age as a negative number of
    // minutes.
    struct Recent {
        std::size_t index;
        double minutes;
        bool operator==(const Recent&) const = default;
    };

    // The values a sample takes from a snapshot, with `selected_sid` the chosen service: RF
    // quality only while locked; for the chosen service 1 when it had audio errors since the last
    // sample and 0 when it was judged without (`steps` remembers its error count from sample to
    // sample).
    static HistSample sample_of(const dsp::Snapshot& s, std::optional<long> selected_sid,
                                AudioErrorSteps& steps);

    // Stores a sample taken at `posix_seconds` with the source of its position (the snapshot's
    // `pos_src`) and the receiver's state (`sync_name`); the oldest goes once MAX are stored.
    void add(double posix_seconds, const HistSample& sample, std::string_view pos_src = {},
             std::string_view sync = {});
    // Forgets every sample; with `at`, the history begins anew then (a tune, a Reset, Clear),
    // which its export says.
    void clear(std::optional<double> at = std::nullopt);

    std::size_t size() const { return times_.size(); }
    bool empty() const { return times_.empty(); }
    const std::deque<double>& times() const { return times_; }  // POSIX seconds, oldest first
    const Values& series(std::string_view key) const { return series_[hist_index(key)]; }
    const std::deque<std::string>& position_sources() const { return pos_src_; }
    const std::deque<std::string>& syncs() const { return sync_; }
    const Values& speeds() const { return speed_kmh_; }  // km/h, along the GPS's recent fixes

    // The samples not older than `span_minutes` at `now`, oldest first.
    std::vector<Recent> recent(double now, double span_minutes) const;

    // The export file's text: UTF-8, ";" separated; after a clear with a time, a first line
    // "# History began at …" that says when; a heading row, one row per sample with its local
    // time to a tenth of a second, the series values, the position source and the CNR bound
    // flag, the UTC offset, the receiver's state and the speed, CR LF after every row. Between two rows more
    // than SAMPLE_GAP_S apart a line
    // "# no samples from … to … (receiver away)" says that the stretch had none.
    std::string csv() const;

private:
    std::deque<double> times_;
    std::array<Values, HIST_KEYS.size()> series_;  // per key, aligned with times_
    std::deque<std::string> pos_src_;              // aligned with times_
    std::deque<std::string> sync_;                 // aligned with times_
    Values speed_kmh_;                             // aligned with times_
    FixSpeed speed_;
    std::optional<double> began_;  // when it was cleared last
};

}  // namespace ombrix::report
