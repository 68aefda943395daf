// The meter grid's arrangements, the frequency entry field driven by keys, wheel and pastes, and
// the status lamp's repaint rule and look.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "hxcommon/qt/widgets.h"
#include "support/qt_app.h"

namespace hx::widgets {
namespace {

// The application exists before a fixture's widgets are built.
struct WithApp {
    // Base classes are constructed before members, and gtest builds the fixture before it calls
    // SetUp, so a member widget such as the field in FreqEditFixture needs the application from
    // here; SetUp would be too late for it.
    WithApp() { ombrix::test::qt_app(); }
};

class WidgetsTest : public ::testing::Test, public WithApp {
protected:
    void SetUp() override {
        ombrix::test::qt_app();
        Meter::configure({.orient = "horizontal"});
    }
    void TearDown() override { Meter::configure({.orient = "horizontal"}); }
};

// The meters have no parent and nothing here frees them: each caller hands the list to a
// MeterGrid, whose holder becomes their owner.
std::vector<Meter*> make_meters(int n) {
    std::vector<Meter*> out;
    for (int i = 0; i < n; ++i) out.push_back(new Meter(QString("M%1").arg(i), "dB", 0, 1));
    return out;
}

std::pair<int, int> cell_of(QGridLayout* g, QWidget* w) {
    int row = -1, col = -1, rs = 0, cs = 0;
    // indexOf gives -1 for a widget that is not in the layout. The pair then stays (-1, -1), which
    // matches no real cell, so a missing widget fails the comparison.
    const int index = g->indexOf(w);
    if (index >= 0) g->getItemPosition(index, &row, &col, &rs, &cs);
    return {row, col};
}

TEST_F(WidgetsTest, GridFollowsTheOrientation) {
    const auto meters = make_meters(9);
    auto* extra1 = new QWidget;
    auto* extra2 = new QWidget;
    // Nine meters in 4 columns fill rows 0 to 2, with meter 5 at row 1, column 1. The 14 becomes
    // the spacing of the outer column, while the grid between the meters keeps its own 20.
    MeterGrid grid(meters, 4, {extra1, extra2}, 14, true);
    QGridLayout* g = grid.grid();
    EXPECT_EQ(g->spacing(), 20);
    EXPECT_EQ(grid.column()->spacing(), 14);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cell_of(g, meters[i]), std::pair(i / 4, i % 4)) << i;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(g->columnStretch(j), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g->rowStretch(i), 1);  // fill: the rows share the height

    // The live grid must follow the class-wide change without being rebuilt: standing meters share
    // one row, so the index is the column and the 4 passed above no longer counts.
    Meter::configure({.orient = "vertical"});
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cell_of(g, meters[i]), std::pair(0, i)) << i;
    for (int j = 0; j < 9; ++j) EXPECT_EQ(g->columnStretch(j), 1);

    Meter::configure({.orient = "horizontal"});
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cell_of(g, meters[i]), std::pair(i / 4, i % 4)) << i;
    // QGridLayout keeps a column's stretch after its widgets have moved away, so columns 4 to 8
    // have to be reset, or they would go on taking width while empty.
    for (int j = 4; j < 9; ++j) EXPECT_EQ(g->columnStretch(j), 0) << j;  // nothing left from vertical
    EXPECT_EQ(g->count(), 9);

    // Holder, the extras in their order, the trailing stretch.
    QVBoxLayout* v = grid.column();
    // An ASSERT, because itemAt returns null past the end and the lines below call through the
    // result.
    ASSERT_EQ(v->count(), 4);
    EXPECT_EQ(v->itemAt(0)->widget(), grid.holder());
    EXPECT_EQ(v->itemAt(1)->widget(), extra1);
    EXPECT_EQ(v->itemAt(2)->widget(), extra2);
    EXPECT_EQ(v->stretch(0), 1);
    EXPECT_EQ(v->stretch(3), 0);
}

TEST_F(WidgetsTest, GridArrangementsTable) {
    struct Case {
        const char* orient;
        bool fill;
        std::optional<int> compact_w;
        int col_stretch, row_stretch, holder_stretch, tail_stretch;
        QSizePolicy::Policy holder_policy;
        int max_width;
    } cases[] = {
        {"horizontal", false, 50, 1, 0, 0, 1, QSizePolicy::Fixed, QWIDGETSIZE_MAX},
        {"horizontal", true, std::nullopt, 1, 1, 1, 0, QSizePolicy::Expanding, QWIDGETSIZE_MAX},
        {"vertical", false, std::nullopt, 1, 1, 1, 0, QSizePolicy::Expanding, QWIDGETSIZE_MAX},
        {"vertical", false, 0, 1, 1, 1, 0, QSizePolicy::Expanding, QWIDGETSIZE_MAX},
        {"vertical", false, 90, 0, 1, 1, 0, QSizePolicy::Expanding, 90},
    };
    // Fill matters to a lying grid alone; a standing one stretches in height either way. The
    // compact width is the reverse: 50 is ignored when lying, 0 counts as not given, and 90 on a
    // standing grid caps the meter's width and takes the column stretch away.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.orient << " fill " << c.fill << " compact " << c.compact_w.value_or(-1));
        Meter::configure({.orient = c.orient});
        const auto meters = make_meters(2);
        MeterGrid grid(meters, 2, {}, 8, c.fill, c.compact_w);
        EXPECT_EQ(grid.grid()->columnStretch(0), c.col_stretch);
        EXPECT_EQ(grid.grid()->rowStretch(0), c.row_stretch);
        EXPECT_EQ(grid.column()->stretch(0), c.holder_stretch);
        EXPECT_EQ(grid.column()->stretch(1), c.tail_stretch);
        EXPECT_EQ(grid.holder()->sizePolicy().verticalPolicy(), c.holder_policy);
        EXPECT_EQ(meters[0]->maximumWidth(), c.max_width);
    }
}

TEST_F(WidgetsTest, GridWithoutMetersAndTheRegistry) {
    auto* extra = new QWidget;
    auto grid = std::make_unique<MeterGrid>(std::vector<Meter*>{}, 3, std::vector<QWidget*>{extra});
    EXPECT_EQ(grid->grid()->count(), 0);
    Meter::configure({.orient = "vertical"});  // no division by a zero column count
    EXPECT_EQ(grid->grid()->count(), 0);
    EXPECT_EQ(grid->column()->itemAt(1)->widget(), extra);
    EXPECT_TRUE(MeterGrid::instances().contains(grid.get()));
    // The address is kept for the lookup after the grid is destroyed; contains compares pointers,
    // and this one must not be dereferenced.
    MeterGrid* gone = grid.get();
    grid.reset();
    EXPECT_FALSE(MeterGrid::instances().contains(gone));
    Meter::configure({.orient = "horizontal"});
}

// ---------------------------------------------------------------------------------------------

struct FreqEditFixture : WidgetsTest {
    FreqEdit edit{95.0};
    // The spy connects to the field, so the field must be declared first: members are built in
    // this order and destroyed in reverse.
    QSignalSpy tuned{&edit, &FreqEdit::tuned};

    void SetUp() override {
        WidgetsTest::SetUp();
        edit.show();
    }
    // As a paste or any other user edit arrives: through textEdited.
    void user_edit(const QString& text) {
        // setText does not emit textEdited, so the signal is sent by hand. It carries the text
        // read back from the field, which QLineEdit may have cut at its maximum length: "95,1 MHz"
        // becomes "95,1 M".
        edit.setText(text);
        emit edit.textEdited(edit.text());
    }
    // Returns what was announced since the previous call, oldest first, and empties the spy, so a
    // loop can check each case on its own.
    std::vector<double> emitted() {
        std::vector<double> out;
        for (const auto& args : tuned) out.push_back(args.at(0).toDouble());
        tuned.clear();
        return out;
    }
};

TEST_F(FreqEditFixture, ConstructionAndFormat) {
    EXPECT_EQ(FreqEdit().text(), "100.0");
    EXPECT_EQ(edit.text(), "95.0");
    EXPECT_EQ(edit.objectName(), "freqedit");
    EXPECT_EQ(edit.maxLength(), 6);
    EXPECT_EQ(edit.toolTip().count('\n'), 1);
    EXPECT_EQ(FreqEdit(150.0).text(), "150.0");  // stored unchanged until the first setValue
    const std::pair<double, const char*> cases[] = {
        {95.1, "95.1"}, {95.15, "95.15"}, {100.0, "100.0"}, {87.5, "87.5"}, {107.99, "107.99"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(edit.value_text(v), text);
}

TEST_F(FreqEditFixture, SetValueClampsSnapsAndEmitsOnChange) {
    struct Case {
        double v;
        bool announce;
        double stored;
        const char* text;
        std::vector<double> emitted;
    } cases[] = {
        {120, true, 108.0, "108.0", {108.0}},    {120, true, 108.0, "108.0", {}},
        {95.125, true, 95.12, "95.12", {95.12}}, {95.135, true, 95.14, "95.14", {95.14}},
        {95.0, false, 95.0, "95.0", {}},         {12, true, 80.0, "80.0", {80.0}},
        {std::nan(""), true, 80.0, "80.0", {}},  {-INFINITY, true, 80.0, "80.0", {}},
    };
    // The cases build on each other, since the field keeps its value. The first 120 is clamped to
    // 108 and announced, the second changes nothing and is silent. NaN and minus infinity land on
    // the lower limit, 80, which is already stored by then, so they emit nothing. 95.125 lies
    // halfway between two hundredths and goes to the even one, 95.12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        edit.setValue(c.v, c.announce);
        EXPECT_DOUBLE_EQ(edit.value(), c.stored);
        EXPECT_EQ(edit.text(), c.text);
        EXPECT_EQ(emitted(), c.emitted);
    }
}

TEST_F(FreqEditFixture, TypingPlacesThePoint) {
    const std::pair<const char*, const char*> cases[] = {
        {"9", "9"},           {"95", "95."},  {"951", "95.1"}, {"9512", "95.12"}, {"95123", "95.12"},
        {"1", "1"},           {"10", "10"},   {"103", "103."}, {"1035", "103.5"}, {"10355", "103.55"},
        {"95,1 MHz", "95.1"}, {"nan", "nan"}, {"", ""},
    };
    // The digits decide the text: a leading 1 puts the point after three digits, another digit
    // after two, and it appears once the whole part is complete, so "95" becomes "95." while "10"
    // stays. Digits past the second decimal are dropped. Text without a digit is left as it is.
    for (const auto& [typed, shown] : cases) {
        SCOPED_TRACE(typed);
        user_edit(typed);
        EXPECT_EQ(edit.text(), shown);
        EXPECT_EQ(edit.cursorPosition(), edit.text().size());
    }
    // Real key presses go through the same path; the point and comma keys are swallowed.
    edit.clear();
    QTest::keyClicks(&edit, "9.5,1");
    EXPECT_EQ(edit.text(), "95.1");
}

TEST_F(FreqEditFixture, CommitAcceptsOrFlashes) {
    struct Case {
        const char* typed;
        bool accepted;
        double value;
    } cases[] = {
        {"108.", true, 108.0},  {"95.", true, 95.0},     {"80.0", true, 80.0}, {"9", false, 80.0},
        {"", false, 80.0},      {"nan", false, 80.0},    {"inf", false, 80.0}, {"-inf", false, 80.0},
        {"79.99", false, 80.0}, {"108.01", false, 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // An accepted entry starts from 90 so that the commit is a change and emits; from 80, the
        // case "80.0" would be stored silently. A refused one starts from 80 and has to leave it
        // there.
        edit.setValue(c.accepted ? 90.0 : 80.0, false);
        // setText alone skips the reformatting done on textEdited, so "108." and "-inf" reach the
        // commit as written. Entries outside 80 to 108 are refused here, not clamped as setValue
        // does.
        edit.setText(c.typed);
        QTest::keyClick(&edit, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(edit.value(), c.value);
        EXPECT_EQ(edit.text(), edit.value_text(edit.value()));
        EXPECT_EQ(edit.flashing(), !c.accepted);
        EXPECT_EQ(emitted().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(edit.selectedText(), edit.text());
        }
    }
    // The flash ends by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !edit.flashing(); }, 5000));
}

TEST_F(FreqEditFixture, KeysAndWheelStep) {
    struct Case {
        double start;
        int key;  // 0: wheel with the delta below
        QPoint delta;
        double value;
        bool emitted;
    } cases[] = {
        {95.0, Qt::Key_Up, {}, 95.1, true},     {95.0, Qt::Key_Down, {}, 94.9, true},
        {95.0, Qt::Key_PageUp, {}, 96.0, true}, {95.0, Qt::Key_PageDown, {}, 94.0, true},
        {108.0, Qt::Key_Up, {}, 108.0, false},  {80.0, Qt::Key_PageDown, {}, 80.0, false},
        {95.0, 0, {0, 120}, 95.1, true},        {95.0, 0, {0, -15}, 94.9, true},
        {95.0, 0, {120, 0}, 95.0, false},  // horizontal only
    };
    // Arrow keys move by 0.1 and page keys by 1.0. The wheel goes by the sign of the vertical
    // delta, so -15 makes a whole step down just as 120 makes one up. At either limit the step is
    // clamped away and nothing is emitted.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " key " << c.key << " wheel " << c.delta.y());
        edit.setValue(c.start, false);
        if (c.key) {
            QTest::keyClick(&edit, Qt::Key(c.key), Qt::ShiftModifier);  // modifiers do not matter
            EXPECT_EQ(edit.selectedText(), edit.text());
        } else {
            QWheelEvent wheel(QPointF(5, 5), edit.mapToGlobal(QPointF(5, 5)), QPoint(), c.delta, Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&edit, &wheel);
            // Qt passes an ignored wheel event on to the parent, so the field accepts even the
            // horizontal one, which changes nothing.
            EXPECT_TRUE(wheel.isAccepted());
        }
        EXPECT_DOUBLE_EQ(edit.value(), c.value);
        EXPECT_EQ(emitted().size(), c.emitted ? 1u : 0u);
    }
}

TEST_F(FreqEditFixture, EscapeAndFocusLossDropTheTyping) {
    user_edit("1035");
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(edit.text(), "95.0");
    EXPECT_EQ(edit.selectedText(), "95.0");
    user_edit("1035");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&edit, &out);
    EXPECT_EQ(edit.text(), "95.0");
    EXPECT_TRUE(emitted().empty());
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&edit, &in);
    // The selection may come after the event handler has returned, so the event loop runs until it
    // is there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.selectedText() == "95.0"; }, 5000));
}

// ---------------------------------------------------------------------------------------------

TEST_F(WidgetsTest, LampRepaintsOnlyOnChange) {
    Lamp lamp("SYNC", "#3ee06d");
    struct Step {
        bool on;
        std::optional<QString> text;
        int repaints;
        const char* label;
    } steps[] = {
        {false, std::nullopt, 0, "SYNC"}, {true, std::nullopt, 1, "SYNC"}, {true, std::nullopt, 1, "SYNC"},
        {true, "SYNC", 1, "SYNC"},        {false, "GPS", 2, "GPS"},        {false, std::nullopt, 2, "GPS"},
        {false, "DAB+", 3, "DAB+"},
    };
    // The repaint numbers are running totals. No text means keep the label, and giving the current
    // one again is no change. Switching off and relabelling in one call, as in the step to GPS,
    // costs a single repaint.
    for (const Step& s : steps) {
        lamp.set_on(s.on, s.text);
        EXPECT_EQ(lamp.is_on(), s.on);
        EXPECT_EQ(lamp.repaint_requests(), s.repaints);
        EXPECT_EQ(lamp.text(), s.label);
    }
}

TEST_F(WidgetsTest, LampLook) {
    Lamp lamp("GPS");
    EXPECT_EQ(lamp.minimumSize(), QSize(78, 24));
    EXPECT_EQ(lamp.color_on(), GREEN);
    lamp.resize(78, 24);
    // Centre-left, inside the rim and away from the label.
    EXPECT_EQ(lamp.grab().toImage().pixel(6, 12), QColor("#102340").rgb());
    lamp.set_on(true);
    EXPECT_EQ(lamp.grab().toImage().pixel(6, 12), GREEN.darker(160).rgb());
    Lamp red("ERRORS", "#ef4444");
    red.resize(78, 24);
    red.set_on(true);
    EXPECT_EQ(red.grab().toImage().pixel(6, 12), QColor("#ef4444").darker(160).rgb());
}

}  // namespace
}  // namespace hx::widgets
