#include "ombrix/ui/pages/page_kit.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "hxcommon/report_doc.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::ui {

QString escape_html(const QString& text) {
    return QString::fromStdString(hx::report::escape(text.toStdString()));
}

void keep_line(QLabel* label, const QString& sample) {
    label->ensurePolished();
    const QString text = label->text();
    label->setText(sample);
    label->setMinimumHeight(label->sizeHint().height());
    label->setText(text);
}

QGroupBox* card(const QString& title, QWidget* widget, QLayout* layout) {
    auto* box = new QGroupBox(title);
    if (!layout) layout = new QVBoxLayout;
    box->setLayout(layout);
    if (widget) layout->addWidget(widget);
    return box;
}

namespace {

// The value's box lays it out at its whole size. Every new text of the value invalidates the
// box's layout, which passes that on only when the value asks for another size than the one it was
// laid out with (or shows or hides).
class ValueLayout : public QVBoxLayout {
public:
    explicit ValueLayout(QWidget* box) : QVBoxLayout(box) { setContentsMargins(0, 0, 0, 0); }

    void invalidate() override {
        const std::optional<Asked> now = asked();
        if (now && now == laid_out_for_) return;
        laid_out_for_ = now;
        QVBoxLayout::invalidate();
        if (QWidget* box = parentWidget()) box->updateGeometry();
    }
    // A wrapped value's height for its new width is what its layout took.
    void setGeometry(const QRect& r) override {
        QVBoxLayout::setGeometry(r);
        laid_out_for_ = asked();
    }

private:
    struct Asked {
        QSize hint, least;
        int height_for_width;
        bool shown;
        bool operator==(const Asked&) const = default;
    };
    std::optional<Asked> asked() const {
        QLayoutItem* item = count() == 1 ? itemAt(0) : nullptr;
        QWidget* value = item ? item->widget() : nullptr;
        if (!value) return std::nullopt;
        return Asked{value->sizeHint(), value->minimumSizeHint(),
                     value->hasHeightForWidth() ? value->heightForWidth(value->width()) : -1,
                     !value->isHidden()};
    }

    std::optional<Asked> laid_out_for_;
};

// Whether `now` takes the room `before` took in `font`: the same text but for digits in place of
// digits of the same advance, so that every break between words falls where it fell. The whole
// line's advance guards against digits kerned apart.
bool takes_the_same_room(const QString& before, const QString& now, const QFont& font) {
    if (before.size() != now.size()) return false;
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const QFontMetricsF metrics(font);
    bool differs = false;
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (before[i] == now[i]) continue;
        if (!digit(before[i]) || !digit(now[i]) ||
            metrics.horizontalAdvance(before[i]) != metrics.horizontalAdvance(now[i]))
            return false;
        differs = true;
    }
    return !differs || metrics.horizontalAdvance(before) == metrics.horizontalAdvance(now);
}

}  // namespace

ValueLabel::ValueLabel(const QString& text) : QLabel(text), box_(new QWidget) {
    (new ValueLayout(box_))->addWidget(this);
}

ValueLabel::Layout ValueLabel::layout_now() const {
    return {wordWrap(), margin(), indent(), alignment(), textFormat(), textInteractionFlags()};
}

void ValueLabel::keep_sizes_if_same() const {
    if (text() == measured_text_ && layout_now() == measured_layout_) return;
    const Layout layout = layout_now();
    if (layout != measured_layout_ || !takes_the_same_room(measured_text_, text(), font())) {
        hint_.reset();
        least_.reset();
        hfw_width_ = -1;
        measured_layout_ = layout;
    } else {
        // A measure lays the new text out at the width shown; unmeasured, the text would be laid
        // out while painting, and that asks for another paint.
        (void)QLabel::heightForWidth(width());
    }
    measured_text_ = text();
}

QSize ValueLabel::sizeHint() const {
    keep_sizes_if_same();
    if (!hint_) hint_ = QLabel::sizeHint();
    return *hint_;
}

QSize ValueLabel::minimumSizeHint() const {
    keep_sizes_if_same();
    if (!least_) least_ = QLabel::minimumSizeHint();
    return *least_;
}

int ValueLabel::heightForWidth(int width) const {
    keep_sizes_if_same();
    if (width != hfw_width_) {
        hfw_ = QLabel::heightForWidth(width);
        hfw_width_ = width;
    }
    return hfw_;
}

// Before QLabel's, which asks for the new size at once.
void ValueLabel::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange ||
        e->type() == QEvent::ContentsRectChange)
        measured_layout_.reset();
    QLabel::changeEvent(e);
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
        auto* value = new ValueLabel(NO_VALUE);
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        out.grid->addWidget(key_label, i, 0, Qt::AlignLeft | Qt::AlignTop);
        out.grid->addWidget(value->box(), i, 1, Qt::AlignLeft | Qt::AlignTop);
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

// The least width of a fitted column: `min_chars` average characters and the cell's padding.
int column_floor(const QTableWidget* t, int min_chars) {
    return t->fontMetrics().averageCharWidth() * min_chars + 16;
}

int other_columns(const QTableWidget* t, int column) {
    const QHeaderView* header = t->horizontalHeader();
    int others = 0;
    for (int c = 0; c < header->count(); ++c)
        if (c != column && !header->isSectionHidden(c)) others += header->sectionSize(c);
    return others;
}

// Sizes the columns of a table whenever its contents or its width change: every column but one
// to its cells and its header over at most two lines, the one column to the rest of the width
// with a floor. It belongs to the header, which the table deletes before its model: the model's
// last signals never reach a table that is half destroyed. The header spans the viewport, so its
// resizes are the table's.
class ColumnFitter : public QObject {
    Q_OBJECT

public:
    ColumnFitter(QTableWidget* t, int column, int min_chars, TableWidth width, std::vector<int> two_line)
        : QObject(t->horizontalHeader()),
          t_(t),
          column_(column),
          min_chars_(min_chars),
          width_(width),
          two_line_(std::move(two_line)) {
        QHeaderView* header = t->horizontalHeader();
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setHighlightSections(false);
        header->setDefaultAlignment(Qt::Alignment(QFlag(Qt::AlignCenter | Qt::TextWordWrap)));
        header->installEventFilter(this);
        QAbstractItemModel* model = t->model();
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::cells_changed);
        connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::measure_all_soon);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::measure_all_soon);
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::measure_all_soon);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &ColumnFitter::measure_header_soon);
        connect(model, &QAbstractItemModel::columnsInserted, this, &ColumnFitter::measure_header_soon);
        connect(model, &QAbstractItemModel::columnsRemoved, this, &ColumnFitter::measure_header_soon);
    }

    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::Polish:
                header_fit_.reset();
                cell_widths_.clear();
                break;
            case QEvent::Resize:
                fit();
                break;
            default:
                break;
        }
        return false;
    }

private:
    // A page refreshes a table cell by cell, and measuring every column over all rows per cell
    // cost more than the rest of the page: the changes of one pass are fitted once, before the
    // next paint.
    void fit_soon() {
        if (fit_pending_) return;
        fit_pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fit_pending_ = false;
                fit();
            },
            Qt::QueuedConnection);
    }

    void measure_header_soon() {
        header_fit_.reset();
        measure_all_soon();
    }

    void measure_all_soon() {
        cell_widths_.clear();
        fit_soon();
    }

    // A column's cells are measured again only when one of them changed what it shows; a new
    // colour or tooltip leaves the width as it is.
    void cells_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                       const QList<int>& roles) {
        const bool same_width = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
            return role == Qt::ForegroundRole || role == Qt::BackgroundRole || role == Qt::ToolTipRole;
        });
        if (same_width) return;
        for (int c = top_left.column(); c <= bottom_right.column(); ++c)
            if (c >= 0 && static_cast<std::size_t>(c) < cell_widths_.size()) cell_widths_[c].reset();
        fit_soon();
    }

    // What the cells of column c need, measured over all rows when not known.
    int cell_width(int c) {
        const auto columns = static_cast<std::size_t>(t_->columnCount());
        if (cell_widths_.size() != columns) cell_widths_.assign(columns, std::nullopt);
        std::optional<int>& width = cell_widths_[static_cast<std::size_t>(c)];
        if (!width) width = static_cast<const QAbstractItemView*>(t_)->sizeHintForColumn(c);
        return *width;
    }

    // What the header texts need: per column the least width that holds its text on two lines,
    // and the height of two lines. Texts, font and style change seldom, the cells with every
    // snapshot.
    struct HeaderFit {
        std::vector<int> widths;
        int two_lines = 0;
    };

    const HeaderFit& header_fit() {
        QHeaderView* header = t_->horizontalHeader();
        if (header_fit_ && header_fit_->widths.size() == static_cast<std::size_t>(header->count()))
            return *header_fit_;
        const QFontMetrics fm = header->fontMetrics();
        // The header measures its size hint in bold, the weight of a highlighted section; the
        // sections here are never highlighted and are drawn in the header's own font.
        QFont bold = header->font();
        bold.setBold(true);
        const QFontMetrics bold_fm(bold);
        HeaderFit measured;
        for (int c = 0; c < header->count(); ++c) {
            const QString text =
                t_->horizontalHeaderItem(c) ? t_->horizontalHeaderItem(c)->text() : QString();
            // The header's own size hint holds its text on one line plus the style's padding; 2 px
            // more absorb the rounding of whole-pixel metrics against the text layout.
            const int padding = header->sectionSizeHint(c) - bold_fm.horizontalAdvance(text) + 2;
            measured.widths.push_back(two_line_width(fm, text) + padding);
        }
        measured.two_lines = header->sizeHint().height() + fm.lineSpacing();
        return header_fit_.emplace(std::move(measured));
    }

    // What the cells of column c need broken over at most two lines at a blank, in a table that
    // wraps its text.
    int two_line_cell_width(int c) {
        const QFontMetrics fm = t_->fontMetrics();
        int one_line = 0;
        int two_lines = 0;
        for (int r = 0; r < t_->rowCount(); ++r) {
            const QTableWidgetItem* item = t_->item(r, c);
            if (!item) continue;
            one_line = std::max(one_line, fm.horizontalAdvance(item->text()));
            two_lines = std::max(two_lines, two_line_width(fm, item->text()));
        }
        // The view's hint is the longest text and the cell's margins; 2 px more absorb the
        // rounding of whole-pixel metrics against the text layout, as for the headers.
        return cell_width(c) - one_line + two_lines + 2;
    }

    // The width of the other columns: their cells and headers, the last one with the room the
    // frame's edge (or the scroll bar beside it) leaves no neighbour to give. With `two_lines` the
    // columns that may wrap break their cells over two lines.
    int fit_others(const HeaderFit& header_needs, bool two_lines) {
        QHeaderView* header = t_->horizontalHeader();
        int last = -1;
        for (int c = 0; c < header->count(); ++c)
            if (!header->isSectionHidden(c)) last = c;
        int others = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (c == column_ || header->isSectionHidden(c)) continue;
            const bool wraps =
                two_lines && std::find(two_line_.begin(), two_line_.end(), c) != two_line_.end();
            const int cells = (wraps ? two_line_cell_width(c) : cell_width(c)) + (c == last ? EDGE_PAD : 0);
            const int width = std::max(cells, header_needs.widths[static_cast<std::size_t>(c)]);
            if (header->sectionSize(c) != width) header->resizeSection(c, width);
            others += width;
        }
        return others;
    }

    // Rows as tall as their wrapped cells, with the room around the text a one-line row has.
    void fit_rows() {
        QHeaderView* rows = t_->verticalHeader();
        const int one_line = rows->defaultSectionSize();
        const int padding = one_line - t_->fontMetrics().height();
        for (int r = 0; r < t_->rowCount(); ++r) {
            const int height =
                std::max(one_line, static_cast<const QAbstractItemView*>(t_)->sizeHintForRow(r) + padding);
            if (rows->sectionSize(r) != height) rows->resizeSection(r, height);
        }
    }

    void fit() {
        QHeaderView* header = t_->horizontalHeader();
        const HeaderFit& header_needs = header_fit();
        int others = fit_others(header_needs, false);
        // Two lines in a narrow column only where one would leave `column_` short of its cells.
        if (t_->wordWrap() && !two_line_.empty() && t_->viewport()->width() - others < cell_width(column_))
            others = fit_others(header_needs, true);
        const int floor = column_floor(t_, min_chars_);
        const bool gives_way = width_ == TableWidth::elides || width_ == TableWidth::wraps;
        // A table that scrolls all the same gains nothing by cutting the column's cells.
        const bool shortens =
            gives_way || (width_ == TableWidth::shortens && t_->viewport()->width() - others >= floor);
        const int least = shortens ? floor : std::max(floor, cell_width(column_));
        const int rest = std::max(least, t_->viewport()->width() - others);
        const int needed = others + least + 2 * t_->frameWidth();
        if ((width_ == TableWidth::claims || gives_way) && t_->minimumWidth() != needed)
            t_->setMinimumWidth(needed);
        if (width_ == TableWidth::exact && (t_->minimumWidth() != needed || t_->maximumWidth() != needed))
            t_->setFixedWidth(needed);
        if (header->sectionSize(column_) != rest) header->resizeSection(column_, rest);
        if (header->minimumHeight() != header_needs.two_lines)
            header->setMinimumHeight(header_needs.two_lines);
        if (t_->wordWrap()) fit_rows();
    }

    static constexpr int EDGE_PAD = 6;

    QTableWidget* t_;
    int column_;
    int min_chars_;
    TableWidth width_;
    std::vector<int> two_line_;
    bool fit_pending_ = false;
    std::optional<HeaderFit> header_fit_;
    std::vector<std::optional<int>> cell_widths_;  // per column; empty when all are to be measured
};

}  // namespace

void fit_columns_around(QTableWidget* t, int column, int min_chars, TableWidth width,
                        std::vector<int> two_line_columns) {
    new ColumnFitter(t, column, min_chars, width, std::move(two_line_columns));
}

int whole_width(const QTableWidget* t, int column, int min_chars) {
    const int cells = static_cast<const QAbstractItemView*>(t)->sizeHintForColumn(column);
    return other_columns(t, column) + std::max(column_floor(t, min_chars), cells) + 2 * t->frameWidth();
}

int least_width(const QTableWidget* t, int column, int min_chars) {
    return other_columns(t, column) + column_floor(t, min_chars) + 2 * t->frameWidth();
}

QTableWidget* table(const QStringList& headers, std::optional<int> stretch_col) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setAlternatingRowColors(false);
    t->setShowGrid(false);
    // Tab goes on to the next control, as everywhere else in the window; the arrows move in the table.
    t->setTabKeyNavigation(false);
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
    return dsp::ber_db(*ber);
}

QString fmt_ber(std::optional<double> ber) {
    return ber ? QString::fromStdString(dsp::ber_db_text(*ber)) + " dB" : QString(NO_VALUE);
}

QString fmt_cnr(std::optional<double> cnr, const QString& none) {
    return cnr ? QString::fromStdString(dsp::cnr_text(*cnr)) : none;
}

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

#include "page_kit.moc"
