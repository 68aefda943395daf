// The evaluation of a finished run against the report limits, the details pages made from its
// last snapshot, and the report's number texts. Qt-free.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hxcommon/report_doc.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/report/collector.h"

namespace ombrix::report {

struct Stats {
    double min, avg, max;
};
// Over the entries that have a value and are not NaN; none when no such entry remains.
std::optional<Stats> stats(const std::vector<Entry>& vals);

// The guard interval in µs: echoes later than this interfere.
using dsp::GUARD_US;

// "96 kbit/s", or empty without a (non-zero) bit rate.
std::string fmt_rate(const dsp::ServiceRow& r);

// Number texts of the report, made with `hx::fixed` of hxcommon/numfmt.h: independent of the
// process locale, fixed point rounded correctly from the exact binary value, ties to even, and a
// value that rounds to zero without a minus.
std::string signed_fixed(double v, int decimals);  // "+" before zero and positive values
std::string exponent(double v);                    // 2.5e-03
std::string hex(unsigned long v, int digits);      // upper case, zero-padded to at least `digits`
// A limit from the settings: `min_decimals` decimals, more when the value needs them to be shown
// exactly (a limit of 14.5 never reads 14).
std::string limit_text(double v, int min_decimals = 0, bool sign = false);

// When the run was measured, in local time with its offset from UTC: "2026-12-24 17:06:54 \u2013
// 17:07:54 +01:00", the end's date too when it is another day's.
std::string measured_span(const Collector& c);

struct Evaluation {
    std::vector<hx::report::Row> rows;
    std::string overall;  // PASS or FAIL
};

// `limits` is the settings map of the ten report limits; a missing key is an error.
Evaluation evaluate(const Collector& c, const nlohmann::ordered_json& limits, bool calibrated);

// The Ensemble, Services and TII tables of the last snapshot, each only when it has content.
std::vector<hx::report::Section> detail_sections(const Collector& c);

}  // namespace ombrix::report
