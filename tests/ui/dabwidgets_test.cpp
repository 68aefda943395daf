// The Band III frequency editor: typing aid, commits, channel steps by key and wheel, snapping.
#include "ombrix/ui/dabwidgets.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

// The application exists before the fixture's widgets are built.
struct WithApp {
    WithApp() { test::qt_app(); }
};

struct DabFreqEditTest : ::testing::Test, WithApp {
    DabFreqEdit edit;
    QSignalSpy tuned{&edit, &DabFreqEdit::tuned};

    void SetUp() override { edit.show(); }
    void user_edit(const QString& text) {
        edit.setText(text);
        emit edit.textEdited(edit.text());
    }
    std::vector<double> emitted() {
        std::vector<double> out;
        for (const auto& args : tuned) out.push_back(args.at(0).toDouble());
        tuned.clear();
        return out;
    }
    void wheel(QPoint delta) {
        QWheelEvent e(QPointF(5, 5), edit.mapToGlobal(QPointF(5, 5)), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&edit, &e);
    }
};

TEST_F(DabFreqEditTest, Construction) {
    EXPECT_EQ(edit.text(), "225.648");
    EXPECT_EQ(edit.maxLength(), 7);
    EXPECT_EQ(edit.objectName(), "freqedit");
    EXPECT_TRUE(edit.toolTip().startsWith("Type the frequency in kHz digits, e.g. 225648"));
    EXPECT_EQ(DabFreqEdit(239.2).text(), "239.200");
    EXPECT_EQ(DabFreqEdit(100.0).text(), "100.000");  // shown unchanged until the first change
}

TEST_F(DabFreqEditTest, TypingAid) {
    const std::pair<const char*, const char*> cases[] = {
        {"2", "2"},
        {"22", "22"},
        {"225", "225."},
        {"2256", "225.6"},
        {"225648", "225.648"},
        {"225,648", "225.648"},
        {"2256489", "225.648"},
        {"nan", "nan"},
    };
    for (const auto& [typed, shown] : cases) {
        SCOPED_TRACE(typed);
        user_edit(typed);
        EXPECT_EQ(edit.text(), shown);
        EXPECT_EQ(edit.cursorPosition(), edit.text().size());
    }
    edit.clear();
    QTest::keyClicks(&edit, "225");
    EXPECT_EQ(edit.text(), "225.");
    QTest::keyClick(&edit, Qt::Key_Backspace);  // the point comes straight back
    EXPECT_EQ(edit.text(), "225.");
    QTest::keyClicks(&edit, "6489");
    EXPECT_EQ(edit.text(), "225.648");  // seven characters at most
}

TEST_F(DabFreqEditTest, Commit) {
    struct Case {
        const char* typed;
        std::optional<double> tuned;  // none: the field flashes
    } cases[] = {
        {"245.000", 245.0}, {"245.001", std::nullopt}, {"170.000", 170.0},    {"169.999", std::nullopt},
        {"225.", 225.0},    {"22", std::nullopt},      {"nan", std::nullopt}, {"inf", std::nullopt},
        {"", std::nullopt}, {"225.648", 225.648},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit.setValue(200.0, false);
        edit.setText(c.typed);
        QTest::keyClick(&edit, Qt::Key_Enter);
        if (c.tuned) {
            EXPECT_EQ(emitted(), std::vector<double>{*c.tuned});
            EXPECT_FALSE(edit.flashing());
        } else {
            EXPECT_TRUE(emitted().empty());
            EXPECT_TRUE(edit.flashing());
            EXPECT_DOUBLE_EQ(edit.value(), 200.0);
            EXPECT_EQ(edit.text(), "200.000");
            EXPECT_TRUE(QTest::qWaitFor([&] { return !edit.flashing(); }, 5000));
        }
    }
}

TEST_F(DabFreqEditTest, ChannelStepsByKeyAndWheel) {
    struct Case {
        double start;
        int key;  // 0: wheel with the vertical delta below
        int delta;
        double value;
        bool emitted;
    } cases[] = {
        {225.648, Qt::Key_Up, 0, 227.360, true},    // 12B -> 12C
        {210.096, Qt::Key_Down, 0, 209.936, true},  // 10N (typed) -> 10A
        {209.936, Qt::Key_Up, 0, 211.648, true},    // 10A -> 10B, past 10N
        {225.6484, Qt::Key_Up, 0, 227.360, true},   // within half a kHz counts as the channel
        {239.2, Qt::Key_Up, 0, 239.2, false},
        {240.0, Qt::Key_Up, 0, 239.2, true},  // falls back to the end of the list
        {172.0, Qt::Key_Down, 0, 174.928, true},
        {174.928, Qt::Key_Down, 0, 174.928, false},
        {244.5, Qt::Key_PageUp, 0, 245.0, true},  // clamped
        {170.4, Qt::Key_PageDown, 0, 170.0, true},
        {225.648, 0, 15, 227.360, true},  // one channel whatever the delta
        {225.648, 0, 120, 227.360, true},
        {225.648, 0, -360, 223.936, true},
        {225.648, 0, 0, 225.648, false},  // horizontal only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " key " << c.key << " delta " << c.delta);
        edit.setValue(c.start, false);
        if (c.key) {
            QTest::keyClick(&edit, Qt::Key(c.key), Qt::ControlModifier);
            EXPECT_EQ(edit.selectedText(), edit.text());
        } else {
            wheel(c.delta ? QPoint(0, c.delta) : QPoint(120, 0));
        }
        EXPECT_DOUBLE_EQ(edit.value(), c.value);
        EXPECT_EQ(emitted().size(), c.emitted ? 1u : 0u);
    }
}

TEST_F(DabFreqEditTest, SetValueSnapsHalvesToEven) {
    struct Case {
        double v;
        double stored;
    } cases[] = {{225.6485, 225.648}, {225.6475, 225.648}, {300, 245.0}, {100, 170.0}, {239.2, 239.2}};
    for (const Case& c : cases) {
        edit.setValue(c.v);
        EXPECT_DOUBLE_EQ(edit.value(), c.stored) << c.v;
    }
    edit.setValue(200.0);
    tuned.clear();
    edit.setValue(std::nan(""));
    edit.setValue(INFINITY);
    EXPECT_DOUBLE_EQ(edit.value(), 200.0);
    EXPECT_EQ(edit.text(), "200.000");
    edit.setValue(200.0);  // unchanged: nothing to announce
    edit.setValue(201.0, false);
    EXPECT_TRUE(emitted().empty());
    EXPECT_EQ(edit.text(), "201.000");
}

TEST_F(DabFreqEditTest, FocusLossDropsTheTyping) {
    user_edit("2256");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&edit, &out);
    EXPECT_EQ(edit.text(), "225.648");
    EXPECT_TRUE(emitted().empty());
}

}  // namespace
}  // namespace ombrix::ui
