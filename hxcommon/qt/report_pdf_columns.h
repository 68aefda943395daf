// How the PDF writer fits the columns of the report's tables to their texts, and repeats their
// headings on every page a table continues on. Internal to report_pdf.cpp.
#pragma once

#include <QTextDocument>

namespace hx::report::columns {

// Every table of several rows whose first row is shaded across carries its column headings
// there: the text document repeats that row at the top of every page the table continues on, and
// the columns are fitted to their texts. `device_scale`: device pixels per HTML pixel.
void lay_out_column_tables(QTextDocument& doc, double device_scale);

}  // namespace hx::report::columns
