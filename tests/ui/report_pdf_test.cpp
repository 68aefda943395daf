// The saved report's pages as a reader sees them: a whole report (evaluation, detail tables,
// charts) written by the PDF writer and read back page by page with poppler's pdftotext.
#include "hxcommon/qt/report_pdf.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>

#include "ombrix/dsp/labels.h"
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

// The text of each page, as poppler lays it out.
QStringList write_and_read(const report::Collector& c, const QString& pdf) {
    const report::Evaluation ev = report::evaluate(c, report::test::default_limits(), false);
    hx::report::Meta meta;
    meta.title = "DAB+ Measurement Report";
    meta.report_id = "20261217-090507";
    meta.date = "2026-12-17 09:05";
    meta.station = {{"Ensemble", std::string("Mux")}};
    meta.test = {{"Duration", std::string("30 s")}};
    meta.disclaimer = "Measured with a consumer receiver.";
    meta.sections_title = "Multiplex details";
    meta.footer = "Ombrix test";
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

// The pages of the report of a 30-second run that saw `s` throughout.
QStringList report_pages(const dsp::Snapshot& s) {
    report::test::StepClock clock;
    report::Collector c(30, clock.clock());
    while (!c.done()) {
        c.add(report::test::ptr(s));
        clock.advance(1.0);
    }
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

}  // namespace
}  // namespace ombrix::ui
