#include "ombrix/report/report_json.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>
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

// A position as [lat, lon] to about a decimetre.
void write_position(hx::JsonWriter& w, const dsp::Position& p) {
    w.begin_array().value(p.lat, 6).value(p.lon, 6).end_array();
}

// Each code the run detected, with its figures over the run; a figure never measured (no delay,
// no position for a timing error) has no key.
void write_transmitters(hx::JsonWriter& w, const TxTally& tally) {
    w.key("transmitters").begin_array();
    for (const TxRun& t : tally.runs()) {
        w.begin_object().field("main", t.main).field("sub", t.sub).field("name", t.name);
        w.key("detected_s").value(t.detected_s, 1);
        w.key("level_db").begin_object();
        w.key("min").value(t.level_db.min(), 2).key("avg").value(t.level_db.avg(), 2).end_object();
        if (!t.delay_us.empty()) {
            w.key("delay_us").begin_object().key("min").value(t.delay_us.min(), 2);
            w.key("avg").value(t.delay_us.avg(), 2).key("max").value(t.delay_us.max(), 2).end_object();
        }
        if (!t.timing_err_us.empty()) {
            w.key("timing_err_us").begin_object().key("min").value(t.timing_err_us.min(), 2);
            w.key("avg").value(t.timing_err_us.avg(), 2).key("max").value(t.timing_err_us.max(), 2);
            w.key("t_min").value(t.err_min.t, 1).key("t_max").value(t.err_max.t, 1);
            for (const auto& [key, extreme] : {std::pair{"at_min", &t.err_min}, {"at_max", &t.err_max}})
                if (extreme->at) write_position(w.key(key), *extreme->at);
            w.end_object();
        }
        if (!t.dist_km.empty()) {
            w.key("dist_km").begin_object().key("min").value(t.dist_km.min(), 2);
            w.key("max").value(t.dist_km.max(), 2).end_object();
        }
        w.end_object();
    }
    w.end_array();
}

// One point a second while the GPS had a fix; a reading not measured there has no key.
void write_route(hx::JsonWriter& w, const Route& route) {
    w.key("route").begin_array();
    for (const RoutePoint& p : route.points()) {
        w.begin_object().key("t").value(p.t, 3).key("lat").value(p.lat, 6).key("lon").value(p.lon, 6);
        if (p.speed_kmh) w.key("speed_kmh").value(*p.speed_kmh, 1);
        w.field("sync", p.sync);
        for (const auto& [key, value, decimals] : {std::tuple{"level_dbm", &p.level_dbm, 2},
                                                   {"cnr", &p.cnr, 2},
                                                   {"mer", &p.mer, 2},
                                                   {"snr", &p.snr, 2},
                                                   {"fic_err", &p.fic_err, 2}})
            if (*value) w.key(key).value(**value, decimals);
        w.end_object();
    }
    w.end_array();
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
    w.end_array();
    write_transmitters(w, run.transmitters);
    write_route(w, run.route);
    w.end_object();
    return w.str();
}

}  // namespace ombrix::report
