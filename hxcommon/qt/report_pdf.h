// The measurement report as an A4 PDF: the report's HTML document laid out by a Qt text document
// and paged by hand, so that every page keeps a footer band of its own with the page count.
#pragma once

#include <QImage>
#include <QPdfWriter>
#include <QString>
#include <QTextDocument>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hxcommon/report_doc.h"

namespace hx::report {

// A chart picture, registered in the document under `name` and captioned with `title`.
struct Chart {
    std::string name;
    std::string title;
    QImage image;
};

// A4 pages with the report's margins at 150 dpi, and the PDF's title and creator.
void set_up_writer(QPdfWriter& writer, const Meta& meta);

// The report as the pages of `writer` (set up by set_up_writer) show it: a text document laid
// out on the writer, one document page per PDF page above its footer band, with its tables
// fitted and paged (no word broken in a cell, no row across a page foot, a heading on the page
// of its table). write_pdf draws it; tests read its layout.
std::unique_ptr<QTextDocument> lay_out_report(QPdfWriter& writer, const Meta& meta,
                                              const std::vector<Row>& rows, std::string_view overall,
                                              const std::vector<Chart>& charts, const QImage& logo,
                                              const std::vector<Section>& sections);

// Writes the report to `path` and returns the number of pages. The file is written through a
// QSaveFile: when it cannot be opened, painted or committed (a missing folder, a full disk) a
// std::runtime_error says why and no partial file is left behind.
int write_pdf(const QString& path, const Meta& meta, const std::vector<Row>& rows, std::string_view overall,
              const std::vector<Chart>& charts, const QImage& logo,
              const std::vector<Section>& sections = {});

// A fully transparent 10 x 10 picture for a missing logo: the header's dark band shows through.
QImage blank_logo();

}  // namespace hx::report
