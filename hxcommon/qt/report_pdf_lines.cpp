#include "hxcommon/qt/report_pdf_lines.h"

#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextLayout>

#include "hxcommon/utf8.h"

namespace hx::report::lines {

namespace {

// Whether a line may start at `at` of a block's text: after a blank or a line separator, but for
// the blank between a number and its unit.
bool may_start_line(const QString& text, qsizetype at) {
    return at <= 0 || at >= text.size() || (text[at - 1].isSpace() && !blank_joins(text, at - 1));
}

// The last blank after `from` and before `at` at which a line may start, or -1.
qsizetype last_break_before(const QString& text, qsizetype from, qsizetype at) {
    for (qsizetype i = at - 1; i > from; --i)
        if (text[i] == QLatin1Char(' ') && may_start_line(text, i + 1)) return i;
    return -1;
}

}  // namespace

// The text document lays itself out lazily, only as far as a query reaches, and after a change
// only what it takes the change to move: a change of format (fitted columns, a page break) can
// leave blocks after it without lines, neither measured for the paging nor drawn. After each
// change the layout is finished, and made anew when it left a block out.
void lay_out_whole(QTextDocument& doc) {
    doc.documentLayout()->pageCount();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.layout()->lineCount() == 0) {
            doc.markContentsDirty(0, doc.characterCount());
            doc.documentLayout()->pageCount();
            return;
        }
}

namespace {

// A relation in a limit ("≥ 15 dB", "-23 ± 3 LUFS", "|delay| ≤ 246 µs") binds the
// texts on both of its sides: a line neither ends nor starts at it.
bool is_relation(QChar ch) {
    return ch == QChar(0x2265) || ch == QChar(0x2264) || ch == QChar(0x00B1) || ch == QChar(0x2248);
}

// A time's offset from UTC ("+01:00") at `at`: it belongs to the time before it.
bool is_utc_offset(const QString& text, qsizetype at) {
    constexpr qsizetype LENGTH = 6;
    if (at + LENGTH > text.size() || (text[at] != QLatin1Char('+') && text[at] != QLatin1Char('-')))
        return false;
    for (const qsizetype d : {1, 2, 4, 5})
        if (!text[at + d].isDigit()) return false;
    return text[at + 3] == QLatin1Char(':') && (at + LENGTH == text.size() || !text[at + LENGTH].isDigit());
}

}  // namespace

// Whether the blank at `i` joins a number to the unit or the word that counts it ("-81.8 dBm",
// "|0.5| Hz)", "0× lost"): the run before it ends in a digit, or in the "×" or "|" right
// after one, and the run after it begins with a letter; or whether it stands beside a relation of
// a limit, or between a time and its offset from UTC. A line never starts between the two. A number that ends
// a clause ("R128; measured") keeps its break.
bool blank_joins(const QString& text, qsizetype i) {
    if (i <= 0 || i + 1 >= text.size() || text[i] != QLatin1Char(' ')) return false;
    if (is_relation(text[i - 1]) || is_relation(text[i + 1])) return true;
    if (text[i - 1].isDigit() && is_utc_offset(text, i + 1)) return true;
    if (!text[i + 1].isLetter()) return false;
    const qsizetype digit = text[i - 1] == QChar(0x00D7) || text[i - 1] == QLatin1Char('|') ? i - 2 : i - 1;
    return digit >= 0 && text[digit].isDigit();
}

// The lines of a laid-out block that the layout started inside a token: a run of characters
// without a blank, or a number with its unit.
std::vector<int> lines_started_in_tokens(const QTextBlock& b) {
    std::vector<int> out;
    const QString text = b.text();
    const QTextLayout* lines = b.layout();
    for (int i = 1; i < lines->lineCount(); ++i)
        if (!may_start_line(text, lines->lineAt(i).textStart())) out.push_back(i);
    return out;
}

// The layout breaks a line at every break opportunity, also inside a token: after its "|", "/" or
// "-" ("(max |" over "13500.4| Hz)"), or at the blank between a number and its unit ("-81.8" over
// "dBm"). Such a line is ended at the last blank before the token instead, by a line separator in
// the blank's place, which draws and reads as the wrap it stands for; passes repeat while the new
// lines move other breaks (a table's columns follow their texts). A token wider than its whole
// line is left to the layout.
void keep_tokens_whole(QTextDocument& doc) {
    constexpr int MAX_PASSES = 8;
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        std::vector<int> blanks;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (const int line : lines_started_in_tokens(b)) {
                const int at = b.layout()->lineAt(line).textStart();
                const int from = b.layout()->lineAt(line - 1).textStart();
                const qsizetype blank = last_break_before(b.text(), from, at);
                if (blank >= 0) blanks.push_back(b.position() + int(blank));
            }
        if (blanks.empty()) return;
        // One edit, so that the document lays itself out once a pass.
        QTextCursor cursor(&doc);
        cursor.beginEditBlock();
        for (const int at : blanks) {
            cursor.setPosition(at);
            cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
            cursor.insertText(QString(QChar::LineSeparator));
        }
        cursor.endEditBlock();
        lay_out_whole(doc);
    }
}

std::string bounded_text(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < MAX_TEXT_CHARS; ++chars)
        hx::next_code_point(text, end);
    if (end == text.size()) return std::string(text);
    return std::string(text.substr(0, end)) + "\u2026";
}

namespace {

Value bounded_value(const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return bounded_text(*text);
    return v;
}

Pairs bounded_pairs(const Pairs& pairs) {
    Pairs out;
    for (const auto& [label, value] : pairs) out.emplace_back(bounded_text(label), bounded_value(value));
    return out;
}

std::optional<std::string> bounded_optional(const std::optional<std::string>& text) {
    return text ? std::optional(bounded_text(*text)) : std::nullopt;
}

}  // namespace

Bounded bounded_report(const Meta& meta, const std::vector<Row>& rows, const std::vector<Section>& sections) {
    Bounded out{
        {bounded_text(meta.title), bounded_text(meta.report_id), bounded_text(meta.date),
         bounded_pairs(meta.station), bounded_pairs(meta.test), bounded_text(meta.disclaimer),
         bounded_optional(meta.sections_title), bounded_optional(meta.creator), bounded_text(meta.footer)},
        {},
        {}};
    for (const Row& r : rows)
        out.rows.push_back({bounded_text(r.group), bounded_text(r.name), bounded_text(r.value),
                            bounded_text(r.limit), bounded_text(r.result), bounded_text(r.note)});
    for (const Section& s : sections) {
        Section section{bounded_text(s.title), bounded_text(s.kind), {}, {}, bounded_text(s.note)};
        for (const std::string& column : s.columns) section.columns.push_back(bounded_text(column));
        for (const auto& row : s.rows) {
            std::vector<Value>& cells = section.rows.emplace_back();
            for (const Value& v : row) cells.push_back(bounded_value(v));
        }
        out.sections.push_back(std::move(section));
    }
    return out;
}

}  // namespace hx::report::lines
