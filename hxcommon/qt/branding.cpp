#include "hxcommon/qt/branding.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSplashScreen>
#include <algorithm>
#include <system_error>

#include "hxcommon/palette.h"
#include "hxcommon/product.h"

namespace hx::branding {
namespace {

namespace fs = std::filesystem;

constexpr int SPLASH_W = 620;
constexpr int SPLASH_H = 300;
constexpr double SPLASH_DPR = 2.0;

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

fs::path assets() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / "hxcommon" / "assets";
        if (fs::is_directory(beside, ec)) return beside;
    }
    return HX_ASSETS_SOURCE_DIR;
}

fs::path logo_full() { return assets() / "logo_full.png"; }
fs::path logo_mark() { return assets() / "logo_mark.png"; }

QIcon app_icon() {
    const fs::path mark = logo_mark();
    std::error_code ec;
    return fs::exists(mark, ec) ? QIcon(qpath(mark)) : QIcon();
}

void set_windows_app_id() {
    QGuiApplication::setDesktopFileName(QString::fromStdString(product::get().dir_name).toLower());
}

QPixmap logo_pixmap(int height, const fs::path& path, double dpr) {
    QPixmap picture(qpath(path));
    if (picture.isNull()) return picture;
    QPixmap scaled = picture.scaledToHeight(static_cast<int>(height * dpr), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

QLabel* logo_label(int height, QWidget* parent, const fs::path& path) {
    auto* label = new QLabel(parent);
    label->setPixmap(logo_pixmap(height, path, std::max(label->devicePixelRatioF(), 2.0)));
    label->setToolTip(COMPANY);
    label->setStyleSheet("background: transparent; border: none;");
    return label;
}

QPixmap splash_pixmap(const fs::path& logo) {
    QPixmap canvas(static_cast<int>(SPLASH_W * SPLASH_DPR), static_cast<int>(SPLASH_H * SPLASH_DPR));
    canvas.setDevicePixelRatio(SPLASH_DPR);
    canvas.fill(Qt::transparent);
    const Product product = product::get();
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        panel.addRoundedRect(QRectF(0.5, 0.5, SPLASH_W - 1, SPLASH_H - 1), 14, 14);
        painter.fillPath(panel, QColor(palette::PANEL));
        painter.setPen(QColor(palette::BORDER_DIM));
        painter.drawPath(panel);

        const QPixmap picture = logo_pixmap(130, logo, SPLASH_DPR);
        if (!picture.isNull()) {
            const double logical_width = picture.width() / SPLASH_DPR;
            painter.drawPixmap(static_cast<int>((SPLASH_W - logical_width) / 2), 42, picture);
        }

        QFont font("Segoe UI", 15);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(palette::BRIGHT));
        painter.drawText(QRectF(0, 195, SPLASH_W, 30), Qt::AlignCenter, QString::fromStdString(product.name));
        font.setBold(false);
        font.setPointSize(9);
        painter.setFont(font);
        painter.setPen(QColor(palette::MUTED));
        painter.drawText(QRectF(0, 226, SPLASH_W, 20), Qt::AlignCenter,
                         "Version " + QString::fromStdString(product.version));
    }
    return canvas;
}

std::unique_ptr<QSplashScreen> splash_screen() {
    auto splash = std::make_unique<QSplashScreen>(splash_pixmap(), Qt::WindowStaysOnTopHint);
    splash->setAttribute(Qt::WA_TranslucentBackground);
    return splash;
}

void splash_message(QSplashScreen& splash, const QString& text) {
    splash.showMessage(text, Qt::AlignBottom | Qt::AlignHCenter, QColor(palette::MUTED));
}

}  // namespace hx::branding
