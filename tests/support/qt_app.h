// The one QApplication of a test process, created on first use with the offscreen platform that
// the test main selects. It lives until the process ends, as the program's own does.
#pragma once

#include <QApplication>
#include <clocale>

namespace ombrix::test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "ombrix-test";
    static char* argv[] = {name, nullptr};
    static QApplication* const app = [] {
        auto* created = new QApplication(argc, argv);
        // As at program start: Qt takes the numeric locale from the environment.
        std::setlocale(LC_NUMERIC, "C");
        return created;
    }();
    return *app;
}

}  // namespace ombrix::test
