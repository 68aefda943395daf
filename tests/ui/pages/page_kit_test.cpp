// The pages' shared formatting, colours and table plumbing.
#include "ombrix/ui/pages/page_kit.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <clocale>
#include <cmath>
#include <limits>

#include "support/event_count.h"
#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

// NaN compares unequal even to itself, so the tests check it by its printed text or with
// std::isnan, not by equality with this constant.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// An empty v stands for a reading that is missing, which the pages show as a dash unless the
// caller names another text.
struct FmtCase {
    std::optional<double> v;
    const char* templ;
    const char* expected;
};

TEST(Fmt, RealValuesThroughTheTemplatesThePagesUse) {
    // The rows fix rounding and signs. -12.25 is exact in binary, so its tie goes to the even
    // digit, 12.2, while the double nearest 0.05 lies just above it and gives 0.1. A minus is
    // dropped when the rounded number is zero, so -0.4 gives "+0" but -0.6 gives "-1". NaN loses
    // its minus as well, infinity keeps it. With a bare "{}" a whole real keeps its ".0", and 1e16
    // turns to an exponent.
    const FmtCase cases[] = {
        {3.14159, "{:.1f}", "3.1"},
        {std::nullopt, "{:.1f}", "—"},
        {-12.25, "{:.1f} dB", "-12.2 dB"},  // halves of an exact binary value round to even
        {0.05, "{:.1f}", "0.1"},
        {1.5, "{:+.2f}", "+1.50"},
        {-1.5, "{:+.2f}", "-1.50"},
        {0.0, "{:+.2f}", "+0.00"},
        {-0.4, "{:+.0f}", "+0"},
        {-0.6, "{:+.0f}", "-1"},
        {-0.0, "{:.1f}", "0.0"},
        {-0.004, "{:+.2f} µs", "+0.00 µs"},
        {12.0, "{:.0f} kHz", "12 kHz"},
        {NaN, "{:.1f}", "nan"},
        {-NaN, "{:.1f}", "nan"},
        {-NaN, "{:+.1f}", "+nan"},
        {Inf, "{:.1f}", "inf"},
        {-Inf, "{:+.1f}", "-inf"},
        {0.012, "{:.1e}", "1.2e-02"},
        {123456.0, "{:.6g}", "123456"},
        {1234567.0, "{:.6g}", "1.23457e+06"},
        {2.5, "{}", "2.5"},
        {5.0, "{}", "5.0"},
        {1e-7, "{}", "1e-07"},
        {0.0001, "{}", "0.0001"},
        {1e16, "{}", "1e+16"},
        {123.456, "{}", "123.456"},
        {3.5, "{:6.1f}|", "   3.5|"},
    };
    // toStdString gives UTF-8, so the dash and the µ compare byte for byte with the literals.
    for (const auto& c : cases) EXPECT_EQ(fmt(c.v, c.templ).toStdString(), c.expected) << c.templ;
}

// The argument's type decides what "{}" prints: the integer 128 has no decimals, where the real
// 5.0 prints as "5.0". A real format such as "{:+.2f}" converts the integer first, so 5 gives
// "+5.00".
TEST(Fmt, IntegersKeepTheirDigitsAndTakeRealFormats) {
    EXPECT_EQ(fmt(128, "{} kbit/s"), "128 kbit/s");
    EXPECT_EQ(fmt(-7, "{}"), "-7");
    EXPECT_EQ(fmt(5, "{:+.2f}"), "+5.00");
    EXPECT_EQ(fmt(std::optional<int>(), "{}"), "—");
    // The third argument replaces the dash for a missing value; the template is then not filled at
    // all.
    EXPECT_EQ(fmt(std::nullopt, "{}", "n/a"), "n/a");
    EXPECT_EQ(fmt(std::optional<long>(42), "{:d} CU"), "42 CU");
}

TEST(Fmt, IgnoresTheProcessLocale) {
    // On Unix, Qt's application object sets the C locale from the environment when it is made, so
    // it is asked for before the locale is saved and changed.
    test::qt_app();
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale may reuse the storage it returned, so the name is copied before the next call can
    // overwrite it.
    const std::string saved = before ? before : "C";
    // Any decimal-comma locale the machine has; without one this checks only the C locale.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) break;
    EXPECT_EQ(fmt(1.5, "{:.1f}"), "1.5");
    EXPECT_EQ(fmt(2.25, "{}"), "2.25");
    // The locale belongs to the whole process. The checks above are EXPECT, which carry on after a
    // failure, so this line is reached and later tests get the old locale back.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The bad templates are, in turn, one without a field, an unknown type letter, a named field, an
// unclosed brace and a precision without digits. Each must throw rather than print something half
// right.
TEST(Fmt, UnreadableTemplatesAreTheCallersError) {
    for (const char* bad : {"no field", "{:.1q}", "{x}", "{:.1f", "{:.f}"})
        EXPECT_THROW(fmt(1.0, bad), std::invalid_argument) << bad;
    // This template is well formed, as it serves integers; it is the real value that does not fit
    // it.
    EXPECT_THROW(fmt(1.5, "{:d}"), std::invalid_argument);
}

// The result is ten times the decimal logarithm, held at -60 from below: 1e-2 gives 10 * -2 = -20,
// and 1e-7 would give -70 but gives -60. Zero and negative rates, which have no finite logarithm,
// give the floor too.
TEST(BerDb, FloorAndNoValue) {
    const std::pair<double, double> cases[] = {{0.0, -60.0},  {1e-7, -60.0}, {-1.0, -60.0},
                                               {1e-2, -20.0}, {1.0, 0.0},    {1e-6, -60.0}};
    for (const auto& [ber, db] : cases) EXPECT_NEAR(*ber_db(ber), db, 1e-12) << ber;
    EXPECT_FALSE(ber_db(std::nullopt));
    // NaN must come through as NaN. Every comparison with it is false, so a clamp can turn it into
    // the floor, depending on the order of its arguments, and an invalid rate would then read as
    // an excellent one.
    EXPECT_TRUE(std::isnan(*ber_db(NaN)));
}

TEST(FmtBer, OneDecimalAndUnit) {
    EXPECT_EQ(fmt_ber(0.01), "-20.0 dB");
    // No errors, or fewer than the floor resolves, read as the bound.
    EXPECT_EQ(fmt_ber(0.0), "< -60 dB");
    EXPECT_EQ(fmt_ber(1e-7), "< -60 dB");
    // Just above the floor a number is shown again: 10 * log10(1.2e-6) is about -59.21.
    EXPECT_EQ(fmt_ber(1.2e-6), "-59.2 dB");
    EXPECT_EQ(fmt_ber(0.05), "-13.0 dB");
    EXPECT_EQ(fmt_ber(std::nullopt), "—");
}

// A missing status has a colour of its own and must not fall in with false. EXPECT_STREQ compares
// the characters; EXPECT_EQ would compare the pointers.
TEST(Colours, StatusIsTriState) {
    EXPECT_STREQ(status_color(std::nullopt), "#8fa3bf");
    EXPECT_STREQ(status_color(true), "#3ec46d");
    EXPECT_STREQ(status_color(false), "#ef4444");
}

// Numbers count from one, so n takes place (n - 1) modulo ten, with the remainder never negative:
// 25 gives 4, the fifth colour, and -1 gives 8, the ninth. The % of C++ keeps the sign of its left
// side, -2 % 10 being -2, so negative numbers are the case that breaks first when this changes.
TEST(Colours, TransmittersCycleThroughTenForAnyNumber) {
    const std::pair<long, const char*> cases[] = {{1, "#3ee06d"},  {2, "#4ea3ff"}, {10, "#7a8cff"},
                                                  {11, "#3ee06d"}, {0, "#7a8cff"}, {-1, "#8bd450"},
                                                  {-9, "#3ee06d"}, {25, "#ff6b6b"}};
    for (const auto& [n, colour] : cases) EXPECT_STREQ(tx_color(n), colour) << n;
}

TEST(Card, TakesTheGivenLayoutAndAppendsTheWidget) {
    test::qt_app();
    auto* layout = new QVBoxLayout;
    auto* first = new QLabel("first");
    layout->addWidget(first);
    auto* second = new QLabel("second");
    // The box becomes the parent of the layout's labels, so holding the box alone frees all of
    // them.
    std::unique_ptr<QGroupBox> box(card("Ensemble", second, layout));
    EXPECT_EQ(box->title(), "Ensemble");
    EXPECT_EQ(box->layout(), layout);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(1)->widget(), second);

    // Without a widget and a layout the card still has an empty vertical layout, so a caller can
    // add to it directly.
    std::unique_ptr<QGroupBox> plain(card("Empty"));
    EXPECT_NE(qobject_cast<QVBoxLayout*>(plain->layout()), nullptr);
    EXPECT_EQ(plain->layout()->count(), 0);
}

TEST(KvGrid, PlainTextValuesStartingEmpty) {
    test::qt_app();
    QWidget page;
    auto* outer = new QVBoxLayout(&page);
    // With an outer layout given, the grid is added to it and belongs to it, and through it to the
    // page.
    auto grid = kv_grid({{"sync", "Sync"}, {"label", "Ensemble"}, {"sync", "Again"}}, outer);
    EXPECT_EQ(outer->count(), 1);
    EXPECT_EQ(grid.grid->horizontalSpacing(), 14);
    EXPECT_EQ(grid.grid->verticalSpacing(), 4);
    EXPECT_EQ(grid.grid->columnStretch(1), 1);
    EXPECT_EQ(grid.grid->columnStretch(0), 0);
    // Three rows carry two different keys, so the map has two entries.
    ASSERT_EQ(grid.values.size(), 2u);
    // The later row of a repeated key is the one the map keeps; both stay on the page.
    EXPECT_EQ(grid.values.at("sync")->box(), grid.grid->itemAtPosition(2, 1)->widget());
    auto* key = qobject_cast<QLabel*>(grid.grid->itemAtPosition(1, 0)->widget());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->objectName(), "key");
    EXPECT_EQ(key->text(), "Ensemble");
    for (const auto& [name, value] : grid.values) {
        EXPECT_EQ(value->text(), "—");
        // As plain text, a value that happens to contain markup shows its characters instead of
        // being rendered.
        EXPECT_EQ(value->textFormat(), Qt::PlainText) << name;
        EXPECT_EQ(value->textInteractionFlags(), Qt::TextSelectableByMouse);
        EXPECT_TRUE(value->objectName().isEmpty());
    }
    EXPECT_EQ(grid.grid->itemAtPosition(0, 1)->alignment(), Qt::AlignLeft | Qt::AlignTop);

    auto empty = kv_grid({});
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(empty.grid->count(), 0);
    // A grid made without an outer layout has no parent, so the caller must delete it.
    delete empty.grid;
}

// A wrapped value keeps the height it gave for a width, but only while its text, wrapping and
// font are those it was measured with.
TEST(KvGrid, AWrappedValueMeasuresItsTextAnewWhenItChanges) {
    test::qt_app();
    QWidget page;
    auto grid = kv_grid({{"time", "Date / time"}}, new QVBoxLayout(&page));
    ValueLabel* value = grid.values.at("time");
    value->setWordWrap(true);
    const QString long_text = "2026-12-25 08:40:12 UTC  ·  local 09:40 (LTO +1.0 h)";
    value->setText(long_text);
    // The date alone fits this width, so the rest of the long text has to wrap onto further lines.
    const int narrow = value->fontMetrics().horizontalAdvance("2026-12-25");
    const int wrapped = value->heightForWidth(narrow);
    value->setText("—");
    const int one_line = value->heightForWidth(narrow);
    EXPECT_LT(one_line, wrapped);
    value->setText(long_text);
    // Going back to the first text must give the first height again. A height still kept from the
    // dash would give one_line here.
    EXPECT_EQ(value->heightForWidth(narrow), wrapped);
    value->setWordWrap(false);
    EXPECT_EQ(value->heightForWidth(narrow), one_line);  // unwrapped, the long text is one line
    value->setWordWrap(true);
    QFont big = value->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    value->setFont(big);
    // At twice the size the lines are taller and fewer words fit on each, so a height kept from
    // the old font would be too small.
    EXPECT_GT(value->heightForWidth(narrow), wrapped);
}

// Readings change their text with every snapshot: a text of the size the value had lays nothing
// out, a text of another size is laid out and shows whole, wrapped or not.
TEST(KvGrid, OnlyANewSizeOfAValueIsLaidOut) {
    test::qt_app();
    QWidget page;
    auto grid = kv_grid({{"cif", "CIF count"}, {"time", "Date / time"}}, new QVBoxLayout(&page));
    ValueLabel* cif = grid.values.at("cif");
    ValueLabel* time = grid.values.at("time");
    time->setWordWrap(true);
    // The text is longer than the room the page gets below, so the label starts out wrapped, which
    // the later steps need.
    const QString day = "2026-12-25 08:40:12 UTC  ·  local 09:40:12 (LTO +1.0 h)";
    cif->setText("1234");
    time->setText(day);
    // Room for about half the date line.
    page.resize(QFontMetrics(time->font()).horizontalAdvance("Date / time  2026-12-25 08:40:12 UTC") + 40,
                200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(50);  // the first texts' layouts settle
    // Texts of the same characters in another order are as wide in any font.
    const struct {
        // Each step starts from the text the one before it left, so the order matters. "4321" is
        // judged against "1234", and the last step only counts as a change of size because "08:40"
        // has brought the label down to one line.
        const char* name;
        ValueLabel* value;
        QString text;
        bool laid_out;
    } steps[] = {
        {"a new count", cif, "4321", false},
        {"a count of more digits", cif, "43210", true},
        {"another count of as many", cif, "01234", false},
        {"the same count", cif, "01234", false},
        {"a new time, as many lines", time, "2026-12-25 08:40:21 UTC  ·  local 09:40:21 (LTO +1.0 h)", false},
        {"a time of one line", time, "08:40", true},
        {"two lines again", time, day, true},
    };
    for (const auto& step : steps) {
        // The counter is made anew for each step and before setText, so it sees only the requests
        // of this step. Layout requests are posted events and arrive in processEvents.
        test::EventCount requests(&page, QEvent::LayoutRequest);
        const int lines_before = step.value->height();
        step.value->setText(step.text);
        QCoreApplication::processEvents();
        EXPECT_EQ(requests.count > 0, step.laid_out) << step.name;
        // The label must fill its box, also when no layout ran; otherwise a new text could be cut
        // off or leave stale space.
        EXPECT_EQ(step.value->size(), step.value->box()->size()) << step.name;
        const int width = step.value->box()->width();
        // A wrapped label's right height depends on the width it has, so sizeHint alone can't
        // judge it; an unwrapped one has a single height.
        EXPECT_EQ(step.value->height(), step.value->hasHeightForWidth() ? step.value->heightForWidth(width)
                                                                        : step.value->sizeHint().height())
            << step.name;
        if (!step.value->wordWrap()) {
            EXPECT_GE(width, step.value->sizeHint().width()) << step.name;
        }
        if (!step.laid_out) {
            EXPECT_EQ(step.value->height(), lines_before) << step.name;
        }
    }
    EXPECT_GT(time->height(), cif->height());  // the date line wrapped
}

// A proportional font's widest and narrowest digits, if the machine has such a font.
std::optional<QFont> font_of_unequal_digits() {
    for (const QString& family : QFontDatabase::families()) {
        // QFont only asks for a family, and Qt may answer with a substitute. QFontInfo names the
        // font really used, so a family that resolves to another is passed over.
        const QFont font(family);
        const QFontMetricsF metrics(font);
        if (QFontInfo(font).family() == family &&
            metrics.horizontalAdvance(QChar('1')) != metrics.horizontalAdvance(QChar('0')))
            return font;
    }
    // Without such a font the caller fails its assertion, so the steps that depend on unequal
    // digits are not silently skipped.
    return std::nullopt;
}

// A clock or a counter gives a value a new text with every snapshot: one that only puts digits
// of the same width in place of digits keeps the sizes measured, any other is measured anew.
// Either way the new text is painted once.
TEST(KvGrid, AReadingOfTheSameWidthIsNotMeasuredAgain) {
    test::qt_app();
    // Both modes run the same steps, as the label must agree with a plain QLabel in each; the
    // count of measures is checked only when wrapped.
    for (const bool wrap : {true, false}) {
        SCOPED_TRACE(wrap ? "wrapped" : "on one line");
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto grid = kv_grid({{"time", "Date / time"}}, layout);
        ValueLabel* value = grid.values.at("time");
        value->setWordWrap(wrap);
        // What QLabel measures for each text, measured anew.
        auto* fresh = new QLabel;
        // The reference label takes the same text format, interaction flags and wrapping as the
        // value, since these affect how QLabel measures. With any of them different the size hints
        // below could differ for reasons of their own.
        fresh->setTextFormat(Qt::PlainText);
        fresh->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fresh->setWordWrap(wrap);
        layout->addWidget(fresh);
        const QString day = "2026-12-25 08:40:12 UTC  ·  local 09:40 (LTO +1.0 h)";
        value->setText(day);
        page.resize(
            QFontMetrics(value->font()).horizontalAdvance("Date / time  2026-12-25 08:40:12 UTC") + 40, 200);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QTest::qWait(50);
        // With selectable text QLabel holds its content in a QTextDocument among its descendants.
        // Watching that document's layout shows when a measure takes place, which the size hints
        // alone would not tell.
        auto* document = value->findChild<QTextDocument*>();
        ASSERT_NE(document, nullptr);
        // The value is shown at the width of its contents; a measure lays it out at another.
        int measures = 0;
        QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, [&] {
            if (document->textWidth() != value->contentsRect().width()) ++measures;
        });
        const std::optional<QFont> proportional = font_of_unequal_digits();
        ASSERT_TRUE(proportional) << "no font with digits of unequal widths";
        const QFontMetricsF metrics(value->font());
        // If these digits differed in width, the first steps would rightly measure again and fail
        // for a reason that lies in the machine's font.
        ASSERT_EQ(metrics.horizontalAdvance(QChar('1')), metrics.horizontalAdvance(QChar('3')))
            << "the first steps take the default font's digits for equally wide";
        const struct {
            const char* name;
            QString text;
            std::optional<QFont> font;  // set before the text
            bool measured;
        } steps[] = {
            {"the next second", "2026-12-25 08:40:13 UTC  ·  local 09:40 (LTO +1.0 h)", {}, false},
            {"the next minute", "2026-12-25 08:41:00 UTC  ·  local 09:41 (LTO +1.0 h)", {}, false},
            {"a longer text",
             "2026-12-25 08:41:00 UTC  ·  local 09:41 (LTO +1.0 h)  (last received)",
             {},
             true},
            {"a letter for a digit",
             "2026-12-25 08:41:0x UTC  ·  local 09:41 (LTO +1.0 h)  (last received)",
             {},
             true},
            {"a blank for a digit",
             "2026-12-25 08:41: 1 UTC  ·  local 09:41 (LTO +1.0 h)  (last received)",
             {},
             true},
            {"a digit for a letter",
             "2026-12-25 08:41:01 UTC  ·  local 09:41 (LTO +1.0 h)  (last received)",
             {},
             true},
            {"another font", "2026-12-25 08:41:01 UTC  ·  local 09:40 (LTO +1.0 h)", proportional, true},
            // As wide in all, not word by word.
            {"digits of other widths in two words",
             "2026-12-25 08:41:00 UTC  ·  local 09:41 (LTO +1.0 h)",
             {},
             true},
        };
        // The last step needs the font set in the step before, where 1 and 0 differ in width.
        // Going from "08:41:01" and "09:40" to "08:41:00" and "09:41", one word trades a 1 for a 0
        // and the other a 0 for a 1. The whole line stays as wide, yet its words do not, so it
        // could break elsewhere; comparing total widths would miss that.
        for (const auto& step : steps) {
            if (step.font) {
                value->setFont(*step.font);
                fresh->setFont(*step.font);
                // The change of font brings measures and paints of its own. They are worked off
                // here, before the counters start, so that what is counted comes from the text.
                QCoreApplication::processEvents();
            }
            measures = 0;
            test::EventCount paints(value, QEvent::Paint);
            value->setText(step.text);
            fresh->setText(step.text);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();  // a paint asked for while painting
            // On one line the text is laid out at no fixed width, measured or painted alike.
            if (wrap) {
                EXPECT_EQ(measures > 0, step.measured) << step.name;
            }
            EXPECT_EQ(paints.count, 1) << step.name;
            EXPECT_EQ(value->text(), step.text) << step.name;
            // The kept sizes must also be the right ones, so they are compared with a label that
            // holds the same text in the same font.
            EXPECT_EQ(value->sizeHint(), fresh->sizeHint()) << step.name;
            EXPECT_EQ(value->minimumSizeHint(), fresh->minimumSizeHint()) << step.name;
            EXPECT_EQ(value->heightForWidth(value->width()), fresh->heightForWidth(value->width()))
                << step.name;
        }
    }
}

TEST(Table, ReadOnlyRowsWithOptionalStretch) {
    test::qt_app();
    std::unique_ptr<QTableWidget> t(table({"A", "B", "C"}, 1));
    EXPECT_EQ(t->rowCount(), 0);
    EXPECT_EQ(t->columnCount(), 3);
    EXPECT_EQ(t->horizontalHeaderItem(2)->text(), "C");
    // The table is not shown, so isVisible would be false for any header; isHidden tells that it
    // was hidden on purpose.
    EXPECT_TRUE(t->verticalHeader()->isHidden());
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(t->alternatingRowColors());
    EXPECT_FALSE(t->showGrid());
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(2), QHeaderView::ResizeToContents);

    // Without a stretch column no section takes up spare width, so each one fits its contents.
    std::unique_ptr<QTableWidget> none(table({"A", "B"}));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(none->horizontalHeader()->sectionResizeMode(c), QHeaderView::ResizeToContents);
}

// A page's table is one stop on the way through the window with Tab, not a trap: Tab leaves it for
// the next control, the arrow keys move within it.
TEST(Table, TabMovesOnToTheNextControl) {
    test::qt_app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QTableWidget* const t = table({"A", "B"});
    t->setRowCount(3);
    for (int r = 0; r < 3; ++r) set_row(t, r, {"x", "y"});
    auto* next = new QLabel;
    // A QLabel takes no focus by default; this makes it the next stop for Tab.
    next->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(t);
    layout->addWidget(next);
    window.show();
    window.activateWindow();
    // Only a widget in the active window can have the keyboard focus, so the window must be active
    // before hasFocus means anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    t->setFocus(Qt::TabFocusReason);
    // The starting cell is set after the focus, as a view may choose a current cell itself when it
    // is focused. Down then leads from row 0 to row 1.
    t->setCurrentCell(0, 0);
    QTest::keyClick(t, Qt::Key_Down);
    EXPECT_EQ(t->currentRow(), 1);
    QTest::keyClick(t, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
}

// Each test gets its own table of three columns and two rows. The rows start without items, so a
// cell has one only after set_row has written it.
class SetRow : public ::testing::Test {
protected:
    void SetUp() override {
        test::qt_app();
        t.reset(table({"Name", "Count", "Note"}));
        t->setRowCount(2);
    }
    QString text(int r, int c) const { return t->item(r, c) ? t->item(r, c)->text() : QString("<none>"); }
    // The cell must have been written before, as its item is used without a check.
    QColor colour(int r, int c) const { return t->item(r, c)->foreground().color(); }
    std::unique_ptr<QTableWidget> t;
};

TEST_F(SetRow, TextsIntegersAndEmptyCells) {
    set_row(t.get(), 0, {"Radio <b>", 128, std::nullopt});
    EXPECT_EQ(text(0, 0), "Radio <b>");
    EXPECT_EQ(text(0, 1), "128");
    EXPECT_EQ(text(0, 2), "");
    set_row(t.get(), 1, {std::optional<int>(7), std::optional<int>(), std::string("x")});
    EXPECT_EQ(text(1, 0), "7");
    EXPECT_EQ(text(1, 1), "");
    EXPECT_EQ(text(1, 2), "x");
}

TEST_F(SetRow, EqualTextIsNotWrittenButColoursAre) {
    set_row(t.get(), 0, {"A", 1, "n"}, {{0, palette::OK}});
    QTableWidgetItem* const first = t->item(0, 0);
    int changed = 0;
    // itemChanged comes for a new colour as well as for a new text, so a count of zero shows that
    // neither was written.
    QObject::connect(t.get(), &QTableWidget::itemChanged, [&changed] { ++changed; });
    set_row(t.get(), 0, {"A", 1, "n"});
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(t->item(0, 0), first);
    EXPECT_EQ(colour(0, 0), QColor(palette::OK));

    set_row(t.get(), 0, {"A", 2, "n"}, {{0, palette::BAD}});
    // Items are reused, not replaced, so a pointer to one stays good across updates of the row.
    EXPECT_EQ(t->item(0, 0), first);
    EXPECT_EQ(colour(0, 0), QColor(palette::BAD));
    EXPECT_EQ(text(0, 1), "2");
    EXPECT_GE(changed, 2);  // the new text and the new colour
}

TEST_F(SetRow, ColoursOnlyWhereGiven) {
    set_row(t.get(), 0, {"A", 1, "n"}, {{0, palette::WARN}, {1, palette::WARN}, {2, palette::WARN}});
    // An empty colour string means no change, the same as leaving the column out: columns 0 and 1
    // keep the colour of the first call although their texts change.
    set_row(t.get(), 0, {"B", 2, "m"}, {{0, ""}, {2, palette::BAD}});
    EXPECT_EQ(colour(0, 0), QColor(palette::WARN));
    EXPECT_EQ(colour(0, 1), QColor(palette::WARN));
    EXPECT_EQ(colour(0, 2), QColor(palette::BAD));
    set_row(t.get(), 0, {"C", 3, "o"}, {});
    EXPECT_EQ(colour(0, 2), QColor(palette::BAD));
}

TEST_F(SetRow, CellsBeyondTheValuesAndTheTableAreUntouched) {
    set_row(t.get(), 0, {"A", 1, "n"}, {{2, palette::OK}});
    // Fewer values than columns update only the leading cells; the rest keep both text and colour.
    set_row(t.get(), 0, {"B"});
    EXPECT_EQ(text(0, 0), "B");
    EXPECT_EQ(text(0, 1), "1");
    EXPECT_EQ(text(0, 2), "n");
    EXPECT_EQ(colour(0, 2), QColor(palette::OK));

    // The table has rows 0 and 1, so row 2 is one past the end and -1 lies before the start. Both
    // calls do nothing, and neither adds a row.
    set_row(t.get(), 2, {"X"});
    set_row(t.get(), -1, {"X"});
    // Of the five values the first three find a column; "d" and "e" are dropped.
    set_row(t.get(), 1, {"a", "b", "c", "d", "e"});
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->columnCount(), 3);
    EXPECT_EQ(text(1, 2), "c");
}

// The fitted columns follow their cells as they change, grow and go, while a new colour alone
// leaves the widths be.
TEST(FitColumnsAround, ColumnsFollowTheirCells) {
    test::qt_app();
    QTableWidget* const t = table({"No", "Name", "Note"});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(t);
    // Column 1 is the one that takes the width the others leave. The rows come only afterwards, so
    // the widths have to follow later changes of the cells.
    fit_columns_around(t, 1, 4);
    window.resize(600, 300);
    window.show();
    t->setRowCount(2);
    set_row(t, 0, {"1", "A", "short"});
    set_row(t, 1, {"2", "B", "tiny"});
    // Widths are read only once the event loop has run, so a fit put off until then has taken
    // place.
    QCoreApplication::processEvents();
    const int note = t->columnWidth(2);

    const QString longer = "a note much longer than the others";
    set_row(t, 1, {"2", "B", longer});
    QCoreApplication::processEvents();
    // The column also needs room for the cell's margins, hence at least the text's width and not
    // exactly that.
    EXPECT_GE(t->columnWidth(2), t->fontMetrics().horizontalAdvance(longer));
    const int wide = t->columnWidth(2);

    set_row(t, 1, {"2", "B", longer}, {{2, palette::BAD}});
    QCoreApplication::processEvents();
    EXPECT_EQ(t->columnWidth(2), wide);

    // With the long note's row gone, "short" and the header are what is left in the column, so it
    // must shrink back to its first width.
    t->setRowCount(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(t->columnWidth(2), note);

    // The rest of the width goes to the name column.
    EXPECT_EQ(t->columnWidth(0) + t->columnWidth(1) + t->columnWidth(2), t->viewport()->width());
}

}  // namespace
}  // namespace ombrix::ui
