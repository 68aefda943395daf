#include "ombrix/report/report_json.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "hxcommon/json.h"
#include "ombrix/report/history.h"

namespace ombrix::report {

namespace {

void write_pairs(hx::JsonWriter& w, const char* key, const hx::report::Pairs& rows) {
    w.key(key).begin_array();
    for (const auto& [label, value] : rows)
        w.begin_array().value(label).value(hx::report::value_text(value)).end_array();
    w.end_array();
}

// A millisecond of run time; levels and ratios in dB and the FIC error share in % to a hundredth,
// well below what the report tells apart; the frequency offset to a tenth of a hertz.
constexpr std::array<std::pair<std::string_view, int>, 8> DECIMALS{{
    {"t", 3},
    {"level", 2},
    {"cnr", 2},
    {"mer", 2},
    {"snr", 2},
    {"foff", 1},
    {"fic", 2},
    {"dbfs", 2},
}};

// When the run was measured, for programs: its start and end in ISO 8601 with the offset from UTC,
// and how its seconds went, which add up to its duration.
void write_measured(hx::JsonWriter& w, const Collector& run) {
    const double not_measured_s = std::max(run.duration - run.locked_s - run.unlocked_s, 0.0);
    w.key("measured").begin_object();
    w.field("start", iso_local_time(run.t0_wall)).field("end", iso_local_time(run.t0_wall + run.duration));
    w.key("locked_s").value(run.locked_s, 3).key("unlocked_s").value(run.unlocked_s, 3);
    w.key("not_measured_s").value(not_measured_s, 3).end_object();
}

}  // namespace

int series_decimals(std::string_view key) {
    for (const auto& [name, decimals] : DECIMALS)
        if (name == key) return decimals;
    throw std::out_of_range("no resolution for the series " + std::string(key));
}

std::string report_json(const hx::report::Meta& meta, const Evaluation& evaluation, const Collector& run) {
    hx::JsonWriter w(hx::JsonStyle{1, true});
    w.begin_object().key("meta").begin_object();
    w.field("title", meta.title).field("report_id", meta.report_id).field("date", meta.date);
    write_pairs(w, "station", meta.station);
    write_pairs(w, "test", meta.test);
    w.field("disclaimer", meta.disclaimer);
    if (meta.sections_title) w.field("sections_title", *meta.sections_title);
    if (meta.creator) w.field("creator", *meta.creator);
    w.field("footer", meta.footer).end_object();
    write_measured(w, run);
    w.field("overall", evaluation.overall).key("rows").begin_array();
    for (const auto& row : evaluation.rows) {
        w.begin_object();
        for (const auto& [key, value] : row.as_dict()) w.field(key, value);
        w.end_object();
    }
    w.end_array().key("series").begin_object();
    for (const auto& [key, values] : run.series.keyed()) {
        const int decimals = series_decimals(key);
        w.key(key).begin_array();
        for (const Entry& v : values) v ? w.value(*v, decimals) : w.null();
        w.end_array();
    }
    w.end_object();
    // A CNR at the ceiling was not resolved: the true value is at least that. Aligned with "cnr".
    w.key("cnr_ceiling_db").value(dsp::CNR_CEILING_DB, 1).key("cnr_lower_bound").begin_array();
    for (const Entry& v : run.series.cnr) v ? w.value(dsp::cnr_is_lower_bound(*v)) : w.null();
    w.end_array().end_object();
    return w.str();
}

}  // namespace ombrix::report
