#include "ombrix/ui/pages/fig_page.h"

#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <iterator>

#include "hxcommon/qt/theme.h"
#include "ombrix/ui/pages/page_kit.h"

namespace ombrix::ui {

namespace {

constexpr int COL_FIG = 0;
constexpr int COL_DESC = 1;
constexpr int COL_COUNT = 2;
constexpr int COL_RATE = 3;

// The tree measures a row again over all its cells whenever one of them changes, and the count
// and the rate change with every snapshot: the name and the description, which rarely change, are
// measured once per text instead of laid out again each time.
class MeasuredOncePerText : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        // Lines that come and go (a clock, a changing label) must not make the cache grow forever.
        if (option.font != font_ || sizes_.size() >= MAX_TEXTS) {
            sizes_.clear();
            font_ = option.font;
        }
        auto it = sizes_.constFind(text);
        if (it == sizes_.constEnd()) it = sizes_.insert(text, QStyledItemDelegate::sizeHint(option, index));
        return *it;
    }

private:
    static constexpr qsizetype MAX_TEXTS = 1024;
    mutable QHash<QString, QSize> sizes_;
    mutable QFont font_;
};

}  // namespace

FigPage::FigPage(PageHost&, QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);
    auto* split = new QSplitter(Qt::Vertical);

    tree_ = new QTreeWidget;
    tree_->setHeaderLabels({"FIG", "Description", "Received", "Rate (/s)"});
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(COL_DESC, QHeaderView::Stretch);
    auto* measured_once = new MeasuredOncePerText(tree_);
    tree_->setItemDelegateForColumn(COL_FIG, measured_once);
    tree_->setItemDelegateForColumn(COL_DESC, measured_once);
    tree_->setStyleSheet(
        hx::theme::with_roles("QTreeWidget { background: @field; border: 1px solid @border; }"));
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { show_raw(current); });
    split->addWidget(tree_);

    raw_ = new QPlainTextEdit;
    raw_->setReadOnly(true);
    raw_->setStyleSheet("font-family: Consolas, monospace;");
    split->addWidget(card("Last received FIG (hex)", raw_));
    split->setSizes({600, 120});
    v->addWidget(split);

    lb_ = new ValueLabel(QString());
    lb_->setObjectName("key");
    v->addWidget(lb_->box());
}

void FigPage::show_snapshot(const dsp::Snapshot& s) {
    for (const dsp::FigStatsRow& row : *s.ensemble.figs) {
        const Key key{row.type, row.ext};
        auto it = items_.find(key);
        if (it == items_.end()) {
            auto* item = new QTreeWidgetItem(
                {QString("FIG %1/%2").arg(row.type).arg(row.ext), QString::fromStdString(row.name), "", ""});
            item->setData(0, Qt::UserRole, QVariantList{row.type, row.ext});
            it = items_.emplace(key, item).first;
            // Sorted by (type, extension) whatever the order of arrival.
            tree_->insertTopLevelItem(static_cast<int>(std::distance(items_.begin(), it)), item);
        }
        QTreeWidgetItem* item = it->second;
        item->setText(COL_COUNT, QString::number(row.count));
        item->setText(COL_RATE, fmt(row.rate));
        raws_[key] = QString::fromStdString(row.raw);
        set_lines(item, row.lines);
    }
    lb_->setText(
        QString("FIBs OK %1 · CRC errors %2 · frames %3").arg(s.fib_ok).arg(s.fib_err).arg(s.frames));
}

// Description lines can be long and are mostly stable: only changed lines are rewritten, and
// children are added or removed only when the number of lines changes.
void FigPage::set_lines(QTreeWidgetItem* item, const std::vector<std::string>& lines) {
    const int n = static_cast<int>(lines.size());
    while (item->childCount() > n) delete item->takeChild(item->childCount() - 1);
    for (int i = 0; i < n; ++i) {
        const QString line = QString::fromStdString(lines[i]);
        if (QTreeWidgetItem* child = item->child(i)) {
            if (child->text(COL_DESC) != line) child->setText(COL_DESC, line);
        } else {
            item->addChild(new QTreeWidgetItem({"", line}));
        }
    }
}

void FigPage::show_raw(QTreeWidgetItem* cur) {
    if (!cur) return;
    const QVariantList key = cur->data(0, Qt::UserRole).toList();
    const auto it = key.size() == 2 ? raws_.find({key[0].toInt(), key[1].toInt()}) : raws_.end();
    raw_->setPlainText(it != raws_.end() ? it->second : QString());
}

void FigPage::clear() {
    tree_->clear();
    items_.clear();
}

}  // namespace ombrix::ui
