#include "ombrix/app/app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSplashScreen>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "hxcommon/diaglog.h"
#include "hxcommon/files.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/branding.h"
#include "hxcommon/qt/diagnostics.h"
#include "hxcommon/qt/osdeps.h"
#include "hxcommon/qt/theme.h"
#include "hxcommon/rtltcp.h"
#include "hxcommon/usbdriver.h"
#include "ombrix/app/config.h"
#include "ombrix/app/end_signals.h"
#include "ombrix/native/binding.h"

namespace ombrix::app {
namespace {

namespace fs = std::filesystem;

fs::path exe_path() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() / "ombrix" : exe;
}

fs::path exe_dir() { return exe_path().parent_path(); }

// The path with its links resolved, as far as it exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    if (ec) out = p.lexically_normal();
    // "/a/b/" names the folder "/a/b"; an empty last element would make it no prefix of "/a/b/c".
    return !out.has_filename() && out.has_relative_path() ? out.parent_path() : out;
}

bool lies_inside(const fs::path& p, const fs::path& folder) {
    if (folder.empty()) return false;
    return std::mismatch(folder.begin(), folder.end(), p.begin(), p.end()).first == folder.end();
}

// One instance per user: an advisory lock on "running.lock", held until the loop has ended. The
// system drops it when its holder ends, however it ends, so only a live instance can hold it;
// whatever a file left behind says (nothing, a torn write, a PID long gone or reused) is taken
// over. The text (PID, program, host) is there for people who look.
class InstanceLock {
public:
    // not_a_file: the name holds a folder, FIFO, device or socket (or a link to one), which no
    // instance ever made; removing it is for the user, not for a lock that guesses.
    enum class Outcome { taken, held_by_another, not_a_file, failed };

    explicit InstanceLock(fs::path file) : file_(std::move(file)) {}
    ~InstanceLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome try_lock(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int fd = -1;
            if (const std::error_code error = hx::files::open_regular(file_, O_RDWR | O_CREAT, fd)) {
                if (error == hx::files::ReadError::not_regular || error == std::errc::is_a_directory)
                    return Outcome::not_a_file;
                return fail(error);
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // The holder before us may have removed the file after we opened it; a lock on a
                // name that no longer leads to this file would not exclude the next start.
                struct stat held {};
                struct stat named {};
                if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 &&
                    held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
                    fd_ = fd;
                    return write_owner() ? Outcome::taken : Outcome::failed;
                }
                ::close(fd);
                continue;
            }
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK && error != EINTR) return fail(error);
            if (std::chrono::steady_clock::now() >= deadline) return Outcome::held_by_another;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Removes the file while still holding it, so no other start can be holding a lock on it.
    void unlock() {
        if (fd_ < 0) return;
        ::unlink(file_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

    // Why the lock could not be had, when try_lock() failed.
    const std::string& failure() const { return failure_; }

private:
    Outcome fail(std::error_code error) {
        failure_ = error.message();
        return Outcome::failed;
    }
    Outcome fail(int error) { return fail(std::error_code(error, std::generic_category())); }
    bool write_failed(int error) {
        fail(error);
        return false;
    }

    bool write_owner() {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const std::string text = std::to_string(::getpid()) + "\n" +
                                 QCoreApplication::applicationName().toStdString() + "\n" + host + "\n";
        std::string_view rest = text;
        if (::ftruncate(fd_, 0) != 0) return write_failed(errno);
        while (!rest.empty()) {
            const ssize_t n =
                ::pwrite(fd_, rest.data(), rest.size(), static_cast<off_t>(text.size() - rest.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return write_failed(n < 0 ? errno : EIO);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    fs::path file_;
    int fd_ = -1;
    std::string failure_;
};

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// The settings map read here serves only this answer; the window reads its own.
bool detailed_logging() { return config::log_detailed(config::load()); }

bool set_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt would abort in the application's constructor, its reason only in the log: no platform is
// named (QT_QPA_PLATFORM, -platform) and there is neither an X11 nor a Wayland display.
bool no_display(int argc, char** argv) {
    if (set_in_environment("QT_QPA_PLATFORM") || set_in_environment("DISPLAY") ||
        set_in_environment("WAYLAND_DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
            arg.starts_with("--platform="))
            return false;
    }
    return true;
}

}  // namespace

void open_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one: every lower one is open now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

void configure_product() {
    hx::product::configure({.name = "Ombrix",
                            .dir_name = "Ombrix",
                            .logger = "ombx",
                            .app_id = "Halvex.Ombrix",
                            .version = VERSION});
}

HelperDirs helper_dirs(const fs::path& executable, const fs::path& tree_root, const fs::path& build_dir) {
    const fs::path exe = resolved(executable), tree = resolved(tree_root), build = resolved(build_dir);
    const fs::path program_dir = exe.parent_path();
    const fs::path root = lies_inside(exe, tree) || lies_inside(exe, build) ? tree : program_dir;
    return {.rtl_tcp = {program_dir / "rtltcp", root / "build" / "rtltcp"},
            .driver = {program_dir / "drivers", root / "build" / "driver"}};
}

void register_dirs() {
    const HelperDirs dirs = helper_dirs(exe_path(), OMBRIX_TREE_ROOT, OMBRIX_BUILD_DIR);
    for (const fs::path& dir : dirs.rtl_tcp) hx::rtltcp::SEARCH_DIRS.push_back(dir.string());
    for (const fs::path& dir : dirs.driver) hx::usbdriver::SEARCH_DIRS.push_back(dir.string());
    hx::log::get(hx::product::get().logger)
        .info("rtl_tcp is looked for first in %s and %s", dirs.rtl_tcp[0].c_str(), dirs.rtl_tcp[1].c_str());
}

Deps default_deps(std::function<std::unique_ptr<QWidget>()> make_window) {
    return {
        .information = [](const QString& title,
                          const QString& text) { QMessageBox::information(nullptr, title, text); },
        .warning = [](const QString& title,
                      const QString& text) { QMessageBox::warning(nullptr, title, text); },
        .make_window = std::move(make_window),
        .end_window = {},
    };
}

namespace {

const hx::log::Logger& product_log() { return hx::log::get(hx::product::get().logger); }

// The application object, named and dressed as the product. Left to the end of the process,
// which comes at once after the loop (see the header).
void start_application(int& argc, char** argv, const QString& name) {
    auto* app = new hx::diagnostics::GuardedApplication(argc, argv);
    app->setApplicationName(name);
    app->setOrganizationName(hx::branding::COMPANY);
    app->setWindowIcon(hx::branding::app_icon());
    // Qt took the whole locale from the environment; with a German one every printf-style
    // number (log lines, event texts, NMEA parsing) would get a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    hx::osdeps::setup_fonts();
    hx::theme::apply_dark(*app);
}

// The exit code when the lock keeps the program from running, after telling the user why.
std::optional<int> refused_by_lock(InstanceLock& lock, const fs::path& lock_path, const QString& name,
                                   const Deps& deps) {
    switch (lock.try_lock(std::chrono::milliseconds(200))) {
        case InstanceLock::Outcome::taken:
            return std::nullopt;
        case InstanceLock::Outcome::held_by_another:
            deps.information(
                name, name + " is already running.\n\nClose the other window first (check the taskbar).");
            return 0;
        case InstanceLock::Outcome::not_a_file:
            product_log().error("The lock file %s is not a regular file", lock_path.c_str());
            deps.warning(name, qtext(lock_path.string()) +
                                   " is not a regular file, so it cannot serve as the lock that keeps " +
                                   name + " from running twice.\n\nRemove it and start " + name + " again.");
            return 1;
        case InstanceLock::Outcome::failed:
            // Not another instance: closing a window would not help, so the user hears the cause.
            product_log().error("Cannot create the lock file %s: %s", lock_path.c_str(),
                                lock.failure().c_str());
            deps.warning(name, "Cannot create the lock file " + qtext(lock_path.string()) + ": " +
                                   qtext(lock.failure()));
            return 1;
    }
    return 1;
}

bool fec_library_loaded(const QString& name, const Deps& deps) {
    if (native::loaded()) return true;
    try {
        native::load(exe_dir() / "native");
        return true;
    } catch (const std::exception& e) {
        product_log().log_exception(hx::log::Level::Critical, std::current_exception(),
                                    "FEC library not loaded");
        deps.warning(name, name + " cannot start: " + QString::fromUtf8(e.what()));
        return false;
    }
}

// Shows the window behind the splash screen and runs the loop until it closes.
int run_window(const Deps& deps) {
    // From here on a signal that asks the program to end closes the window as the user would,
    // without questions. One that comes before the window stands ends the start-up once it does.
    std::unique_ptr<QWidget> window;
    bool ending = false;
    bool window_ended = false;
    const auto end_window = [&] {
        window_ended = true;
        if (deps.end_window)
            deps.end_window(*window);
        else
            window->close();
    };
    const EndSignals end_signals([&](int signo) {
        product_log().info("%s received: closing", signal_name(signo));
        ending = true;
        if (!window) return;
        end_window();
        // A modal box still open runs an event loop of its own, which must end as well.
        QCoreApplication::exit(0);
    });

    std::unique_ptr<QSplashScreen> splash = hx::branding::splash_screen();
    splash->show();
    hx::branding::splash_message(*splash, "Starting…");
    QApplication::processEvents();

    window = deps.make_window();
    if (!ending) {
        window->show();
        // finish() returns once the window is on screen and the splash closed; the splash's
        // pixmap and window surface (some 6 MB) need not live through the whole run.
        splash->finish(window.get());
        splash.reset();
    }
    if (ending && !window_ended) end_window();
    const int code = ending ? 0 : QApplication::exec();
    // The window may own threads that would be waited for when it is destroyed.
    (void)window.release();
    (void)splash.release();
    return code;
}

}  // namespace

int app_main(int& argc, char** argv, const Deps& deps) {
    hx::diagnostics::setup(detailed_logging());
    register_dirs();
    hx::branding::set_windows_app_id();

    const hx::Product product = hx::product::get();
    if (no_display(argc, argv)) {
        product_log().error("No display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        std::fprintf(stderr,
                     "%s cannot start: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Without a display, start it with QT_QPA_PLATFORM=offscreen or under Xvfb.\n",
                     product.name.c_str());
        return 1;
    }
    const QString name = qtext(product.name);
    start_application(argc, argv, name);

    const fs::path data = hx::osdeps::app_dir();
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        deps.warning(name,
                     "Cannot create the data folder " + qtext(data.string()) + ": " + qtext(ec.message()));
        return 1;
    }
    const fs::path lock_path = data / "running.lock";
    InstanceLock lock(lock_path);
    if (const std::optional<int> code = refused_by_lock(lock, lock_path, name, deps)) return *code;
    if (!fec_library_loaded(name, deps)) return 1;
    const int code = run_window(deps);
    lock.unlock();
    return code;
}

}  // namespace ombrix::app
