// The dark theme as the user sees it: palette, style sheet rules rendered offscreen, plots.
#include "hxcommon/qt/theme.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/qt_app.h"

namespace {

QApplication& themed_app() {
    static QApplication& app = []() -> QApplication& {
        QApplication& a = ombrix::test::qt_app();
        hx::theme::apply_dark(a);
        return a;
    }();
    return app;
}

QColor centre_colour(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.ensurePolished();
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(Theme, PaletteIsTheSameInEveryGroup) {
    themed_app();
    const QPalette palette = QApplication::palette();
    const std::pair<QPalette::ColorRole, const char*> expected[] = {
        {QPalette::Window, "#0a1628"},
        {QPalette::WindowText, "#e6edf6"},
        {QPalette::Base, "#0f2038"},
        {QPalette::AlternateBase, "#12284a"},
        {QPalette::Text, "#e6edf6"},
        {QPalette::Button, "#163056"},
        {QPalette::ButtonText, "#e6edf6"},
        {QPalette::Highlight, "#2f6fd6"},
        {QPalette::HighlightedText, "#ffffff"},
        {QPalette::ToolTipBase, "#163056"},
        {QPalette::ToolTipText, "#e6edf6"},
        {QPalette::PlaceholderText, "#8fa3bf"},
    };
    for (const auto& [role, colour] : expected) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            EXPECT_EQ(palette.color(group, role), QColor(colour)) << role << " group " << group;
    }
}

TEST(Theme, StyleSheetHoldsItsRulesInOrder) {
    themed_app();
    const QString sheet = hx::theme::style_sheet();
    EXPECT_EQ(QApplication::instance()->property("styleSheet").toString(), sheet);
    const QStringList rules = sheet.trimmed().split('\n');
    ASSERT_EQ(rules.size(), 74);
    for (const QString& rule : rules) {
        EXPECT_EQ(rule.count('{'), 1) << rule.toStdString();
        EXPECT_TRUE(rule.endsWith("; }")) << rule.toStdString();
    }
    EXPECT_TRUE(rules.first().startsWith("QMainWindow, QDialog {"));
    EXPECT_TRUE(rules[54].startsWith("QLineEdit#freqedit[error=\"true\"] {"));
    EXPECT_TRUE(rules.last().startsWith("QLabel#rtplus {"));
    // A level that is not of a received ensemble is greyed, after the level's own rule.
    EXPECT_EQ(rules.indexOf(QRegularExpression("QLabel#level\\[live=\"false\"\\] \\{ color: #.*")),
              rules.indexOf(QRegularExpression("QLabel#level \\{.*")) + 1);
    EXPECT_EQ(sheet.count("font-family: Consolas, monospace;"), 6);
}

TEST(Theme, StyleSheetsNameTheirColoursByRole) {
    EXPECT_EQ(hx::theme::with_roles("QLabel { color: @label; }"), QString("QLabel { color: #ffd400; }"));
    EXPECT_FALSE(hx::theme::style_sheet().contains('@'));
}

TEST(Theme, RoleTextsAsColours) {
    constexpr QColor at_compile_time = hx::theme::rgb("#3ec46d");
    EXPECT_EQ(at_compile_time, QColor(0x3e, 0xc4, 0x6d));
    const struct {
        const char* hex;
        int alpha;
        QColor colour;
    } cases[] = {
        {"#000000", 255, QColor(0, 0, 0)},
        {"#ffe100", 90, QColor(255, 225, 0, 90)},
        {"#FFFFFF", 46, QColor(255, 255, 255, 46)},
        {"#0b1A2f", 255, QColor(0x0b, 0x1a, 0x2f)},
    };
    for (const auto& c : cases) EXPECT_EQ(hx::theme::rgb(c.hex, c.alpha), c.colour) << c.hex;
    for (const char* bad : {"", "#fff", "3ec46d", "#3ec46d0", "#3ec4g6"})
        EXPECT_THROW(hx::theme::rgb(bad), std::invalid_argument) << bad;
}

TEST(Theme, CheckedButtonsAndFlaggedFieldsRender) {
    themed_app();
    QPushButton nav;
    nav.setObjectName("nav");
    nav.setCheckable(true);
    EXPECT_EQ(centre_colour(nav, {120, 48}), QColor("#13294a"));
    nav.setChecked(true);
    EXPECT_EQ(centre_colour(nav, {120, 48}), QColor("#1f6fe0"));

    QPushButton plain;
    plain.setCheckable(true);
    EXPECT_EQ(centre_colour(plain, {120, 48}), QColor("#163056"));
    plain.setChecked(true);
    EXPECT_EQ(centre_colour(plain, {120, 48}), QColor("#1f6fe0"));

    QPushButton play;
    play.setObjectName("play");
    play.setCheckable(true);
    play.setChecked(true);
    EXPECT_EQ(centre_colour(play, {120, 48}), QColor("#6b1f1f"));

    QLineEdit field;
    field.setObjectName("freqedit");
    field.resize(200, 70);
    field.setProperty("error", true);
    field.style()->unpolish(&field);
    field.style()->polish(&field);
    const QImage image = field.grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 0), QColor("#ef4444"));
    EXPECT_EQ(image.pixelColor(100, 1), QColor("#ef4444"));
    EXPECT_EQ(image.pixelColor(100, 35), QColor("#1652c0"));
}

// Pixels of about the colour along the image's edges, where a control draws its focus: a round
// edge is drawn smoothed, and text inside may blend into any colour.
int edge_pixels_near(const QImage& image, const QColor& colour) {
    constexpr int TOLERANCE = 24;
    constexpr int EDGE = 3;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (x >= EDGE && y >= EDGE && x < image.width() - EDGE && y < image.height() - EDGE) continue;
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) <= TOLERANCE &&
                 std::abs(c.green() - colour.green()) <= TOLERANCE &&
                 std::abs(c.blue() - colour.blue()) <= TOLERANCE;
        }
    return n;
}

// WCAG's contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Whoever moves through the window with Tab sees where focus is: each focusable control paints
// otherwise with focus than without, at the same size. The style sheet's controls draw their edge
// in the focus colour, checked buttons (whose face is the accent) in white; the slider keeps the
// base style's focus look, which already shows.
TEST(Theme, FocusIsVisibleOnEveryFocusableControl) {
    themed_app();
    const QColor focus("#8fc0ff"), bright("#ffffff");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* start = new QLineEdit;
    layout->addWidget(start);
    const auto checkable = [](QPushButton* button, const char* name, bool checked) {
        button->setObjectName(name);
        button->setCheckable(true);
        button->setChecked(checked);
        return button;
    };
    auto* gear = new QToolButton;
    gear->setObjectName("gear");
    gear->setText("G");
    auto* checked_box = new QCheckBox("on");
    checked_box->setChecked(true);
    auto* table = new QTableWidget(2, 2);
    table->setTabKeyNavigation(false);
    const struct {
        const char* name;
        QWidget* widget;
        std::optional<QColor> edge;  // the colour of the focus edge, where the theme draws one
    } controls[] = {
        {"push button", new QPushButton("Reset"), focus},
        {"checked push button", checkable(new QPushButton("Hold"), "", true), bright},
        {"page button", checkable(new QPushButton("Spectrum"), "nav", false), focus},
        {"shown page's button", checkable(new QPushButton("Overview"), "nav", true), bright},
        {"listen button", checkable(new QPushButton("Listen"), "play", false), focus},
        {"stop listening button", checkable(new QPushButton("Stop"), "play", true), bright},
        {"settings button", gear, focus},
        {"check box", new QCheckBox("off"), focus},
        {"checked check box", checked_box, focus},
        {"radio button", new QRadioButton("one"), focus},
        {"slider", new QSlider(Qt::Horizontal), std::nullopt},
        {"table", table, focus},
        {"tree", new QTreeWidget, focus},
        {"list", new QListWidget, focus},
        {"scroll area", new QScrollArea, focus},
    };
    for (const auto& c : controls) layout->addWidget(c.widget);
    window.resize(320, 1000);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    start->setFocus(Qt::OtherFocusReason);
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const QImage without = c.widget->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(c.widget->hasFocus());
        const QImage with = c.widget->grab().toImage();
        EXPECT_EQ(with.size(), without.size());
        EXPECT_NE(with, without);
        if (c.edge) {
            EXPECT_EQ(edge_pixels_near(without, *c.edge), 0);
            EXPECT_GE(edge_pixels_near(with, *c.edge), 4);
        }
    }
}

// The focus edge of a checked button is as plain as that of the same button unchecked: as many
// pixels change, and the edge stands out from the face by at least WCAG's 3:1 for a control's
// focus mark. The accent face of a checked button once took a thin edge in the light focus blue.
TEST(Theme, FocusOnACheckedButtonIsAsClearAsOnAnUncheckedOne) {
    themed_app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* start = new QLineEdit;
    layout->addWidget(start);
    const char* const kinds[] = {"", "nav", "play"};
    std::vector<QPushButton*> buttons;
    for (const char* kind : kinds)
        for (const bool checked : {false, true}) {
            auto* button = new QPushButton(checked ? "Stop" : "Start");
            button->setObjectName(kind);
            button->setCheckable(true);
            button->setChecked(checked);
            button->setFixedSize(160, 48);
            layout->addWidget(button);
            buttons.push_back(button);
        }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    start->setFocus(Qt::OtherFocusReason);

    struct Mark {
        int changed = 0;
        double contrast = 1.0;  // of the colour most changed pixels take, against the face
    };
    std::vector<Mark> marks;
    for (QPushButton* button : buttons) {
        const QImage without = button->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus());
        const QImage with = button->grab().toImage();
        const QColor face = without.pixelColor(without.width() / 2, 5);
        Mark mark;
        std::map<QRgb, int> colours;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    ++mark.changed;
                    ++colours[with.pixel(x, y)];
                }
        if (!colours.empty()) {
            const auto edge =
                std::max_element(colours.begin(), colours.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            mark.contrast = contrast(QColor(edge->first), face);
        }
        marks.push_back(mark);
    }
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        SCOPED_TRACE(kinds[k]);
        const Mark& unchecked = marks[2 * k];
        const Mark& checked = marks[2 * k + 1];
        EXPECT_GE(unchecked.contrast, 3.0);
        EXPECT_GE(checked.contrast, 3.0);
        EXPECT_GE(checked.changed, unchecked.changed);
    }
}

// The pixels of a spin box's button that stand out from the button's own face by WCAG's 3:1
// for a control's marks, by half of the button: the arrow, where it is drawn.
struct ArrowInk {
    int upper = 0, lower = 0;
};

ArrowInk arrow_ink(const QImage& image, const QRect& button) {
    const QRect inner = button.adjusted(2, 2, -2, -2);  // the button's edge is no arrow
    const QColor face = image.pixelColor(inner.topLeft());
    ArrowInk ink;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (contrast(image.pixelColor(x, y), face) >= 3.0)
                (2 * y < inner.top() + inner.bottom() ? ink.upper : ink.lower) += 1;
    return ink;
}

// The step buttons of every spin box show which way they step: an arrow that points up on the up
// button and down on the down button, in a colour that stands out from the dark button. The
// style sheet's frame once left both buttons as empty dark boxes.
TEST(Theme, SpinBoxButtonsShowTheirArrows) {
    themed_app();
    QSpinBox whole;
    QDoubleSpinBox decimal;
    decimal.setDecimals(1);
    // Between the limits: at a limit, the button that would step past it is drawn dimmed.
    whole.setRange(0, 100);
    whole.setValue(50);
    decimal.setRange(-20, 3);
    decimal.setValue(-1.0);
    for (QAbstractSpinBox* box :
         {static_cast<QAbstractSpinBox*>(&whole), static_cast<QAbstractSpinBox*>(&decimal)}) {
        SCOPED_TRACE(box->metaObject()->className());
        box->resize(160, box->sizeHint().height());
        box->ensurePolished();
        const QImage image = box->grab().toImage();
        QStyleOptionSpinBox option;
        option.initFrom(box);
        option.rect = box->rect();
        option.subControls = QStyle::SC_All;
        option.frame = true;
        const QRect up = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box);
        const QRect down =
            box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, box);
        ASSERT_GE(up.height(), 6);
        ASSERT_GE(down.height(), 6);
        const ArrowInk up_ink = arrow_ink(image, up), down_ink = arrow_ink(image, down);
        // A triangle is widest at its base: ▲ has more of it in its lower half, ▼ in its upper.
        EXPECT_GE(up_ink.upper + up_ink.lower, 4);
        EXPECT_GT(up_ink.lower, up_ink.upper);
        EXPECT_GE(down_ink.upper + down_ink.lower, 4);
        EXPECT_GT(down_ink.upper, down_ink.lower);
    }
}

// A plot that zooms nothing passes the mouse wheel on to the page that scrolls around it; one
// with range zoom keeps it.
TEST(Theme, PlotsPassTheWheelOnUnlessTheyZoom) {
    themed_app();
    for (const bool zooms : {false, true}) {
        SCOPED_TRACE(zooms);
        QScrollArea area;
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        QCustomPlot* plot = hx::theme::plot("p");
        if (zooms) plot->setInteractions(QCP::iRangeZoom);
        plot->setFixedHeight(400);
        layout->addWidget(plot);
        layout->addSpacing(800);
        area.setWidget(body);
        area.resize(300, 300);
        area.show();
        QApplication::processEvents();
        QSignalSpy plot_wheel(plot, &QCustomPlot::mouseWheel);
        const QPointF at = QPointF(plot->axisRect()->rect().center());
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the platform delivers it: an event sent from code does not go on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(plot, &wheel);
        EXPECT_EQ(area.verticalScrollBar()->value() > 0, !zooms);
        EXPECT_EQ(plot_wheel.count(), zooms ? 1 : 0);
    }
}

TEST(Theme, PlotsComeInTheHouseStyle) {
    themed_app();
    struct Case {
        QString title, xlabel, ylabel;
        bool has_title;
    };
    const Case cases[] = {{"", "", "", false}, {"Spectrum", "", "dBm", true}, {"x", "MHz", "", true}};
    for (const Case& c : cases) {
        std::unique_ptr<QCustomPlot> p(hx::theme::plot(c.title, c.xlabel, c.ylabel));
        EXPECT_EQ(p->parent(), nullptr);
        EXPECT_EQ(p->interactions(), QCP::Interactions());
        EXPECT_EQ(p->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_EQ(p->notAntialiasedElements(), QCP::AntialiasedElements(QCP::aeAll));
        EXPECT_EQ(p->xAxis->label(), c.xlabel);
        EXPECT_EQ(p->yAxis->label(), c.ylabel);
        EXPECT_EQ(p->yAxis->tickLabelColor(), QColor("#b4c3d8"));
        EXPECT_EQ(p->xAxis->basePen().color(), QColor("#b4c3d8"));
        for (QCPAxis* axis : {p->xAxis, p->yAxis}) {
            EXPECT_TRUE(axis->grid()->visible());
            EXPECT_EQ(axis->grid()->pen().color().rgb(), QColor("#b4c3d8").rgb());
            EXPECT_EQ(axis->grid()->pen().color().alpha(), 46);  // 0.18 of 255
        }
        auto* heading = qobject_cast<QCPTextElement*>(p->plotLayout()->element(0, 0));
        EXPECT_EQ(heading != nullptr, c.has_title);
        if (heading) {
            EXPECT_EQ(heading->text(), c.title);
            EXPECT_EQ(heading->textColor(), QColor("#b4c3d8"));
            EXPECT_EQ(heading->font().pointSizeF(), 9.0);
        }
        p->resize(200, 120);
        const QImage image = p->toPixmap(200, 120).toImage();
        EXPECT_EQ(image.pixelColor(2, 2), QColor("#0b1a30"));
    }
}

// A plot on screen shows the pixels it draws into an image: its layers go straight onto its
// background, with translucent lines and antialiased edges rounded as in one drawing.
TEST(Theme, APlotShowsThePixelsItDraws) {
    themed_app();
    std::unique_ptr<QCustomPlot> p(hx::theme::plot("Spectrum", "MHz", "dB"));
    p->setAntialiasedElements(QCP::aeAll);
    // A picture for a file draws its tick labels uncached: the same for the one on screen.
    p->setPlottingHint(QCP::phCacheLabels, false);
    p->xAxis->setRange(0, 10);
    p->yAxis->setRange(-1, 1);
    QCPGraph* curve = p->addGraph();
    curve->setPen(QPen(QColor(255, 225, 0, 120), 1.5));
    for (int i = 0; i <= 200; ++i) curve->addData(i * 0.05, std::sin(i * 0.13));
    p->resize(320, 200);
    p->replot();
    const QImage shown = p->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = p->toPixmap(320, 200).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), drawn.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) differing += shown.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // A new replot starts from the background again: nothing of the last curve stays.
    curve->data()->clear();
    p->replot();
    const QImage cleared = p->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(cleared, p->toPixmap(320, 200).toImage().convertToFormat(QImage::Format_RGB32));
}

// The title is measured and shaped once, so each of its changes must reach the next replot.
TEST(Theme, APlotTitleFollowsItsTextAndFont) {
    themed_app();
    std::unique_ptr<QCustomPlot> p(hx::theme::plot("A", "x", "y"));
    p->resize(400, 200);
    auto* heading = qobject_cast<QCPTextElement*>(p->plotLayout()->element(0, 0));
    ASSERT_NE(heading, nullptr);
    // The title's ink: the pixels above the axis rect that differ from the background.
    const auto title_ink = [&] {
        const QImage image = p->toPixmap(400, 200).toImage();
        int ink = 0;
        for (int y = 0; y < p->axisRect()->top(); ++y)
            for (int x = 0; x < image.width(); ++x) ink += image.pixelColor(x, y) != QColor("#0b1a30");
        return ink;
    };
    const int short_ink = title_ink();
    const int short_top = p->axisRect()->top();
    EXPECT_GT(short_ink, 0);

    heading->setText("A much longer title");
    EXPECT_GT(title_ink(), short_ink * 3 / 2);
    EXPECT_EQ(p->axisRect()->top(), short_top);

    QFont larger = heading->font();
    larger.setPointSizeF(18);
    heading->setFont(larger);
    title_ink();
    EXPECT_GT(p->axisRect()->top(), short_top + 5);
}

TEST(Theme, APlotKeepsItsGraphsOutOfTheHiddenLegend) {
    themed_app();
    std::unique_ptr<QCustomPlot> p(hx::theme::plot("Spectrum"));
    p->addGraph();
    p->addGraph();
    EXPECT_EQ(p->legend->itemCount(), 0);
}

}  // namespace

namespace {

TEST(Theme, PaddedValueRange) {
    const struct {
        double lo, hi, lower, upper;
    } cases[] = {
        {10.0, 30.0, 9.0, 31.0},            // 5 % of the span at either end
        {-61.0, -60.97, -61.485, -60.485},  // a steady level keeps a span of 1 about its middle
        {5.0, 5.0, 4.5, 5.5},               // a single value
        {0.0, 0.96, -0.048, 1.008},         // 1.056 after the margins: no widening
    };
    for (const auto& c : cases) {
        const auto [lower, upper] = hx::theme::padded_range(c.lo, c.hi);
        EXPECT_NEAR(lower, c.lower, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(upper, c.upper, 1e-9) << c.lo << ".." << c.hi;
    }
    const auto [lower, upper] = hx::theme::padded_range(0.0, 0.1, 0.5);
    EXPECT_NEAR(upper - lower, 0.5, 1e-12);
}

TEST(Theme, AutoscaledValueAxisFromTheVisibleCurvesOfThatAxis) {
    themed_app();
    std::unique_ptr<QCustomPlot> p(hx::theme::plot());
    p->yAxis->setRange(-1, 1);
    hx::theme::autoscale_values(p->yAxis);
    EXPECT_EQ(p->yAxis->range(), QCPRange(-1, 1)) << "no data: the range stays";
    QCPGraph* shown = p->addGraph();
    shown->setData({0, 1, 2}, {10, qQNaN(), 30});
    QCPGraph* hidden = p->addGraph();
    hidden->setData({0, 1}, {-500, 500});
    hidden->setVisible(false);
    QCPGraph* other_axis = p->addGraph(p->xAxis, p->yAxis2);
    other_axis->setData({0, 1}, {-900, 900});
    hx::theme::autoscale_values(p->yAxis);
    EXPECT_DOUBLE_EQ(p->yAxis->range().lower, 9.0);
    EXPECT_DOUBLE_EQ(p->yAxis->range().upper, 31.0);
}

}  // namespace

// Return and Enter click the focused push or tool button, as Space does, also inside a dialog where
// Qt would leave a non-default button alone; Return typed in a field clicks no button.
TEST(Theme, ReturnClicksTheFocusedButton) {
    themed_app();
    hx::theme::return_clicks_buttons(*qApp);  // a second installation clicks no button twice
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit;
    auto* start = new QPushButton("▶ Start");
    start->setCheckable(true);
    start->setAutoDefault(false);
    auto* gear = new QToolButton;
    gear->setText("⚙");
    gear->setFocusPolicy(Qt::StrongFocus);
    auto* off = new QPushButton("Off");
    off->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{field, start, gear, off}) layout->addWidget(w);
    dialog.show();
    QApplication::processEvents();
    QSignalSpy started(start, &QPushButton::clicked);
    QSignalSpy geared(gear, &QToolButton::clicked);
    const auto press = [](QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        w->setFocus();
        QTest::keyClick(w, key, modifiers);
    };
    press(start, Qt::Key_Return);
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(start->isChecked());
    press(start, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(started.count(), 2);
    press(gear, Qt::Key_Return);
    EXPECT_EQ(geared.count(), 1);
    press(start, Qt::Key_Return, Qt::ControlModifier);
    press(field, Qt::Key_Return);
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(geared.count(), 1);
    EXPECT_TRUE(dialog.isVisible());
}

// A field that cannot be changed now (the report's duration during a run) shows so: its text is
// drawn in the disabled colour, not in the text colour.
TEST(Theme, ALockedFieldLooksLocked) {
    themed_app();
    const auto text_pixels = [](bool enabled) {
        QComboBox box;
        box.addItem("1 minute");
        box.setEnabled(enabled);
        box.resize(200, 30);
        box.ensurePolished();
        const QImage image = box.grab().toImage();
        const QColor text(hx::theme::with_roles("@text"));
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == text;
        return n;
    };
    EXPECT_GT(text_pixels(true), 0);
    EXPECT_EQ(text_pixels(false), 0);
}
