// Start-up and end of the program: product identity, diagnostics log, data folder, one instance
// per user, splash screen, main window, event loop.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace ombrix::app {

// The version of the program package.
inline constexpr const char* VERSION = OMBRIX_VERSION_TEXT;

// Started from a launcher, a scheduler or a service manager, the process may lack standard input,
// output or error. Whatever it opened next would get those numbers, and the messages of libraries
// (the sound library's, Qt's) would land in the log file or in the display connection. Opens
// /dev/null on each of the three that is closed. Called first in main, before anything is opened.
void open_standard_streams();

// Makes this program's product record current. Called first in main, before anything reads it.
void configure_product();

// Folders searched first for helper programs: rtl_tcp in "rtltcp" beside the executable and in
// "build/rtltcp" under the tree root, the driver installer in "drivers" and "build/driver".
struct HelperDirs {
    std::vector<std::filesystem::path> rtl_tcp;
    std::vector<std::filesystem::path> driver;
};
// The tree root is `tree_root`, the source tree, only for a program that runs from a build of it:
// its executable lies inside that tree or inside `build_dir`, the build folder configured from it.
// Any other program, an installed copy above all, takes its own folder as the tree root, so that
// a file planted in the checkout it was built from is never started for the users of the copy.
// Links in the three paths are resolved before they are compared, and folders are compared by
// whole names ("/src/main2" does not lie inside "/src/main").
HelperDirs helper_dirs(const std::filesystem::path& executable, const std::filesystem::path& tree_root,
                       const std::filesystem::path& build_dir);
// Appends the folders of the running program (and of the tree and build folder it was built
// from) to the two search lists and logs them. Called once at start-up.
void register_dirs();

// What start-up shows and builds, replaceable by tests.
struct Deps {
    // Message boxes without parent window.
    std::function<void(const QString& title, const QString& text)> information;
    std::function<void(const QString& title, const QString& text)> warning;
    // The main window, made after the splash is shown; it must exist until the event loop ends.
    std::function<std::unique_ptr<QWidget>()> make_window;
    // Closes the window without asking anything, when a signal ends the program; none: close().
    std::function<void(QWidget& window)> end_window;
};

// Qt's message boxes and the given window maker (the window lives in a layer above this one).
Deps default_deps(std::function<std::unique_ptr<QWidget>()> make_window);

// Runs the program and returns its exit code: the event loop's result, 0 when another instance
// holds the lock, 1 when there is no display to show a window on (said on stderr too, which the
// log may not reach), or when the data folder, its lock or the FEC library cannot be had.
// From the splash screen on, SIGTERM, SIGINT and SIGHUP close the window through `end_window`
// and end with 0 (one that comes before the window is made, as soon as it is). The
// application object and the window are left for the process's end: the caller ends the process
// at once, without waiting for other threads or tearing down objects.
int app_main(int& argc, char** argv, const Deps& deps);

}  // namespace ombrix::app
