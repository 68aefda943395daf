#include "hxcommon/report_pdf.h"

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
#include <QUrl>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace hx::report {

namespace {

constexpr int RESOLUTION = 150;  // device pixels per inch
constexpr int FOOTER_H = 40;     // device pixels kept free at the bottom of every page
constexpr int LOGO_H = 53;       // HTML pixels
constexpr double CHART_SHARE = 0.98;
constexpr double RATIO_WITHOUT_CHARTS = 0.4;
const QColor FOOTER_COLOR("#7a8594");

QString qs(const std::string& s) { return QString::fromStdString(s); }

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
        }
    }
}

[[noreturn]] void fail(const QString& path, const QString& why) {
    throw std::runtime_error((path + ": " + why).toStdString());
}

}  // namespace

int write_pdf(const QString& path, const Meta& meta, const std::vector<Row>& rows, std::string_view overall,
              const std::vector<Chart>& charts, const QImage& logo, const std::vector<Section>& sections) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(path, file.errorString());
    int pages = 0;
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 14, 15, 18), QPageLayout::Millimeter);
        writer.setResolution(RESOLUTION);
        writer.setTitle(qs(meta.title + " " + meta.report_id));
        writer.setCreator(qs(meta.creator.value_or("Halvex")));

        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        const QSizeF body(page.width(), page.height() - FOOTER_H);

        QTextDocument doc;
        // Point sizes and the HTML's pixel sizes are resolved at the writer's resolution.
        doc.documentLayout()->setPaintDevice(&writer);
        doc.setDocumentMargin(0);
        doc.setPageSize(body);
        doc.addResource(QTextDocument::ImageResource, QUrl("logo"), logo);
        std::vector<ChartName> names;
        for (const Chart& chart : charts) {
            doc.addResource(QTextDocument::ImageResource, QUrl(qs(chart.name)), chart.image);
            names.push_back({chart.name, chart.title});
        }
        const int dpi = writer.resolution();
        HtmlLayout layout;
        layout.img_w = static_cast<int>(body.width() * CHART_SHARE * 96.0 / dpi);
        layout.logo_h = LOGO_H;
        layout.img_ratio = charts.empty() || charts.front().image.width() == 0
                               ? RATIO_WITHOUT_CHARTS
                               : double(charts.front().image.height()) / charts.front().image.width();
        doc.setHtml(qs(build_html(meta, rows, overall, names, layout, sections)));
        separate_pictures(doc);
        keep_captions_with_pictures(doc, body.height());

        QPainter painter;
        if (!painter.begin(&writer)) fail(path, "the PDF could not be started");
        pages = doc.pageCount();
        QFont font;
        font.setFamilies({"Segoe UI", "DejaVu Sans"});
        font.setPointSize(7);
        const QString footer = qs(meta.footer);
        for (int i = 0; i < pages; ++i) {
            if (i > 0) writer.newPage();
            painter.save();
            painter.translate(0, -i * body.height());
            doc.drawContents(&painter, QRectF(0, i * body.height(), body.width(), body.height()));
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
