// How the PDF writer breaks the report's lines: the text document laid out whole, a number kept on
// the line of its unit, and every text it lays out bounded in length. Internal to report_pdf.cpp.
#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hxcommon/report_doc.h"

namespace hx::report::lines {

// The text document lays itself out lazily, only as far as a query reaches, and after a change
// only what it takes the change to move: a change of format (fitted columns, a page break) can
// leave blocks after it without lines, neither measured for the paging nor drawn. After each
// change the layout is finished, and made anew when it left a block out.
void lay_out_whole(QTextDocument& doc);

// Whether the blank at `i` joins a number to the unit or the word that counts it ("-81.8 dBm",
// "|0.5| Hz)", "0× lost"), or a relation of a limit to what it relates ("-23 ± 3 LUFS",
// "|delay| ≤ 246 µs"), or a time to its offset from UTC ("17:07:54 +01:00"): a line never starts
// there. A number that ends a clause ("R128; measured")
// keeps its break.
bool blank_joins(const QString& text, qsizetype i);

// The lines of a laid-out block that the layout started inside a token: a run of characters
// without a blank, or a number with its unit.
std::vector<int> lines_started_in_tokens(const QTextBlock& b);

// The layout breaks a line at every break opportunity, also inside a token: after its "|", "/" or
// "-" ("(max |" over "13500.4| Hz)"), or at the blank between a number and its unit ("-81.8" over
// "dBm"). Such a line is ended at the last blank before the token instead, by a line separator in
// the blank's place, which draws and reads as the wrap it stands for; passes repeat while the new
// lines move other breaks (a table's columns follow their texts). A token wider than its whole
// line is left to the layout.
void keep_tokens_whole(QTextDocument& doc);

// The characters of one text that the layout takes: the text document's line breaking grows faster
// than a text's length, and no cell of the report shows more of one than this. Longer texts (a
// name of megabytes from a settings file) are cut there, with a visible "…".
inline constexpr std::size_t MAX_TEXT_CHARS = 2000;
std::string bounded_text(std::string_view text);
// The report with each of its texts bounded.
struct Bounded {
    Meta meta;
    std::vector<Row> rows;
    std::vector<Section> sections;
};
Bounded bounded_report(const Meta& meta, const std::vector<Row>& rows, const std::vector<Section>& sections);

}  // namespace hx::report::lines
