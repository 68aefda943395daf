// The screenshot tool run as a developer runs it: it writes the gallery, the pages and a finished
// report run as pictures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/paths.h"

namespace ombrix::test {
namespace {

int run_shots(const std::string& args) {
    const std::string command = (binary_dir() / "ombrix-shots").string() + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Shots, WritesTheGalleryEveryPageTheSettingsAndAReportResult) {
    const auto out = std::filesystem::path(std::getenv("HOME")) / "shots";
    ASSERT_EQ(run_shots(out.string() + " --seconds 1"), 0);
    const QImage gallery(QString::fromStdString((out / "gallery.png").string()));
    ASSERT_FALSE(gallery.isNull());
    EXPECT_GT(gallery.width(), 1000);
    EXPECT_GT(gallery.height(), 1500);
    EXPECT_EQ(gallery.pixelColor(2, 2), QColor("#0a1628"));  // the theme's window background

    for (const char* name :
         {"00-overview.png", "03-channel-sfn-tii.png", "07-fig-tables.png", "09-report.png",
          "10-band-scan.png", "laptop.png", "laptop-sfn.png", "settings.png", "report-result.png"}) {
        const QImage shot(QString::fromStdString((out / name).string()));
        EXPECT_FALSE(shot.isNull()) << name;
    }
    EXPECT_EQ(QImage(QString::fromStdString((out / "00-overview.png").string())).size(), QSize(1500, 920));
    // The window's minimum size (header, navigation and every page) fits a 1366 x 768 laptop
    // screen; a wider minimum makes the window larger than asked.
    for (const char* laptop : {"laptop.png", "laptop-sfn.png"})
        EXPECT_EQ(QImage(QString::fromStdString((out / laptop).string())).size(), QSize(1366, 768)) << laptop;
}

TEST(Shots, WantsAnOutputFolderAndValidSeconds) {
    EXPECT_EQ(run_shots(""), 2);
    EXPECT_EQ(run_shots("out --seconds x"), 2);
    EXPECT_EQ(run_shots("out --seconds"), 2);
}

TEST(Shots, ReportTakesOnlyTheDurationsThePageOffers) {
    const auto out = std::filesystem::path(std::getenv("HOME")) / "shots";
    for (const char* seconds : {"45", "0", "x"})
        EXPECT_EQ(run_shots(out.string() + " --report " + seconds), 2) << seconds;
    // A restart only within a measurement.
    for (const char* args : {" --restart 10", " --report 30 --restart 30", " --report 30 --restart 0",
                             " --report 30 --restart x"})
        EXPECT_EQ(run_shots(out.string() + args), 2) << args;
}

}  // namespace
}  // namespace ombrix::test
