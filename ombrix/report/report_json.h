// The report's JSON file, written beside the PDF: the metadata, the verdict rows and the run's
// series, in that key order, with numbers as text in any locale, each series at the resolution
// of its quantity.
#pragma once

#include <string>
#include <string_view>

#include "hxcommon/report_doc.h"
#include "ombrix/report/evaluate.h"

namespace ombrix::report {

// Decimals kept for the values of the series `key` (a key of Series::keyed):
// std::out_of_range for a key that names no series.
int series_decimals(std::string_view key);

// The whole document, indented by one space per level, every character outside ASCII escaped.
std::string report_json(const hx::report::Meta& meta, const Evaluation& evaluation, const Collector& run);

}  // namespace ombrix::report
