// What the measurement pages share: the palette's roles, value formatting and the builders of
// cards, key/value grids and tables. Everything here runs on the GUI thread and keeps no state
// between calls.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <array>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hxcommon/numfmt.h"
#include "hxcommon/palette.h"
#include "hxcommon/qt/qtext.h"

class QGridLayout;
class QGroupBox;
class QLayout;
class QTableWidget;
class QWidget;

namespace ombrix::ui {

// Colours by role: status (OK, WARN, BAD, MUTED), transmitters and plot series (SERIES), traces
// and surfaces.
namespace palette = hx::palette;

using hx::qtext::NO_VALUE;

// Text made safe for a rich-text label: broadcast labels and names from the user's transmitter
// list must never open a tag or end an attribute (the single quote included).
QString escape_html(const QString& text);

// fmt_value of hxcommon/numfmt.h as a QString; fmt below takes any number type.
using hx::FmtArg;
inline QString fmt_value(FmtArg v, std::string_view f) { return hx::qtext::qs(hx::fmt_value(v, f)); }

// A value or no value put into a template; no value gives `none`.
template <typename T>
requires std::is_arithmetic_v<T> &&(!std::same_as<T, bool>)QString
    fmt(std::optional<T> v, std::string_view f = "{:.1f}", const QString& none = NO_VALUE) {
    if (!v) return none;
    if constexpr (std::is_integral_v<T>)
        return fmt_value({true, static_cast<long long>(*v), 0.0}, f);
    else
        return fmt_value({false, 0, static_cast<double>(*v)}, f);
}
template <typename T>
requires std::is_arithmetic_v<T> &&(!std::same_as<T, bool>)QString
    fmt(T v, std::string_view f = "{:.1f}", const QString& none = NO_VALUE) {
    return fmt(std::optional<T>(v), f, none);
}
inline QString fmt(std::nullopt_t, std::string_view = "{:.1f}", const QString& none = NO_VALUE) {
    return none;
}

// A titled group box whose look comes from the application style sheet. Its layout is `layout`
// when given, else a new vertical one; `widget` is added to it.
QGroupBox* card(const QString& title, QWidget* widget = nullptr, QLayout* layout = nullptr);

// Keeps room for one line of `sample` in the label's polished font, whatever text the label
// shows or lacks later, so that text coming or going does not move what lies below it.
void keep_line(QLabel* label, const QString& sample = QStringLiteral("X"));

struct KvRow {
    std::string key;
    QString label;
};
// A label for a reading that changes with every snapshot. Qt lays a label's parent out anew on
// every new text: the value stands in its layout through a box of its own, which lays out again
// only when the value asks for another size.
class ValueLabel : public QLabel {
public:
    explicit ValueLabel(const QString& text);

    // What stands in the layout for the value.
    QWidget* box() const { return box_; }

    // A selectable value lays its text out in a text document, anew for every size asked. Its
    // sizes hold until the font, the style or the way it lays out changes, and across new texts
    // that only put other digits of the same width in place of digits (a clock, a counter).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* e) override;

private:
    // Forgets the sizes unless the text and everything else they depend on are as measured.
    void keep_sizes_if_same() const;

    struct Layout {
        bool wrap;
        int margin, indent;
        Qt::Alignment alignment;
        Qt::TextFormat format;
        Qt::TextInteractionFlags interaction;
        bool operator==(const Layout&) const = default;
    };
    Layout layout_now() const;

    QWidget* box_;
    mutable QString measured_text_;
    mutable std::optional<Layout> measured_layout_;
    mutable std::optional<QSize> hint_, least_;
    mutable int hfw_width_ = -1;
    mutable int hfw_ = 0;
};

struct KvGrid {
    QGridLayout* grid = nullptr;
    std::map<std::string, ValueLabel*> values;  // key -> value label, "—" at first
};
// A two-column grid of grey key labels and selectable value labels. Values are plain text: they
// carry broadcast labels, which must never be read as markup.
KvGrid kv_grid(const std::vector<KvRow>& rows, QLayout* parent_layout = nullptr);

// A read-only, row-selecting table with columns sized to their contents; `stretch_col` takes the
// spare width. Pages act on a row through the view's `activated`, which a double click and Return
// or Enter on the current row emit alike (following `doubleClicked` too would act twice).
QTableWidget* table(const QStringList& headers, std::optional<int> stretch_col = std::nullopt);

// What a table does with the width its fitted columns need.
enum class TableWidth {
    scrolls,   // takes what its layout gives and scrolls sideways where that is too little
    claims,    // asks its layout for at least that width; more goes to the fitted column
    exact,     // takes exactly that width: never scrolls, keeps no empty room
    elides,    // takes what its layout gives down to the width with the column at `min_chars`; a
               // longer cell of the column ends in "…"
    wraps,     // as `elides`, but a longer cell of the column wraps at its blanks and its row grows
    shortens,  // takes what its layout gives; a longer cell of the column ends in "…" down to
               // `min_chars`; below that the table scrolls sideways, the column's cells whole
};

// Sizes the other columns of the table to their cells and to their headers broken over at most
// two lines, and gives `column` the rest of the width but never less than its cells or
// `min_chars` average characters: the table never cuts that column (a name) unless `width` lets
// it give way; `width` says how it gets the room. The last column keeps room between its text and the frame
// or scroll bar. A table that wraps its text (`wordWrap`) gets rows as tall as their wrapped cells, and
// breaks the cells of `two_line_columns` over two lines where one would leave `column` less than its cells.
void fit_columns_around(QTableWidget* t, int column, int min_chars, TableWidth width = TableWidth::scrolls,
                        std::vector<int> two_line_columns = {});

// The width a fitted table needs to show `column` whole, its cells and at least `min_chars`, beside
// the other columns as they are sized now, within its frame.
int whole_width(const QTableWidget* t, int column, int min_chars);
// The width it needs to show `column` with `min_chars`, its longer cells cut.
int least_width(const QTableWidget* t, int column, int min_chars);

// One table cell as set_row writes it: a text, an integer, or no value (an empty cell).
class Cell {
public:
    Cell() = default;
    Cell(std::nullopt_t) {}
    Cell(QString text) : text_(std::move(text)) {}
    Cell(const char* text) : text_(QString::fromUtf8(text)) {}
    Cell(const std::string& text) : text_(QString::fromStdString(text)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Cell(T v) : text_(QString::number(static_cast<long long>(v))) {}
    template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>) || std::convertible_to<T, QString> ||
        std::same_as<T, std::string> Cell(const std::optional<T>& v) {
        if (v) *this = Cell(*v);
    }
    const QString& text() const { return text_; }

private:
    QString text_;
};

// Writes `values` into row `r` from column 0 on, reusing the row's items: a text is written only
// when it differs from the cell's, so refreshing an unchanged table costs no repaint. A colour in
// `colors` (column -> colour text; empty: none) is set every time it is given. Cells outside the
// table are dropped; the caller sets the row count.
void set_row(QTableWidget* t, int r, const std::vector<Cell>& values,
             const std::map<int, QString>& colors = {});

// MUTED without a verdict, OK for OK, BAD for not OK.
const char* status_color(std::optional<bool> ok);

// A bit error ratio in dB, floored at 1e-6 (-60 dB); NaN stays NaN.
std::optional<double> ber_db(std::optional<double> ber);
// "-20.0 dB", "< -60 dB" at the floor, or "—" without a ratio.
QString fmt_ber(std::optional<double> ber);

// A CNR to a tenth of a dB, "> 60" where it is the ceiling of what the receiver resolves, or
// `none` without a value.
QString fmt_cnr(std::optional<double> cnr, const QString& none = NO_VALUE);

// The colour of transmitter number n (1 for the first), cycling through the series for any n.
const char* tx_color(long n);

// Slider position 0..100 of a stored volume 0..1. The small bias keeps a stored 0.29 (which is
// 28.999... times 100) at 29, so that a position survives a restart.
int volume_position(double volume);

}  // namespace ombrix::ui
