#include "ombrix/ui/pages/page_kit.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "hxcommon/report_doc.h"

namespace ombrix::ui {

namespace {

struct FieldFormat {
    char sign = '-';  // '-': only negatives signed, '+': always, ' ': blank for positives
    bool z = false;
    int width = 0;
    std::optional<int> precision;
    char type = 0;  // 0: default form
};

[[noreturn]] void bad_template(std::string_view f) {
    throw std::invalid_argument("fmt: cannot read the template \"" + std::string(f) + "\"");
}

FieldFormat parse_field_format(std::string_view s, std::string_view whole) {
    FieldFormat format;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) format.sign = s[i++];
    if (i < s.size() && s[i] == 'z') {
        format.z = true;
        ++i;
    }
    auto read_int = [&](int& out) {
        const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
        if (ec != std::errc()) bad_template(whole);
        i = static_cast<std::size_t>(end - s.data());
    };
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') read_int(format.width);
    if (i < s.size() && s[i] == '.') {
        ++i;
        int p = 0;
        read_int(p);
        format.precision = p;
    }
    if (i < s.size()) {
        format.type = s[i++];
        if (format.type != 'f' && format.type != 'e' && format.type != 'g' && format.type != 'd')
            bad_template(whole);
    }
    if (i != s.size()) bad_template(whole);
    return format;
}

// The shortest digits that read back to `a` (a finite, non-negative number), laid out as a
// programmer would write the number: fixed point with at least one decimal for moderate
// magnitudes, else d.ddde-XX.
std::string shortest_text(double a) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp = std::atoi(sci.c_str() + e_pos + 1);
    if (exp >= -4 && exp < 16) {
        std::string out;
        if (exp < 0) {
            out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
            out = digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(exp) + 1) + "." +
                  digits.substr(static_cast<std::size_t>(exp) + 1);
        }
        return out;
    }
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    const std::string e_digits = std::to_string(std::abs(exp));
    return mantissa + (exp < 0 ? "e-" : "e+") + (e_digits.size() < 2 ? "0" : "") + e_digits;
}

std::string magnitude_text(const FmtArg& v, const FieldFormat& format, std::string_view whole) {
    if (format.type == 'd' || (v.integer && format.type == 0 && !format.precision)) {
        if (!v.integer) bad_template(whole);
        const unsigned long long m =
            v.i < 0 ? 0ULL - static_cast<unsigned long long>(v.i) : static_cast<unsigned long long>(v.i);
        return std::to_string(m);
    }
    const double a = std::fabs(v.integer ? static_cast<double>(v.i) : v.d);
    if (std::isnan(a)) return "nan";
    if (std::isinf(a)) return "inf";
    char buf[400];
    std::to_chars_result res{};
    switch (format.type) {
        case 'f':
            res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed,
                                format.precision.value_or(6));
            break;
        case 'e':
            res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                                format.precision.value_or(6));
            break;
        case 'g':
            res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::general,
                                format.precision.value_or(6));
            break;
        default:
            if (format.precision)
                res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::general, *format.precision);
            else
                return shortest_text(a);
    }
    if (res.ec != std::errc()) bad_template(whole);
    return std::string(buf, res.ptr);
}

bool negative(const FmtArg& v) { return v.integer ? v.i < 0 : (std::signbit(v.d) && !std::isnan(v.d)); }

// True when the rounded magnitude shows no non-zero digit, so a sign in front would only say that
// the value was a tiny negative number.
bool shows_zero(const std::string& magnitude) {
    return magnitude.substr(0, magnitude.find('e')).find_first_of("123456789") == std::string::npos;
}

}  // namespace

QString escape_html(const QString& text) {
    return QString::fromStdString(hx::report::escape(text.toStdString()));
}

QString fmt_value(FmtArg v, std::string_view f) {
    const auto open = f.find('{');
    const auto close = open == std::string_view::npos ? open : f.find('}', open);
    if (close == std::string_view::npos) bad_template(f);
    const std::string_view field = f.substr(open + 1, close - open - 1);
    if (!field.empty() && field.front() != ':') bad_template(f);
    const FieldFormat format = parse_field_format(field.empty() ? field : field.substr(1), f);

    const std::string magnitude = magnitude_text(v, format, f);
    bool neg = negative(v);
    if (neg && format.z && !v.integer && std::isfinite(v.d) && shows_zero(magnitude)) neg = false;
    std::string number = magnitude;
    if (neg)
        number.insert(0, 1, '-');
    else if (format.sign != '-')
        number.insert(0, 1, format.sign);
    if (static_cast<int>(number.size()) < format.width)
        number.insert(0, static_cast<std::size_t>(format.width) - number.size(), ' ');

    std::string out(f.substr(0, open));
    out += number;
    out += f.substr(close + 1);
    return QString::fromStdString(out);
}

QGroupBox* card(const QString& title, QWidget* widget, QLayout* layout) {
    auto* box = new QGroupBox(title);
    if (!layout) layout = new QVBoxLayout;
    box->setLayout(layout);
    if (widget) layout->addWidget(widget);
    return box;
}

KvGrid kv_grid(const std::vector<KvRow>& rows, QLayout* parent_layout) {
    KvGrid out;
    out.grid = new QGridLayout;
    out.grid->setHorizontalSpacing(14);
    out.grid->setVerticalSpacing(4);
    int i = 0;
    for (const auto& [key, label] : rows) {
        auto* key_label = new QLabel(label);
        key_label->setObjectName("key");
        key_label->setTextFormat(Qt::PlainText);
        auto* value = new QLabel(NO_VALUE);
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        out.grid->addWidget(key_label, i, 0, Qt::AlignLeft | Qt::AlignTop);
        out.grid->addWidget(value, i, 1, Qt::AlignLeft | Qt::AlignTop);
        out.values[key] = value;
        ++i;
    }
    out.grid->setColumnStretch(1, 1);
    if (parent_layout) {
        if (auto* box = qobject_cast<QBoxLayout*>(parent_layout))
            box->addLayout(out.grid);
        else if (auto* grid = qobject_cast<QGridLayout*>(parent_layout))
            grid->addLayout(out.grid, grid->rowCount(), 0);
        else
            parent_layout->addItem(out.grid);
    }
    return out;
}

namespace {

// The least width in which a header text takes at most two lines, broken at a blank.
int two_line_width(const QFontMetrics& fm, const QString& text) {
    int best = fm.horizontalAdvance(text);
    for (qsizetype at = text.indexOf(' '); at >= 0; at = text.indexOf(' ', at + 1))
        best = std::min(
            best, std::max(fm.horizontalAdvance(text.left(at)), fm.horizontalAdvance(text.mid(at + 1))));
    return best;
}

// Sizes the columns of a table whenever its contents or its width change: every column but one
// to its cells and its header over at most two lines, the one column to the rest of the width
// with a floor. It belongs to the header, which the table deletes before its model: the model's
// last signals never reach a table that is half destroyed. The header spans the viewport, so its
// resizes are the table's.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTableWidget* t, int column, int min_chars, bool hold_width)
        : QObject(t->horizontalHeader()),
          t_(t),
          column_(column),
          min_chars_(min_chars),
          hold_width_(hold_width) {
        QHeaderView* header = t->horizontalHeader();
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setDefaultAlignment(Qt::Alignment(QFlag(Qt::AlignCenter | Qt::TextWordWrap)));
        header->installEventFilter(this);
        QAbstractItemModel* model = t->model();
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::fit);
        connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::fit);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::fit);
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::fit);
    }

    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) fit();
        return false;
    }

private:
    void fit() {
        QHeaderView* header = t_->horizontalHeader();
        const QFontMetrics fm = header->fontMetrics();
        int others = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (c == column_ || header->isSectionHidden(c)) continue;
            const QString text =
                t_->horizontalHeaderItem(c) ? t_->horizontalHeaderItem(c)->text() : QString();
            // The header's own size hint holds its text on one line plus the style's padding; 2 px
            // more absorb the rounding of whole-pixel metrics against the text layout.
            const int padding = header->sectionSizeHint(c) - fm.horizontalAdvance(text) + 2;
            const int width = std::max(static_cast<const QAbstractItemView*>(t_)->sizeHintForColumn(c),
                                       two_line_width(fm, text) + padding);
            if (header->sectionSize(c) != width) header->resizeSection(c, width);
            others += width;
        }
        const int least = std::max(t_->fontMetrics().averageCharWidth() * min_chars_ + 16,
                                   static_cast<const QAbstractItemView*>(t_)->sizeHintForColumn(column_));
        const int rest = std::max(least, t_->viewport()->width() - others);
        if (hold_width_) t_->setMinimumWidth(others + least + 2 * t_->frameWidth());
        if (header->sectionSize(column_) != rest) header->resizeSection(column_, rest);
        const int two_lines = header->sizeHint().height() + fm.lineSpacing();
        if (header->minimumHeight() != two_lines) header->setMinimumHeight(two_lines);
    }

    QTableWidget* t_;
    int column_;
    int min_chars_;
    bool hold_width_;
};

}  // namespace

void fit_columns_around(QTableWidget* t, int column, int min_chars, bool hold_width) {
    new ColumnFitter(t, column, min_chars, hold_width);
}

QTableWidget* table(const QStringList& headers, std::optional<int> stretch_col) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setAlternatingRowColors(false);
    t->setShowGrid(false);
    QHeaderView* header = t->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    if (stretch_col) header->setSectionResizeMode(*stretch_col, QHeaderView::Stretch);
    return t;
}

void set_row(QTableWidget* t, int r, const std::vector<Cell>& values, const std::map<int, QString>& colors) {
    if (r < 0 || r >= t->rowCount()) return;
    const int columns = std::min(static_cast<int>(values.size()), t->columnCount());
    for (int c = 0; c < columns; ++c) {
        QTableWidgetItem* item = t->item(r, c);
        if (!item) {
            item = new QTableWidgetItem;
            t->setItem(r, c, item);
        }
        const QString& text = values[static_cast<std::size_t>(c)].text();
        if (item->text() != text) item->setText(text);
        if (const auto colour = colors.find(c); colour != colors.end() && !colour->second.isEmpty())
            item->setForeground(QColor(colour->second));
    }
}

const char* status_color(std::optional<bool> ok) {
    if (!ok) return palette::MUTED;
    return *ok ? palette::OK : palette::BAD;
}

std::optional<double> ber_db(std::optional<double> ber) {
    if (!ber) return std::nullopt;
    if (std::isnan(*ber)) return *ber;
    return 10.0 * std::log10(std::max(*ber, 1e-6));
}

QString fmt_ber(std::optional<double> ber) { return fmt(ber_db(ber), "{:.1f} dB"); }

const char* tx_color(long n) {
    const long size = static_cast<long>(palette::SERIES.size());
    const long index = (((n - 1) % size) + size) % size;
    return palette::SERIES[static_cast<std::size_t>(index)];
}

int volume_position(double volume) {
    if (!std::isfinite(volume)) return 50;
    return static_cast<int>(std::floor(std::clamp(volume, 0.0, 1.0) * 100.0 + 1e-9));
}

}  // namespace ombrix::ui
