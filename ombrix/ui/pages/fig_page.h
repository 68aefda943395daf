// The FIG page: every FIG type and extension received in the tuned ensemble's FIC, sorted, with
// count, rate and the lines that describe what it carries; the raw bytes of the chosen FIG; the
// FIB and frame counters.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <utility>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

class QLabel;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace ombrix::ui {

class FigPage : public QWidget {
    Q_OBJECT
public:
    // The page asks nothing of the window.
    explicit FigPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);
    // Empties the list on a retune; the hex view and the counter line keep their last texts.
    void clear();

    QTreeWidget* tree() const { return tree_; }
    QPlainTextEdit* raw() const { return raw_; }
    ValueLabel* counters() const { return lb_; }

private:
    using Key = std::pair<int, int>;  // (type, extension)

    void show_raw(QTreeWidgetItem* current);
    static void set_lines(QTreeWidgetItem* item, const std::vector<std::string>& lines);

    QTreeWidget* tree_;
    QPlainTextEdit* raw_;
    ValueLabel* lb_;
    std::map<Key, QTreeWidgetItem*> items_;
    std::map<Key, QString> raws_;
};

}  // namespace ombrix::ui
