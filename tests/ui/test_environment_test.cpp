// The test main's isolation: Qt's data, config and desktop folders lie inside the process's own
// temporary home, never in the user's.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QWidget>
#include <cstdlib>

#include "support/qt_app.h"

namespace {

TEST(TestEnvironment, QtFoldersLieInThePrivateHome) {
    ombrix::test::qt_app();
    const QString home = QString::fromLocal8Bit(std::getenv("HOME"));
    ASSERT_TRUE(home.contains("ombrix-test-"));
    for (auto location : {QStandardPaths::GenericDataLocation, QStandardPaths::ConfigLocation,
                          QStandardPaths::DesktopLocation, QStandardPaths::RuntimeLocation}) {
        EXPECT_TRUE(QStandardPaths::writableLocation(location).startsWith(home))
            << QStandardPaths::writableLocation(location).toStdString();
    }
}

TEST(TestEnvironment, WidgetsRenderOffscreen) {
    ombrix::test::qt_app();
    QWidget widget;
    widget.resize(64, 48);
    widget.setStyleSheet("background: #123456");
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.size(), QSize(64, 48));
    EXPECT_EQ(image.pixelColor(32, 24), QColor("#123456"));
}

}  // namespace
