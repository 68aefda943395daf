// Closing the main window while the Report page holds something the user would lose: a finished
// result never saved, or a measurement still running. The window runs on fakes with the program's
// own pages; the Report page's questions are answered by the test.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "ui/report_window.h"

namespace ombrix::ui {
namespace {

const QString UNSAVED_QUESTION =
    "Report|The result of the last measurement has not been saved.\n\nSave the report before the program "
    "closes?";
const QString RUNNING_QUESTION =
    "Report|A measurement is still running: what it has measured is lost if it stops.\n\nStop it and close "
    "the program?";

class WindowClose : public test::ReportWindow {
protected:
    // Closes the window as the user does; true when it lets itself be closed.
    bool close_by_user() { return window->close(); }
};

TEST_F(WindowClose, AnUnsavedResultIsAskedAboutAndEachAnswerKeepsItsPromise) {
    struct Case {
        const char* what;
        UnsavedChoice answer;
        const char* save_to;  // the save dialog's answer
        bool closes;
    };
    const Case cases[] = {
        {"cancel", UnsavedChoice::Cancel, "", false},
        {"discard", UnsavedChoice::Discard, "", true},
        {"save", UnsavedChoice::Save, "out/a.pdf", true},
        {"save, dialog cancelled", UnsavedChoice::Save, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        measure(30);
        ASSERT_TRUE(report->result());
        prompts->unsaved_answer = c.answer;
        prompts->choice = *c.save_to ? dir.filePath(c.save_to) : QString();
        const int saves_before = settings->saves;
        EXPECT_EQ(close_by_user(), c.closes);
        EXPECT_EQ(prompts->unsaved, std::vector<QString>{UNSAVED_QUESTION});
        if (c.closes) {
            EXPECT_FALSE(window->running());
            EXPECT_GT(settings->saves, saves_before);
        } else {
            // Nothing of the close happened: the result, the receiver and the settings are as they were.
            EXPECT_TRUE(report->result());
            EXPECT_TRUE(report->save_button()->isEnabled());
            EXPECT_TRUE(window->running());
            EXPECT_EQ(settings->saves, saves_before);
        }
        if (*c.save_to) {
            EXPECT_TRUE(QFile::exists(dir.filePath("out/a.pdf")));
            EXPECT_TRUE(QFile::exists(dir.filePath("out/a.json")));
        }
    }
}

TEST_F(WindowClose, ASavedResultAsksNothing) {
    measure(30);
    prompts->choice = dir.filePath("out/b.pdf");
    ASSERT_TRUE(report->save_pdf());
    EXPECT_TRUE(close_by_user());
    EXPECT_TRUE(prompts->unsaved.empty());
}

TEST_F(WindowClose, ARunningMeasurementIsStoppedOnlyWhenTheUserSaysSo) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        SetUp();
        measure(10);
        prompts->answer_yes = yes;
        EXPECT_EQ(close_by_user(), yes);
        EXPECT_EQ(prompts->questions, std::vector<QString>{RUNNING_QUESTION});
        EXPECT_EQ(report->measuring(), !yes);
        EXPECT_EQ(window->running(), !yes);
    }
}

// The run ended while its question was open: its result is then asked about as any unsaved one.
TEST_F(WindowClose, ARunThatFinishesDuringTheQuestionIsAskedAboutAsAResult) {
    measure(10);
    prompts->while_asked = [this] {
        while (report->measuring()) {
            report->feed(test::report_sample());
            clock.advance(0.25);
        }
    };
    prompts->unsaved_answer = UnsavedChoice::Cancel;
    EXPECT_FALSE(close_by_user());
    EXPECT_EQ(prompts->questions, std::vector<QString>{RUNNING_QUESTION});
    EXPECT_EQ(prompts->unsaved, std::vector<QString>{UNSAVED_QUESTION});
    ASSERT_TRUE(report->result());
    EXPECT_TRUE(report->result_label()->text().startsWith("RESULT: "));
    EXPECT_TRUE(window->running());
}

// Ended from outside, the window closes as the user's close does, but nothing is asked: the
// result or the run is given up (and logged), the receiver stops and the settings are written.
TEST_F(WindowClose, ClosedUnaskedNothingIsAskedAndEverythingEnds) {
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "unsaved result" : "running measurement");
        SetUp();
        measure(finished ? 30 : 10);
        window->close_unasked();
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(prompts->unsaved.empty());
        EXPECT_TRUE(prompts->questions.empty());
        EXPECT_FALSE(report->measuring());
        EXPECT_FALSE(window->running());
        EXPECT_EQ(settings->saves, 1);
    }
}

// Told to end while the user is being asked: the question's answer cannot keep the window open.
TEST_F(WindowClose, AnEndFromOutsideDuringTheQuestionStillCloses) {
    measure(30);
    prompts->unsaved_answer = UnsavedChoice::Cancel;
    prompts->while_asked = [this] { window->close_unasked(); };
    EXPECT_TRUE(close_by_user());
    EXPECT_EQ(prompts->unsaved.size(), 1u);
    EXPECT_FALSE(window->running());
    EXPECT_EQ(settings->saves, 1);
}

}  // namespace
}  // namespace ombrix::ui
