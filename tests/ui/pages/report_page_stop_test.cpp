// A running measurement stops only after the question whether it may, whichever key or button
// asks for the stop: No, the default, and Escape keep the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "hxcommon/qt/theme.h"
#include "ombrix/app/config.h"
#include "ombrix/ui/pages/report_page.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/report_prompts.h"
#include "ui/report_sample.h"

namespace ombrix::ui {
namespace {

constexpr char STOP_QUESTION[] = "Report|Stop the measurement? What it has measured is lost.";

class ReportStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qt_app();
        host.cfg = config::defaults();
    }

    void make_page(std::shared_ptr<ReportPrompts> prompts) {
        ReportEnv env;
        env.prompts = std::move(prompts);
        env.steady = clock.clock();
        env.logo_path.clear();
        page = std::make_unique<ReportPage>(host, env);
    }

    // The run started from its button and ten seconds of snapshots.
    void start_and_measure() {
        page->start_button()->click();
        ASSERT_TRUE(page->measuring());
        feed(10.0);
    }

    void feed(double seconds) {
        for (double t = 0; t < seconds && page->measuring(); t += 0.25) {
            page->feed(test::report_sample());
            clock.advance(0.25);
        }
    }

    test::RecordingHost host;
    report::test::StepClock clock;
    std::unique_ptr<ReportPage> page;
};

// Asked once per press; only Yes ends the run, and a run that finished while the question was
// open keeps its result.
TEST_F(ReportStopTest, TheStopButtonAsksFirst) {
    const struct {
        const char* what;
        bool yes;
        bool finishes_while_asked;
        bool measuring;
        QString label;
    } cases[] = {
        {"No", false, false, true, "Measuring\u2026"},
        {"Yes", true, false, false, "Aborted"},
        {"Yes after the end", true, true, false, "RESULT: PASS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto prompts = std::make_shared<test::FakeReportPrompts>();
        prompts->answer_yes = c.yes;
        if (c.finishes_while_asked) prompts->while_asked = [&] { feed(61.0); };
        make_page(prompts);
        start_and_measure();
        page->start_button()->click();
        EXPECT_EQ(prompts->questions, std::vector<QString>{STOP_QUESTION});
        EXPECT_EQ(page->measuring(), c.measuring);
        EXPECT_EQ(page->result_label()->text(), c.label);
        EXPECT_EQ(page->start_button()->text(), c.measuring ? "Stop" : "Start measurement");
        EXPECT_EQ(page->result().has_value(), c.finishes_while_asked);
    }
}

// The program's own box, driven by keys as a user would: Return or Space on the focused Stop
// button opens it; Escape and Return (No is the default) keep the run, Yes stops it.
TEST_F(ReportStopTest, KeysOnTheFocusedButtonNeverStopTheRunUnasked) {
    hx::theme::return_clicks_buttons(test::qt_app());
    const struct {
        const char* what;
        Qt::Key press;
        std::function<void(QMessageBox&)> answer;
        bool measuring;
    } cases[] = {
        {"Return, then Escape", Qt::Key_Return,
         [](QMessageBox&) { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); }, true},
        {"Space, then Return", Qt::Key_Space,
         [](QMessageBox&) { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); }, true},
        {"Return, then Yes", Qt::Key_Return, [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_page(dialog_prompts());
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        start_and_measure();
        QPushButton* button = page->start_button();
        button->setFocus();
        int asked = 0;
        QMessageBox* seen = nullptr;
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!seen) return;
            ++asked;
            EXPECT_EQ(seen->text(), "Stop the measurement? What it has measured is lost.");
            EXPECT_EQ(seen->defaultButton(), seen->button(QMessageBox::No));
            c.answer(*seen);
        });
        QTest::keyClick(button, c.press);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(page->measuring(), c.measuring);
        page->hide();
    }
}

// A run until stopped has no end of its own: its Stop asks whether to make the report of the time
// so far, and Yes gives that report, its duration the time measured; No keeps the run.
TEST_F(ReportStopTest, ARunUntilStoppedGivesItsReportAtStop) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        auto prompts = std::make_shared<test::FakeReportPrompts>();
        prompts->answer_yes = yes;
        make_page(prompts);
        page->duration_box()->setCurrentIndex(page->duration_box()->findText("Until stopped"));
        page->start_button()->click();
        ASSERT_TRUE(page->measuring());
        // Longer than any timed run: nothing ends it but the Stop.
        feed(150.0);
        clock.advance(5 * 3600.0 - 150.0);
        page->check_receiver();
        ASSERT_TRUE(page->measuring());
        EXPECT_EQ(page->progress_bar()->text(), "5 h 00 min");
        page->start_button()->click();
        EXPECT_EQ(prompts->questions,
                  std::vector<QString>{
                      "Report|Stop the measurement and make its report of the 5 h 00 min measured so far?"});
        EXPECT_EQ(page->measuring(), !yes);
        ASSERT_EQ(page->result().has_value(), yes);
        if (!yes) continue;
        EXPECT_EQ(page->data()->duration, 5 * 3600.0);
        EXPECT_EQ(page->progress_bar()->value(), 100);
        EXPECT_TRUE(page->save_button()->isEnabled());
        EXPECT_TRUE(page->result_label()->text().startsWith("RESULT: "));
    }
}

TEST(ReportElapsedText, SecondsMinutesAndHours) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.0, "0 s"},           {59.4, "59 s"},         {60.0, "1 min 00 s"}, {725.0, "12 min 05 s"},
                 {3599.6, "1 h 00 min"}, {7380.0, "2 h 03 min"}, {-3.0, "0 s"}};
    for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace ombrix::ui
