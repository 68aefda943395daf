// Start-up and end of the program. Each case runs app_main in a process of its own (a death
// test), because the program makes one application object per process and keeps it to the end.
#include "ombrix/app/app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLockFile>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hxcommon/diaglog.h"
#include "hxcommon/log_line.h"
#include "hxcommon/numfmt.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/diagnostics.h"
#include "hxcommon/qt/osdeps.h"
#include "hxcommon/qt/widgets.h"
#include "hxcommon/rtltcp.h"
#include "hxcommon/usbdriver.h"
#include "ombrix/app/config.h"
#include "ombrix/gps/gps.h"
#include "support/file_bytes.h"
#include "support/paths.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/small_tmpfs.h"

// Runs start-up and shutdown in child processes and judges them by exit code, windows, message
// boxes, lock file and log. In the death tests a body calls configure_product, prepares the data
// folder, hands the seams from recording() to app_main through run_app, and turns its collected
// checks into the exit code that EXPECT_EXIT compares with 0. The later tests spawn the built
// program or a script instead and look at it from outside, through /proc, its log and its stderr.
// The product must be configured before a data path is asked for, and lock, settings or log
// obstacles must be in place before the start.
extern char** environ;

namespace {

using ombrix::test::file_bytes;

namespace fs = std::filesystem;
namespace app = ombrix::app;

// What app_main did, seen through its seams.
struct Seen {
    // Title and text of each box, in the order the program asked for them.
    std::vector<std::pair<QString, QString>> information, warnings;
    // Counts calls of make_window, so 0 means the start ended before it came to a window.
    int windows = 0;
    // Splash screens still alive once the event loop runs, counted by the window's closer.
    int splashes_in_loop = -1;
};

// Deps that record the boxes and make a plain window which closes itself once the loop runs;
// `inside` runs while the window is made, after the whole start-up.
app::Deps recording(Seen& seen, std::function<void()> inside = {}) {
    app::Deps deps;
    deps.information = [&seen](const QString& t, const QString& s) { seen.information.emplace_back(t, s); };
    deps.warning = [&seen](const QString& t, const QString& s) { seen.warnings.emplace_back(t, s); };
    // `inside` is captured by value because the parameter is gone when app_main calls this. `seen`
    // is held by reference, so the caller's Seen must outlive the run.
    deps.make_window = [&seen, inside] {
        ++seen.windows;
        if (inside) inside();
        auto window = std::make_unique<QWidget>();
        // Closed from inside the event loop: the splash's finish() already processes events, and
        // a window closed there would end a loop that is not yet running.
        auto* closer = new QTimer(window.get());
        // The window is both the timer's parent and the connection's context, so neither can fire
        // on a window that is already destroyed.
        QObject::connect(closer, &QTimer::timeout, window.get(), [&seen, w = window.get()] {
            // loopLevel() is 0 while the thread runs no event loop. Such a tick is only skipped,
            // and the repeating timer tries again on the next one.
            if (QThread::currentThread()->loopLevel() == 0) return;
            // Counted before the close, while the loop is known to run. The count stays at -1 if
            // no tick ever gets this far, so a check for 0 also proves that the loop ran.
            const QWidgetList windows = QApplication::topLevelWidgets();
            seen.splashes_in_loop = static_cast<int>(std::ranges::count_if(windows, [](const QWidget* top) {
                return qobject_cast<const QSplashScreen*>(top) != nullptr;
            }));
            // By Qt's default, closing the last visible window ends the event loop, which lets
            // app_main return.
            w->close();
        });
        closer->start(5);
        return window;
    };
    return deps;
}

int run_app(const app::Deps& deps) {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, and it
    // outlives this call, so all three are static. The name is a writable array because argv takes
    // char*.
    static int argc = 1;
    static char name[] = "ombrix";
    static char* argv[] = {name, nullptr};
    return app::app_main(argc, argv, deps);
}

// Ends the child: 0 when every check held, otherwise the failed checks on stderr and 1.
class Checks {
public:
    // Notes a failure and carries on, so one run of the child reports all failed checks instead of
    // the first alone.
    void expect(bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
            failed_ = true;
        }
    }
    [[noreturn]] void finish() {
        std::fflush(stderr);
        // _Exit runs no static destructors or exit handlers, and the locals of the calling body
        // are not destroyed either. The application object that is still alive therefore cannot
        // disturb the exit code.
        std::_Exit(failed_ ? 1 : 0);
    }

private:
    bool failed_ = false;
};

class AppDeathTest : public ::testing::Test {
protected:
    // In this style the child starts the test binary afresh and runs the test body again up to its
    // EXPECT_EXIT, instead of going on from a bare fork. It inherits no threads or Qt state, but
    // whatever stands before the EXPECT_EXIT is executed in the child as well.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void normal_start() {
    app::configure_product();
    Checks check;
    Seen seen;
    std::string numeric_locale;
    // A null second argument only asks for the locale. It is asked while the window is made
    // because QApplication's constructor has by then adopted the environment's locale on Unix, and
    // the program needs "C" for numbers from there on.
    const int code = run_app(recording(seen, [&] { numeric_locale = std::setlocale(LC_NUMERIC, nullptr); }));
    check.expect(code == 0, "exit code " + std::to_string(code));
    check.expect(seen.windows == 1 && seen.information.empty() && seen.warnings.empty(),
                 "one window, no boxes");
    check.expect(seen.splashes_in_loop == 0, "splash screens left " + std::to_string(seen.splashes_in_loop));
    check.expect(QApplication::applicationName() == "Ombrix", "application name");
    check.expect(QApplication::organizationName() == "Halvex", "organisation");
    check.expect(!QApplication::windowIcon().isNull(), "window icon");
    check.expect(numeric_locale == "C", "numeric locale " + numeric_locale);
    check.expect(hx::log::level() == hx::log::Level::Info, "no detailed logging by default");
    // The running program here is the test binary, so the folder beside it comes first in the
    // lists below, and the tree's build folder second. The vectors are compared in order, so
    // swapping the two fails.
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path tree = fs::canonical(OMBRIX_SOURCE_DIR);
    check.expect(
        hx::rtltcp::SEARCH_DIRS == std::vector<std::string>{exe / "rtltcp", tree / "build" / "rtltcp"},
        "rtl_tcp folders");
    check.expect(
        hx::usbdriver::SEARCH_DIRS == std::vector<std::string>{exe / "drivers", tree / "build" / "driver"},
        "driver installer folders");
    const std::string log = file_bytes(hx::diagnostics::log_file());
    check.expect(log.find("Ombrix 1.0.5 started") != std::string::npos, "banner");
    // A timeout of 0 tries once without waiting. Success shows that app_main gave the lock up
    // before it returned, although the process is still alive.
    QLockFile again(QString::fromStdString((hx::osdeps::app_dir() / "running.lock").string()));
    check.expect(again.tryLock(0), "lock released at the end");
    check.finish();
}

TEST_F(AppDeathTest, StartsShowsTheWindowAndEndsWithTheLoopsCode) {
    EXPECT_EXIT(normal_start(), ::testing::ExitedWithCode(0), "");
}

void second_instance() {
    app::configure_product();
    Checks check;
    fs::create_directories(hx::osdeps::app_dir());
    // The setting is the number 1, not true, and must still count as on. It has to be written
    // before the run, since the level is checked after a start that ends at the box.
    std::ofstream(hx::osdeps::app_dir() / "settings.json") << R"({"log_detailed": 1})";
    // Held by this same process for the whole run. app_main must treat it like the lock of any
    // other instance and must not take it over.
    QLockFile first(QString::fromStdString((hx::osdeps::app_dir() / "running.lock").string()));
    check.expect(first.tryLock(0), "first instance's lock");
    Seen seen;
    const int code = run_app(recording(seen));
    check.expect(code == 0, "exit code " + std::to_string(code));
    check.expect(seen.windows == 0 && seen.warnings.empty(), "no window");
    check.expect(seen.information.size() == 1, "one information box");
    if (!seen.information.empty()) {
        check.expect(seen.information[0].first == "Ombrix", "box title");
        check.expect(seen.information[0].second ==
                         "Ombrix is already running.\n\nClose the other window first (check the taskbar).",
                     "box text " + seen.information[0].second.toStdString());
    }
    check.expect(first.isLocked(), "the other instance keeps its lock");
    // Settings and log are therefore set up before the lock is tried: even a start that is turned
    // away has its log level and its banner.
    check.expect(hx::log::level() == hx::log::Level::Debug, "log_detailed 1 turns detailed logging on");
    check.expect(file_bytes(hx::diagnostics::log_file()).find("Ombrix 1.0.5 started") != std::string::npos,
                 "banner written before the box");
    check.finish();
}

TEST_F(AppDeathTest, SecondInstanceShowsTheBoxAndEndsWithZero) {
    EXPECT_EXIT(second_instance(), ::testing::ExitedWithCode(0), "");
}

void stale_lock() {
    app::configure_product();
    Checks check;
    fs::create_directories(hx::osdeps::app_dir());
    const QString path = QString::fromStdString((hx::osdeps::app_dir() / "running.lock").string());
    // A holder that ends without releasing its lock, as after a crash.
    const pid_t holder = fork();
    if (holder == 0) {
        QLockFile crashed(path);
        // _exit skips the destructor of QLockFile, which would unlock and delete the file. The
        // kernel drops the lock with the process, but the file stays behind with the holder's PID
        // in it.
        _exit(crashed.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    // Also reaps the holder. Until then its PID would still exist as a zombie and could pass for a
    // live owner.
    waitpid(holder, &status, 0);
    check.expect(WIFEXITED(status) && WEXITSTATUS(status) == 0, "holder took the lock");
    check.expect(fs::exists(hx::osdeps::app_dir() / "running.lock"), "lock file left behind");
    Seen seen;
    const int code = run_app(recording(seen));
    check.expect(code == 0 && seen.windows == 1 && seen.information.empty(), "started normally");
    check.finish();
}

TEST_F(AppDeathTest, LockLeftByACrashIsTakenOver) {
    EXPECT_EXIT(stale_lock(), ::testing::ExitedWithCode(0), "");
}

// A lock file that no live instance holds, whatever it says, is taken over; only a holder makes
// the start the second instance.
struct LockCase {
    // Shown by SCOPED_TRACE to tell which case failed.
    const char* name;
    // A function rather than a string, so that PIDs are taken in the child that runs the start:
    // getpid() then really is the process calling app_main.
    std::function<std::string()> content;  // what the file left behind says
    bool held = false;                     // a live instance holds the lock
};

// Builds the first three lines of a QLockFile file: PID, program and host. For PID 42 on a host
// called pc the text is "42\nOmbrix\npc\n".
std::string owner_text(pid_t pid, const std::string& program) {
    // gethostname need not terminate a name it cuts short. The zeroed array and the length of one
    // less keep the last byte as terminator.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::to_string(pid) + "\n" + program + "\n" + host + "\n";
}

// Gives the PID of a child that has ended and been reaped, so it names neither a running process
// nor a zombie.
pid_t dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void left_over_lock(const LockCase& c) {
    app::configure_product();
    Checks check;
    fs::create_directories(hx::osdeps::app_dir());
    const fs::path file = hx::osdeps::app_dir() / "running.lock";
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before app_main looks at it.
    std::ofstream(file, std::ios::binary) << c.content();
    // The holder: another open of the file with its lock, as another instance holds it.
    const int holder = c.held ? ::open(file.c_str(), O_RDWR) : -1;
    // flock belongs to the open file description, not to the process, so this lock conflicts with
    // a separate open made by app_main in the same process. The descriptor stays open until the
    // child ends, which keeps the lock held throughout the run.
    if (c.held) check.expect(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0, "holder locked");
    Seen seen;
    const int code = run_app(recording(seen));
    check.expect(code == 0, "exit code " + std::to_string(code));
    check.expect(seen.warnings.empty(), "no warning");
    if (c.held) {
        check.expect(seen.windows == 0 && seen.information.size() == 1, "the box, no window");
    } else {
        check.expect(seen.windows == 1 && seen.information.empty(), "started normally");
    }
    check.finish();
}

TEST_F(AppDeathTest, OnlyALiveHolderOfTheLockIsAnotherInstance) {
    // The last two cases have the same content and differ only in `held`, which shows that the
    // lock decides and not the PID in the file. The garbage case gives its length, 15, because the
    // text starts with a NUL byte that would otherwise end it at once: 3 odd bytes, 11 characters
    // and the newline.
    const LockCase cases[] = {
        {"empty file", [] { return std::string(); }},
        {"garbage", [] { return std::string("\0\xFF\x01 not a lock\n", 15); }},
        {"a dead PID", [] { return owner_text(dead_pid(), "Ombrix"); }},
        {"a live PID of another program", [] { return owner_text(getppid(), "Ombrix"); }},
        {"a live PID of this program", [] { return owner_text(getpid(), "Ombrix"); }},
        {"held by a running instance", [] { return owner_text(getpid(), "Ombrix"); }, true},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(left_over_lock(c), ::testing::ExitedWithCode(0), "");
    }
}

// A name that holds no regular file was made by no instance and cannot be taken over safely:
// the start says what is wrong with which file, logs it and ends, and never claims that another
// instance runs.
struct OddLock {
    // Shown by SCOPED_TRACE to tell which case failed.
    const char* name;
    // Puts the odd object at the given path. The data folder exists by then, but nothing has the
    // lock's name yet.
    std::function<void(const fs::path&)> make;
};

void odd_lock(const OddLock& c) {
    app::configure_product();
    Checks check;
    fs::create_directories(hx::osdeps::app_dir());
    const fs::path file = hx::osdeps::app_dir() / "running.lock";
    c.make(file);
    Seen seen;
    const int code = run_app(recording(seen));
    check.expect(code == 1, "exit code " + std::to_string(code));
    check.expect(seen.information.empty() && seen.windows == 0, "not taken for another instance");
    // The text names the path of the lock itself. For a link this is the link's own path, not that
    // of the device behind it, because the link is what the user has to remove.
    const QString expected = QString::fromStdString(file.string()) +
                             " is not a regular file, so it cannot serve as the lock that keeps Ombrix from "
                             "running twice.\n\nRemove it and start Ombrix again.";
    check.expect(seen.warnings.size() == 1 && seen.warnings[0].second == expected,
                 "warning names the lock file and what is wrong: " +
                     (seen.warnings.empty() ? std::string() : seen.warnings[0].second.toStdString()));
    check.expect(
        file_bytes(hx::diagnostics::log_file())
                .find("The lock file " + file.string() + " is not a regular file\n") != std::string::npos,
        "log line");
    // symlink_status looks at the name itself without following a link, so the device case checks
    // that the link is still there and not merely /dev/null.
    check.expect(fs::symlink_status(file).type() != fs::file_type::not_found, "left where it was");
    check.finish();
}

TEST_F(AppDeathTest, LockThatIsNoRegularFileIsNamedNotTakenForAnotherInstance) {
    // The empty folder is a case of its own because, unlike a full one, it could be removed by a
    // plain delete. A blocking open of the FIFO for reading or writing alone would wait for a
    // partner, so a start that did this would hang instead of warning.
    const OddLock cases[] = {
        {"folder with content", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"empty folder", [](const fs::path& f) { fs::create_directories(f); }},
        {"FIFO", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }},
        {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }},
    };
    for (const OddLock& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(odd_lock(c), ::testing::ExitedWithCode(0), "");
    }
}

// Puts the lock file's content in elsewhere.lock and makes running.lock a link to it. A link as
// such is thus accepted; what it leads to decides.
void linked_lock(bool held) {
    app::configure_product();
    Checks check;
    fs::create_directories(hx::osdeps::app_dir());
    const fs::path target = hx::osdeps::app_dir() / "elsewhere.lock";
    std::ofstream(target) << owner_text(dead_pid(), "Ombrix");
    fs::create_symlink(target, hx::osdeps::app_dir() / "running.lock");
    // Opened through the target's own name while the program comes through the link. Both reach
    // the same file, and flock applies to the file and not to the name, so the two meet.
    const int holder = held ? ::open(target.c_str(), O_RDWR) : -1;
    if (held) check.expect(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0, "holder locked");
    Seen seen;
    const int code = run_app(recording(seen));
    check.expect(code == 0 && seen.warnings.empty(), "no error");
    if (held)
        check.expect(seen.windows == 0 && seen.information.size() == 1, "the box, no window");
    else
        check.expect(seen.windows == 1 && seen.information.empty(), "started normally");
    check.finish();
}

TEST_F(AppDeathTest, LockThatLinksToARegularFileWorksAsBefore) {
    EXPECT_EXIT(linked_lock(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(linked_lock(true), ::testing::ExitedWithCode(0), "");
}

void full_disk(const fs::path& disk) {
    app::configure_product();
    Checks check;
    // Moves the data folder onto the small disk. It must be set before the next app_dir(), which
    // looks for the folder there.
    ombrix::test::ScopedEnv data("XDG_DATA_HOME", disk.string());
    // Made while there is still room, so that creating the folders is not the step that fails and
    // the start gets as far as writing a file.
    fs::create_directories(hx::osdeps::app_dir() / "logs");
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The flush hands each block to the kernel at once. Without it a block could sit in the
    // stream's buffer and the lack of space would show up late. The loop ends at the first write
    // or flush that fails.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
    Seen seen;
    const int code = run_app(recording(seen));
    check.expect(code == 1, "exit code " + std::to_string(code));
    // Only the end of the text is compared: the system's message for ENOSPC must reach the user,
    // whatever stands before it.
    check.expect(seen.warnings.size() == 1 && seen.warnings[0].second.endsWith(": No space left on device"),
                 "warning names the cause: " +
                     (seen.warnings.empty() ? std::string() : seen.warnings[0].second.toStdString()));
    check.finish();
}

TEST_F(AppDeathTest, FullDiskAtStartSaysSo) {
    const ombrix::test::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    EXPECT_EXIT(full_disk(disk.root()), ::testing::ExitedWithCode(0), "");
}

void data_folder_is_a_file() {
    app::configure_product();
    Checks check;
    // Only the parent is made, so that the data folder's own name is free for the plain file
    // written next.
    fs::create_directories(hx::osdeps::app_dir().parent_path());
    std::ofstream(hx::osdeps::app_dir()) << "a file where the data folder belongs";
    Seen seen;
    bool raised = false;
    try {
        run_app(recording(seen));
    } catch (const std::system_error&) {
        raised = true;
    }
    check.expect(raised, "the log folder's error reaches the caller, which ends with 1");
    check.expect(seen.information.empty() && seen.windows == 0, "neither box nor window");
    check.finish();
}

TEST_F(AppDeathTest, DataFolderThatIsAFileStopsTheStart) {
    EXPECT_EXIT(data_folder_is_a_file(), ::testing::ExitedWithCode(0), "");
}

// --- German numeric locale ---

int spawn(const std::vector<std::string>& args, char** env = environ) {
    // The pointers lead into the strings of `args`, which outlive the call. The list must not be
    // empty, since argv[0] names the program, and the null at its end marks where it stops.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The variant with p looks the name up in PATH, which finds localedef; a name with a slash,
    // such as the script's full path, is used as it is.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    // -1 stands for a program that could not be started and, below, for one ended by a signal.
    // Callers need only compare with 0.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A German locale built for the test, or an empty path when this system cannot build one.
const fs::path& german_locale_dir() {
    // A static local, so localedef runs at most once in a process, and a failed attempt is
    // remembered as the empty path.
    static const fs::path dir = [] {
        // Inside the test process's private home, which the test main removes at the end.
        const fs::path folder = fs::path(std::getenv("HOME")) / "locale";
        fs::create_directories(folder);
        // With a slash in the output name localedef writes a folder there instead of adding to the
        // system's locale archive. The folder's name must equal the value given to LC_ALL, because
        // that is what is looked up under LOCPATH.
        if (spawn({"localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()}) != 0)
            return fs::path();
        return folder;
    }();
    return dir;
}

// Formats with the C library, whose decimal sign follows LC_NUMERIC: 1.5 with "%.1f" gives "1.5"
// under "C" and "1,5" under the German locale.
std::string print(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

void german_desktop() {
    Checks check;
    app::configure_product();
    // Proof that the locale is live: Qt's start would make printf write a decimal comma.
    std::setlocale(LC_ALL, "");
    check.expect(print("%.1f", 1.5) == "1,5", "the German locale is in force");
    // Back to the state in which a process begins, so that a decimal comma found later can only
    // come from the start-up itself.
    std::setlocale(LC_ALL, "C");
    Seen seen;
    // The checks run while the window is made, so they see the locale as the finished start-up
    // leaves it to the rest of the program.
    run_app(recording(seen, [&] {
        check.expect(print("%.1f", 1.5) == "1.5", "printf after start-up");
        // Under a decimal comma strtod would stop at the point and return 51.
        check.expect(std::strtod("51.5", nullptr) == 51.5, "strtod after start-up");
        check.expect(hx::fmt(-61.25, "{:.2f}") == "-61.25", "fmt");
        check.expect(ombrix::config::save(ombrix::config::defaults()), "settings saved");
        const std::string file = file_bytes(ombrix::config::path());
        check.expect(file.find("\"freq\": 225648000.0,") != std::string::npos &&
                         file.find("\"volume\": 0.5,") != std::string::npos,
                     "settings file numbers");
        check.expect(ombrix::config::load()["volume"] == 0.5, "settings read back");
        hx::widgets::Meter meter("Level", "dBm", -100.0, 0.0);
        meter.set_value(-61.25);
        check.expect(meter.text().contains('.') && !meter.text().contains(','),
                     "meter text " + meter.text().toStdString());
        check.expect(ombrix::gps::parse_decimal("51.5") == 51.5, "NMEA number");
        // NMEA puts degrees and minutes in one number: 5130.000 is 51 degrees and 30.000 minutes,
        // and 51 + 30 / 60 = 51.5.
        check.expect(ombrix::gps::nmea_degrees("5130.000", "N", ombrix::gps::Axis::latitude) == 51.5,
                     "NMEA latitude");
        hx::log::get("ombx").info("level %.2f dBm", -61.25);
        check.expect(
            file_bytes(hx::diagnostics::log_file()).find("] level -61.25 dBm\n") != std::string::npos,
            "log line");
    }));
    // Without a window the lambda above would not have run, and its checks would be missing
    // without a word.
    check.expect(seen.windows == 1, "started");
    check.finish();
}

TEST_F(AppDeathTest, GermanDesktopStillWritesDecimalPoints) {
    if (german_locale_dir().empty()) GTEST_SKIP() << "localedef cannot build de_DE here";
    // Both variables are set before EXPECT_EXIT so that the child inherits them. LC_ALL overrides
    // LANG and the single LC_ categories, whatever the desktop running the test has set.
    ombrix::test::ScopedEnv locpath("LOCPATH", german_locale_dir().string());
    ombrix::test::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EXIT(german_desktop(), ::testing::ExitedWithCode(0), "");
}

// --- Started without standard streams ---

// The program on the simulator with audio on, started from something that gave it no standard
// streams (`closed` of 0, 1 and 2), runs its receiver with /dev/null in their place and writes
// nothing but its own lines into its log.
TEST(WithoutStandardStreams, ProgramRunsAndItsLogHoldsOnlyItsOwnLines) {
    // A new file gets the lowest free descriptor. With 1 and 2 closed, a file the program opens,
    // such as its log, could become its stdout or stderr, and whatever a library prints would end
    // up in it.
    const std::vector<int> cases[] = {{0, 1, 2}, {1, 2}};
    for (const std::vector<int>& closed : cases) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()));
        ombrix::test::TempDataHome home;
        // Configured in the test process too, so that config::path() here names the settings file
        // the spawned program will read.
        hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix"});
        fs::create_directories(ombrix::config::path().parent_path());
        std::ofstream(ombrix::config::path())
            << R"({"source": "Simulator", "autostart": true, "audio": true})";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions take effect only in the spawned child; the test keeps its own streams.
        for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
        const std::string program = (ombrix::test::binary_dir() / "ombrix").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Running: the simulator's source thread is up, and the program is still there a moment
        // later.
        const bool receiving = ombrix::test::wait_for_thread(pid, "Simulator");
        // A failure in the wait above is reported only after this pause, and the pause gives the
        // running receiver time to print something or to end early.
        usleep(1'000'000);
        EXPECT_TRUE(receiving);
        // With WNOHANG waitpid returns 0 while the child still runs, and its PID once it has
        // ended.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the program ended";
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec),
                      fs::path("/dev/null"))
                << "fd " << fd;
        }
        // The program does not end by itself, so it is killed. Reading the log after waitpid means
        // that nobody is writing to it any more.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        const std::string log = file_bytes(home.root() / "Ombrix" / "logs" / "ombrix.log");
        EXPECT_NE(log.find("Ombrix 1.0.5 started"), std::string::npos);
        // A single line that does not parse fails the test, so stray output of a library is caught
        // wherever it stands in the log.
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(hx::test::parse_log_line(line)) << "not a line of the program: " << line;
    }
}

// --- A log file that is no regular file ---

// The program with `logs/ombrix.log` replaced: it starts and receives, says on stderr that it
// runs without its log, and writes nothing where the log should be.
TEST(OddLogFile, ProgramRunsWithoutItsLogAndSaysSo) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"FIFO without a reader", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::TempDataHome home;
        hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix"});
        fs::create_directories(ombrix::config::path().parent_path());
        std::ofstream(ombrix::config::path())
            << R"({"source": "Simulator", "autostart": true, "audio": false})";
        const fs::path log = home.root() / "Ombrix" / "logs" / "ombrix.log";
        fs::create_directories(log.parent_path());
        c.make(log);
        const fs::path errors = home.root() / "stderr.txt";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Collects the program's stderr in a file inside the temporary home, where the test can
        // read it once the program has ended.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = (ombrix::test::binary_dir() / "ombrix").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Reaching the receiver shows that the odd log did not hold up the start. Opening a FIFO
        // for writing without a reader would block for good unless done without waiting.
        EXPECT_TRUE(ombrix::test::wait_for_thread(pid, "Simulator")) << "the program never came to receive";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        // The message must name the log's full path. The cause after the last colon differs
        // between the cases and is left open.
        EXPECT_NE(file_bytes(errors).find("Ombrix: running without the diagnostics log: Cannot open " +
                                          log.string() + ": "),
                  std::string::npos)
            << file_bytes(errors);
        // Looks at the name itself without following a link. A program that had replaced the odd
        // object with a fresh log file would fail here.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log))) << "left as it was";
    }
}

// --- First start from make run ---

TEST(SeedSettings, WritesTheSimulatorOnceAndNeverTouchesAFile) {
    hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix"});
    const std::string script = std::string(OMBRIX_SOURCE_DIR) + "/scripts/seed-settings";
    ombrix::test::TempDataHome home;
    ASSERT_EQ(spawn({script}), 0);
    const ombrix::config::Settings seeded = ombrix::config::load();
    // The whole settings are compared, not just the source, so a seed that changed any other value
    // from its default would fail.
    ombrix::config::Settings expected = ombrix::config::defaults();
    expected["source"] = "Simulator";
    EXPECT_EQ(seeded, expected);

    // An existing file counts even when it holds no settings: the script must leave these two
    // bytes as they are.
    std::ofstream(ombrix::config::path()) << "{}";
    ASSERT_EQ(spawn({script}), 0);
    EXPECT_EQ(file_bytes(ombrix::config::path()), "{}");

    // A relative XDG_DATA_HOME is ignored, as the program ignores it.
    ombrix::test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    const fs::path fallback = fs::path(std::getenv("HOME")) / ".local" / "share" / "Ombrix" / "settings.json";
    // The script leaves an existing file alone, so one left here would make the next run write
    // nothing and prove nothing.
    fs::remove(fallback);
    ASSERT_EQ(spawn({script}), 0);
    // Script and program must agree on the fallback, or the program would not find the settings
    // seeded for it.
    EXPECT_EQ(ombrix::config::path(), fallback);
    EXPECT_EQ(ombrix::config::load()["source"], "Simulator");
    EXPECT_FALSE(fs::exists("relative"));
    // This file lies in the home of the test process and not in the temporary data folder, so it
    // is removed here for the tests that follow.
    fs::remove(fallback);
}

}  // namespace
