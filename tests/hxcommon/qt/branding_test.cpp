// Branding pictures, icon, desktop identity and the drawn splash screen, offscreen.
#include "hxcommon/qt/branding.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QSplashScreen>
#include <cmath>
#include <memory>

#include "hxcommon/product.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
namespace branding = hx::branding;

class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ombrix::test::qt_app();
        hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix", .version = "1.0.5"});
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A solid picture of the given size as a PNG fixture.
    fs::path picture(int width, int height, QColor colour = QColor("#ff00ff")) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(colour);
        const fs::path file = dir_ / (std::to_string(width) + "x" + std::to_string(height) + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        return file;
    }

    fs::path dir_ = ombrix::test::TempDataHome::make_folder();
};

TEST_F(BrandingTest, ShippedPicturesAndIcon) {
    EXPECT_TRUE(fs::exists(branding::logo_full()));
    EXPECT_TRUE(fs::exists(branding::logo_mark()));
    EXPECT_FALSE(QPixmap(QString::fromStdString(branding::logo_mark().string())).isNull());
    EXPECT_FALSE(branding::app_icon().isNull());
    branding::set_windows_app_id();
    EXPECT_EQ(QGuiApplication::desktopFileName(), "ombrix");
}

TEST_F(BrandingTest, LogoPixmapScalesToHeightTimesRatio) {
    const fs::path wide = picture(800, 200);
    struct Case {
        int height;
        double dpr;
        int rows, columns;
    };
    for (const Case& c : {Case{33, 1.5, 49, 196}, Case{40, 1.0, 40, 160}, Case{130, 2.0, 260, 1040}}) {
        const QPixmap p = branding::logo_pixmap(c.height, wide, c.dpr);
        EXPECT_EQ(p.height(), c.rows) << c.height << " at " << c.dpr;
        EXPECT_EQ(p.width(), c.columns);
        EXPECT_EQ(p.devicePixelRatio(), c.dpr);
    }
    const QPixmap missing = branding::logo_pixmap(40, dir_ / "missing.png", 3.0);
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(missing.devicePixelRatio(), 1.0) << "the ratio is left untouched";
}

TEST_F(BrandingTest, LogoLabelAtLeastTwiceItsResolution) {
    std::unique_ptr<QLabel> label(branding::logo_label(40, nullptr, picture(800, 200)));
    EXPECT_EQ(label->pixmap().height(), 80);
    EXPECT_EQ(label->pixmap().devicePixelRatio(), 2.0);
    EXPECT_EQ(label->toolTip(), "Halvex");
    EXPECT_EQ(label->styleSheet(), "background: transparent; border: none;");
    std::unique_ptr<QLabel> empty(branding::logo_label(40, nullptr, dir_ / "missing.png"));
    EXPECT_TRUE(empty->pixmap().isNull());
    EXPECT_EQ(empty->toolTip(), "Halvex");
}

// Where the splash draws a logo of the given size: the first and last device columns of the logo
// colour on the row through the logo's middle.
std::pair<int, int> logo_columns(const QImage& splash) {
    const int row = static_cast<int>((42 + 65) * 2);
    int first = -1, last = -1;
    for (int x = 0; x < splash.width(); ++x) {
        if (splash.pixelColor(x, row) == QColor("#ff00ff")) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

TEST_F(BrandingTest, SplashCentresTheLogo) {
    struct Case {
        int width, height;
        int first, last;  // device columns
    };
    const Case cases[] = {
        {800, 200, 100, 100 + 1040 - 1},  // 1040 x 260 at x 50
        {1400, 260, 0, 1239},             // 700 wide at x -40: cut at both sides
        {1042, 260, 98, 98 + 1042 - 1},   // logical 521: int(49.5) = 49
        {1402, 260, 0, 1239},             // logical 701: int(-40.5) = -40, not -41
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const QImage splash = branding::splash_pixmap(picture(c.width, c.height)).toImage();
        EXPECT_EQ(splash.size(), QSize(1240, 600));
        const auto [first, last] = logo_columns(splash);
        if (c.first == 0) {
            // Drawn beyond both edges: the panel's border is painted under it, only the rounded
            // corners stay clear, so the logo band covers the canvas edge to edge.
            EXPECT_EQ(first, 0);
            EXPECT_EQ(last, 1239);
        } else {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
        EXPECT_EQ(splash.pixelColor(620, 42 * 2 - 1), QColor("#0f2038")) << "logo starts at y 42";
        EXPECT_EQ(splash.pixelColor(620, 42 * 2), QColor("#ff00ff"));
        EXPECT_EQ(splash.pixelColor(620, 172 * 2 - 1), QColor("#ff00ff"));
        EXPECT_EQ(splash.pixelColor(620, 172 * 2), QColor("#0f2038")) << "130 high";
    }
    // The x of a 701-wide logo really is -40: its column 40 (logical) is at the canvas edge.
    QImage striped(1402, 260, QImage::Format_ARGB32);
    striped.fill(QColor("#ff00ff"));
    for (int y = 0; y < 260; ++y) striped.setPixelColor(80, y, QColor("#00ff00"));  // logical 40
    const fs::path file = dir_ / "striped.png";
    ASSERT_TRUE(striped.save(QString::fromStdString(file.string())));
    const QImage splash = branding::splash_pixmap(file).toImage();
    EXPECT_EQ(splash.pixelColor(0, 200), QColor("#00ff00"));
}

TEST_F(BrandingTest, SplashWithoutLogoKeepsPanelNameAndVersion) {
    const QImage splash = branding::splash_pixmap(dir_ / "missing.png").toImage();
    EXPECT_EQ(splash.size(), QSize(1240, 600));
    EXPECT_EQ(splash.pixelColor(0, 0).alpha(), 0) << "rounded corner stays transparent";
    EXPECT_EQ(splash.pixelColor(620, 300), QColor("#0f2038")) << "panel, where the logo would be";
    EXPECT_EQ(splash.pixelColor(620, 0), QColor("#1f3a5f")) << "border";
    // The name band (y 195..225) and the version band (y 226..246) hold lighter text pixels.
    auto band_has_text = [&](int top, int bottom, QColor colour) {
        for (int y = top * 2; y < bottom * 2; ++y)
            for (int x = 0; x < 1240; ++x)
                if (splash.pixelColor(x, y) == colour) return true;
        return false;
    };
    EXPECT_TRUE(band_has_text(195, 225, QColor("#ffffff")));
    EXPECT_TRUE(band_has_text(226, 246, QColor("#8fa3bf")));
    EXPECT_FALSE(band_has_text(0, 190, QColor("#ffffff")));
}

TEST_F(BrandingTest, SplashScreenAndMessage) {
    std::unique_ptr<QSplashScreen> splash = branding::splash_screen();
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(splash->pixmap().size(), QSize(1240, 600));
    branding::splash_message(*splash, "Starting…");
    EXPECT_EQ(splash->message(), "Starting…");
}

}  // namespace
