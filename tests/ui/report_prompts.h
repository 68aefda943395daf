// Report page prompts answered by the test: every box and dialog is recorded, and questions,
// the save dialog and the unsaved-result question answer as the test set them.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "ombrix/ui/pages/report_page.h"

namespace ombrix::test {

struct FakeReportPrompts : ui::ReportPrompts {
    void info(QWidget*, const QString& title, const QString& text) override {
        infos.push_back(title + "|" + text);
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        warnings.push_back(title + "|" + text);
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        questions.push_back(title + "|" + text);
        if (while_asked) while_asked();
        return answer_yes;
    }
    ui::UnsavedChoice unsaved_result(QWidget*, const QString& title, const QString& text) override {
        unsaved.push_back(title + "|" + text);
        if (while_asked) while_asked();
        return unsaved_answer;
    }
    QString save_file(QWidget*, const QString& caption, const QString& proposed,
                      const QString& filter) override {
        dialogs.push_back(caption + "|" + proposed + "|" + filter);
        return choice;
    }
    std::vector<QString> infos, warnings, questions, unsaved, dialogs;
    // Runs while a question is open, as the nested event loop of a real box would run.
    std::function<void()> while_asked;
    QString choice;
    bool answer_yes = true;
    ui::UnsavedChoice unsaved_answer = ui::UnsavedChoice::Cancel;
};

}  // namespace ombrix::test
