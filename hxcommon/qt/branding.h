// The maker's look for a program: logo pictures, program icon, desktop identity, a logo label for
// any window and the drawn splash screen. Nothing is cached: every call reads the picture files
// and the product record anew.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <filesystem>
#include <memory>

class QLabel;
class QSplashScreen;
class QWidget;

namespace hx::branding {

inline constexpr const char* COMPANY = "Halvex";

// The pictures' folder: hxcommon/assets beside the executable when it is there (an installed or
// built program), else the shared package's source folder (tests and development builds).
std::filesystem::path assets();
std::filesystem::path logo_full();  // splash, header logo, report
std::filesystem::path logo_mark();  // program icon

// The logo mark as icon; an empty icon when the file is missing.
QIcon app_icon();

// The desktop identity that taskbars and window lists group the program's windows by: the
// desktop file name, the data-folder name in lower case ("ombrix" for ombrix.desktop). Call
// before the application object exists.
void set_windows_app_id();

// The picture scaled to int(height * dpr) pixel rows with smooth scaling, at device pixel ratio
// `dpr`, so its logical height is `height`. A picture that cannot be loaded gives a null pixmap.
QPixmap logo_pixmap(int height, const std::filesystem::path& path = logo_full(), double dpr = 1.0);

// A transparent label with the logo, rendered at least at twice its logical resolution; the
// tooltip names the maker.
QLabel* logo_label(int height, QWidget* parent = nullptr, const std::filesystem::path& path = logo_full());

// The splash picture: a 620 x 300 rounded panel at ratio 2 with the logo, the product's name and
// "Version <version>". `logo` is the picture shown (the full logo unless a test says otherwise).
QPixmap splash_pixmap(const std::filesystem::path& logo = logo_full());

// A frameless, translucent, stay-on-top splash screen showing splash_pixmap(); not yet shown.
std::unique_ptr<QSplashScreen> splash_screen();

// Shows `text` at the bottom centre of the splash. The caller processes events to paint it.
void splash_message(QSplashScreen& splash, const QString& text);

}  // namespace hx::branding
