// A running measurement stops only after the question whether it may, whichever key or button
// asks for the stop: No, the default, and Escape keep the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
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

}  // namespace
}  // namespace ombrix::ui
