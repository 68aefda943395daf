#include "hxcommon/qt/report_pdf_columns.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "hxcommon/qt/report_pdf_lines.h"

namespace hx::report::columns {

namespace {

using lines::blank_joins;
using lines::lay_out_whole;
using lines::lines_started_in_tokens;

// Widths of a column's text on the paint device: its widest word and its widest unwrapped line.
struct TextWidths {
    double word = 0;
    double line = 0;
};

TextWidths text_widths(const QTextTableCell& cell, const QPaintDevice* device) {
    TextWidths out;
    for (QTextBlock b = cell.firstCursorPosition().block();
         b.isValid() && b.position() <= cell.lastPosition(); b = b.next()) {
        QString text;
        std::vector<double> advance;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QFontMetricsF metrics(it.fragment().charFormat().font(), device);
            for (const QChar ch : it.fragment().text()) {
                text += ch;
                advance.push_back(ch == QChar::LineSeparator ? 0.0 : metrics.horizontalAdvance(ch));
            }
        }
        double line = 0;
        double word = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Line separators (a <br>) end a line; blanks end a word, but for the blank between a
            // number and its unit ("96 kbit/s"): given the width of both, the unit never goes
            // to a line of its own, nor is it cut at its "/".
            if (text[i] == QChar::LineSeparator) {
                out.line = std::max(out.line, line);
                line = 0;
                word = 0;
                continue;
            }
            const auto at = static_cast<std::size_t>(i);
            line += advance[at];
            word = text[i].isSpace() && !blank_joins(text, i) ? 0 : word + advance[at];
            out.word = std::max(out.word, word);
        }
        out.line = std::max(out.line, line);
    }
    return out;
}

// The first column names the rows (a service, a transmitter). A name no wider than this share of
// the table keeps one line: the text document would rather wrap "HX / News / 24" over three lines
// than narrow a column of long texts beside it.
constexpr double NAME_SHARE = 0.25;

// The widest text of the first column, on one line, when it is a short name; else nothing.
std::optional<double> short_name_width(const QTextTable& table, const QPaintDevice* device, double width) {
    double widest = 0;
    for (int r = 0; r < table.rows(); ++r) {
        const QTextTableCell cell = table.cellAt(r, 0);
        if (cell.columnSpan() == 1) widest = std::max(widest, text_widths(cell, device).line);
    }
    return widest <= NAME_SHARE * width ? std::optional(widest) : std::nullopt;
}

// Whether the layout wrapped a short name over more lines than its line breaks give.
bool wraps_short_names(const QTextTable& table, const QPaintDevice* device, double width) {
    if (!short_name_width(table, device, width)) return false;
    QAbstractTextDocumentLayout* layout = table.document()->documentLayout();
    for (int r = 0; r < table.rows(); ++r) {
        const QTextTableCell cell = table.cellAt(r, 0);
        if (cell.columnSpan() > 1) continue;
        for (QTextBlock b = cell.firstCursorPosition().block();
             b.isValid() && b.position() <= cell.lastPosition(); b = b.next()) {
            layout->blockBoundingRect(b);  // lays the block out
            if (b.layout()->lineCount() > b.text().count(QChar::LineSeparator) + 1) return true;
        }
    }
    return false;
}

// When the narrowest widths that keep the words of a table whole do not fit at once, the text
// document breaks words anywhere ("Protectio" / "n") and narrows every column alike. Here a short
// name in the first column gets its whole width, every other column at least its widest word,
// the rows are kept as low as the page width allows, and what is left makes short columns whole,
// narrowest need first, and then widens the longest text.
void fit_columns(QTextTable& table, const QPaintDevice* device, double width, double device_scale) {
    const int columns = table.columns();
    std::vector<double> least(columns, 0.0), natural(columns, 0.0), padding(columns, 0.0);
    for (int r = 0; r < table.rows(); ++r)
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = table.cellAt(r, c);
            if (cell.columnSpan() > 1 || cell.column() != c) continue;
            const QTextTableCellFormat format = cell.format().toTableCellFormat();
            // Two pixels more, so that rounding in the layout never wraps the widest word.
            padding[c] =
                std::max(padding[c], (format.leftPadding() + format.rightPadding()) * device_scale + 2);
            const TextWidths w = text_widths(cell, device);
            least[c] = std::max(least[c], w.word);
            natural[c] = std::max(natural[c], w.line);
        }
    if (const std::optional<double> name = short_name_width(table, device, width)) least[0] = *name;
    // Widths for texts of at most `lines` lines (counting a text as spread evenly over its lines).
    const auto widths_for = [&](int lines) {
        std::vector<double> out(columns);
        for (int c = 0; c < columns; ++c) out[c] = std::max(least[c], natural[c] / lines) + padding[c];
        return out;
    };
    const auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    const auto longest = std::max_element(natural.begin(), natural.end()) - natural.begin();
    std::vector<double> widths = widths_for(1);
    for (int lines = 2; sum(widths) > width && lines <= 64; ++lines) widths = widths_for(lines);
    if (sum(widths) > width) {
        // A word wider than its share (a long word of a dynamic label): every other column keeps
        // its words whole, and the longest text takes what is left, cut inside its long word.
        const double others = sum(widths) - widths[longest];
        const double rest = width - others;
        if (rest < padding[longest] + least[longest] / 8) return;  // the document's own fallback
        widths[longest] = rest;
    }
    double left = width - sum(widths);
    std::vector<int> order(columns);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return natural[a] + padding[a] - widths[a] < natural[b] + padding[b] - widths[b];
    });
    for (const int c : order) {
        const double need = natural[c] + padding[c] - widths[c];
        if (need > left) break;
        widths[c] += need;
        left -= need;
    }
    widths[longest] += std::max(0.0, left);
    QList<QTextLength> constraints;
    for (const double w : widths) constraints.append(QTextLength(QTextLength::FixedLength, w / device_scale));
    QTextTableFormat format = table.format();
    format.setColumnWidthConstraints(constraints);
    table.setFormat(format);
}

// Whether the layout wrapped a line of the table anywhere but at a blank: inside a word, or
// after the "/" or "-" of a unit or a number ("kbit/" over "s", "140+" over "48").
bool breaks_words(const QTextTable& table) {
    QAbstractTextDocumentLayout* layout = table.document()->documentLayout();
    for (QTextBlock b = table.document()->findBlock(table.firstPosition());
         b.isValid() && b.position() < table.lastPosition(); b = b.next()) {
        layout->blockBoundingRect(b);  // lays the block out
        if (!lines_started_in_tokens(b).empty()) return true;
    }
    return false;
}

bool shaded(const QTextTableCell& cell) { return cell.format().background().style() != Qt::NoBrush; }

}  // namespace

void lay_out_column_tables(QTextDocument& doc, double device_scale) {
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table || table->rows() < 2) continue;
        bool heading = true;
        for (int c = 0; c < table->columns(); ++c) heading = heading && shaded(table->cellAt(0, c));
        if (!heading) continue;
        QTextTableFormat format = table->format();
        format.setHeaderRowCount(1);
        table->setFormat(format);
        lay_out_whole(doc);
        const QPaintDevice* device = doc.documentLayout()->paintDevice();
        const double width = doc.documentLayout()->frameBoundingRect(table).width() - 1;
        if (breaks_words(*table) || wraps_short_names(*table, device, width)) {
            fit_columns(*table, device, width, device_scale);
            lay_out_whole(doc);
        }
    }
}

}  // namespace hx::report::columns
