// How the PDF writer breaks its lines: the blanks a line never starts after, and texts far longer
// than any cell of the report (a name of megabytes from a settings file), each laid out only up to
// its bound, cut with a visible "…", the report written all the same.
#include "hxcommon/qt/report_pdf_lines.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <string>

#include "hxcommon/qt/report_pdf.h"
#include "hxcommon/utf8.h"
#include "support/qt_app.h"

namespace hx::report {
namespace {

using lines::MAX_TEXT_CHARS;

std::size_t chars_of(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
    return n;
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(ReportPdfLines, ABlankJoinsANumberToItsUnitAndALimitToItsRelation) {
    const struct {
        const char* text;
        bool joins;  // the first blank
    } cases[] = {
        {"-81.8 dBm", true},           {"|0.5| Hz)", true},         {"0\u00d7 lost", true},
        {"R128; measured", false},     {"-23 \u00b1 3 LUFS", true}, {"|delay| \u2264 246", true},
        {"\u2265 15 dB", true},        {"17:07:54 +01:00", true},   {"17:07:54 -03:30", true},
        {"dB, +300.0 \u00b5s", false}, {"the run: no", false},      {"54 +01:0", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lines::blank_joins(text, text.indexOf(' ')), c.joins);
    }
}

TEST(ReportPdfLines, ATextIsCutAfterItsBoundBetweenTwoCharacters) {
    const std::string ellipsis = "\u2026";
    const struct {
        std::string text;
        std::size_t chars;  // of the text laid out
        bool cut;
    } cases[] = {
        {"Kim", 3, false},
        {std::string(MAX_TEXT_CHARS, 'x'), MAX_TEXT_CHARS, false},
        {std::string(MAX_TEXT_CHARS + 1, 'x'), MAX_TEXT_CHARS + 1, true},
        {repeated("\u00b5", MAX_TEXT_CHARS + 7), MAX_TEXT_CHARS + 1, true},
        {std::string(3'900'000, 'x'), MAX_TEXT_CHARS + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const std::string laid_out = lines::bounded_text(c.text);
        EXPECT_EQ(chars_of(laid_out), c.chars);
        EXPECT_EQ(laid_out.ends_with(ellipsis), c.cut);
        const std::string kept = c.cut ? laid_out.substr(0, laid_out.size() - ellipsis.size()) : laid_out;
        EXPECT_TRUE(c.text.starts_with(kept));
    }
}

Meta meta_with_operator(const std::string& name) {
    Meta meta;
    meta.title = "DAB+ Measurement Report";
    meta.report_id = "20261217-090507";
    meta.date = "2026-12-17 09:05";
    meta.station = {{"Ensemble", std::string("Mux")}};
    meta.test = {{"Location", std::string("Roof")}, {"Measured by", name}};
    meta.disclaimer = "Measured with a consumer receiver.";
    meta.footer = "Ombrix test";
    return meta;
}

// An operator of 3.9 MB, as a settings file may hold: the document laid out holds at most the
// bound of it, so its layout costs what that of a long name costs, and the PDF is written.
TEST(ReportPdfLines, AnOperatorOfMegabytesStillGivesAReport) {
    ombrix::test::qt_app();
    const Meta meta = meta_with_operator(std::string(3'900'000, 'K'));
    const std::vector<Row> rows{{"RF", "CNR (min / avg)", "20.0 / 21.0 dB", "\u2265 15 dB", PASS}};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    set_up_writer(writer, meta);
    const auto doc = lay_out_report(writer, meta, rows, PASS, {}, blank_logo(), {});
    const QString text = doc->toPlainText();
    EXPECT_LT(text.size(), 2 * static_cast<qsizetype>(MAX_TEXT_CHARS));
    EXPECT_TRUE(text.contains(QString(MAX_TEXT_CHARS, 'K') + QChar(0x2026)));
    EXPECT_FALSE(text.contains(QString(MAX_TEXT_CHARS + 1, 'K')));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath("report.pdf");
    EXPECT_GE(write_pdf(pdf, meta, rows, PASS, {}, blank_logo()), 1);
    QProcess reader;
    reader.start("pdftotext", {pdf, "-"});
    reader.waitForFinished(60000);
    const QString pages = QString::fromUtf8(reader.readAllStandardOutput());
    EXPECT_TRUE(pages.contains("Measured by"));
    EXPECT_TRUE(pages.contains("CNR (min / avg)"));
}

}  // namespace
}  // namespace hx::report
