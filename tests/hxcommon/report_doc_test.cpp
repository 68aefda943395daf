/*
 * Pins the HTML text of a report: title table, overall result with its counts, result rows, detail
 * sections, charts and disclaimer. One test compares a whole document with GOLDEN byte for byte;
 * others search smaller documents for fragments or check escaping, table cells, verdict colours
 * and row records directly. The tests share only constants and sample_meta(), which builds a fresh
 * Meta on each call, so they do not depend on their order. Whitespace counts too, so a change to
 * the markup has to be carried into GOLDEN and into the searched fragments.
 */
#include "hxcommon/report_doc.h"

#include <gtest/gtest.h>

namespace hx::report {
namespace {

// A complete small document: groups A, B, A with a note, a colour outside the verdicts, a
// key/value and a column section, two charts at a width that does not divide evenly.
const std::string GOLDEN =
    R"golden()golden"
    "\n"
    R"golden(<html><body style='font-family:"Segoe UI",Arial;font-size:9pt;color:#1b1e23'>)golden"
    "\n"
    R"golden(<table width='100%' cellspacing='0' style='background:#14171b'><tr>)golden"
    "\n"
    R"golden( <td style='padding:10px 14px'><img src='logo' height='53'></td>)golden"
    "\n"
    R"golden( <td align='right' style='padding:10px 14px;color:#aab2bd'>)golden"
    "\n"
    R"golden(   <span style='font-size:15pt;color:#ffffff;font-weight:bold'>DAB+ Report</span><br>)golden"
    "\n"
    R"golden(   2026-12-17 10:00<br>Report 20261217-100000</td>)golden"
    "\n"
    R"golden(</tr></table>)golden"
    "\n"
    R"golden(<table width='100%'><tr>)golden"
    "\n"
    R"golden( <td width='55%' valign='top'><table><tr><td style='color:#5f6b7a;padding:2px 10px 2px 0'>Ensemble</td><td style='padding:2px 0'><b>Mux &amp; Co</b></td></tr><tr><td style='color:#5f6b7a;padding:2px 10px 2px 0'>Services</td><td style='padding:2px 0'><b>5</b></td></tr></table></td>)golden"
    "\n"
    R"golden( <td width='45%' valign='top'><table><tr><td style='color:#5f6b7a;padding:2px 10px 2px 0'>Location</td><td style='padding:2px 0'>O&#x27;Hare</td></tr></table></td>)golden"
    "\n"
    R"golden(</tr></table>)golden"
    "\n"
    R"golden(<table width='100%' style='margin-top:8px' cellspacing='0'><tr>)golden"
    "\n"
    R"golden( <td style='background:#c62828;color:white;font-size:16pt;font-weight:bold;padding:8px 12px'>OVERALL RESULT: FAIL</td>)golden"
    "\n"
    R"golden( <td style='background:#c62828;color:white;padding:8px 12px' align='right'>)golden"
    "\n"
    R"golden(   1 passed · 1 failed · 1 not verifiable</td>)golden"
    "\n"
    R"golden(</tr></table>)golden"
    "\n"
    R"golden(<table width='100%' cellspacing='0' style='margin-top:10px;border-collapse:collapse'>)golden"
    "\n"
    R"golden(<tr style='background:#1b1e23;color:white'>)golden"
    "\n"
    R"golden( <td style='padding:4px 6px'><b>Parameter</b></td><td style='padding:4px 6px'><b>Measured</b></td>)golden"
    "\n"
    R"golden( <td style='padding:4px 6px'><b>Limit</b></td><td style='padding:4px 6px'><b>Result</b></td></tr>)golden"
    "\n"
    R"golden(<tr><td colspan='4' style='background:#eef1f5;font-weight:bold;padding:4px 6px'>A</td></tr><tr><td style='padding:3px 6px'>n1</td><td style='padding:3px 6px'><b>v1</b></td><td style='padding:3px 6px;color:#5f6b7a'>l1</td><td style='padding:3px 6px;color:#1f8f4a;font-weight:bold'>PASS</td></tr><tr><td colspan='4' style='background:#eef1f5;font-weight:bold;padding:4px 6px'>B</td></tr><tr><td style='padding:3px 6px'>n2<br><span style='color:#7a8594;font-size:7.5pt'>note &quot;x&quot;</span></td><td style='padding:3px 6px'><b>v2</b></td><td style='padding:3px 6px;color:#5f6b7a'>l2</td><td style='padding:3px 6px;color:#c62828;font-weight:bold'>FAIL</td></tr><tr><td colspan='4' style='background:#eef1f5;font-weight:bold;padding:4px 6px'>A</td></tr><tr><td style='padding:3px 6px'>n3</td><td style='padding:3px 6px'><b>v3</b></td><td style='padding:3px 6px;color:#5f6b7a'>l3</td><td style='padding:3px 6px;color:#b26a00;font-weight:bold'>NOT VERIFIABLE</td></tr><tr><td style='padding:3px 6px'>n4</td><td style='padding:3px 6px'><b>v4</b></td><td style='padding:3px 6px;color:#5f6b7a'>l4</td><td style='padding:3px 6px;color:#000;font-weight:bold'>ODD</td></tr><tr><td style='padding:3px 6px'>n5</td><td style='padding:3px 6px'><b>v5</b></td><td style='padding:3px 6px;color:#5f6b7a'>l5</td><td style='padding:3px 6px;color:#5f6b7a;font-weight:bold'>INFO</td></tr>)golden"
    "\n"
    R"golden(</table>)golden"
    "\n"
    R"golden(<p style='font-size:13pt;font-weight:bold;margin:18px 0 0 0'>Details</p><p style='margin:12px 0 4px 0;font-weight:bold;font-size:10pt'>Ensemble</p><table width='100%' cellspacing='0' style='border-collapse:collapse'><tr><td width='32%' style='color:#5f6b7a;padding:2px 8px 2px 6px;border-bottom:1px solid #eef1f5'>Label</td><td style='padding:2px 6px;border-bottom:1px solid #eef1f5'>a&lt;b</td></tr><tr><td width='32%' style='color:#5f6b7a;padding:2px 8px 2px 6px;border-bottom:1px solid #eef1f5'>N</td><td style='padding:2px 6px;border-bottom:1px solid #eef1f5'>5</td></tr></table><p style='margin:12px 0 4px 0;font-weight:bold;font-size:10pt'>Services</p><table width='100%' cellspacing='0' style='border-collapse:collapse'><tr style='background:#1b1e23;color:white'><td style='padding:3px 6px'><b>S</b></td><td style='padding:3px 6px'><b>N</b></td></tr><tr><td style='padding:2px 6px;border-bottom:1px solid #eef1f5'>x</td><td style='padding:2px 6px;border-bottom:1px solid #eef1f5'>1</td></tr><tr><td style='padding:2px 6px;border-bottom:1px solid #eef1f5'>y</td></tr></table><p style='margin:2px 0 0 0;color:#7a8594;font-size:7.5pt'>n&amp;b</p>)golden"
    "\n"
    R"golden(<p style='page-break-before:always;font-size:13pt;font-weight:bold;margin:0'>Measurement graphs</p><p style='margin:14px 0 4px 0;font-weight:bold;font-size:10pt'>Spectrum</p><img src='spectrum' width='666' height='270'><p style='margin:14px 0 4px 0;font-weight:bold;font-size:10pt'>CIR &lt;µs&gt;</p><img src='cir' width='666' height='270'>)golden"
    "\n"
    R"golden(<p style='margin-top:12px;color:#5f6b7a;font-size:7.5pt'>Indicative &lt;only&gt;</p>)golden"
    "\n"
    R"golden(</body></html>)golden";

// The ampersand, the apostrophe and the angle brackets are there to show that station values, test
// values and the disclaimer are each escaped. The integer beside the strings shows that a value of
// either type prints as plain text. The station pairs land in the left column with bold values,
// the test pairs in the right column without bold.
Meta sample_meta() {
    Meta m;
    m.title = "DAB+ Report";
    m.date = "2026-12-17 10:00";
    m.report_id = "20261217-100000";
    m.station = {{"Ensemble", std::string("Mux & Co")}, {"Services", 5LL}};
    m.test = {{"Location", std::string("O'Hare")}};
    m.disclaimer = "Indicative <only>";
    // GOLDEN does not contain this text, so the full comparison fails if build_html ever starts to
    // print the footer in the document body.
    m.footer = "unused here";
    return m;
}

TEST(ReportHtml, CompleteDocument) {
    // A group heading is written when the group differs from that of the row before, not once per
    // group name: A, B, A gives three headings, while n4 and n5 follow n3 under the same one. Rows
    // are therefore neither sorted nor merged. The counts line reads 1 passed, 1 failed, 1 not
    // verifiable, because the ODD and INFO rows are shown but counted nowhere. The unknown verdict
    // ODD is drawn in #000.
    const std::vector<Row> rows = {{"A", "n1", "v1", "l1", PASS},
                                   {"B", "n2", "v2", "l2", FAIL, "note \"x\""},
                                   {"A", "n3", "v3", "l3", NA},
                                   {"A", "n4", "v4", "l4", "ODD"},
                                   {"A", "n5", "v5", "l5", INFO}};
    // A "kv" section has no column names and turns each row into a label cell and a value cell. A
    // "table" section prints its column names as a dark heading row. The row holding only "y" is
    // shorter than the heading and gets a single cell, with no padding cells added. The trailing
    // "n&b" becomes a small escaped note below its table.
    const std::vector<Section> sections = {
        {"Ensemble", "kv", {}, {{std::string("Label"), std::string("a<b")}, {std::string("N"), 5LL}}},
        {"Services", "table", {"S", "N"}, {{std::string("x"), 1LL}, {std::string("y")}}, "n&b"},
    };
    // The braces hold chart width, logo height and the chart's height-to-width ratio. 666 *
    // 0.40625 is 270.5625, and GOLDEN has height 270, so the fraction is dropped; rounding to
    // nearest would give 271 and fail. The micro sign is an escape here and a literal character in
    // GOLDEN, so both must compile to the same bytes.
    const std::string html =
        build_html(sample_meta(), rows, FAIL, {{"spectrum", "Spectrum"}, {"cir", "CIR <\u00b5s>"}},
                   {666, 53, 0.40625}, sections);
    EXPECT_EQ(html, GOLDEN);
}

TEST(ReportHtml, EmptyPartsLeaveNoHeadingsOrPageBreaks) {
    const std::string html = build_html(sample_meta(), {}, "INFO", {});
    // The page break belongs to the heading of the graphs part, so a report without charts must
    // not end in an empty page.
    EXPECT_EQ(html.find("page-break"), std::string::npos);
    // The counts line stays even with no rows, showing three zeros.
    EXPECT_NE(html.find("   0 passed \u00b7 0 failed \u00b7 0 not verifiable</td>"), std::string::npos);
    // Any overall verdict but PASS or NOT VERIFIABLE is drawn in the fail colour, its text
    // unchanged; a run without a verdict in the colour of one.
    EXPECT_NE(html.find("background:#c62828;color:white;font-size:16pt;font-weight:bold;padding:8px "
                        "12px'>OVERALL RESULT: INFO</td>"),
              std::string::npos);
    EXPECT_NE(build_html(sample_meta(), {}, NA, {})
                  .find("background:#b26a00;color:white;font-size:16pt;font-weight:bold;padding:8px "
                        "12px'>OVERALL RESULT: NOT VERIFIABLE</td>"),
              std::string::npos);
    // An empty part still leaves its own newline. No rows gives the blank line before the closing
    // table tag; no sections and no charts give the two blank lines after it.
    EXPECT_NE(html.find("</tr>\n\n</table>\n\n\n<p style='margin-top:12px"), std::string::npos);
}

// Arguments left out, or passed as empty braces, fall back to the defaults.
TEST(ReportHtml, DefaultChartSizeAndDetailsTitle) {
    Meta meta = sample_meta();
    const Section kv{"K", "kv", {}, {{std::string("k"), std::string("v")}}};
    // The default width of 640 times 0.40625 is exactly 260, so no fraction is dropped here. The
    // first string of a chart becomes the image source, the second its heading.
    EXPECT_NE(build_html(meta, {}, PASS, {{"a", "A"}}).find("<img src='a' width='640' height='260'>"),
              std::string::npos);
    EXPECT_NE(build_html(meta, {}, PASS, {}, {}, {kv}).find("margin:18px 0 0 0'>Details</p>"),
              std::string::npos);
    meta.sections_title = "Multiplex details";
    EXPECT_NE(build_html(meta, {}, PASS, {}, {}, {kv}).find("margin:18px 0 0 0'>Multiplex details</p>"),
              std::string::npos);
    // Without sections the result is wholly empty, so not even the "Details" title is left
    // standing alone.
    EXPECT_EQ(build_sections({}), "");
}

// Ampersands are escaped even where they already begin an entity, so text must pass through
// escape() just once; a second pass would show the entities to the reader. Both kinds of quote are
// replaced, which matters because the markup puts its attributes in single quotes. Characters
// outside ASCII pass through unchanged.
TEST(ReportHtml, EscapingTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"&amp;", "&amp;amp;"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"\"a\" 'b'", "&quot;a&quot; &#x27;b&#x27;"},
        {"\u00e9\u2014\U0001F600", "\u00e9\u2014\U0001F600"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape(in), out) << in;
    EXPECT_EQ(value_text(Value{-42LL}), "-42");
}

TEST(ReportHtml, CellStyleText) {
    // Underscores in style keys become hyphens, as CSS spells them, and entries are joined by
    // semicolons with none at the end. The cell's text is escaped by cell() itself, so callers
    // pass it raw.
    EXPECT_EQ(cell(std::string("a&b"),
                   {{"font_weight", std::string("bold")}, {"text_align", std::string("right")}}),
              "<td style='font-weight:bold;text-align:right'>a&amp;b</td>");
    // With no styles the attribute stays, but empty.
    EXPECT_EQ(cell(7LL), "<td style=''>7</td>");
    // A number is printed bare, without a unit; a caller who wants px has to pass a string.
    EXPECT_EQ(cell(std::string("x"), {{"padding", 3LL}}), "<td style='padding:3'>x</td>");
}

TEST(ReportRecords, VerdictColoursAndRowDict) {
    EXPECT_EQ(verdict_color(NA), "#b26a00");
    EXPECT_EQ(verdict_color(PASS), "#1f8f4a");
    // The lookup goes by the verdict's text. The constant NA holds "NOT VERIFIABLE", so the string
    // "NA" is unknown and yields no colour, leaving the fallback to the caller.
    EXPECT_FALSE(verdict_color("NA"));
    EXPECT_FALSE(verdict_color(""));
    const Row row{"g", "n", "v", "l", PASS};
    auto dict = row.as_dict();
    // Stops the test here on a wrong size, since back() and front() on an empty container would be
    // undefined.
    ASSERT_EQ(dict.size(), 6u);
    // The note comes last and is present even when the row was built without one.
    EXPECT_EQ(dict.back(), (std::pair<std::string, std::string>{"note", ""}));
    EXPECT_EQ(dict.front().first, "group");
    // The pairs own their strings, so editing the result leaves the row as it was.
    dict[0].second = "changed";
    EXPECT_EQ(row.group, "g");
}

}  // namespace
}  // namespace hx::report
