// The saved report's pages as a reader sees them: a whole report (evaluation, detail tables,
// charts) written by the PDF writer and read back page by page with poppler's pdftotext.
#include "hxcommon/qt/report_pdf.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ombrix/dsp/fic/labels.h"
#include "ombrix/ui/pages/report_page.h"
#include "report/snapshots.h"
#include "support/qt_app.h"
#include "ui/report_sample.h"

namespace ombrix::ui {
namespace {

QString two_digits(int i) { return QString::number(i).rightJustified(2, '0'); }

// Every service carries tokens found nowhere else: its label word, its SId, a word of its
// DLS and the bit error rate in its result row's note.
struct ServiceTokens {
    QString label, sid, dls, ber;
    std::string pty;
};

ServiceTokens tokens(int i) {
    return {"Radio" + two_digits(i), QString::number(0xD200 + i, 16).toUpper(), "Track" + two_digits(i),
            QString::fromStdString(report::exponent(1e-4 * i)), std::string(dsp::pty_name(i))};
}

dsp::Snapshot sample_with_services(int count,
                                   const std::string& dls_tail = " by the band with a long name, live") {
    dsp::Snapshot s = test::report_sample();
    s.services.clear();
    for (int i = 1; i <= count; ++i) {
        const ServiceTokens t = tokens(i);
        dsp::ServiceRow r = report::test::service(0xD200 + static_cast<std::uint32_t>(i),
                                                  t.label.toStdString() + " Nord", true);
        r.subch = i;
        r.start = i * 24;
        r.size = 24;
        r.pty = i;
        auto fmt = std::make_shared<dsp::AudioFormat>();
        fmt->codec = "HE-AAC v2";
        r.decoding->audio = fmt;
        r.decoding->ber = 1e-4 * i;
        r.decoding->ber_errors = i;
        r.decoding->ber_bits = 10'000;
        r.decoding->dls = "Now on air: " + t.dls.toStdString() + dls_tail;
        s.services.push_back(r);
    }
    s.ensemble.n_services = count;
    return s;
}

QString run_tool(const QString& tool, const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

hx::report::Meta test_meta() {
    hx::report::Meta meta;
    meta.title = "DAB+ Measurement Report";
    meta.report_id = "20261217-090507";
    meta.date = "2026-12-17 09:05";
    meta.station = {{"Ensemble", std::string("Mux")}};
    meta.test = {{"Duration", std::string("30 s")}};
    meta.disclaimer = "Measured with a consumer receiver.";
    meta.sections_title = "Multiplex details";
    meta.footer = "Ombrix test";
    return meta;
}

// The text of each page, as poppler lays it out.
QStringList write_and_read(const report::Collector& c, const QString& pdf) {
    const report::Evaluation ev = report::evaluate(c, report::test::default_limits(), false);
    const hx::report::Meta meta = test_meta();
    const int pages = hx::report::write_pdf(pdf, meta, ev.rows, ev.overall, report_charts(c),
                                            hx::report::blank_logo(), report::detail_sections(c));
    if (const char* keep = std::getenv("OMBRIX_KEEP_REPORT")) {
        QFile::remove(keep);
        QFile::copy(pdf, keep);
    }
    QStringList out;
    // Compatibility forms, so that a ligature reads as the letters it joins.
    for (int n = 1; n <= pages; ++n)
        out.push_back(
            run_tool("pdftotext", {"-layout", "-f", QString::number(n), "-l", QString::number(n), pdf, "-"})
                .normalized(QString::NormalizationForm_KC));
    return out;
}

bool has_word(const QString& page, const QString& word) {
    return page.contains(QRegularExpression("(?<![\\w-])" + QRegularExpression::escape(word) + "(?![\\w-])"));
}

int count_in(const QStringList& pages, const QString& token) {
    int n = 0;
    for (const QString& p : pages) n += static_cast<int>(p.count(token));
    return n;
}

int page_of(const QStringList& pages, const QString& token) {
    for (int i = 0; i < pages.size(); ++i)
        if (pages[i].contains(token)) return i;
    return -1;
}

bool has_line(const QString& page, const QString& line) {
    for (const QString& l : page.split('\n'))
        if (l.trimmed() == line) return true;
    return false;
}

report::Collector collected(const dsp::Snapshot& s) {
    report::test::StepClock clock;
    report::Collector c(30, clock.clock());
    // The run's bits are those decoded after its first snapshot, which has decoded none yet.
    dsp::Snapshot first = s;
    for (dsp::ServiceRow& r : first.services)
        if (r.decoding) r.decoding->ber_errors = r.decoding->ber_bits = 0;
    c.add(report::test::ptr(first));
    clock.advance(1.0);
    while (!c.done()) {
        c.add(report::test::ptr(s));
        clock.advance(1.0);
    }
    return c;
}

// The pages of the report of a 30-second run that saw `s` throughout.
QStringList report_pages(const dsp::Snapshot& s) {
    const report::Collector c = collected(s);
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    return write_and_read(c, dir.filePath("report.pdf"));
}

TEST(ReportPdf, RowsStayWholeOnTheirPageUnderARepeatedHeader) {
    test::qt_app();
    const QStringList result_header{"Parameter", "Measured", "Limit", "Result"};
    const QStringList services_header{"Service",    "SId",   "PTY", "Codec", "Bitrate",
                                      "Protection", "SubCh", "CU",  "Last",  "DLS"};
    for (const int count : {3, 9, 16, 24}) {
        SCOPED_TRACE(count);
        const QStringList pages = report_pages(sample_with_services(count));
        ASSERT_GE(pages.size(), 3);

        for (int i = 1; i <= count; ++i) {
            SCOPED_TRACE(i);
            const ServiceTokens t = tokens(i);
            // The result row: name, measured value and note on one page, once.
            ASSERT_EQ(count_in(pages, t.ber), 1);
            const QString& result_page = pages[page_of(pages, t.ber)];
            EXPECT_TRUE(result_page.contains(t.label + " Nord (96 kbit/s"));
            for (const QString& word : result_header)
                EXPECT_TRUE(has_word(result_page, word)) << word.toStdString();
            // The services table row: every cell on one page, once, under the table's header.
            ASSERT_EQ(count_in(pages, t.sid), 1);
            EXPECT_EQ(count_in(pages, t.dls), 1);
            const QString& table_page = pages[page_of(pages, t.sid)];
            EXPECT_TRUE(table_page.contains(t.dls));
            EXPECT_TRUE(table_page.contains(t.label));
            for (const QString& word : QString::fromStdString(t.pty).split(' '))
                EXPECT_TRUE(has_word(table_page, word)) << word.toStdString();
            for (const QString& word : services_header)
                EXPECT_TRUE(has_word(table_page, word)) << word.toStdString();
        }
        // A page holds as many result values as result notes: no row has its halves on two pages.
        for (int p = 0; p < pages.size(); ++p)
            EXPECT_EQ(pages[p].count("% of time with audio errors"), pages[p].count("BER before Viterbi"))
                << "page " << p + 1;

        // A group header stands on the page of its first row.
        EXPECT_TRUE(has_line(pages[page_of(pages, tokens(1).ber)], "Services"));
        // The selected service is none of the listed ones: its group is named by its SId.
        ASSERT_EQ(count_in(pages, "Audio (SId 1001)"), 1);
        EXPECT_TRUE(pages[page_of(pages, "Audio (SId 1001)")].contains("Integrated loudness"));

        for (const char* once :
             {"OVERALL RESULT", "Multiplex details", "Transmitter identification (TII)", "Measurement graphs",
              "Maximum true peak", "Measured with a consumer receiver."})
            EXPECT_EQ(count_in(pages, once), 1) << once;
    }
}

// A report of a few services: the details follow its last result rows on their page instead of
// a page of their own, and the whole report takes four pages (rows, details, three charts, trend).
TEST(ReportPdf, AReportOfFourServicesTakesFourPages) {
    test::qt_app();
    EXPECT_EQ(report_pages(sample_with_services(4)).size(), 4);
    // Rows that run over the first page leave room on the second.
    const QStringList pages = report_pages(sample_with_services(9));
    ASSERT_EQ(page_of(pages, "Maximum true peak"), 1);
    EXPECT_EQ(page_of(pages, "Multiplex details"), 1);
}

// A DLS of one word wider than the page leaves no width that keeps every word whole; the
// table then wraps anywhere, and still every row stands once and whole on one page.
TEST(ReportPdf, AWordWiderThanThePageStillGivesWholeRows) {
    test::qt_app();
    const QStringList pages = report_pages(sample_with_services(12, std::string(128, 'W')));
    ASSERT_GE(pages.size(), 3);
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(count_in(pages, tokens(i).ber), 1);
        ASSERT_EQ(count_in(pages, tokens(i).sid), 1);
        EXPECT_TRUE(pages[page_of(pages, tokens(i).sid)].contains(tokens(i).label));
    }
}

// Service labels of 16 characters with blanks in them keep one line in the services table, with
// long or short dynamic labels beside them: each row's first line holds the whole label and then
// the service's SId.
TEST(ReportPdf, ServiceLabelsKeepOneLine) {
    test::qt_app();
    for (const char* tail : {" by the band with a long name, live", " live"}) {
        SCOPED_TRACE(tail);
        dsp::Snapshot s = sample_with_services(8, tail);
        for (int i = 1; i <= 8; ++i)
            s.services[static_cast<std::size_t>(i - 1)].label =
                "HXR / News / " + two_digits(i).toStdString() + "h";
        const QStringList pages = report_pages(s);
        for (int i = 1; i <= 8; ++i) {
            const QString label = "HXR / News / " + two_digits(i) + "h";
            const int page = page_of(pages, tokens(i).sid);
            ASSERT_GE(page, 0);
            EXPECT_TRUE(pages[page].contains(
                QRegularExpression(QRegularExpression::escape(label) + " +" + tokens(i).sid)))
                << label.toStdString() << "\n"
                << pages[page].toStdString();
        }
    }
}

// The report's document as the PDF writer lays it out on its A4 pages.
struct LaidOut {
    QBuffer buffer;
    std::unique_ptr<QPdfWriter> writer;
    std::unique_ptr<QTextDocument> doc;

    double page_h() const { return doc->pageSize().height(); }
    int page_of(double y) const { return static_cast<int>(std::floor(y / page_h())); }
    QRectF rect(const QTextBlock& b) const { return doc->documentLayout()->blockBoundingRect(b); }
};

std::unique_ptr<LaidOut> lay_out(const std::vector<hx::report::Row>& rows, std::string_view overall,
                                 const std::vector<hx::report::Chart>& charts,
                                 const std::vector<hx::report::Section>& sections) {
    auto out = std::make_unique<LaidOut>();
    out->buffer.open(QIODevice::WriteOnly);
    out->writer = std::make_unique<QPdfWriter>(&out->buffer);
    const hx::report::Meta meta = test_meta();
    hx::report::set_up_writer(*out->writer, meta);
    out->doc = hx::report::lay_out_report(*out->writer, meta, rows, overall, charts, hx::report::blank_logo(),
                                          sections);
    return out;
}

std::unique_ptr<LaidOut> lay_out(const dsp::Snapshot& s) {
    const report::Collector c = collected(s);
    const report::Evaluation ev = report::evaluate(c, report::test::default_limits(), false);
    return lay_out(ev.rows, ev.overall, report_charts(c), report::detail_sections(c));
}

// Every line of a table cell that the layout started inside a word or a number, shown with a
// "|" at the break: a cell's text wraps at blanks only.
QStringList broken_words(const LaidOut& r) {
    QStringList out;
    for (QTextBlock b = r.doc->begin(); b.isValid(); b = b.next()) {
        if (!QTextCursor(b).currentTable()) continue;
        r.rect(b);  // lays the block out
        const QString text = b.text();
        // A number ends its line with its unit after it: "-81.8" over "dBm", "0×" over "lost".
        static const QRegularExpression number_then_unit(R"(\d[×|]? $)");
        for (int i = 1; i < b.layout()->lineCount(); ++i) {
            const int at = b.layout()->lineAt(i).textStart();
            const bool parted_from_unit =
                at < text.size() && text[at].isLetter() && text.left(at).contains(number_then_unit);
            if (at > 0 && (!text[at - 1].isSpace() || parted_from_unit))
                out.push_back(text.left(at) + "|" + text.mid(at));
        }
    }
    return out;
}

// The tables of the document's top level, each with the paragraph right before it.
struct TopTable {
    QTextTable* table;
    std::optional<QTextBlock> heading;
};

std::vector<TopTable> top_tables(const LaidOut& r) {
    std::vector<TopTable> out;
    std::optional<QTextBlock> before;
    for (auto it = r.doc->rootFrame()->begin(); !it.atEnd(); ++it) {
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
            out.push_back({table, before});
            before.reset();
        } else if (it.currentBlock().isValid() && it.currentBlock().length() > 1) {
            before = it.currentBlock();
        }
    }
    return out;
}

// The top and bottom of a table row's text.
std::pair<double, double> row_extent(const LaidOut& r, const QTextTable& table, int row) {
    double top = 1e300, bottom = -1e300;
    for (int c = 0; c < table.columns(); ++c) {
        const QTextTableCell cell = table.cellAt(row, c);
        for (QTextBlock b = cell.firstCursorPosition().block();
             b.isValid() && b.position() <= cell.lastPosition(); b = b.next()) {
            top = std::min(top, r.rect(b).top());
            bottom = std::max(bottom, r.rect(b).bottom());
        }
    }
    return {top, bottom};
}

bool group_heading(const QTextTable& table, int row) {
    return table.columns() > 1 && table.cellAt(row, 0).columnSpan() == table.columns();
}

// The blocks that end `row` at a page foot: the last block of each of its cells that breaks the
// page after it.
std::vector<QTextBlock> page_breaks_after(const QTextTable& table, int row) {
    std::vector<QTextBlock> out;
    for (int c = 0; c < table.columns(); ++c) {
        const QTextTableCell cell = table.cellAt(row, c);
        if (cell.row() != row || cell.column() != c) continue;
        const QTextCursor last = cell.lastCursorPosition();
        if (last.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter)
            out.push_back(last.block());
    }
    return out;
}

// Lays the document out again with the page breaks after `blocks` set or cleared.
void break_pages_after(LaidOut& r, const std::vector<QTextBlock>& blocks, bool on) {
    for (const QTextBlock& b : blocks) {
        QTextCursor cursor(b);
        QTextBlockFormat format = cursor.blockFormat();
        format.setPageBreakPolicy(on ? QTextFormat::PageBreak_AlwaysAfter : QTextFormat::PageBreak_Auto);
        cursor.setBlockFormat(format);
    }
    r.doc->markContentsDirty(0, r.doc->characterCount());
}

// A Services table whose rows need every bit of the page width: a service "Delta Four" with
// HE-AAC v2 at 48 kbit/s, EEP 2-A, CU 140+48 and a long last DLS.
dsp::Snapshot delta_four(int services, const std::string& dls) {
    dsp::Snapshot s = sample_with_services(services);
    dsp::ServiceRow& r = s.services.back();
    r.label = "Delta Four";
    r.prot = "EEP 2-A";
    r.start = 140;
    r.size = 48;
    r.bitrate = 48;
    r.decoding->dls = dls;
    return s;
}

TEST(ReportPdf, NoWordOrNumberIsBrokenInsideATableCell) {
    test::qt_app();
    const QStringList words = QString(
                                  "You are listening to Delta Four, the station for the whole region: "
                                  "news at the top of every hour and traffic every half hour")
                                  .split(' ');
    for (const int services : {1, 4}) {
        for (qsizetype n = 0; n <= words.size(); n += 2) {
            const std::string dls = words.mid(0, n).join(' ').toStdString();
            SCOPED_TRACE(dls);
            const auto r = lay_out(delta_four(services, dls));
            EXPECT_EQ(broken_words(*r).join("\n").toStdString(), "") << services;
        }
    }
    EXPECT_EQ(broken_words(*lay_out(sample_with_services(9))).join("\n").toStdString(), "");
}

// A token is a run of characters without a blank: the layout would break one after its "|", "/"
// or "-" ("(max |" over "13500.4| Hz)"), and its text must still read whole in the PDF.
TEST(ReportPdf, NoTokenIsBrokenAfterItsPunctuation) {
    test::qt_app();
    const QStringList words =
        QString("+0.1 Hz since the crystal correction of the receiver changed at 57 s and").split(' ');
    for (qsizetype n = 0; n <= words.size(); ++n) {
        const std::string value =
            (words.mid(0, n).join(' ') + " (max |13500.4| Hz) (EEP 2-A, 96 kbit/s)").toStdString();
        SCOPED_TRACE(value);
        const std::vector<hx::report::Row> rows{
            {"RF", "Frequency offset (avg) relative to the reference", value, "≤ ±50 Hz", hx::report::PASS},
            {"RF", "CNR (min / avg)", "28.5 / 28.7 dB", "≥ 15 dB", hx::report::PASS}};
        const auto r = lay_out(rows, hx::report::PASS, {}, {});
        EXPECT_EQ(broken_words(*r).join("\n").toStdString(), "");
    }
    QTemporaryDir dir;
    const QString pdf = dir.filePath("report.pdf");
    const std::vector<hx::report::Row> rows{
        {"RF", "Frequency offset", "+0.1 Hz (max |13500.4| Hz) since", "≤ ±50 Hz", hx::report::PASS}};
    hx::report::write_pdf(pdf, test_meta(), rows, hx::report::PASS, {}, hx::report::blank_logo());
    EXPECT_TRUE(run_tool("pdftotext", {"-layout", pdf, "-"}).contains("+0.1 Hz (max |13500.4| Hz) since"));
}

// A number and its unit read as one: the layout would part them at the blank between them.
TEST(ReportPdf, NoNumberIsPartedFromItsUnit) {
    test::qt_app();
    const QStringList words =
        QString("since the crystal correction of the receiver changed at 57 s and then again").split(' ');
    for (const QString tail : {"restarted 0× lost", "+0.0 Hz (max |0.5| Hz)", "level -81.8 dBm"})
        for (qsizetype n = 0; n <= words.size(); ++n) {
            const std::string value = (words.mid(0, n).join(' ') + " " + tail).toStdString();
            SCOPED_TRACE(value);
            const std::vector<hx::report::Row> rows{
                {"RF", "Frequency offset (avg) relative to the reference", value, "≤ ±50 Hz",
                 hx::report::PASS},
                {"RF", "CNR (min / avg)", "28.5 / 28.7 dB", "≥ 15 dB", hx::report::PASS}};
            EXPECT_EQ(broken_words(*lay_out(rows, hx::report::PASS, {}, {})).join("\n").toStdString(), "");
        }
    QTemporaryDir dir;
    const QString pdf = dir.filePath("report.pdf");
    const std::vector<hx::report::Row> rows{
        {"RF", "Frequency offset (avg) relative to the reference",
         "since the crystal correction of the receiver changed at 57 s +0.0 Hz (max |0.5| Hz)", "≤ ±50 Hz",
         hx::report::PASS},
        {"RF", "RF level (min / avg) relative to the limit of the settings", "-83.0 / -81.8 dBm", "≥ -90 dBm",
         hx::report::PASS}};
    hx::report::write_pdf(pdf, test_meta(), rows, hx::report::PASS, {}, hx::report::blank_logo());
    const QString text = run_tool("pdftotext", {pdf, "-"});
    for (const char* whole : {"|0.5| Hz)", "-81.8 dBm", "57 s"}) EXPECT_TRUE(text.contains(whole)) << whole;
}

// A section table whose last cell is empty (a service without a dynamic label) is followed by
// the next section's heading with the same space above it as after any other table.
TEST(ReportPdf, ASectionHeadingKeepsItsSpaceAfterATableEndingInAnEmptyCell) {
    test::qt_app();
    using hx::report::Value;
    std::vector<double> heading_tops;
    for (const std::string last_dls : {"Now: news", ""}) {
        SCOPED_TRACE(last_dls);
        const std::vector<hx::report::Section> sections{
            {"Services",
             "table",
             {"Service", "SId", "Last DLS"},
             {{Value("Alpha One"), Value("4A01"),
               Value("Alpha One: a label long enough to wrap in its column")},
              {Value("Bravo Two"), Value("4A02"), Value(last_dls)}}},
            {"Transmitter identification (TII)", "table", {"Tx", "MainId"}, {{Value("1"), Value("11")}}}};
        const std::vector<hx::report::Row> rows{{"RF", "CNR", "28.5 dB", "≥ 15 dB", hx::report::PASS}};
        const auto r = lay_out(rows, hx::report::PASS, {}, sections);
        const auto headed = [&](const QString& heading) {
            for (const TopTable& t : top_tables(*r))
                if (t.heading && t.heading->text() == heading) return t;
            ADD_FAILURE() << "no table under " << heading.toStdString();
            return TopTable{};
        };
        const TopTable services = headed("Services");
        const TopTable tii = headed("Transmitter identification (TII)");
        ASSERT_TRUE(services.table && tii.table);
        const double heading_top = r->rect(*tii.heading).top();
        const double services_bottom = row_extent(*r, *services.table, 2).second;
        const double margin = tii.heading->blockFormat().topMargin() * r->writer->resolution() / 96.0;
        EXPECT_GE(heading_top - services_bottom, margin);
        heading_tops.push_back(heading_top);
    }
    EXPECT_DOUBLE_EQ(heading_tops[0], heading_tops[1]);
}

// Result rows enough for a second page and a details section after them: the text document lays
// itself out lazily, and the fitted and paged tables must leave every block after them laid out
// as a fresh layout of the same document lays it out, or its lines are neither measured nor drawn.
TEST(ReportPdf, EveryBlockAfterThePagedTablesIsLaidOutAndDrawn) {
    test::qt_app();
    const std::vector<hx::report::Section> sections{
        {"Ensemble", "kv", {}, {{std::string("Label"), std::string("Mux")}}}};
    for (const int count : {30, 46, 60, 75}) {
        SCOPED_TRACE(count);
        std::vector<hx::report::Row> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back({"Group " + std::to_string(i / 5), "Parameter " + std::to_string(i), "1.0 dB",
                            "≥ 0 dB", hx::report::PASS, i == 3 ? "a note of its own" : ""});
        const auto r = lay_out(rows, hx::report::PASS, {}, sections);
        std::vector<std::pair<QRectF, int>> paged;
        for (QTextBlock b = r->doc->begin(); b.isValid(); b = b.next())
            paged.emplace_back(r->rect(b), b.layout()->lineCount());
        r->doc->markContentsDirty(0, r->doc->characterCount());
        std::size_t i = 0;
        for (QTextBlock b = r->doc->begin(); b.isValid(); b = b.next(), ++i) {
            EXPECT_EQ(paged[i].second, b.layout()->lineCount()) << b.text().toStdString();
            EXPECT_EQ(paged[i].first, r->rect(b)) << b.text().toStdString();
        }

        QTemporaryDir dir;
        const QString pdf = dir.filePath("report.pdf");
        const int pages = hx::report::write_pdf(pdf, test_meta(), rows, hx::report::PASS, {},
                                                hx::report::blank_logo(), sections);
        QStringList text;
        for (int n = 1; n <= pages; ++n)
            text.push_back(run_tool(
                "pdftotext", {"-layout", "-f", QString::number(n), "-l", QString::number(n), pdf, "-"}));
        for (const char* once : {"Multiplex details", "Parameter 0", "Measured with a consumer receiver."})
            EXPECT_EQ(count_in(text, once), 1) << once;
        EXPECT_EQ(
            std::count_if(text.begin(), text.end(), [](const QString& p) { return has_line(p, "Ensemble"); }),
            1);
        EXPECT_EQ(count_in(text, "Parameter " + QString::number(count - 1)), 1);
    }
}

// Whatever the page foot cuts, a heading stands on the page of the first rows of its table,
// with its space above it kept (unless it opens the page), and no page ends a table or a group
// of result rows with one or two rows while the next page holds the rest.
TEST(ReportPdf, HeadingsStayWithTheirTablesAndNoRowsAreOrphanedAtAPageFoot) {
    test::qt_app();
    constexpr int MIN_ROWS = 3;
    for (int layout = 0; layout < 48; ++layout) {
        // One transmitter or two: an SFN group of two rows or three.
        const int count = layout / 2 + 1;
        dsp::Snapshot s = sample_with_services(count);
        s.tii.resize(static_cast<std::size_t>(layout % 2 + 1));
        // Two transmitters have two codes: the report gives a row to each code.
        for (std::size_t i = 0; i < s.tii.size(); ++i) s.tii[i].sub = static_cast<int>(i);
        SCOPED_TRACE(testing::Message() << count << " services, " << s.tii.size() << " transmitters");
        const auto r = lay_out(s);
        for (const TopTable& t : top_tables(*r)) {
            const QTextTable& table = *t.table;
            const int first = table.format().headerRowCount();
            if (first >= table.rows()) continue;
            const double first_row_top = row_extent(*r, table, first).first;
            if (t.heading) {
                const QRectF heading = r->rect(*t.heading);
                EXPECT_EQ(r->page_of(heading.top()), r->page_of(first_row_top))
                    << t.heading->text().toStdString();
                // The space above: the heading's top margin lies between it and what precedes.
                const QTextBlock prev = t.heading->previous();
                if (prev.isValid() && r->page_of(heading.top()) == r->page_of(r->rect(prev).bottom() - 0.5)) {
                    EXPECT_GE(heading.top() - r->rect(prev).bottom(), t.heading->blockFormat().topMargin())
                        << t.heading->text().toStdString();
                }
            }
            // Sections: the whole table below its column headings, or each group of result rows.
            std::vector<int> starts{first};
            for (int row = first + 1; row < table.rows(); ++row)
                if (group_heading(table, row)) starts.push_back(row);
            starts.push_back(table.rows());
            for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
                const int start = starts[i], end = starts[i + 1];
                const int start_page = r->page_of(row_extent(*r, table, start).first);
                int on_first_page = 0;
                for (int row = start; row < end; ++row)
                    if (!group_heading(table, row) &&
                        r->page_of(row_extent(*r, table, row).second - 0.5) == start_page)
                        ++on_first_page;
                const int rows = end - start - (group_heading(table, start) ? 1 : 0);
                const bool split = r->page_of(row_extent(*r, table, end - 1).second - 0.5) != start_page;
                // A section that opens a page after the end of another did not fit at the foot
                // of the page before: laid out without the break that moved it, fewer of its rows
                // than a foot may keep stand on that page.
                const int before_page =
                    start > first ? r->page_of(row_extent(*r, table, start - 1).second - 0.5) : start_page;
                if (start_page > before_page) {
                    const std::vector<QTextBlock> breaks = page_breaks_after(table, start - 1);
                    break_pages_after(*r, breaks, false);
                    int fitted = 0;
                    for (int row = start; row < end; ++row)
                        if (!group_heading(table, row) &&
                            r->page_of(row_extent(*r, table, row).second - 0.5) == before_page)
                            ++fitted;
                    break_pages_after(*r, breaks, true);
                    EXPECT_LT(fitted, std::min(MIN_ROWS, rows))
                        << "rows from " << start << " moved to a new page although " << fitted << " fitted";
                }
                if (split) {
                    EXPECT_GE(on_first_page, std::min(MIN_ROWS, rows))
                        << "rows " << start << " to " << end << " of a table of " << table.rows() << " rows, "
                        << (t.heading ? t.heading->text().toStdString() : std::string("no heading"));
                }
            }
        }
    }
}

}  // namespace
}  // namespace ombrix::ui
