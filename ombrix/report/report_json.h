// The report's JSON file, written beside the PDF: the metadata, the verdict rows and the run's
// series, in that key order, with numbers as exact text in any locale.
#pragma once

#include <string>

#include "hxcommon/report_doc.h"
#include "ombrix/report/evaluate.h"

namespace ombrix::report {

// The whole document, indented by one space per level, every character outside ASCII escaped.
std::string report_json(const hx::report::Meta& meta, const Evaluation& evaluation, const Collector& run);

}  // namespace ombrix::report
