#include "ombrix/app.h"

#include <QApplication>
#include <QLabel>
#include <QLockFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QSplashScreen>
#include <QVBoxLayout>
#include <clocale>
#include <exception>
#include <system_error>

#include "hxcommon/branding.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/diagnostics.h"
#include "hxcommon/osdeps.h"
#include "hxcommon/product.h"
#include "hxcommon/rtltcp.h"
#include "hxcommon/theme.h"
#include "hxcommon/usbdriver.h"
#include "ombrix/config.h"
#include "ombrix/native/binding.h"

namespace ombrix::app {
namespace {

namespace fs = std::filesystem;

fs::path exe_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path tree_root() {
    std::error_code ec;
    const fs::path source = OMBRIX_TREE_ROOT;
    return fs::is_directory(source / "ombrix", ec) ? source : exe_dir();
}

QString lock_failure(QLockFile::LockError error) {
    switch (error) {
        case QLockFile::PermissionError:
            return "the folder cannot be written";
        case QLockFile::UnknownError:
            return "unknown error";
        case QLockFile::LockFailedError:
        case QLockFile::NoError:
            break;
    }
    return "unknown error";
}

QString qtext(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void configure_product() {
    hx::product::configure({.name = "Ombrix",
                            .dir_name = "Ombrix",
                            .logger = "ombx",
                            .app_id = "Halvex.Ombrix",
                            .version = VERSION});
}

std::vector<fs::path> rtl_tcp_dirs() { return {exe_dir() / "rtltcp", tree_root() / "build" / "rtltcp"}; }

std::vector<fs::path> driver_dirs() { return {exe_dir() / "drivers", tree_root() / "build" / "driver"}; }

void register_dirs() {
    for (const fs::path& dir : rtl_tcp_dirs()) hx::rtltcp::SEARCH_DIRS.push_back(dir.string());
    for (const fs::path& dir : driver_dirs()) hx::usbdriver::SEARCH_DIRS.push_back(dir.string());
}

Deps default_deps() {
    return {
        .information = [](const QString& title,
                          const QString& text) { QMessageBox::information(nullptr, title, text); },
        .warning = [](const QString& title,
                      const QString& text) { QMessageBox::warning(nullptr, title, text); },
        .make_window = placeholder_window,
    };
}

std::unique_ptr<QWidget> placeholder_window() {
    auto window = std::make_unique<QMainWindow>();
    const hx::Product product = hx::product::get();
    window->setWindowTitle(qtext(product.name + " " + product.version));
    auto* centre = new QWidget;
    auto* layout = new QVBoxLayout(centre);
    layout->addStretch();
    layout->addWidget(hx::branding::logo_label(40), 0, Qt::AlignHCenter);
    auto* note = new QLabel("The measurement window is not built yet.");
    note->setObjectName("key");
    layout->addWidget(note, 0, Qt::AlignHCenter);
    layout->addStretch();
    window->setCentralWidget(centre);
    window->resize(900, 600);
    return window;
}

int app_main(int& argc, char** argv, const Deps& deps) {
    const config::Settings settings = config::load();
    const auto detailed = settings.find("log_detailed");
    hx::diagnostics::setup(detailed != settings.end() && config::truthy(*detailed));
    register_dirs();
    hx::branding::set_windows_app_id();

    // Left to the end of the process, which comes at once after the loop (see the header).
    auto* app = new hx::diagnostics::GuardedApplication(argc, argv);
    const hx::Product product = hx::product::get();
    const QString name = qtext(product.name);
    app->setApplicationName(name);
    app->setOrganizationName(hx::branding::COMPANY);
    app->setWindowIcon(hx::branding::app_icon());
    // Qt took the whole locale from the environment; with a German one every printf-style
    // number (log lines, event texts, NMEA parsing) would get a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    hx::osdeps::setup_fonts();
    hx::theme::apply_dark(*app);

    const fs::path data = hx::osdeps::app_dir();
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        deps.warning(name,
                     "Cannot create the data folder " + qtext(data.string()) + ": " + qtext(ec.message()));
        return 1;
    }
    const QString lock_path = qtext((data / "running.lock").string());
    QLockFile lock(lock_path);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(200)) {
        // Only a live holder means another instance; anything else would never go away by
        // closing a window, and the user must hear the real reason.
        qint64 owner = 0;
        QString host, owner_name;
        const bool has_owner = lock.getLockInfo(&owner, &host, &owner_name);
        if (lock.error() == QLockFile::LockFailedError && has_owner) {
            deps.information(
                name, name + " is already running.\n\nClose the other window first (check the taskbar).");
            return 0;
        }
        // A lock file without a readable owner (a folder in its place, or a file cut short by a
        // power loss) is never taken over as stale and would block every start.
        const QString reason = lock.error() == QLockFile::LockFailedError
                                   ? "it exists but names no running instance"
                                   : lock_failure(lock.error());
        hx::log::get(product.logger)
            .error("Cannot create the lock file %s: %s", lock_path.toUtf8().constData(),
                   reason.toUtf8().constData());
        deps.warning(name, "Cannot create the lock file " + lock_path + ": " + reason);
        return 1;
    }

    if (!native::loaded()) {
        try {
            native::load(exe_dir() / "native");
        } catch (const std::exception& e) {
            hx::log::get(product.logger)
                .log_exception(hx::log::Level::Critical, std::current_exception(), "FEC library not loaded");
            deps.warning(name, name + " cannot start: " + QString::fromUtf8(e.what()));
            return 1;
        }
    }

    std::unique_ptr<QSplashScreen> splash = hx::branding::splash_screen();
    splash->show();
    hx::branding::splash_message(*splash, "Starting…");
    QApplication::processEvents();

    std::unique_ptr<QWidget> window = deps.make_window();
    window->show();
    splash->finish(window.get());
    const int code = QApplication::exec();
    lock.unlock();
    // The window may own threads that would be waited for when it is destroyed.
    (void)window.release();
    (void)splash.release();
    return code;
}

}  // namespace ombrix::app
