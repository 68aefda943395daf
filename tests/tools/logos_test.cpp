// The logo painter run as a developer runs it, into a folder that does not exist yet.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/paths.h"

namespace ombrix::test {
namespace {

TEST(Logos, CreatesItsFolderAndPaintsBothPictures) {
    const auto out = std::filesystem::path(std::getenv("HOME")) / "logos" / "nested";
    std::filesystem::remove_all(out.parent_path());
    const std::string command =
        (binary_dir() / "ombrix-logos").string() + " " + out.string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(QImage(QString::fromStdString((out / "logo_mark.png").string())).size(), QSize(256, 256));
    EXPECT_EQ(QImage(QString::fromStdString((out / "logo_full.png").string())).size(), QSize(1040, 260));
}

}  // namespace
}  // namespace ombrix::test
