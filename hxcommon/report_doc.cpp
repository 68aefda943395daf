/*
 * Builds the measurement report as one HTML string by appending fixed markup fragments and escaped
 * texts in document order. build_html writes the frame, banner and verdict bar itself and takes
 * the information tables, result rows, detail sections and charts from helpers that each return
 * their own piece. Many fragments open a tag or an attribute that a later one closes, so they can
 * only be changed or moved together. The builders share nothing but these constants, and the same
 * input gives the same text.
 */
#include "hxcommon/report_doc.h"

#include <cmath>
#include <stdexcept>

namespace hx::report {

namespace {

// Detail pages. They follow the last result rows on their page rather than a page of their own:
// a one-minute report's few rows after a page foot would otherwise cost a page.
constexpr std::string_view S1 = "<p style='font-size:13pt;font-weight:bold;margin:18px 0 0 0'>";
constexpr std::string_view S2 = "<p style='margin:12px 0 4px 0;font-weight:bold;font-size:10pt'>";
constexpr std::string_view S3 = "<table width='100%' cellspacing='0' style='border-collapse:collapse'>";
// Fragments with @ roles are strings filled in by with_roles at program start, while the others
// are compile-time constants. The builders must therefore not be called from the initialisation of
// globals in another source file.
const std::string S4 = palette::with_roles(
    "<tr><td width='32%' style='color:@print_info;padding:2px 8px 2px 6px;border-bottom:1px solid "
    "@print_rule'>");
const std::string S5 =
    palette::with_roles("</td><td style='padding:2px 6px;border-bottom:1px solid @print_rule'>");
// Opens the table and its header row together. build_sections closes the row after the last column
// head.
const std::string S6 = palette::with_roles(
    "<table width='100%' cellspacing='0' style='border-collapse:collapse'><tr "
    "style='background:@print_text;color:white'>");
const std::string S7 =
    palette::with_roles("<td style='padding:2px 6px;border-bottom:1px solid @print_rule'>");
const std::string S8 = palette::with_roles("<p style='margin:2px 0 0 0;color:@print_note;font-size:7.5pt'>");
constexpr std::string_view COLUMN_HEAD = "<td style='padding:3px 6px'><b>";

// Information tables and result rows.
const std::string R1 = palette::with_roles("<tr><td style='color:@print_info;padding:2px 10px 2px 0'>");
constexpr std::string_view R2 = "</td><td style='padding:2px 0'><b>";
constexpr std::string_view R3 = "</b></td></tr>";
constexpr std::string_view R4 = "</td><td style='padding:2px 0'>";
// The group heading spans four columns, which has to match the four column heads in D13.
const std::string R5 = palette::with_roles(
    "<tr><td colspan='4' style='background:@print_rule;font-weight:bold;padding:4px 6px'>");
// The note stays inside the name cell, on a line of its own below the name, so it adds no column.
const std::string R6 = palette::with_roles("<br><span style='color:@print_note;font-size:7.5pt'>");
constexpr std::string_view R7 = "<tr><td style='padding:3px 6px'>";
constexpr std::string_view R8 = "</td><td style='padding:3px 6px'><b>";
const std::string R9 = palette::with_roles("</b></td><td style='padding:3px 6px;color:@print_info'>");
// Ends in the middle of a style attribute, so the colour must be appended next, and R11 then
// completes the attribute and the tag.
constexpr std::string_view R10 = "</td><td style='padding:3px 6px;color:";
constexpr std::string_view R11 = ";font-weight:bold'>";

// Charts.
constexpr std::string_view C1 = "<p style='margin:14px 0 4px 0;font-weight:bold;font-size:10pt'>";
// The caption paragraph opened here is closed at the start of C2, which also begins the image tag.
constexpr std::string_view C2 = "</p><img src='";
constexpr std::string_view C3 = "' width='";
constexpr std::string_view C4 = "' height='";
constexpr std::string_view C5 =
    "<p style='page-break-before:always;font-size:13pt;font-weight:bold;margin:0'>Measurement graphs</p>";

// The document frame.
constexpr std::string_view D1a = "\n<html><body style='font-family:";
const std::string D1b = palette::with_roles(
    ",Arial;font-size:9pt;color:@print_text'>\n<table width='100%' cellspacing='0' "
    "style='background:@print_banner'><tr>\n <td style='padding:10px 14px'><img src='logo' height='");
const std::string D2 = palette::with_roles(
    "'></td>\n <td align='right' style='padding:10px 14px;color:@print_banner_text'>\n   <span "
    "style='font-size:15pt;color:@bright;font-weight:bold'>");
constexpr std::string_view D3 = "</span><br>\n   ";
constexpr std::string_view D4 = "<br>Report ";
constexpr std::string_view D5 =
    "</td>\n</tr></table>\n<table width='100%'><tr>\n <td width='55%' valign='top'><table>";
constexpr std::string_view D6 = "</table></td>\n <td width='45%' valign='top'><table>";
// Ends inside a style attribute like D9, and build_html appends the verdict colour directly after
// each of them.
constexpr std::string_view D7 =
    "</table></td>\n</tr></table>\n<table width='100%' style='margin-top:8px' cellspacing='0'><tr>\n <td "
    "style='background:";
constexpr std::string_view D8 =
    ";color:white;font-size:16pt;font-weight:bold;padding:8px 12px'>OVERALL RESULT: ";
constexpr std::string_view D9 = "</td>\n <td style='background:";
constexpr std::string_view D10 = ";color:white;padding:8px 12px' align='right'>\n   ";
constexpr std::string_view D11 = " passed \u00b7 ";
constexpr std::string_view D12 = " failed \u00b7 ";
// Closes the verdict bar and opens the result table with its header row. The rows of result_rows
// follow, and D14 closes the table.
const std::string D13 = palette::with_roles(
    " not verifiable</td>\n</tr></table>\n<table width='100%' cellspacing='0' "
    "style='margin-top:10px;border-collapse:collapse'>\n<tr style='background:@print_text;color:white'>\n "
    "<td "
    "style='padding:4px 6px'><b>Parameter</b></td><td style='padding:4px 6px'><b>Measured</b></td>\n <td "
    "style='padding:4px 6px'><b>Limit</b></td><td style='padding:4px 6px'><b>Result</b></td></tr>\n");
constexpr std::string_view D14 = "\n</table>\n";
constexpr std::string_view D15 = "\n";
const std::string D16 =
    palette::with_roles("\n<p style='margin-top:12px;color:@print_info;font-size:7.5pt'>");
constexpr std::string_view D17 = "</p>\n</body></html>";

// The caller passes the markup between label and value and the end of the row, so one loop serves
// both information tables. Label and value are escaped, the markup is not.
std::string pair_rows(const Pairs& pairs, std::string_view middle, std::string_view end) {
    std::string out;
    for (const auto& [label, value] : pairs) {
        out += R1;
        out += escape(label);
        out += middle;
        out += escape(value_text(value));
        out += end;
    }
    return out;
}

std::string result_rows(const std::vector<Row>& rows) {
    std::string out;
    const std::string* group = nullptr;  // no group yet differs from every text, "" included
    for (const Row& row : rows) {
        // A heading is written whenever the group differs from that of the row before, so rows
        // must arrive grouped. The groups A, A, B, A give three headings, with A appearing twice.
        if (!group || *group != row.group) {
            // Points into rows, which outlives the loop, and so saves a copy of the text.
            group = &row.group;
            out += R5;
            out += escape(row.group);
            out += "</td></tr>";
        }
        out += R7;
        out += escape(row.name);
        if (!row.note.empty()) {
            out += R6;
            out += escape(row.note);
            out += "</span>";
        }
        out += R8;
        out += escape(row.value);
        out += R9;
        out += escape(row.limit);
        out += R10;
        // A result that is no verdict has no colour and is printed in black.
        out += verdict_color(row.result).value_or("#000");
        out += R11;
        out += escape(row.result);
        out += "</td></tr>";
    }
    return out;
}

std::string chart_part(const std::vector<ChartName>& charts, const HtmlLayout& layout) {
    if (charts.empty()) return {};
    // The height follows from the width and the fraction is dropped: the default 640 times 0.40625
    // gives 260.
    const auto height = static_cast<long long>(std::trunc(layout.img_w * layout.img_ratio));
    std::string out(C5);
    for (const ChartName& chart : charts) {
        out += C1;
        out += escape(chart.title);
        out += C2;
        // This is the resource name rather than a file path, so the image has to be supplied under
        // exactly this name when the document is laid out.
        out += escape(chart.name);
        out += C3;
        out += std::to_string(layout.img_w);
        out += C4;
        out += std::to_string(height);
        out += "'>";
    }
    return out;
}

}  // namespace

// The returned view refers to constants that live as long as the program, so callers may keep it.
// The comparison is exact, including case.
std::optional<std::string_view> verdict_color(std::string_view verdict) {
    for (const auto& [text, color] : COLORS)
        if (text == verdict) return color;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Row::as_dict() const {
    return {{"group", group}, {"name", name},     {"value", value},
            {"limit", limit}, {"result", result}, {"note", note}};
}

std::string value_text(const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return *text;
    // With the text alternative ruled out, only the integer is left in the variant.
    return std::to_string(std::get<long long>(v));
}

// Works in a single pass over the input, so the ampersands it writes are not escaped again: "a<b"
// becomes "a&lt;b", and an incoming "&lt;" becomes "&amp;lt;". Bytes outside ASCII are copied
// unchanged, which keeps UTF-8 text intact.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Single quotes matter here because the attributes in this document are delimited by
            // them, among them the image name in chart_part.
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The properties are joined by semicolons with none at the end: font_size 9 and color red give
// "font-size:9;color:red". With no style the attribute is still written, but empty.
std::string cell(const Value& text, const Style& style) {
    std::string css;
    for (const auto& [name, value] : style) {
        if (!css.empty()) css += ';';
        // Underscores are replaced in the property name only, and the value keeps its own.
        for (const char c : name) css += c == '_' ? '-' : c;
        css += ':';
        css += value_text(value);
    }
    return "<td style='" + css + "'>" + escape(value_text(text)) + "</td>";
}

std::string build_sections(const std::vector<Section>& sections, std::string_view title) {
    // Without sections not even the heading is written, so the document shows no empty details
    // part.
    if (sections.empty()) return {};
    std::string out(S1);
    out += escape(title);
    out += "</p>";
    for (const Section& section : sections) {
        out += S2;
        out += escape(section.title);
        out += "</p>";
        if (section.kind == "kv") {
            out += S3;
            for (const auto& pair : section.rows) {
                // The two cells are read by index below, so any other length is refused first. The
                // exception leaves build_html as well, and no partial document is returned.
                if (pair.size() != 2) throw std::invalid_argument("key/value row is not a pair");
                out += S4;
                out += escape(value_text(pair[0]));
                out += S5;
                out += escape(value_text(pair[1]));
                out += "</td></tr>";
            }
            out += "</table>";
        } else {
            out += S6;
            for (const std::string& column : section.columns) {
                out += COLUMN_HEAD;
                out += escape(column);
                out += "</b></td>";
            }
            out += "</tr>";
            for (const auto& row : section.rows) {
                out += "<tr>";
                for (const Value& v : row) {
                    out += S7;
                    out += escape(value_text(v));
                    out += "</td>";
                }
                out += "</tr>";
            }
            out += "</table>";
        }
        // The note follows the closed table as a paragraph of its own, for both kinds of section.
        if (!section.note.empty()) {
            out += S8;
            out += escape(section.note);
            out += "</p>";
        }
    }
    return out;
}

// The verdict colour can be dereferenced without a check because the text looked up is one of
// PASS, NA or FAIL, and all three are in COLORS. Any other overall text, INFO included, is shown
// on the colour of FAIL.
std::string build_html(const Meta& meta, const std::vector<Row>& rows, std::string_view overall,
                       const std::vector<ChartName>& charts, const HtmlLayout& layout,
                       const std::vector<Section>& sections) {
    // A run without a verdict is neither passed nor failed.
    const std::string_view bar = *verdict_color(overall == PASS || overall == NA ? overall : FAIL);
    long long passed = 0, failed = 0, unverifiable = 0;
    for (const Row& row : rows) {
        // Each comparison adds 0 or 1. Rows with INFO or another text count nowhere, so the three
        // numbers may add up to less than the number of rows.
        passed += row.result == PASS;
        failed += row.result == FAIL;
        unverifiable += row.result == NA;
    }
    std::string out;
    out += D1a;
    // The font name needs double quotes, since the style attribute opened by D1a is delimited by
    // single ones.
    out += "\"Segoe UI\"";
    out += D1b;
    out += std::to_string(layout.logo_h);
    out += D2;
    out += escape(meta.title);
    out += D3;
    out += escape(meta.date);
    out += D4;
    out += escape(meta.report_id);
    out += D5;
    out += pair_rows(meta.station, R2, R3);
    out += D6;
    out += pair_rows(meta.test, R4, "</td></tr>");
    out += D7;
    out += bar;
    out += D8;
    out += overall;
    out += D9;
    out += bar;
    out += D10;
    out += std::to_string(passed);
    out += D11;
    out += std::to_string(failed);
    out += D12;
    out += std::to_string(unverifiable);
    out += D13;
    out += result_rows(rows);
    out += D14;
    // The title may be a temporary string. It lives until the call is complete, and build_sections
    // copies the text into its result.
    out += build_sections(sections, meta.sections_title.value_or("Details"));
    out += D15;
    // The charts come after the details and begin with a page break. Without charts the part is
    // empty, and the disclaimer follows the sections directly.
    out += chart_part(charts, layout);
    out += D16;
    out += escape(meta.disclaimer);
    out += D17;
    return out;
}

}  // namespace hx::report
