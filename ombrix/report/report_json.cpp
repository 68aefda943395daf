#include "ombrix/report/report_json.h"

#include "hxcommon/json.h"

namespace ombrix::report {

namespace {

void write_pairs(hx::JsonWriter& w, const char* key, const hx::report::Pairs& rows) {
    w.key(key).begin_array();
    for (const auto& [label, value] : rows)
        w.begin_array().value(label).value(hx::report::value_text(value)).end_array();
    w.end_array();
}

}  // namespace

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
    w.field("overall", evaluation.overall).key("rows").begin_array();
    for (const auto& row : evaluation.rows) {
        w.begin_object();
        for (const auto& [key, value] : row.as_dict()) w.field(key, value);
        w.end_object();
    }
    w.end_array().key("series").begin_object();
    for (const auto& [key, values] : run.series.keyed()) w.field(key, values);
    w.end_object().end_object();
    return w.str();
}

}  // namespace ombrix::report
