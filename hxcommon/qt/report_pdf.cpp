#include "hxcommon/qt/report_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "hxcommon/palette.h"
#include "hxcommon/qt/qtext.h"
#include "hxcommon/qt/report_pdf_columns.h"
#include "hxcommon/qt/report_pdf_lines.h"

namespace hx::report {

namespace {

constexpr int RESOLUTION = 150;  // device pixels per inch
constexpr int FOOTER_H = 40;     // device pixels kept free at the bottom of every page
constexpr int LOGO_H = 53;       // HTML pixels
constexpr double CHART_SHARE = 0.98;
constexpr double RATIO_WITHOUT_CHARTS = 0.4;
const QColor FOOTER_COLOR(palette::PRINT_NOTE);

using lines::lay_out_whole;
using qtext::qs;

// The chart pictures follow their caption paragraph's end tag, so the text document puts each
// one into its caption's paragraph, and a line that wraps before an inline picture keeps the
// picture's height: a page-high gap above every chart. Each picture gets a paragraph of its own,
// right under its caption.
void separate_pictures(QTextDocument& doc) {
    std::vector<int> cuts;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() && it.fragment().position() > b.position())
                cuts.push_back(it.fragment().position());
    for (auto at = cuts.rbegin(); at != cuts.rend(); ++at) {
        QTextCursor cursor(&doc);
        cursor.setPosition(*at);
        QTextBlockFormat format = cursor.blockFormat();
        cursor.insertBlock();
        format.setTopMargin(0);
        cursor.setBlockFormat(format);
    }
}

// The HTML importer ends a table with a paragraph of its own, unless the table's last cell is
// empty: then the paragraph after the table follows the frame directly, and the layout drops its
// top margin (a section heading sits on the rule of the table above). Each such table gets its
// empty paragraph back.
void separate_tables(QTextDocument& doc) {
    std::vector<int> cuts;
    bool after_table = false;
    for (auto it = doc.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (qobject_cast<QTextTable*>(it.currentFrame())) {
            after_table = true;
            continue;
        }
        const QTextBlock b = it.currentBlock();
        if (after_table && b.isValid() && b.length() > 1) cuts.push_back(b.position());
        after_table = false;
    }
    for (auto at = cuts.rbegin(); at != cuts.rend(); ++at) {
        QTextCursor cursor(&doc);
        cursor.setPosition(*at);
        // The block's text moves into the new block, which takes the block's formats along.
        cursor.insertBlock(cursor.blockFormat(), cursor.charFormat());
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.setBlockFormat(QTextBlockFormat());
    }
}

// A caption stays on the page of its chart: when the chart would start or end on a later page,
// the caption moves to that page too.
void keep_captions_with_pictures(QTextDocument& doc, double page_h) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    QTextBlock caption;
    for (QTextBlock b = doc.begin(); b.isValid(); caption = b, b = b.next()) {
        const bool picture = b.begin() != b.end() && b.begin().fragment().charFormat().isImageFormat();
        if (!picture || !caption.isValid()) continue;
        const QRectF top = layout->blockBoundingRect(caption);
        const QRectF chart = layout->blockBoundingRect(b);
        if (std::floor(top.top() / page_h) != std::floor((chart.bottom() - 1) / page_h)) {
            QTextCursor cursor(caption);
            QTextBlockFormat format = cursor.blockFormat();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            cursor.setBlockFormat(format);
            lay_out_whole(doc);
        }
    }
}

// A laid-out band of the document, in device pixels from the top of the document.
struct Span {
    double top;
    double bottom;
};

Span joined(const Span& a, const Span& b) { return {std::min(a.top, b.top), std::max(a.bottom, b.bottom)}; }

int page_of(double y, double page_h) { return static_cast<int>(std::floor(y / page_h)); }

// Touching the foot of a page is not running over it.
bool runs_over_page_foot(const Span& s, double page_h) {
    return page_of(s.top, page_h) != page_of(s.bottom - 0.5, page_h);
}

// The text of a table row: every block of its cells, nested tables included.
Span row_span(const QTextTable& table, int row) {
    QAbstractTextDocumentLayout* layout = table.document()->documentLayout();
    std::optional<Span> out;
    for (int c = 0; c < table.columns(); ++c) {
        const QTextTableCell cell = table.cellAt(row, c);
        if (cell.row() != row || cell.column() != c) continue;
        for (QTextBlock b = cell.firstCursorPosition().block();
             b.isValid() && b.position() <= cell.lastPosition(); b = b.next()) {
            const QRectF r = layout->blockBoundingRect(b);
            out = out ? joined(*out, {r.top(), r.bottom()}) : Span{r.top(), r.bottom()};
        }
    }
    return out.value_or(Span{0, 0});
}

// A row made of one cell across the whole table heads the rows under it.
bool is_group_heading(const QTextTable& table, int row) {
    return table.columns() > 1 && table.cellAt(row, 0).columnSpan() == table.columns();
}

void break_before(QTextBlock block) {
    QTextCursor cursor(block);
    QTextBlockFormat format = cursor.blockFormat();
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    cursor.setBlockFormat(format);
}

void break_before(QTextTable& table) {
    QTextTableFormat format = table.format();
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    table.setFormat(format);
}

// The text document carries a row over a page foot line by line, so a row whose cells hold
// several lines would show its verdict on one page and its name or note on the next. A page
// break after the last line of every cell of the row above ends that row at the foot and starts
// the next one whole on the next page (under the repeated column headings).
void end_row_at_page_foot(QTextTable& table, int row) {
    for (int c = 0; c < table.columns(); ++c) {
        const QTextTableCell cell = table.cellAt(row, c);
        if (cell.row() != row || cell.column() != c) continue;
        QTextCursor cursor = cell.lastCursorPosition();
        QTextBlockFormat format = cursor.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysAfter);
        cursor.setBlockFormat(format);
    }
}

using MovedRows = std::set<std::pair<const QTextTable*, int>>;

// A table or a group of rows does not leave fewer of its rows than this at a page foot when the
// next page holds the rest.
constexpr int MIN_ROWS_AT_FOOT = 3;

// Moves the first table row (with its group heading, or a table's first rows with the
// paragraph that introduces the table) that runs over a page foot onto the next page, unless
// it was moved before; when only one or two rows of its table or group stand above the foot,
// they go with it, heading and all. Returns false when no row is left to move.
bool move_first_split_row(QTextDocument& doc, double page_h, MovedRows& moved) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    std::optional<QTextBlock> lead_in;  // the paragraphs right before the current table: the first
    for (auto it = doc.rootFrame()->begin(); !it.atEnd(); ++it) {
        auto* table = qobject_cast<QTextTable*>(it.currentFrame());
        if (!table) {
            const QTextBlock b = it.currentBlock();
            // A title above the table's own heading ("Multiplex details") goes with them.
            const bool paragraph = b.isValid() && b.length() > 1;
            if (!paragraph || !lead_in) lead_in = paragraph ? std::optional(b) : std::nullopt;
            continue;
        }
        const int first = std::min(table->format().headerRowCount(), table->rows() - 1);
        // Continuation pages start under the repeated column headings.
        const double headings = first > 0 ? row_span(*table, first).top - row_span(*table, 0).top : 0.0;
        for (int row = first; row < table->rows(); ++row) {
            int last = row;
            while (last + 1 < table->rows() && is_group_heading(*table, last)) ++last;
            Span unit = row_span(*table, row);
            for (int r = row + 1; r <= last; ++r) unit = joined(unit, row_span(*table, r));
            const bool at_start = row == first;
            if (at_start) {
                for (int r = 0; r < first; ++r) unit = joined(unit, row_span(*table, r));
                if (lead_in) unit = joined(unit, {layout->blockBoundingRect(*lead_in).top(), unit.bottom});
            }
            // A row of one line that does not fit goes to the next page by itself.
            const bool over = runs_over_page_foot(unit, page_h);
            const bool pushed = !at_start && page_of(unit.top, page_h) >
                                                 page_of(row_span(*table, row - 1).bottom - 0.5, page_h);
            if (over || pushed) {
                // Higher than a page, or already at the top of one: nothing to gain.
                const auto movable = [&](const Span& span, int start) {
                    const double top_of_page = page_of(span.top, page_h) * page_h;
                    return span.bottom - span.top <= page_h - headings &&
                           span.top > top_of_page + headings + 1 && moved.insert({table, start}).second;
                };
                // The rows of this section (the table, or the group of rows under a group heading)
                // that stand above the foot: too few of them go to the next page with the rest. A
                // group heading that is itself pushed starts a section of its own.
                int start = first;
                for (int r = row; r > first; --r)
                    if (is_group_heading(*table, r)) {
                        start = r;
                        break;
                    }
                int above = 0;
                for (int r = start; r < row; ++r) above += !is_group_heading(*table, r);
                Span section = row_span(*table, start);
                if (start == first) {
                    for (int r = 0; r < first; ++r) section = joined(section, row_span(*table, r));
                    if (lead_in)
                        section =
                            joined(section, {layout->blockBoundingRect(*lead_in).top(), section.bottom});
                }
                const bool orphans =
                    !at_start && above > 0 && above < MIN_ROWS_AT_FOOT &&
                    page_of(section.top, page_h) == page_of(row_span(*table, row - 1).bottom - 0.5, page_h);
                int moving = -1;
                if (orphans && movable({section.top, section.top}, start))
                    moving = start;
                else if (over && movable(unit, row))
                    moving = row;
                if (moving < 0) {
                    row = last;
                    continue;
                }
                if (moving != first)
                    end_row_at_page_foot(*table, moving - 1);
                else if (lead_in)
                    break_before(*lead_in);
                else
                    break_before(*table);
                return true;
            }
            row = last;
        }
        lead_in.reset();
    }
    return false;
}

void keep_rows_whole(QTextDocument& doc, double page_h) {
    // Each move settles one row and pushes only what follows it; a row is moved once at most.
    MovedRows moved;
    while (move_first_split_row(doc, page_h, moved)) lay_out_whole(doc);
}

[[noreturn]] void fail(const QString& path, const QString& why) {
    throw std::runtime_error((path + ": " + why).toStdString());
}

}  // namespace

void set_up_writer(QPdfWriter& writer, const Meta& meta) {
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 14, 15, 18), QPageLayout::Millimeter);
    writer.setResolution(RESOLUTION);
    writer.setTitle(qs(meta.title + " " + meta.report_id));
    writer.setCreator(qs(meta.creator.value_or("Halvex")));
}

std::unique_ptr<QTextDocument> lay_out_report(QPdfWriter& writer, const Meta& meta,
                                              const std::vector<Row>& rows, std::string_view overall,
                                              const std::vector<Chart>& charts, const QImage& logo,
                                              const std::vector<Section>& sections) {
    const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
    const QSizeF body(page.width(), page.height() - FOOTER_H);

    auto doc = std::make_unique<QTextDocument>();
    // Point sizes and the HTML's pixel sizes are resolved at the writer's resolution.
    doc->documentLayout()->setPaintDevice(&writer);
    doc->setDocumentMargin(0);
    doc->setPageSize(body);
    doc->addResource(QTextDocument::ImageResource, QUrl("logo"), logo);
    std::vector<ChartName> names;
    for (const Chart& chart : charts) {
        doc->addResource(QTextDocument::ImageResource, QUrl(qs(chart.name)), chart.image);
        names.push_back({chart.name, chart.title});
    }
    const int dpi = writer.resolution();
    HtmlLayout layout;
    layout.img_w = static_cast<int>(body.width() * CHART_SHARE * 96.0 / dpi);
    layout.logo_h = LOGO_H;
    layout.img_ratio = charts.empty() || charts.front().image.width() == 0
                           ? RATIO_WITHOUT_CHARTS
                           : double(charts.front().image.height()) / charts.front().image.width();
    const lines::Bounded texts = lines::bounded_report(meta, rows, sections);
    doc->setHtml(qs(build_html(texts.meta, texts.rows, overall, names, layout, texts.sections)));
    separate_pictures(*doc);
    separate_tables(*doc);
    lay_out_whole(*doc);
    columns::lay_out_column_tables(*doc, dpi / 96.0);
    lines::keep_tokens_whole(*doc);
    keep_rows_whole(*doc, body.height());
    keep_captions_with_pictures(*doc, body.height());
    return doc;
}

int write_pdf(const QString& path, const Meta& meta, const std::vector<Row>& rows, std::string_view overall,
              const std::vector<Chart>& charts, const QImage& logo, const std::vector<Section>& sections) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(path, file.errorString());
    int pages = 0;
    {
        QPdfWriter writer(&file);
        set_up_writer(writer, meta);
        const std::unique_ptr<QTextDocument> doc =
            lay_out_report(writer, meta, rows, overall, charts, logo, sections);
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        const QSizeF body = doc->pageSize();

        QPainter painter;
        if (!painter.begin(&writer)) fail(path, "the PDF could not be started");
        pages = doc->pageCount();
        QFont font;
        font.setFamilies({"Segoe UI", "DejaVu Sans"});
        font.setPointSize(7);
        const QString footer = qs(meta.footer);
        for (int i = 0; i < pages; ++i) {
            if (i > 0) writer.newPage();
            painter.save();
            painter.translate(0, -i * body.height());
            const QRectF document_band(0, i * body.height(), body.width(), body.height());
            painter.setClipRect(document_band);
            QAbstractTextDocumentLayout::PaintContext context;
            // A line that only touches the band belongs to the next or the previous page: drawn
            // here as well it would be clipped away, but text search would find it twice.
            context.clip = document_band.adjusted(0, 0.5, 0, -0.5);
            doc->documentLayout()->draw(&painter, context);
            painter.restore();

            painter.setFont(font);
            painter.setPen(FOOTER_COLOR);
            const int y = page.height() - FOOTER_H + 10;
            painter.drawLine(0, y - 6, page.width(), y - 6);
            const QRect band(0, y, page.width(), FOOTER_H - 10);
            painter.drawText(band, Qt::AlignLeft | Qt::AlignTop, footer);
            painter.drawText(band, Qt::AlignRight | Qt::AlignTop,
                             QString("Page %1 of %2").arg(i + 1).arg(pages));
        }
        if (!painter.end()) fail(path, "the PDF could not be completed");
    }
    if (!file.commit()) fail(path, file.errorString());
    return pages;
}

QImage blank_logo() {
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace hx::report
