// The FIG page fed with hand-made FIG statistics rows.
#include "ombrix/ui/pages/fig_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include "support/qt_app.h"
#include "ui/recording_host.h"

namespace ombrix::ui {
namespace {

// Builds one statistics row. The defaults let the sorting tests give only type and extension,
// while others add the raw bytes as hexadecimal text and the description lines.
dsp::FigStatsRow fig(int type, int ext, std::string name = "", long count = 1, double rate = 1.0,
                     std::string raw = "", std::vector<std::string> lines = {}) {
    dsp::FigStatsRow r;
    r.type = type;
    r.ext = ext;
    r.name = std::move(name);
    r.count = count;
    r.rate = rate;
    r.raw = std::move(raw);
    r.lines = std::move(lines);
    return r;
}

// The rows are moved into a shared constant vector. The three counters default to zero, so a later
// call without them sets the page's counter text back to zeros.
dsp::Snapshot with_figs(std::vector<dsp::FigStatsRow> figs, long fib_ok = 0, long fib_err = 0,
                        long frames = 0) {
    dsp::Snapshot s;
    s.ensemble.figs = std::make_shared<const std::vector<dsp::FigStatsRow>>(std::move(figs));
    s.fib_ok = fib_ok;
    s.fib_err = fib_err;
    s.frames = frames;
    return s;
}

class FigTabTest : public ::testing::Test {
protected:
    // Reads the names in the order of the tree, which makes it the check for sorting as well.
    QStringList top_level_names() const {
        QStringList names;
        for (int i = 0; i < tab.tree()->topLevelItemCount(); ++i)
            names << tab.tree()->topLevelItem(i)->text(0);
        return names;
    }
    // Description lines are child items with their text in column 1. The index counts sorted rows
    // and must exist, because the item is used without a check.
    QStringList children(int top) const {
        QStringList lines;
        const QTreeWidgetItem* item = tab.tree()->topLevelItem(top);
        for (int i = 0; i < item->childCount(); ++i) lines << item->child(i)->text(1);
        return lines;
    }

    QApplication& app_ = test::qt_app();
    test::RecordingHost host;
    FigPage tab{host};
};

// Counts how often a cell of one text is measured.
class MeasureCount : public QProxyStyle {
public:
    explicit MeasureCount(QString text) : text_(std::move(text)) {}
    // Counts only item cells whose whole text equals the given one, then passes the call on so
    // that the layout gets its normal sizes. The cast gives null for options of another kind, and
    // those are not counted.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        if (const auto* cell = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            type == CT_ItemViewItem && cell && cell->text == text_)
            ++count;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    // Mutable because the style function that counts is const.
    mutable int count = 0;

private:
    QString text_;
};

// A new count or rate re-measures its row; the name and a description line of unchanged text
// are not laid out again for it, and a row still takes the height of its text.
TEST_F(FigTabTest, ANewCountMeasuresNoUnchangedText) {
    const std::string line = "Ensemble 0xE1C0, label \"Verification A\", CIF counter 311";
    for (const char* text : {"Ensemble information", line.c_str()}) {
        SCOPED_TRACE(text);
        // A page of its own for each text, so that sizes measured in the previous round cannot
        // hide a measurement in this one.
        FigPage page{host};
        auto* style = new MeasureCount(text);
        page.tree()->setStyle(style);
        page.resize(900, 500);
        page.show();
        // Count and rate differ in all five rounds, while the name and the line stay equal.
        // Expanding and processing events each time lets the layout run, so a needless measurement
        // would raise the count above 1.
        for (int i = 1; i <= 5; ++i) {
            page.show_snapshot(with_figs({fig(0, 0, "Ensemble information", 10 * i, 0.5 * i, "", {line}),
                                          fig(0, 1, "Sub-channels", 3 * i, 0.25 * i)}));
            page.tree()->expandAll();
            QApplication::processEvents();
        }
        EXPECT_EQ(style->count, 1);
        // A widget does not own the style it is given, so the test deletes it. The page must let
        // go of it first, or it would keep a pointer to a deleted style.
        page.tree()->setStyle(nullptr);
        delete style;
    }
    // The cache is by text: a two-line description makes its row taller, a one-line one short again.
    FigPage page{host};
    page.resize(900, 500);
    page.show();
    // Shows the same FIG with one description line and returns the height of that line's row. The
    // item must be expanded and the events processed first, since a hidden item has no rectangle
    // to measure.
    const auto row_height = [&](const char* text) {
        page.show_snapshot(with_figs({fig(0, 2, "Services", 1, 1.0, "", {text})}));
        page.tree()->expandAll();
        QApplication::processEvents();
        return page.tree()->visualItemRect(page.tree()->topLevelItem(0)->child(0)).height();
    };
    const int one_line = row_height("Service 0x4A01");
    EXPECT_GT(one_line, 0);
    EXPECT_GT(row_height("Service 0x4A01\nand its components"), one_line);
    // Going back to the short text has to give the first height again, so the height of the taller
    // row must not stick to the item.
    EXPECT_EQ(row_height("Service 0x4A01"), one_line);
}

TEST_F(FigTabTest, ListIsSortedWhateverTheOrderOfArrival) {
    tab.show_snapshot(with_figs({fig(0, 1)}));
    tab.show_snapshot(with_figs({fig(0, 0)}));
    // Each snapshot names only some FIGs. The earlier rows stay, and new ones are inserted at
    // their sorted place, so four rows result from three partial lists.
    tab.show_snapshot(with_figs({fig(1, 1), fig(0, 2)}));
    EXPECT_EQ(top_level_names(), QStringList({"FIG 0/0", "FIG 0/1", "FIG 0/2", "FIG 1/1"}));
    // Numerical, not textual, order.
    tab.show_snapshot(with_figs({fig(0, 10), fig(0, 9)}));
    EXPECT_EQ(top_level_names(),
              QStringList({"FIG 0/0", "FIG 0/1", "FIG 0/2", "FIG 0/9", "FIG 0/10", "FIG 1/1"}));
}

TEST_F(FigTabTest, ColumnsShowNameCountAndRate) {
    // Rates are rounded to one decimal: 4.76 gives "4.8" and 0.04 gives "0.0". An empty name
    // leaves its cell blank.
    tab.show_snapshot(with_figs({fig(0, 10, "Date and time", 57, 4.76), fig(0, 31, "", 2, 0.04)}));
    const QTreeWidgetItem* item = tab.tree()->topLevelItem(0);
    EXPECT_EQ(item->text(0), "FIG 0/10");
    EXPECT_EQ(item->text(1), "Date and time");
    EXPECT_EQ(item->text(2), "57");
    EXPECT_EQ(item->text(3), "4.8");
    EXPECT_EQ(tab.tree()->topLevelItem(1)->text(1), "");
    EXPECT_EQ(tab.tree()->topLevelItem(1)->text(3), "0.0");
    // Counts and rates follow every update; the name is set once.
    tab.show_snapshot(with_figs({fig(0, 10, "Renamed", 58, 4.81)}));
    EXPECT_EQ(item->text(1), "Date and time");
    EXPECT_EQ(item->text(2), "58");
    EXPECT_EQ(item->text(3), "4.8");
}

TEST_F(FigTabTest, DescriptionLinesShrinkAndGrowFromTheEnd) {
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    tab.show_snapshot(with_figs({fig(0, 2, "Service", 1, 1, "", five)}));
    QTreeWidgetItem* item = tab.tree()->topLevelItem(0);
    QTreeWidgetItem* first = item->child(0);
    // Going from five lines to three removes "d" and "e" from the end and rewrites "b" as "B" in
    // place. The pointer to the first child shows that existing items are reused, not rebuilt.
    tab.show_snapshot(with_figs({fig(0, 2, "Service", 1, 1, "", {"a", "B", "c"})}));
    EXPECT_EQ(children(0), QStringList({"a", "B", "c"}));
    EXPECT_EQ(item->child(0), first);
    tab.show_snapshot(with_figs({fig(0, 2, "Service", 1, 1, "", five)}));
    EXPECT_EQ(children(0), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(item->child(0), first);
    EXPECT_EQ(item->child(4)->text(0), "");
    EXPECT_TRUE(item->child(4)->data(0, Qt::UserRole).isNull());
    // Rows missing from a later snapshot keep their items, counts and lines.
    tab.show_snapshot(with_figs({fig(0, 0, "Ensemble")}));
    // FIG 0/0 sorts before FIG 0/2, so the row checked here has moved from index 0 to index 1.
    EXPECT_EQ(children(1), QStringList({"a", "b", "c", "d", "e"}));
}

TEST_F(FigTabTest, HexViewFollowsTheSelectionOnly) {
    tab.show_snapshot(
        with_figs({fig(0, 0, "Ensemble", 1, 1, "40 01 00 00", {"EId 4001"}), fig(1, 0, "", 1, 1, "41 42")}));
    tab.tree()->setCurrentItem(tab.tree()->topLevelItem(0));
    EXPECT_EQ(tab.raw()->toPlainText(), "40 01 00 00");
    // A newer FIG of the same kind does not change what is shown until the selection changes.
    tab.show_snapshot(with_figs({fig(0, 0, "Ensemble", 2, 1, "40 01 00 05", {"EId 4001"})}));
    EXPECT_EQ(tab.raw()->toPlainText(), "40 01 00 00");
    tab.tree()->setCurrentItem(tab.tree()->topLevelItem(1));
    EXPECT_EQ(tab.raw()->toPlainText(), "41 42");
    // Selecting the row again fetches its newest bytes, which had arrived while the view still
    // showed the old ones.
    tab.tree()->setCurrentItem(tab.tree()->topLevelItem(0));
    EXPECT_EQ(tab.raw()->toPlainText(), "40 01 00 05");
    // A description line has no raw bytes of its own, so selecting one empties the view instead of
    // showing those of its parent.
    tab.tree()->setCurrentItem(tab.tree()->topLevelItem(0)->child(0));
    EXPECT_EQ(tab.raw()->toPlainText(), "");
}

TEST_F(FigTabTest, ClearEmptiesTheListButKeepsHexAndCounters) {
    tab.show_snapshot(with_figs({fig(0, 0, "Ensemble", 1, 1, "40 01")}, 120, 3, 10));
    tab.tree()->setCurrentItem(tab.tree()->topLevelItem(0));
    EXPECT_EQ(tab.counters()->text(), "FIBs OK 120 · CRC errors 3 · frames 10");
    // Clearing also removes the selected item, yet the hexadecimal view must not follow that and
    // keeps "40 01".
    tab.clear();
    EXPECT_EQ(tab.tree()->topLevelItemCount(), 0);
    EXPECT_EQ(tab.raw()->toPlainText(), "40 01");
    EXPECT_EQ(tab.counters()->text(), "FIBs OK 120 · CRC errors 3 · frames 10");
    // The list refills with the next ensemble; an empty row list only rewrites the counters.
    tab.show_snapshot(with_figs({}));
    EXPECT_EQ(tab.tree()->topLevelItemCount(), 0);
    EXPECT_EQ(tab.counters()->text(), "FIBs OK 0 · CRC errors 0 · frames 0");
    // Only the new row appears. FIG 0/0 from before the clear must not come back.
    tab.show_snapshot(with_figs({fig(0, 1)}));
    EXPECT_EQ(top_level_names(), QStringList({"FIG 0/1"}));
}

}  // namespace
}  // namespace ombrix::ui
